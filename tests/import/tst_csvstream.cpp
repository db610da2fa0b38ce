// A CSV file read a buffer at a time gives the rows, cells and errors of the same bytes read
// whole, whatever the buffer cuts: a quote, a doubled quote, a line end, a multi-byte character.
#include "core/csvstream.h"
#include "core/spreadsheet.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace md;

namespace {

// Renders a row as "#number/fieldCount [cells]" so that a mismatch prints readably; each cell is
// its kind as an integer, then "!" when digitsLost is set, then a colon and its text. For example,
// a cell of kind k with digits kept and text 1001 gives "k:1001", and cells are joined with " | ".
QString describe(const sheet::Row &row)
{
    QStringList cells;
    for (const sheet::Cell &c : row.cells)
        cells.append(QString::number(int(c.kind)) + (c.digitsLost ? QStringLiteral("!") : "") +
                     QLatin1Char(':') + c.text);
    return QStringLiteral("#%1/%2 [%3]")
        .arg(row.number)
        .arg(row.fieldCount)
        .arg(cells.join(QStringLiteral(" | ")));
}

// Keeps the rows in order, so two lists are equal only when every row matches the row at the same
// position.
QStringList describe(const QList<sheet::Row> &rows)
{
    QStringList out;
    for (const sheet::Row &r : rows)
        out.append(describe(r));
    return out;
}

// Runs the text through Qt's GB18030 encoder, giving the bytes a GB18030 export would contain.
QByteArray gb18030(const QString &text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

// Reinterprets the literal's code units as raw bytes in the machine's byte order and drops the
// terminating zero that N counts. For example, u"ab" has N = 3 and yields (3 - 1) * 2 = 4 bytes.
template <size_t N> QByteArray utf16(const char16_t (&text)[N])
{
    return QByteArray(reinterpret_cast<const char *>(text), qsizetype((N - 1) * 2));
}

// A row longer than any buffer tried below, with Chinese and a quoted line break in it.
QByteArray longRow()
{
    // The quote opened here stays open through all 3000 repetitions, because each repetition's
    // quotes are doubled, so everything up to end" is one cell. Each repetition is 3 + 2 + 3 + 1 =
    // 9 UTF-8 bytes, about 27,000 bytes in all.
    QByteArray row = "9001,\"";
    for (int i = 0; i < 3000; ++i)
        row += "长\"\"行,";
    // The CRLF before end lies inside the quotes and so belongs to the cell. The quote after end
    // closes the cell, x is a third field, and the final CRLF ends the row.
    row += "\r\nend\",x\r\n";
    return row;
}

} // namespace

class CsvStreamTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs file bytes with the encoding option, and each case puts something that a
    // buffer boundary can split in the stream reader's way.
    void sameAsWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding"); // sheet::Encoding asked for

