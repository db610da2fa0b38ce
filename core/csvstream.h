#pragma once

#include "core/result.h"
#include "core/spreadsheet.h"

#include <QString>

#include <functional>
#include <memory>

// A CSV file read a buffer at a time instead of whole: a first pass settles its encoding and
// counts and checks its rows, each later pass reads them again in order. The rows, cells and
// errors are those readCsv gives for the same bytes.
namespace md::sheet {

inline constexpr int kCsvBuffer = 1 << 20;

struct CsvFile
{
    QString path;
    qint64 size = 0;
    qint64 start = 0; // after the byte-order mark
    Encoding encoding = Encoding::Utf8;
    bool bigEndian = false; // of UTF-16
    QChar delimiter = QLatin1Char(',');
    qint64 rowCount = 0; // rows holding at least one cell
    int width = 0;       // the longest row's cell count
    int bufferSize = kCsvBuffer;
};

// The first pass over the file: its encoding settled as readCsv settles it on the whole text,
// every row read once and checked against the limits (the error texts are readCsv's).
// progress runs over twice the file's size (the encoding, then the rows).
Expected<std::shared_ptr<const CsvFile>>
scanCsv(const QString &path, const ReadOptions &options = {}, int bufferSize = kCsvBuffer);

// Every row of a scanned file again, in order, numbered from 0 as in Sheet::rows; each returns
// false to stop. Fails when the file can no longer be read as it was scanned.
Status forEachCsvRow(const CsvFile &file,
                     const std::function<bool(qsizetype index, Row &row)> &each);

} // namespace md::sheet
