/*
 * Reads a CSV file in buffers rather than whole, keeping the results and error texts of the
 * whole-file reader. scanCsv measures the file, settles its encoding in settleEncoding (one or
 * more passes over the bytes), then runs parse once to find the delimiter, count the non-empty
 * rows and find the widest, and stores all this in a CsvFile. forEachCsvRow later runs parse again
 * on that CsvFile with the stored encoding and delimiter and hands each row on. Inside parse a
 * decoder turns each buffer into text, DelimiterScan holds that text back until the first record
 * ends, and CsvParser turns it into rows.
 */
#include "core/csvstream.h"
#include "core/csvparts.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <utility>

namespace md::sheet {
namespace {

// The UTF-8 byte-order mark; when present the text starts after its three bytes.
const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

// UTF-8 checked a byte at a time by the rules of the whole-file check: no overlong forms, no
// surrogates, nothing beyond U+10FFFF, no sequence cut off by the end of its line or file.
struct Utf8Walker
{
    // Continuation bytes still expected; above zero a sequence is open, and endLine sets it back
    // to zero at each line break.
    int need = 0;
    int len = 0;
    unsigned int code = 0;
    // The smallest code point a sequence of this length may carry; anything smaller is an overlong
    // form.
    unsigned int min = 0;
    qint64 sequenceStart = 0;

    // False when the byte at offset ends a sequence as invalid (the sequence began at
    // sequenceStart, or at offset when it is a byte no sequence may begin with).
    bool take(unsigned char c, qint64 offset, unsigned int &codePoint, qint64 &invalidAt)
    {
        // codePoint stays 0 while a sequence is still open, so a caller sees a code point only
        // once one is complete.
        codePoint = 0;
        if (need > 0) {
            // A byte that is not of the form 10xxxxxx ends the open sequence as invalid, reported
            // at the sequence's first byte.
            if ((c & 0xc0) != 0x80) {
                invalidAt = sequenceStart;
                need = 0;
                return false;
            }
            // Worked example: E4 B8 AD starts with 0x04, then 0x04<<6|0x38 = 0x138, then
            // 0x138<<6|0x2D = 0x4E2D.
            code = (code << 6) | (c & 0x3f);
            if (--need > 0)
                return true;
            // Checked only once the sequence is complete: E0 80 80 gives 0, below min 0x800; ED A0
            // 80 gives 0xD800; F4 90 80 80 gives 0x110000; each fails.
            if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
                invalidAt = sequenceStart;
                return false;
            }
            codePoint = code;
            return true;
        }
        if (c < 0x80) {
            codePoint = c;
            return true;
        }
        // Lead bytes C0 and C1 could only start overlong forms and F5 to FF only values past
        // U+10FFFF, so they fail at once, as do stray continuation bytes 80 to BF.
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
            min = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            min = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            min = 0x10000;
        } else {
            invalidAt = offset;
            return false;
        }
        need = len - 1;
        // The lead byte keeps its low 7 - len bits: mask 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        code = c & (0xff >> (len + 1));
        sequenceStart = offset;
        return true;
    }
};

QStringDecoder decoderFor(const CsvFile &file)
{
    // Auto reads as UTF-8, the same as Utf8.
    switch (file.encoding) {
    case Encoding::Utf16:
        return QStringDecoder(file.bigEndian ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE);
    case Encoding::Gb18030:
        return QStringDecoder("GB18030");
    case Encoding::Utf8:
    case Encoding::Auto:
        break;
    }
    // As QString::fromUtf8 reads the whole text: a second mark is passed over too.
    return QStringDecoder(QStringDecoder::Utf8);
}

// Reads the file from offset a buffer at a time; each returns false to stop.
Status forEachBuffer(QFile &f, qint64 offset, int bufferSize,
                     const std::function<bool(const QByteArray &)> &each)
{
    // Each call seeks first, so every pass starts at offset wherever an earlier pass or peek left
    // the device.
    if (!f.seek(offset))
        return Status::failure(QStringLiteral("读取文件失败：") + f.errorString());
    QByteArray buffer;
    while (!f.atEnd()) {
        // Grown back to full size before each read and trimmed to n after, so each sees exactly
        // the bytes read; the last buffer is usually shorter.
        buffer.resize(bufferSize);
        const qint64 n = f.read(buffer.data(), bufferSize);
        if (n < 0)
            return Status::failure(QStringLiteral("读取文件失败：") + f.errorString());
        if (n == 0)
            break;
        buffer.resize(n);
        // A false from each ends the loop with success; callers keep their own flags to tell a
        // stop from a full read.
        if (!each(buffer))
            break;
    }
    return Status::success();
}

