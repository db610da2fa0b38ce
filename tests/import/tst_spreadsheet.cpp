// Reading the spreadsheets other programs write: workbooks by openpyxl and libxlsxwriter, CSV
// files in the encodings a shop's computer saves, and files that are none of these.
#include "core/spreadsheet.h"
#include "import/importfixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace md;
using sheet::Cell;
using Kind = sheet::Cell::Kind;

namespace {

Expected<sheet::Sheet> readFixture(const QString &name, const sheet::ReadOptions &options = {})
{
    return sheet::read(test::fixture(name), options);
}

const Cell &cellAt(const sheet::Sheet &s, int row, int column)
{
    // A row is found by its stored number rather than its position, so rows the reader left out do
    // not shift the rest. A missing row, or a column beyond the row's stored cells, gives a
    // default-constructed cell held in a static, so the returned reference stays valid and
    // describes as "empty:".
    static const Cell empty;
    for (const sheet::Row &r : s.rows)
        if (r.number == row)
            return column < r.cells.size() ? r.cells.at(column) : empty;
    return empty;
}

QString describe(const Cell &c)
{
    // The kind is used as the index into this table, so the names must stay in the order of the
    // enumerators of Cell::Kind.
    static const char *const kinds[] = {"empty",   "text",  "number",    "date",
                                        "boolean", "error", "uncomputed"};
    // Builds the "kind:text" form the data rows compare against. For example, a 16-digit card
    // stored as a number gives "number:6228480012345678 (digits lost)".
    return QString::fromLatin1(kinds[int(c.kind)]) + QLatin1Char(':') + c.text +
           (c.digitsLost ? QStringLiteral(" (digits lost)") : QString());
}

QStringList describe(const sheet::Row &row)
{
    // The row's number leads the list, so a pass that numbers rows differently from the whole read
    // fails the comparison even when the cells agree.
    QStringList out{QString::number(row.number)};
    for (const Cell &c : row.cells)
        out.append(describe(c));
    return out;
}

// Every row as a pass over the sheet gives it, each described.
QList<QStringList> passOver(const sheet::Sheet &s, qsizetype stopAfter = -1)
{
    QList<QStringList> rows;
    // The callback is given a zero-based index that should keep step with the rows collected so
    // far. A gap or repeat is recorded as an extra line, so the comparison with the expected list
    // shows it.
    const Status read = sheet::forEachRow(s, [&](qsizetype index, const sheet::Row &row) {
        if (index != rows.size())
            rows.append({QStringLiteral("index %1 out of order").arg(index)});
        rows.append(describe(row));
        // Returning false ends the pass. With stopAfter 2 the callback returns true after the
        // first row (size 1 < 2) and false after the second (size 2), so two rows are collected. A
        // negative value never stops the pass.
        return stopAfter < 0 || rows.size() < stopAfter;
    });
    // A failed pass keeps whatever rows came before the failure and adds one line beginning with
    // "error: ", which is what the changed-file test looks for.
    if (!read)
        rows.append({QStringLiteral("error: ") + read.error()});
    return rows;
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies the table of rows for the slot of
// the same name, which QtTest runs once per row.
class SpreadsheetTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every other slot; an empty fixture directory fails the whole run at once instead
    // of each test failing on a missing file.
    void initTestCase() { QVERIFY2(!test::fixtureDir().isEmpty(), "fixtures were not written"); }

    // Each cell as the workbook's own program stores it, read back as its value.
    void workbookCells_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        // The expected value uses describe's "kind:text" form, with the digits-lost suffix where
        // it applies.
        QTest::addColumn<QString>("expected");

        const QString op = QStringLiteral("openpyxl_members.xlsx");
        // Rows are the numbers the spreadsheet program shows, with the header on row 1, and
        // columns are zero-based, so row 2 column 8 is the cell I2.
        QTest::newRow("inline text") << op << 2 << 0 << "text:1001";
        QTest::newRow("Chinese text") << op << 2 << 1 << "text:张三";
        // An 11-digit phone number stays a plain number with no digits-lost flag, while the
        // 16-digit card below is flagged.
        QTest::newRow("whole number") << op << 2 << 3 << "number:13800000001";
        QTest::newRow("date cell") << op << 2 << 8 << "date:2016-05-03";
        QTest::newRow("float noise rounded") << op << 3 << 6 << "number:0.3";
        QTest::newRow("decimal") << op << 3 << 7 << "number:12.5";
        QTest::newRow("date with time") << op << 3 << 8 << "date:2019-12-31";
        QTest::newRow("leading zero kept") << op << 4 << 0 << "text:01003";
        QTest::newRow("date as text") << op << 4 << 8 << "text:2020年2月29日";
        // A formula that has no stored value gives the uncomputed kind with empty text, not an
        // empty cell. In the xlsxwriter workbook below, a formula with a cached value reads as
        // that number.
        QTest::newRow("formula without value") << op << 4 << 9 << "uncomputed:";
        QTest::newRow("16 digits as number")
            << op << 5 << 0 << "number:6228480012345678 (digits lost)";
        QTest::newRow("empty cell") << op << 3 << 5 << "empty:";

        const QString xw = QStringLiteral("xlsxwriter_members.xlsx");
        QTest::newRow("shared string") << xw << 2 << 0 << "text:7001";
        QTest::newRow("rich text runs") << xw << 2 << 1 << "text:陈一";
        QTest::newRow("phone as number") << xw << 2 << 3 << "number:13700000001";
        QTest::newRow("Chinese date format") << xw << 2 << 8 << "date:2016-05-03";
        QTest::newRow("cached formula value") << xw << 3 << 6 << "number:201";
        QTest::newRow("built-in date format") << xw << 3 << 8 << "date:2018-02-03";
        // The same column holds text with a leading zero in the openpyxl workbook but a plain
        // number here, so the reader takes the kind from each cell, not from the column.
        QTest::newRow("card as number") << xw << 4 << 0 << "number:7003";
        QTest::newRow("money format") << xw << 4 << 6 << "number:66.66";
        QTest::newRow("date and time format") << xw << 4 << 8 << "date:2020-01-01";

        // The 1904 workbook must give the same date as the 1900 one, so the serial number has to
        // be converted with the calendar the workbook declares.
        QTest::newRow("1904 calendar") << "openpyxl_1904.xlsx" << 2 << 3 << "date:2016-05-03";
        QTest::newRow("English header") << "openpyxl_english.xlsx" << 1 << 0 << "text:Card No";
    }
    void workbookCells()
    {
        QFETCH(QString, file);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, expected);
        const Expected<sheet::Sheet> s = readFixture(file);
        QVERIFY2(s.ok(), qPrintable(s.error()));
        // Every row of the table also checks that the file was recognised as a workbook before its
        // cell is looked at.
        QCOMPARE(s->format, sheet::Format::Xlsx);
        QCOMPARE(describe(cellAt(s.value(), row, column)), expected);
    }

    // Only the first sheet, every row of it, numbered as the program numbers them.
    void workbookRows()
    {
        const Expected<sheet::Sheet> op = readFixture(QStringLiteral("openpyxl_members.xlsx"));
        QVERIFY2(op.ok(), qPrintable(op.error()));
        // The openpyxl sheet has 11 rows, numbered 1 to 11. Its width of 10 covers columns 0 to 9,
        // the last being the formula column checked above.
        QCOMPARE(op->rows.size(), 11);
        QCOMPARE(op->rows.last().number, 11);
        QCOMPARE(op->width(), 10);
        const Expected<sheet::Sheet> xw = readFixture(QStringLiteral("xlsxwriter_members.xlsx"));
        QVERIFY2(xw.ok(), qPrintable(xw.error()));
        QCOMPARE(xw->rows.size(), 4);
        // The text searched for belongs to a sheet other than the first one, so no cell of the
        // sheet that was read may contain it.
        for (const sheet::Row &r : xw->rows)
            for (const Cell &c : r.cells)
                QVERIFY(!c.text.contains(QStringLiteral("不读这张表")));
    }

    // Card and phone numbers in number cells as the sheet shows them through their formats:
    // zero-padded and literal codes applied, others (text, thousands, decimals) as General. The
    // same workbook as openpyxl and as Gnumeric write it.
    void numberFormats_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("expected");
        // Every format row is added once for each file, and the file name prefixes the row name so
        // that the names stay unique.
        for (const char *file : {"formats.xlsx", "gnumeric_formats.xlsx"}) {
            const QString f = QString::fromLatin1(file);
            // The lambda returns the row's QTestData so the caller can go on adding row, column
            // and expected value. It captures the loop's variables by reference and is only used
            // within the same iteration.
            auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", file, name) << f;
            };
            // The format "00000" pads the number to five digits, giving 00881. In the next row,
            // eleven zeros pad a ten-digit value to "01380000001".
            row("00000") << 2 << 0 << "number:00881";
            row("phone, 11 zeros") << 2 << 4 << "number:01380000001";
            row("0-000") << 3 << 0 << "number:1-234";
            // A text format on a number cell is not applied; the value is shown as General, with
            // all its digits.
            row("text format") << 3 << 4 << "number:13800000002";
            row("quoted literal") << 4 << 0 << "number:NO0007";
            row("thousands and decimals") << 5 << 0 << "number:42";
            // Only the first section of a multi-section format is applied here, and it pads the
            // value to five digits.
            row("first of two sections") << 6 << 0 << "number:00990";
            row("locale tag") << 7 << 0 << "number:01235";
            row("colour") << 8 << 0 << "number:0056";
            row("condition") << 9 << 0 << "number:57";
            // The amount column in the same rows keeps its plain value, so padding applies only to
            // cells whose own format asks for it.
            row("amount unchanged") << 2 << 3 << "number:102";
        }
    }
    void numberFormats()
    {
        QFETCH(QString, file);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, expected);
        // The Gnumeric file exists only if ssconvert was available when the fixtures were written.
        // Its rows are skipped rather than failed without it.
        if (!QFile::exists(test::fixture(file)))
            QSKIP("ssconvert (Gnumeric) is not installed");
        // Named: Gnumeric writes no sheet as hidden.
        sheet::ReadOptions options;
        // Both files are read by the same name, so the openpyxl file gives the same sheet it would
        // give by default.
        options.sheetName = QStringLiteral("会员");
        const Expected<sheet::Sheet> s = readFixture(file, options);
        QVERIFY2(s.ok(), qPrintable(s.error()));
        QCOMPARE(describe(cellAt(s.value(), row, column)), expected);
    }

    // A hidden sheet before the members (last year's balances) is not read unless named; an
    // unknown name is refused with the sheets there are.
    void sheets()
    {
        const Expected<sheet::Sheet> first = readFixture(QStringLiteral("formats.xlsx"));
        QVERIFY2(first.ok(), qPrintable(first.error()));
        // By default the reader skipped the hidden sheet at index 0 and read the visible one at
        // index 1.
        QCOMPARE(first->sheetName, QStringLiteral("会员"));
        // sheets lists every sheet of the workbook in workbook order, with its hidden flag,
        // including the sheets that were not read.
        QCOMPARE(first->sheets.size(), 2);
        QCOMPARE(first->sheets.at(0).name, QStringLiteral("备份"));
        QVERIFY(first->sheets.at(0).hidden);
        QVERIFY(!first->sheets.at(1).hidden);
        QCOMPARE(describe(cellAt(first.value(), 2, 1)), "text:会员2");

        sheet::ReadOptions named;
        named.sheetName = QStringLiteral("备份");
        // Naming a hidden sheet reads it, even though the default passes over it.
        const Expected<sheet::Sheet> backup = readFixture(QStringLiteral("formats.xlsx"), named);
        QVERIFY2(backup.ok(), qPrintable(backup.error()));
        QCOMPARE(backup->sheetName, QStringLiteral("备份"));
        QCOMPARE(describe(cellAt(backup.value(), 2, 1)), "text:去年");

        named.sheetName = QStringLiteral("Sheet9");
        const Expected<sheet::Sheet> none = readFixture(QStringLiteral("formats.xlsx"), named);
        QVERIFY(!none.ok());
        // The whole message is compared: it repeats the unknown name and lists the sheets in
        // workbook order, marking the hidden one, so any change to its wording must be made here
        // as well.
        QCOMPARE(none.error(),
                 QStringLiteral("工作簿中没有名为“Sheet9”的工作表（有：备份（隐藏）、会员）"));

        const Expected<QList<sheet::SheetInfo>> listed =
            sheet::sheetsOf(test::fixture(QStringLiteral("openpyxl_members.xlsx")));
        QVERIFY2(listed.ok(), qPrintable(listed.error()));
        QCOMPARE(listed->size(), 2);
        QCOMPARE(listed->at(1).name, QStringLiteral("备用"));
    }

    // Characters XML cannot carry come back from their _xHHHH_ escapes; an escaped "_x" stays.
    void escapedTexts()
    {
        const Expected<sheet::Sheet> s = readFixture(QStringLiteral("escaped.xlsx"));
        QVERIFY2(s.ok(), qPrintable(s.error()));
        // The vertical tab (U+000B) is a character XML cannot carry, so it reaches the cell only
        // by decoding its escape.
        QCOMPARE(cellAt(s.value(), 2, 1).text, QStringLiteral("甲\v乙"));
        // Both forms must come through as literal text, underscores included.
        QCOMPARE(cellAt(s.value(), 3, 1).text, QStringLiteral("_x0041_ _x41_"));
    }

    // One table in three encodings: the same cells, with commas, quotes and line breaks inside.
    void csvEncodings_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<sheet::Encoding>("found");
        // A file with the byte order mark and one without it report the same Utf8 encoding; the
        // mark is not a separate value.
        QTest::newRow("UTF-8 with mark") << "members_utf8bom.csv" << sheet::Encoding::Utf8;
        QTest::newRow("UTF-8") << "members_utf8.csv" << sheet::Encoding::Utf8;
        QTest::newRow("GB18030") << "members_gb18030.csv" << sheet::Encoding::Gb18030;
    }
    void csvEncodings()
    {
        QFETCH(QString, file);
        QFETCH(sheet::Encoding, found);
        const Expected<sheet::Sheet> s = readFixture(file);
        QVERIFY2(s.ok(), qPrintable(s.error()));
        QCOMPARE(s->format, sheet::Format::Csv);
        QCOMPARE(s->encoding, found);
        // Four rows, although one quoted field holds a line break; the break stays inside the
        // field instead of starting a new record.
        QCOMPARE(s->rows.size(), 4);
        QCOMPARE(cellAt(s.value(), 1, 0).text, QStringLiteral("卡号"));
        QCOMPARE(cellAt(s.value(), 2, 1).text, QStringLiteral("欧阳,娜娜"));
        QCOMPARE(cellAt(s.value(), 2, 9).text, QStringLiteral("第一行\n第二行"));
        // A doubled quote inside a quoted field reads back as one quote character.
        QCOMPARE(cellAt(s.value(), 3, 1).text, QStringLiteral("司马\"小\"明"));
        QCOMPARE(cellAt(s.value(), 3, 9).text, QStringLiteral("说, 逗号"));
        QCOMPARE(cellAt(s.value(), 4, 6).text, QStringLiteral("￥300"));
        for (const sheet::Row &r : s->rows)
            QCOMPARE(r.fieldCount, 10);
    }

    // The operator's choice of encoding wins over the guess.
    void encodingChosen()
    {
        sheet::ReadOptions asUtf8;
        asUtf8.encoding = sheet::Encoding::Utf8;
        const Expected<sheet::Sheet> wrong =
            readFixture(QStringLiteral("members_gb18030.csv"), asUtf8);
        // Forcing UTF-8 on GB18030 bytes is refused rather than read as garbled text; the error
        // names the encoding and the line.
        QVERIFY(!wrong.ok());
        QVERIFY2(wrong.error().contains(QStringLiteral("UTF-8")) &&
                     wrong.error().contains(QStringLiteral("第 1 行")),
                 qPrintable(wrong.error()));

        sheet::ReadOptions asGb;
        asGb.encoding = sheet::Encoding::Gb18030;
        const Expected<sheet::Sheet> gb = readFixture(QStringLiteral("members_gb18030.csv"), asGb);
        QVERIFY2(gb.ok(), qPrintable(gb.error()));
        QCOMPARE(cellAt(gb.value(), 2, 1).text, QStringLiteral("欧阳,娜娜"));
        const Expected<sheet::Sheet> garbled =
            readFixture(QStringLiteral("members_utf8.csv"), asGb);
        // UTF-8 bytes read as GB18030 may be refused or may decode. Either outcome passes, but a
        // decoded header must not equal the true one.
        if (garbled.ok())
            QVERIFY(cellAt(garbled.value(), 1, 0).text != QStringLiteral("卡号"));
    }

    // Records of other lengths keep their field counts for the check; ="…" keeps digits; a
    // number as a spreadsheet program shows a long one has lost its digits.
    void csvDetails()
    {
        const Expected<sheet::Sheet> ragged = readFixture(QStringLiteral("ragged.csv"));
        QVERIFY2(ragged.ok(), qPrintable(ragged.error()));
        QList<int> counts;
        for (const sheet::Row &r : ragged->rows)
            counts.append(r.fieldCount);
        // Records are not padded or cut to the header's length: each row keeps the number of
        // fields it had, ranging from 2 to 5 here.
        QCOMPARE(counts, (QList<int>{3, 3, 2, 4, 5}));

        const Expected<sheet::Sheet> sci = readFixture(QStringLiteral("scientific.csv"));
        QVERIFY2(sci.ok(), qPrintable(sci.error()));
        // A long number written in scientific notation stays text and is flagged, since the digits
        // after the sixth are gone.
        QCOMPARE(describe(cellAt(sci.value(), 2, 0)), "text:6.22848E+15 (digits lost)");
        // The ="…" wrapper is removed and the content is kept as text, with its leading zeros.
        QCOMPARE(describe(cellAt(sci.value(), 3, 0)), "text:00123");

        // An error value as a spreadsheet program writes it is read as one.
        const Expected<sheet::Sheet> errors =
            sheet::readCsv(QByteArray("卡号,姓名\r\n#N/A,#DIV/0!\r\n#NA,#\r\n"));
        QVERIFY2(errors.ok(), qPrintable(errors.error()));
        QCOMPARE(describe(cellAt(errors.value(), 2, 0)), "error:#N/A");
        QCOMPARE(describe(cellAt(errors.value(), 2, 1)), "error:#DIV/0!");
        // Without its slash, "#NA" is not an error value and stays text.
        QCOMPARE(describe(cellAt(errors.value(), 3, 0)), "text:#NA");
    }

    // A report line reads back as the cells it was written from.
    void csvRecordReadsBack()
    {
        const QStringList cells{QStringLiteral("a,b"),
                                QStringLiteral("say \"hi\""),
                                QStringLiteral("line1\nline2"),
                                QStringLiteral("0123"),
                                QStringLiteral("123456789012"),
                                QStringLiteral("12345678901"),
                                QStringLiteral("普通"),
                                QString(),
                                QStringLiteral("=SUM(A1)"),
                                QStringLiteral("=HYPERLINK(\"http://x?d=\"&A2,\"点我领券\")"),
                                QStringLiteral("-\\\"\t")};
        // Each record ends with CRLF. "0123" is written as ="0123" inside quotes, with the inner
        // quotes doubled, so a spreadsheet program keeps its zero. The 11-digit number is written
        // bare between commas.
        const QByteArray line = sheet::csvRecord(cells);
        QVERIFY(line.endsWith("\r\n"));
        QVERIFY(line.contains("\"=\"\"0123\"\"\""));
        QVERIFY(line.contains(",12345678901,"));
        // A second record follows the first in the bytes that are read back; only row 1 is
        // checked.
        const Expected<sheet::Sheet> s = sheet::readCsv(line + sheet::csvRecord({"x"}));
        QVERIFY2(s.ok(), qPrintable(s.error()));
        QStringList read;
        for (int c = 0; c < cells.size(); ++c)
            read.append(cellAt(s.value(), 1, c).text);
        QCOMPARE(read, cells);
    }

    // A workbook opened to be read in passes holds no row, and every pass gives the rows of the
    // same workbook read whole, its shared strings kept in memory or in a temporary file; a pass
    // stops where it is told to.
    void workbookInPasses_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sheetName");
        QTest::addColumn<qint64>("stringsInMemory");
        // Taken from a default-constructed ReadOptions, so these rows follow whatever the default
        // is.
        const qint64 inMemory = sheet::ReadOptions{}.stringsInMemory;
        for (const char *file : {"openpyxl_members.xlsx", "xlsxwriter_members.xlsx",
                                 "openpyxl_1904.xlsx", "formats.xlsx", "gnumeric_formats.xlsx",
                                 "escaped.xlsx", "rows150.xlsx", "far_column.xlsx"}) {
            QTest::addRow("%s", file) << file << QString() << inMemory;
            // A few bytes in memory: the rest of the strings wait in the file.
            QTest::addRow("%s, strings in a file", file) << file << QString() << qint64(5);
        }
        // Combines reading a named hidden sheet with strings kept in the file.
        QTest::newRow("a hidden sheet named") << "formats.xlsx"
                                              << "备份" << qint64(5);
    }
    void workbookInPasses()
    {
        QFETCH(QString, file);
        QFETCH(QString, sheetName);
        QFETCH(qint64, stringsInMemory);
        sheet::ReadOptions options;
        options.sheetName = sheetName;
        options.stringsInMemory = stringsInMemory;
        const Expected<sheet::Sheet> whole = readFixture(file, options);
        QVERIFY2(whole.ok(), qPrintable(whole.error()));
        const Expected<sheet::Sheet> opened = sheet::open(test::fixture(file), options);
        QVERIFY2(opened.ok(), qPrintable(opened.error()));
        // An opened workbook keeps no rows but already knows its sheet, its sheet list, its row
        // count and its width, which must equal those of the whole read.
        QVERIFY(opened->streamed());
        QVERIFY(opened->rows.isEmpty());
        QCOMPARE(opened->format, sheet::Format::Xlsx);
        QCOMPARE(opened->sheetName, whole->sheetName);
        QCOMPARE(opened->sheets.size(), whole->sheets.size());
        QCOMPARE(opened->rowCount(), whole->rowCount());
        QCOMPARE(opened->width(), whole->width());

        const QList<QStringList> expected = passOver(whole.value());
        QCOMPARE(passOver(opened.value()), expected);
        // A second full pass must give the same lines, so a pass starts over from the file rather
        // than from where the last pass stopped.
        QCOMPARE(passOver(opened.value()), expected); // and again
        // A pass told to stop after two rows gives exactly the first two lines and no error line.
        QCOMPARE(passOver(opened.value(), 2), expected.mid(0, 2));
    }

    // A workbook changed or removed after it was opened is not read again as if it were the one
    // checked: the pass says so.
    void workbookChangedBetweenPasses()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("members.xlsx"));
        // Copied into a temporary directory so the file can be replaced and removed without
        // touching the fixture.
        QVERIFY(QFile::copy(test::fixture(QStringLiteral("openpyxl_members.xlsx")), path));
        const Expected<sheet::Sheet> opened = sheet::open(path);
        QVERIFY2(opened.ok(), qPrintable(opened.error()));
        QCOMPARE(passOver(opened.value()).size(), 11);

        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(test::fixture(QStringLiteral("rows150.xlsx")), path));
        const QList<QStringList> changed = passOver(opened.value());
        // After the change, the pass gives no rows at all, only its error line.
        QCOMPARE(changed.size(), 1);
        QVERIFY2(changed.first().first().startsWith(QStringLiteral("error: 文件在读取之后被修改")),
                 qPrintable(changed.first().join(u' ')));

        QVERIFY(QFile::remove(path));
        // A removed file gives the same error line as a changed one.
        QCOMPARE(passOver(opened.value()), changed);
    }

    // Files that are not what they say, or too big: refused with a reason, nothing kept.
    void refused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty workbook") << "empty.xlsx"
                                        << "文件是空的";
        QTest::newRow("empty csv") << "empty.csv"
                                   << "文件是空的";
        QTest::newRow("text renamed .xlsx") << "text_renamed.xlsx"
                                            << "不是 zip";
        QTest::newRow("old workbook format") << "old_format.xlsx"
                                             << ".xls";
        QTest::newRow("zip without workbook") << "no_workbook.xlsx"
                                              << "没有工作簿";
        QTest::newRow("binary as csv") << "binary.csv"
                                       << "不是文本文件";
        QTest::newRow("quote never closed") << "open_quote.csv"
                                            << "引号没有结束";
        QTest::newRow("two encodings") << "members_mixed.csv"
                                       << "混用";
        QTest::newRow("zip bomb") << "bomb.xlsx"
                                  << "文件太大";
        QTest::newRow("document type declaration") << "dtd.xlsx"
                                                   << "文档类型声明";
    }
    void refused()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        const Expected<sheet::Sheet> s = readFixture(file);
        QVERIFY(!s.ok());
        // The reason is matched as part of the message, not the whole of it.
        QVERIFY2(s.error().contains(reason), qPrintable(s.error()));
        // Opened to be read in passes: refused alike.
        const Expected<sheet::Sheet> opened = sheet::open(test::fixture(file));
        QVERIFY(!opened.ok());
        // Opening for passes must give the same message as the whole read, word for word.
        QCOMPARE(opened.error(), s.error());
    }

    void limits_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<qint64>("maxRows");
        QTest::addColumn<qint64>("maxCells");
        // An empty reason means the file must be read; any other reason must appear in the error.
        QTest::addColumn<QString>("reason"); // empty: read
        const qint64 big = qint64(1) << 30;
        QTest::newRow("rows within") << "rows150.xlsx" << big << qint64(151) << qint64(1000) << "";
        QTest::newRow("rows beyond")
            << "rows150.xlsx" << big << qint64(100) << qint64(1000) << "行数超过 100";
        QTest::newRow("csv rows beyond")
            << "members_utf8.csv" << big << qint64(3) << qint64(1000) << "行数超过 3";
        // The same file is accepted with 20,000 cells allowed and refused with 10,000, so the
        // cells counted for it fall between the two.
        QTest::newRow("far column")
            << "far_column.xlsx" << big << qint64(10) << qint64(20'000) << "";
        QTest::newRow("far column beyond")
            << "far_column.xlsx" << big << qint64(10) << qint64(10'000) << "单元格超过";
        // A 4096-byte cap refuses the 150-row workbook; the CSV fixture is over 100 bytes.
        QTest::newRow("bytes beyond")
            << "rows150.xlsx" << qint64(4096) << qint64(1000) << qint64(1000) << "文件太大";
        QTest::newRow("csv bytes beyond")
            << "members_utf8.csv" << qint64(100) << qint64(1000) << qint64(1000) << "文件太大";
    }
    void limits()
    {
        QFETCH(QString, file);
        QFETCH(qint64, maxBytes);
        QFETCH(qint64, maxRows);
        QFETCH(qint64, maxCells);
        QFETCH(QString, reason);
        sheet::ReadOptions options;
        // Aggregate initialisation: the values must follow the order of the members of the limits
        // struct, bytes then rows then cells.
        options.limits = {maxBytes, maxRows, maxCells};
        // Every limit is checked both for a whole read and for opening in passes.
        for (const bool inPasses : {false, true}) {
            const Expected<sheet::Sheet> s =
                inPasses ? sheet::open(test::fixture(file), options) : readFixture(file, options);
            if (reason.isEmpty()) {
                QVERIFY2(s.ok(), qPrintable(s.error()));
            } else {
                QVERIFY(!s.ok());
                QVERIFY2(s.error().contains(reason), qPrintable(s.error()));
            }
        }
    }

    void cancel_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("xlsx") << "rows150.xlsx";
        QTest::newRow("csv") << "members_gb18030.csv";
    }
    void cancel()
    {
        QFETCH(QString, file);
        sheet::ReadOptions options;
        int asked = 0;
        // The progress callback returns false, which asks the reader to stop at its first report.
        options.progress = [&asked](qint64, qint64) {
            ++asked;
            return false;
        };
        for (const bool inPasses : {false, true}) {
            // asked is reset for each mode so that each one must call the callback itself.
            asked = 0;
            const Expected<sheet::Sheet> s =
                inPasses ? sheet::open(test::fixture(file), options) : readFixture(file, options);
            QVERIFY(!s.ok());
            // Cancelling gives exactly sheet::kCancelled, not a message that merely contains it.
            QCOMPARE(s.error(), sheet::kCancelled);
            QVERIFY(asked > 0);
        }
    }

    void columnNames_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::newRow("A") << 0 << "A";
        QTest::newRow("Z") << 25 << "Z";
        // Column names count in base 26 with no zero digit: A to Z are 0 to 25, and AA to ZZ add
        // 676 more, so ZZ is 26 + 676 - 1 = 701 and AAA is 702.
        QTest::newRow("AA") << 26 << "AA";
        QTest::newRow("ZZ") << 701 << "ZZ";
        QTest::newRow("AAA") << 702 << "AAA";
        // XFD, index 16383, is the last of the 16,384 columns a workbook allows.
        QTest::newRow("XFD") << 16383 << "XFD";
    }
    void columnNames()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QCOMPARE(sheet::columnName(index), name);
        QCOMPARE(sheet::columnIndex(name), index);
        // Lower-case names give the same index.
        QCOMPARE(sheet::columnIndex(name.toLower()), index);
    }
    void columnNamesRefused()
    {
        // An empty name, one past XFD, one with a digit, four letters and a non-Latin letter are
        // each refused with -1.
        for (const char *bad : {"", "XFE", "A1", "ABCD", "中"})
            QCOMPARE(sheet::columnIndex(QString::fromUtf8(bad)), -1);
    }
};

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(SpreadsheetTest)
#include "tst_spreadsheet.moc"
