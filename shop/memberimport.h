#pragma once

#include "core/result.h"
#include "core/spreadsheet.h"
#include "shop/memberbook.h"

#include <QBitArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// Members from another system's spreadsheet: which column holds what, each row checked against
// the member file and the rest of the table, then every accepted row enrolled in one transaction
// (memberbook::importMembers), and a list of the rows left out, written beside the source.
namespace md::memberimport {

enum class Field { Card, Name, Sex, Phone, CardType, Visits, Money, Points, EnrolDate };
inline constexpr int kFieldCount = 9;
Field fieldAt(int index);
QString fieldLabel(Field field); // 会员卡号, 会员姓名, 性别 … as the member file names them
QString fieldKey(Field field); // card, name, sex, phone, type, visits, money, points, date

// The column (0-based) each field is read from; -1: not read.
struct Mapping
{
    std::array<int, kFieldCount> columns{-1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Fields that more than one column claims by its name, never guessed: nothing is imported
    // until the operator (or the mapping file) chooses one column, or none (by bit Field).
    quint32 undecided = 0;
    // Columns the operator said to leave out: a column of numbers read as no field is then
    // not a reason to refuse.
    QList<int> leftOut;
    bool isUndecided(Field f) const { return undecided & (1u << int(f)); }
    void decide(Field f) { undecided &= ~(1u << int(f)); }
    int &operator[](Field f) { return columns[size_t(f)]; }
    int operator[](Field f) const { return columns[size_t(f)]; }
    bool operator==(const Mapping &) const = default;
};

// The row that names the columns: the first of the top ten rows naming two known fields (rows
// above it, a title or an export date, are not read), else the first row.
struct Header
{
    int index = 0; // into sheet.rows
    int rowNumber = 0;
    QStringList names; // trimmed, one per column of the sheet (empty where the cell is)
    int width = 0;     // the header row's own columns (a CSV record's fields)
    QString sheetName; // of a workbook: the sheet the header was found on
    // "B 会员卡号", or the letter alone for a column without a name.
    QString columnLabel(int column) const;
};
Header headerOf(const sheet::Sheet &sheet);

// The field a header name stands for (Chinese and English names, in any width and case).
std::optional<Field> fieldForHeader(const QString &name);

// The column of members' birthdays (生日, 出生日期, birthday), -1 when none: read beside the
// fields, its dates kept in the birthdays' own table; a cell that is no date is left out.
int birthdayColumn(const Header &header);

// The guess from the header: a field two columns both claim is left undecided (see Mapping) and
// explained in notes.
struct Guess
{
    Mapping mapping;
    QStringList notes;
};
Guess guessMapping(const Header &header);

// The desk's words for what other systems write: 次数卡 / 储蓄卡 / 贵宾卡 (empty when unknown)
// and 男 / 女 (nullopt when unknown; an empty or "unknown" sex stays empty).
QString cardTypeFor(const QString &text);
std::optional<QString> sexFor(const QString &text);
// A date as another program writes it (2016-05-03, 2016/5/3, 2016年5月3日, 20160503 …, with
// or without a time of day); invalid when it is none.
QDate dateFor(const sheet::Cell &cell);

enum class OnTrouble { Skip, Stop };

// A mapping file: "field = column" lines, the column by its header name or as "#B" (its letter);
// "field =" reads nothing for that field; fields not named are guessed. "leave-out = column"
// (one a line) says a column of numbers is not to be imported. Also "encoding" (auto, utf-8,
// gb18030) and "on-trouble" (skip, stop).
struct MappingFile
{
    QHash<int, QString> columns; // by field index: the text after "="
    QStringList leaveOut;        // the columns' texts
    std::optional<sheet::Encoding> encoding;
    std::optional<OnTrouble> onTrouble;
};
Expected<MappingFile> readMappingFile(const QString &path);
Expected<MappingFile> parseMappingFile(const QString &text);
// The guess, overridden by the file's fields.
Expected<Mapping> applyMappingFile(const MappingFile &file, const Header &header,
                                   const Mapping &guessed);

// Why the mapping cannot be imported with (card number or name not read, a column read twice).
QStringList mappingProblems(const Mapping &mapping, const Header &header);

// Card number -> name of the member holding it.
using HeldCards = QHash<QString, QString>;
// The member file's card numbers, read on a connection of their own.
Expected<HeldCards> heldCards(const QString &memberFilePath, const QString &password);

struct PlannedRow
{
    int sourceRow = 0;  // the spreadsheet's row number
    int sheetIndex = 0; // into sheet.rows (as forEachRow numbers them)
    QStringList problems;
    // The fields as they would be stored (the file's own text where it cannot be).
    std::array<QString, kFieldCount> shown;
    memberbook::ImportedMember member; // filled when there is no problem
    bool ok() const { return problems.isEmpty(); }
};

struct Plan
{
    Header header;
    Mapping mapping;
    QStringList mappingProblems; // nothing can be imported while there are any
    // Columns that hold numbers (amounts, counts) and are read as no field: not imported.
    QList<int> unreadNumbers;
    QString unreadNumbersText() const; // "H 旧系统数值、K 刷卡次数"
    // Some of them would be the balances, and they are not said to be left out (a mapping
    // problem then): no column is read as any balance, or the file holds money cards and no
    // column is read as the money (count cards and the visits alike).
    bool balanceUnread = false;
    // Every row after the header, of a sheet held in memory. Of a CSV read in passes (see
    // sheet::open), the first kPreviewRows rows and then the rows in trouble up to kReportRows
    // of them: the rest are checked again from the file when they are imported.
    QList<PlannedRow> rows;
    int rowCount = 0; // rows after the header
    int troubleCount = 0;
    QBitArray trouble;                 // by row after the header
    QDate today;                       // the enrolment date of rows without one
    QHash<QString, int> problemCounts; // rows by kind of problem (see problemSummary)
    bool partial() const { return rows.size() < rowCount; }
    int acceptedCount() const { return rowCount - troubleCount; }
    bool importable(OnTrouble onTrouble) const;
};

// Checks every row. today is the enrolment date of rows without one. progress(done, total) may
// stop the check (returns false): the plan is then incomplete and marked by a mapping problem.
Plan plan(const sheet::Sheet &sheet, const Mapping &mapping, const HeldCards &held,
          const QDate &today, const std::function<bool(int, int)> &progress = {});

// The list of rows left out holds at most this many rows, then a line counting the rest.
inline constexpr int kReportRows = 10'000;
// Of a CSV read in passes, the plan holds these first rows for the preview (and the rows in
// trouble after them, up to kReportRows).
inline constexpr int kPreviewRows = 1'000;

// Where the list of rows left out goes: beside the source, "<name>.导入报告.csv".
QString reportPathFor(const QString &sourcePath);
// The rows in trouble as the source has them, with their row number and problems, as a UTF-8
// CSV that reads back as a table to import again (written through a temporary file). Each cell
// is written as it was read: a number whose digits were lost stays in exponent form, so that it
// is refused again.
Status writeReport(const sheet::Sheet &sheet, const Plan &plan, const QString &path);

struct Outcome
{
    enum class Kind {
        Imported,  // the accepted rows are in the member file
        Refused,   // nothing written: rows in trouble and "stop", or nothing to import
        Cancelled, // nothing written
        Failed,    // nothing written: see error
    };
    Kind kind = Kind::Failed;
    int imported = 0;
    int skipped = 0;
    QString error;
    QString reportPath;  // the list of rows left out, when written
    QString reportError; // why it could not be written
};

// Enrols the accepted rows in the member file at memberFilePath (opened as the current file),
// all or none; writes the report of the rows left out beside sourcePath when there are any.
// progress(done, total) may cancel (returns false): nothing is written then.
Outcome run(const sheet::Sheet &sheet, const Plan &plan, OnTrouble onTrouble,
            const memberbook::Actor &who, const QString &memberFilePath, const QString &sourcePath,
            const std::function<bool(int, int)> &progress = {});

// Counts of the problems over the rows in trouble, commonest first: "缺少卡号：3 行".
QStringList problemSummary(const Plan &plan);

} // namespace md::memberimport