// The encoding, settled as the whole-file reader settles it, and the errors it gives.
Status settleEncoding(QFile &f, CsvFile &file, Encoding wanted,
                      const std::function<bool(qint64)> &progress)
{
    const QByteArray head = f.peek(3);
    Encoding encoding = wanted;
    // A UTF-8 mark only decides an Auto choice, though it is skipped whatever the choice; a UTF-16
    // mark below overrides every choice.
    if (head.startsWith(kUtf8Bom)) {
        file.start = 3;
        if (encoding == Encoding::Auto)
            encoding = Encoding::Utf8;
    } else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        file.bigEndian = head.startsWith("\xFE\xFF");
        file.start = 2;
        encoding = Encoding::Utf16;
    }
    bool cancelled = false;
    if (encoding == Encoding::Utf16) {
        // UTF-16 code units are two bytes each, so an odd count after the mark means the last unit
        // is cut off.
        if ((file.size - file.start) % 2 != 0)
            return Status::failure(QStringLiteral("文件不是完整的 UTF-16 文本"));
        file.encoding = Encoding::Utf16;
        QStringDecoder decoder = decoderFor(file);
        qint64 done = file.start;
        if (Status s = forEachBuffer(f, file.start, file.bufferSize,
                                     [&](const QByteArray &b) {
                                         (void)decoder.decode(b);
                                         done += b.size();
                                         cancelled = progress && !progress(done);
                                         return !cancelled && !decoder.hasError();
                                     });
            !s)
            return s;
        if (cancelled)
            return Status::failure(kCancelled);
        if (decoder.hasError())
            return Status::failure(QStringLiteral("文件不是有效的 UTF-16 文本"));
        return Status::success();
    }

    // One pass over the bytes: a zero byte, the first byte that is not UTF-8 and its line, and
    // the first line that is UTF-8 with Chinese in it and the first that is not (a file put
    // together from two encodings).
    bool zero = false;
    qint64 invalidAt = -1;
    qint64 invalidLine = 0;
    int utf8Line = 0, otherLine = 0;
    qint64 line = 1;
    bool lineWide = false, lineInvalid = false;
    int lineIdeographs = 0;
    Utf8Walker walker;
    qint64 offset = 0; // from the start of the text
    // Called at each line break and once at the end: an open sequence there is cut off and
    // invalid; a line with a byte of 0x80 or more is then noted as the first non-UTF-8 line if
    // invalid, or the first UTF-8 line if valid with at least two ideographs.
    auto endLine = [&] {
        if (walker.need > 0 && !lineInvalid) {
            lineInvalid = true;
            if (invalidAt < 0) {
                invalidAt = walker.sequenceStart;
                invalidLine = line;
            }
        }
        walker.need = 0;
        if (lineWide) {
            if (lineInvalid) {
                if (otherLine == 0)
                    otherLine = int(line);
            } else if (utf8Line == 0 && lineIdeographs >= 2) {
                utf8Line = int(line);
            }
        }
        lineWide = lineInvalid = false;
        lineIdeographs = 0;
    };
    if (Status s = forEachBuffer(f, file.start, file.bufferSize,
                                 [&](const QByteArray &b) {
                                     const auto *p =
                                         reinterpret_cast<const unsigned char *>(b.constData());
                                     const qsizetype n = b.size();
                                     for (qsizetype i = 0; i < n; ++i, ++offset) {
                                         const unsigned char c = p[i];
                                         if (c == '\n') {
                                             endLine();
                                             ++line;
                                             continue;
                                         }
                                         if (c == 0)
                                             zero = true;
                                         // ASCII outside a sequence is valid and needs no walker;
                                         // inside a sequence it goes to the walker, which fails it
                                         // as a non-continuation byte.
                                         if (c < 0x80 && walker.need == 0)
                                             continue;
                                         lineWide = lineWide || c >= 0x80;
                                         // Once a line is invalid its remaining bytes are skipped
                                         // until the next line break; only zero bytes and the
                                         // line's wideness are still noted.
                                         if (lineInvalid) {
                                             continue;
                                         }
                                         unsigned int code = 0;
                                         qint64 at = -1;
                                         if (!walker.take(c, offset, code, at)) {
                                             lineInvalid = true;
                                             if (invalidAt < 0) {
                                                 invalidAt = at;
                                                 invalidLine = line;
                                             }
                                             // A byte that broke a sequence may begin one of its
                                             // own: the line is invalid whatever it is.
                                             walker.need = 0;
                                         } else if (code >= 0x4e00 && code <= 0x9fff) {
                                             // U+4E00 to U+9FFF is the main CJK ideograph block;
                                             // two on a line are needed before it counts as UTF-8
                                             // with Chinese in it.
                                             ++lineIdeographs;
                                         }
                                     }
                                     // Progress is reported once per buffer, as bytes counted from
                                     // the file's start.
                                     cancelled = progress && !progress(file.start + offset);
                                     return !cancelled;
                                 });
        !s)
        return s;
    if (cancelled)
        return Status::failure(kCancelled);
    // A last line without a line break is classed too; an all-ASCII one with no open sequence has
    // nothing to class.
    if (lineWide || walker.need > 0)
        endLine();
    // A zero byte refuses the file whatever the encoding, even when every byte was valid UTF-8.
    if (zero)
        return Status::failure(
            QStringLiteral("这不是文本文件（含有二进制内容），不能当作 CSV 读取"));
    // For Auto: valid UTF-8 stays UTF-8; otherwise GB18030, unless one wide line was valid UTF-8
    // with ideographs and another was not, which is reported as a mixed file with both line
    // numbers.
    if (encoding == Encoding::Auto) {
        if (invalidAt < 0) {
            encoding = Encoding::Utf8;
        } else {
            if (utf8Line > 0 && otherLine > 0)
                return Status::failure(
                    QStringLiteral("文件混用了两种编码：第 %1 行是 UTF-8，第 %2 行不是。"
                                   "请把整个文件另存为同一种编码")
                        .arg(utf8Line)
                        .arg(otherLine));
            encoding = Encoding::Gb18030;
        }
    }
    file.encoding = encoding;
    if (encoding == Encoding::Utf8) {
        // A chosen UTF-8, or an Auto settled on it, fails naming the line of the first invalid
        // byte, lines counted from 1.
        if (invalidAt >= 0)
            return Status::failure(QStringLiteral("文件不是有效的 UTF-8 文本（第 %1 行）。"
                                                  "可以改选 GB18030 编码再试")
                                       .arg(invalidLine));
        return Status::success();
    }
    QStringDecoder decoder("GB18030");
    // The encoding here is GB18030, chosen or settled; a Qt build without that codec is reported
    // rather than read.
    if (!decoder.isValid())
        return Status::failure(QStringLiteral("本机不支持 GB18030 编码"));
    bool bad = false;
    if (Status s = forEachBuffer(f, file.start, file.bufferSize,
                                 [&](const QByteArray &b) {
                                     const QString t = decoder.decode(b);
                                     // A replacement character in the output counts as bad too,
                                     // whether or not the decoder flagged an error.
                                     bad = decoder.hasError() ||
                                           t.contains(QChar::ReplacementCharacter);
                                     return !bad;
                                 });
        !s)
        return s;
    if (!bad)
        return Status::success();
    // Where the first character that did not decode is: each line decoded on its own.
    int badLine = 1;
    // Only reached when the whole-text pass found a bad character; badLine starts at 1 and goes up
    // at each line break until a line fails.
    bool found = false;
    QStringDecoder probe("GB18030");
    bool lineBad = false;
    if (Status s = forEachBuffer(f, file.start, file.bufferSize,
                                 [&](const QByteArray &b) {
                                     qsizetype from = 0;
                                     // A line split across buffers keeps the same probe decoder
                                     // and lineBad flag: a piece without a line break ends this
                                     // buffer's loop and the line goes on in the next. When a
                                     // buffer ends in a line break, from reaches b.size() and an
                                     // empty piece is decoded.
                                     while (from <= b.size() && !found) {
                                         qsizetype end = b.indexOf('\n', from);
                                         const bool ends = end >= 0;
                                         if (!ends)
                                             end = b.size();
                                         const QString t = probe.decode(
                                             QByteArrayView(b.constData() + from, end - from));
                                         lineBad = lineBad || probe.hasError() ||
                                                   t.contains(QChar::ReplacementCharacter);
                                         if (!ends)
                                             break;
                                         if (lineBad) {
                                             found = true;
                                             break;
                                         }
                                         ++badLine;
                                         // A fresh decoder per line, so a bad sequence leaves no
                                         // state behind for the next line.
                                         probe = QStringDecoder("GB18030");
                                         from = end + 1;
                                     }
                                     return !found;
                                 });
        !s)
        return s;
    // No line failed on its own, so the count goes one past the last line: two good lines with no
    // final line break give 3.
    if (!found && !lineBad)
        ++badLine; // past the last line, as the whole-file reader counts then
    return Status::failure(
        QStringLiteral("文件不是有效的 GB18030 文本（第 %1 行）。可以改选 UTF-8 编码再试")
            .arg(badLine));
}