        // Auto leaves detection to the reader. Three cases force an encoding, and two of them
        // force the wrong one, where the whole reader's outcome (rows or error) is what the stream
        // must match.
        const int autoDetect = int(sheet::Encoding::Auto);
        QTest::newRow("plain") << QByteArray("卡号,姓名\n1001,张三\n1002,李四\n") << autoDetect;
        QTest::newRow("CRLF") << QByteArray("卡号,姓名\r\n1001,张三\r\n\r\n1002,李四\r\n")
                              << autoDetect;
        // A CR without LF as the only line end, with no line end after the last row.
        QTest::newRow("lone CR") << QByteArray("a,b\r1,2\r3,4") << autoDetect;
        QTest::newRow("no newline at the end") << QByteArray("卡号,姓名\n1001,张三") << autoDetect;
        QTest::newRow("quotes, commas, doubled quotes")
            << QByteArray("a,b,c\n\"x,y\",\"say \"\"hi\"\"\",\"\"\n\"\"\"\",q\"r,\"s\"t\n")
            << autoDetect;
        QTest::newRow("line breaks inside quotes")
            << QByteArray("卡号,备注\r\n1,\"第一行\r\n第二行\nthird\"\r\n2,\"\r\"\r\n")
            << autoDetect;
        // A quote closed by the very last byte, and one never closed: whatever the whole reader
        // makes of the open quote, the stream must make the same.
        QTest::newRow("quote closing the file") << QByteArray("a,b\n1,\"x\"") << autoDetect;
        QTest::newRow("quote never closed") << QByteArray("a,b\n1,\"x\n2,3\n") << autoDetect;
        // EF BB BF is the UTF-8 byte-order mark; the next case repeats it, so the second mark
        // follows the first and is handled however the whole reader handles it.
        QTest::newRow("UTF-8 mark")
            << QByteArray("\xEF\xBB\xBF卡号,姓名\r\n1001,王五\r\n") << autoDetect;
        QTest::newRow("two marks")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF卡号,姓名\r\n1001,王五\r\n") << autoDetect;
        // 𠀀 lies outside the Basic Multilingual Plane, so GB18030 writes it as four bytes, which
        // the small buffers split at every point.
        QTest::newRow("GB18030") << gb18030(QStringLiteral(
                                        "卡号,姓名,备注\r\n1001,张三,\"甲,乙\r\n丙\"\r\n1002,"
                                        "李四,𠀀\r\n"))
                                 << autoDetect;
        QTest::newRow("GB18030 asked")
            << gb18030(QStringLiteral("卡号,姓名\n1,赵六\n")) << int(sheet::Encoding::Gb18030);
        QTest::newRow("GB18030 read as UTF-8")
            << gb18030(QStringLiteral("卡号,姓名\n1,赵六\n")) << int(sheet::Encoding::Utf8);
        QTest::newRow("UTF-8 read as GB18030")
            << QByteArray("卡号,姓名\n1,赵六\n") << int(sheet::Encoding::Gb18030);
        // UTF-8 lines followed by a GB18030 line, so detection made over the whole file and
        // detection made a buffer at a time must agree on a file whose encoding changes partway.
        QTest::newRow("two encodings")
            << QByteArray("卡号,姓名\n1,张三\n") + gb18030(QStringLiteral("2,李四\n"))
            << autoDetect;
        // FF FE is the little-endian UTF-16 byte-order mark, followed by the literal's code units.
        QTest::newRow("UTF-16 mark")
            << QByteArray("\xFF\xFE") + utf16(u"卡号,姓名\r\n1,孙七\r\n") << autoDetect;
        // The explicit length of 8 keeps the NUL byte, which the char-pointer constructor alone
        // would stop at.
        QTest::newRow("binary") << QByteArray("a,b\n1,\0\n", 8) << autoDetect;
        // A comma inside a semicolon-separated cell, and then a semicolon inside a quoted cell of
        // a tab-separated file, so that separator detection must not be swayed by the other
        // character.
        QTest::newRow("semicolons") << QByteArray("a;b;c\n1;2,5;3\n") << autoDetect;
        QTest::newRow("tabs") << QByteArray("\"a;\"\tb\tc\n1\t2\t3\n") << autoDetect;
        // Excel-style text formulas, an error value and a number in exponent form; describe
        // compares each cell's kind and digitsLost flag, not only its text.
        QTest::newRow("formulas and errors")
            << QByteArray("卡号,金额\n=\"00881\",#N/A\n6.22848E+15,=\"=1+1\"\n") << autoDetect;
        // Rows shorter and longer than the header, plus empty lines, so that fieldCount varies
        // from row to row and width must come out the same both ways.
        QTest::newRow("ragged and empty rows")
            << QByteArray("a,b,c\n1\n,,\n,,,,x\n\n2,3,4,\n") << autoDetect;
        QTest::newRow("a row longer than a buffer")
            << QByteArray("卡号,备注,x\n") + longRow() << autoDetect;
        // Files with no content: a mark alone, and line ends alone.
        QTest::newRow("only a mark") << QByteArray("\xEF\xBB\xBF") << autoDetect;
        QTest::newRow("only line ends") << QByteArray("\r\n\r\n") << autoDetect;
    }

    // Read with buffers that cut everywhere (a few bytes) and with the usual one.
    void sameAsWhole()
    {
        // The stream reader needs a file, while the whole reader takes the same bytes in memory,
        // and its result is the reference for every buffer size.
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        sheet::ReadOptions options;
        options.encoding = static_cast<sheet::Encoding>(encoding);
        const Expected<sheet::Sheet> whole = sheet::readCsv(bytes, options);
        // Buffers of 1 to 7 bytes cut inside every multi-byte character, doubled quote and CRLF;
        // 64 bytes and kCsvBuffer cover ordinary reads.
        for (int buffer : {1, 2, 3, 5, 7, 64, sheet::kCsvBuffer}) {
            const Expected<std::shared_ptr<const sheet::CsvFile>> scanned =
                sheet::scanCsv(path, options, buffer);
            const QByteArray where = "buffer " + QByteArray::number(buffer);
            // A failure must agree in happening and in its error text; once it has, there are no
            // rows to compare.
            QCOMPARE(bool(scanned), bool(whole));
            if (!whole) {
                QCOMPARE(scanned.error(), whole.error());
                continue;
            }
            const sheet::CsvFile &file = *scanned.value();
            QCOMPARE(file.encoding, whole->encoding);
            QCOMPARE(file.rowCount, qint64(whole->rows.size()));
            QCOMPARE(file.width, whole->width());
            QList<sheet::Row> rows;
            // The callback refuses any index other than the next expected one, so indices must run
            // 0, 1, 2 and so on with none skipped or repeated, and the QVERIFY needs forEachCsvRow
            // to return true.
            QVERIFY(sheet::forEachCsvRow(file, [&rows](qsizetype i, sheet::Row &row) {
                if (i != rows.size())
                    return false;
                rows.append(row);
                return true;
            }));
            // Compares the joined texts only on a mismatch and appends the buffer size, so the
            // failure message says which buffer broke the read.
            if (describe(rows) != describe(whole->rows))
                QCOMPARE(describe(rows).join('\n') + where,
                         describe(whole->rows).join('\n') + where);
        }
        // Opened for passes, the sheet reads the same rows, and its header as the whole one.
        const Expected<sheet::Sheet> opened = sheet::open(path, options);
        // A sheet opened from a CSV path keeps rows empty and sets csv. Its rows come only through
        // forEachRow passes, yet rowCount must still equal the whole read's count.
        QCOMPARE(bool(opened), bool(whole));
        if (opened) {
            QVERIFY(opened->csv);
            QVERIFY(opened->rows.isEmpty());
            QCOMPARE(opened->rowCount(), whole->rows.size());
            QList<sheet::Row> rows;
            QVERIFY(sheet::forEachRow(*opened, [&rows](qsizetype, const sheet::Row &row) {
                rows.append(row);
                return true;
            }));
            QCOMPARE(describe(rows), describe(whole->rows));
        }
    }

    // The limits are those of the whole-file reader, with its texts.
    void limits_data()
    {
        // Each row sets one limit just below what the 12-byte file needs and leaves the others
        // generous: 10 bytes < 12, 2 rows < 3, and 5 cells < 6.
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<qint64>("maxRows");
        QTest::addColumn<qint64>("maxCells");
        QTest::newRow("bytes") << qint64(10) << qint64(100) << qint64(100);
        QTest::newRow("rows") << qint64(1000) << qint64(2) << qint64(100);
        QTest::newRow("cells") << qint64(1000) << qint64(100) << qint64(5);
    }
    void limits()
    {
        QFETCH(qint64, maxBytes);
        QFETCH(qint64, maxRows);
        QFETCH(qint64, maxCells);
        const QByteArray bytes("a,b\n1,2\n3,4\n");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        sheet::ReadOptions options;
        options.limits = {maxBytes, maxRows, maxCells};
        const Expected<sheet::Sheet> whole = sheet::readCsv(bytes, options);
        QVERIFY(!whole);
        // A 3-byte buffer makes the limit fall due in the middle of the read, and the error text
        // must still be the whole reader's.
        const auto scanned = sheet::scanCsv(path, options, 3);
        QVERIFY(!scanned);
        QCOMPARE(scanned.error(), whole.error());
    }
};

// No widgets are involved, so no GUI application is created.
QTEST_GUILESS_MAIN(CsvStreamTest)
#include "tst_csvstream.moc"