// The delimiter of the first record, fed as the text comes: the commonest of comma, semicolon
// and tab outside quotes.
struct DelimiterScan
{
    // Counts of each candidate outside quotes in the first record.
    int comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    bool done = false;

    void feed(QStringView text)
    {
        for (const QChar c : text) {
            if (done)
                return;
            // Each quote flips the state, so a doubled quote inside a quoted field leaves it
            // unchanged, and a line break inside quotes does not end the record.
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
                done = true;
            else if (!quoted)
                comma += c == QLatin1Char(','), semicolon += c == QLatin1Char(';'),
                    tab += c == QLatin1Char('\t');
        }
    }
    QChar delimiter() const
    {
        // Ties go to the comma, then to semicolon over tab: 2 tabs and 2 commas give a comma; 3
        // tabs, 3 semicolons and 1 comma give a tab.
        if (tab > comma && tab >= semicolon)
            return QLatin1Char('\t');
        if (semicolon > comma)
            return QLatin1Char(';');
        return QLatin1Char(',');
    }
};

// The records of decoded text fed in pieces: a quote or a carriage return at the end of a piece
// waits for the next character, as the whole-file reader looks one ahead.
class CsvParser
{
public:
    // limits and each are kept by reference, so both must outlive the parser; in parse they are
    // parse's own parameters.
    CsvParser(QChar delimiter, const Limits &limits,
              const std::function<bool(qsizetype, Row &)> &each)
        : m_delimiter(delimiter), m_limits(limits), m_each(each)
    {
        begin();
    }

    // False when stopped or on an error (error() says which).
    bool feed(QStringView text)
    {
        for (const QChar c : text)
            if (!take(c))
                return false;
        return true;
    }
    // A quote waiting for its next character closes its field; a field still inside quotes is an
    // error naming its record; a last record without a line break is ended here, while a final
    // line break adds no record.
    bool finish()
    {
        if (m_quoteSeen) {
            m_quoteSeen = false;
            m_quoted = false;
        }
        if (m_quoted) {
            m_error = QStringLiteral("第 %1 行起的引号没有结束，文件不完整").arg(m_record);
            return false;
        }
        if (m_anyInRecord || !m_field.isEmpty()) {
            if (!endField())
                return false;
            m_row.fieldCount = m_column;
            return endRow();
        }
        return true;
    }
    const QString &error() const { return m_error; }
    bool stopped() const { return m_stopped; }
    qint64 rows() const { return m_rows; }

private:
    bool take(QChar c)
    {
        // A line feed straight after a carriage return belongs to the same line break and is
        // dropped, even when the two arrive in different pieces.
        if (m_crSeen) {
            m_crSeen = false;
            if (c == QLatin1Char('\n'))
                return true;
        }
        // A quote seen inside quotes: a second one is a literal quote, while any other character
        // closes the quotes and is then read as unquoted text, delimiter or line break.
        if (m_quoteSeen) {
            m_quoteSeen = false;
            if (c == QLatin1Char('"')) {
                m_field += QLatin1Char('"');
                return true;
            }
            m_quoted = false;
        } else if (m_quoted) {
            if (c == QLatin1Char('"'))
                m_quoteSeen = true;
            else
                m_field += c;
            return true;
        }
        // Quotes open only at the start of a field not yet quoted; elsewhere a quote is kept as
        // text, so a"b" stays as typed and "ab"c reads as abc.
        if (c == QLatin1Char('"') && m_field.isEmpty() && !m_wasQuoted) {
            m_quoted = m_wasQuoted = true;
            m_anyInRecord = true;
        } else if (c == m_delimiter) {
            m_anyInRecord = true;
            return endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // Outside quotes both CR and LF end the record; a CR also sets m_crSeen so that a
            // following LF is dropped.
            m_crSeen = c == QLatin1Char('\r');
            return endRecord();
        } else {
            m_field += c;
            m_anyInRecord = true;
        }
        return true;
    }
    void begin()
    {
        // Starts an empty row for record m_record, with a field count of -1 until its record ends.
        m_row = Row{m_record, {}, -1};
        m_filled = 0;
    }
    bool endField()
    {
        // The field is moved into csvCell and reset; the quoted flag clears so that the next field
        // may open quotes.
        Cell cell = detail::csvCell(std::move(m_field));
        m_field = QString();
        m_wasQuoted = false;
        const int column = m_column++;
        // Empty cells still advance the column but are neither stored nor counted.
        if (cell.isEmpty())
            return true;
        if (column >= m_row.cells.size()) {
            // The empty cells before it count, as a spreadsheet program stores them.
            m_cells += column + 1 - m_row.cells.size();
            // m_cells is never reset, so maxCells bounds the whole file, gaps included, not a
            // single row.
            if (m_cells > m_limits.maxCells) {
                m_error = detail::tooManyCellsText(m_limits);
                return false;
            }
        }
        m_row.cells.put(column, std::move(cell));
        ++m_filled;
        return true;
    }
    bool endRow()
    {
        // A record with no stored cell is no row: it is neither counted nor handed on, so row
        // indexes run 0, 1, 2 over non-empty records while m_record counts every record.
        if (m_filled == 0)
            return true;
        if (++m_rows > m_limits.maxRows) {
            m_error = detail::tooManyRowsText(m_limits);
            return false;
        }
        // each may change the row in place; a false from it marks a stop, which parse does not
        // report as an error.
        if (!m_each(qsizetype(m_rows - 1), m_row)) {
            m_stopped = true;
            return false;
        }
        return true;
    }
    bool endRecord()
    {
        if (!endField())
            return false;
        // fieldCount counts every field of the record, empty ones included: 3 for a,,"".
        m_row.fieldCount = m_column;
        if (!endRow())
            return false;
        m_column = 0;
        m_anyInRecord = false;
        ++m_record;
        begin();
        return true;
    }

    QChar m_delimiter;
    const Limits &m_limits;
    const std::function<bool(qsizetype, Row &)> &m_each;
    QString m_error;
    QString m_field;
    Row m_row;
    int m_column = 0;
    // Records counted from 1, one per line break outside quotes, blank lines included.
    int m_record = 1;
    int m_filled = 0;
    qint64 m_cells = 0;
    qint64 m_rows = 0;
    bool m_quoted = false;
    bool m_wasQuoted = false;
    bool m_anyInRecord = false;
    bool m_quoteSeen = false;
    bool m_crSeen = false;
    bool m_stopped = false;
};

// Decodes the file from its start and parses it; the delimiter is settled first when asked.
Status parse(const CsvFile &file, bool settleDelimiter, QChar &delimiter, const Limits &limits,
             const std::function<bool(qsizetype, Row &)> &each,
             const std::function<bool(qint64)> &progress, qint64 &rows)
{
    QFile f(file.path);
    if (!f.open(QIODevice::ReadOnly))
        return Status::failure(QStringLiteral("无法打开文件：") + f.errorString());
    // The file must still be the size it had when scanned; the encoding and counts from the scan
    // hold only for those bytes.
    if (f.size() != file.size)
        return Status::failure(QStringLiteral("文件在读取时被改动了，请重新选择文件"));
    QStringDecoder decoder = decoderFor(file);
    std::unique_ptr<CsvParser> parser;
    QString head; // decoded text held until the first record's delimiter is known
    DelimiterScan scan;
    // Without settleDelimiter the given delimiter is used at once and no text is held.
    if (!settleDelimiter)
        parser = std::make_unique<CsvParser>(delimiter, limits, each);
    bool cancelled = false;
    bool failed = false;
    qint64 done = file.start;
    Status s = forEachBuffer(f, file.start, file.bufferSize, [&](const QByteArray &b) {
        // The stateful decoder carries a character split between buffers over into the next
        // decode.
        const QString text = decoder.decode(b);
        done += b.size();
        if (!parser) {
            scan.feed(text);
            head += text;
            // Text is held until the scan sees the first line break outside quotes; then the
            // parser is made and fed the held text in one go, so it sees the text from its start.
            if (!scan.done)
                return true;
            delimiter = scan.delimiter();
            parser = std::make_unique<CsvParser>(delimiter, limits, each);
            const QString held = std::exchange(head, QString());
            failed = !parser->feed(held);
        } else {
            failed = !parser->feed(text);
        }
        // Progress is asked only after a buffer was parsed, with bytes counted from the file's
        // start.
        if (!failed && progress && !progress(done))
            cancelled = true;
        return !failed && !cancelled;
    });
    if (!s)
        return s;
    if (cancelled)
        return Status::failure(kCancelled);
    // No line break outside quotes in the whole file, as in a one-line file: the delimiter comes
    // from all of the text.
    if (!parser) {
        delimiter = scan.delimiter();
        parser = std::make_unique<CsvParser>(delimiter, limits, each);
        failed = !parser->feed(head);
    }
    // finish runs only when feeding did not already stop or fail.
    if (!failed)
        failed = !parser->finish();
    rows = parser->rows();
    // A stop by each is success; rows still holds the rows handed on by then.
    if (failed && !parser->stopped())
        return Status::failure(parser->error());
    return Status::success();
}

} // namespace

Expected<std::shared_ptr<const CsvFile>> scanCsv(const QString &path, const ReadOptions &options,
                                                 int bufferSize)
{
    auto file = std::make_shared<CsvFile>();
    file->path = path;
    // The buffer holds at least 4 bytes whatever the caller asks.
    file->bufferSize = std::max(bufferSize, 4);
    {
        // This handle is closed at the end of the block; parse opens the file again.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return Status::failure(QStringLiteral("无法打开文件：") + f.errorString());
        file->size = f.size();
        if (file->size == 0)
            return Status::failure(detail::emptyFileText());
        if (file->size > options.limits.maxBytes)
            return Status::failure(detail::tooLargeText(options.limits));
        // Progress runs to twice the size: the encoding passes report up to size, the row pass
        // from size to twice the size; the GB18030 check passes report nothing.
        const qint64 total = file->size * 2;
        if (options.progress && !options.progress(0, total))
            return Status::failure(kCancelled);
        if (Status s = settleEncoding(f, *file, options.encoding,
                                      [&options, total](qint64 done) {
                                          return !options.progress || options.progress(done, total);
                                      });
            !s)
            return s;
    }
    int width = 0;
    qint64 rows = 0;
    const qint64 size = file->size;
    // This pass settles file->delimiter and only measures rows: each keeps the widest row's cell
    // count and never stops.
    if (Status s = parse(
            *file, true, file->delimiter, options.limits,
            [&width](qsizetype, Row &row) {
                width = std::max(width, int(row.cells.size()));
                return true;
            },
            [&options, size](qint64 done) {
                return !options.progress || options.progress(size + done, size * 2);
            },
            rows);
        !s)
        return s;
    // A file whose records hold no non-empty cell is refused as empty, as a zero-byte file is.
    if (rows == 0)
        return Status::failure(detail::emptyFileText());
    file->rowCount = rows;
    file->width = width;
    return std::shared_ptr<const CsvFile>(std::move(file));
}

Status forEachCsvRow(const CsvFile &file,
                     const std::function<bool(qsizetype index, Row &row)> &each)
{
    // The scan checked the limits; a file that grew since is refused by its size.
    Limits limits;
    limits.maxBytes = file.size;
    // A file that now yields more rows than were scanned fails with the too-many-rows text instead
    // of handing on extra rows; cells are not limited again.
    limits.maxRows = file.rowCount;
    limits.maxCells = std::numeric_limits<qint64>::max();
    QChar delimiter = file.delimiter;
    qint64 rows = 0;
    // No progress is reported on these later passes.
    return parse(file, false, delimiter, limits, each, {}, rows);
}

} // namespace md::sheet
