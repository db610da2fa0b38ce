#pragma once

#include "core/result.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <functional>

// Reading the ledger of the member file: one member's history, and the whole ledger under the
// desk's filters. Every read runs on a connection of its own in short slices (newest first, each
// slice its own snapshot), so that other readers of the file get their turn in between and no
// caller waits long for the file.
namespace md::ledger {

// One row as stored; money and points in hundredths.
struct Row
{
    qint64 seq = 0;
    QString at, operatorName, desk, kind, card, name;
    qint64 visits = 0, cents = 0, points = 0, swipes = 0;
    qint64 visitsAfter = 0, centsAfter = 0, pointsAfter = 0;
    QString note;
    QString method; // how money changed hands; empty where none did (and on older rows)
};

// The sums of the changes of some rows.
struct Totals
{
    qint64 rows = 0;
    qint64 visits = 0, cents = 0, points = 0, swipes = 0;
    void add(const Row &row);
    bool operator==(const Totals &) const = default;
};

// Hundredths as the desk shows money ("12.5", "100", "-3.05"), exact at any size; with a "+" in
// front of a positive change when signed.
QString amountText(qint64 hundredths, bool signedChange = false);
QString countText(qint64 count, bool signedChange = false);

enum class Period { Today, Yesterday, ThisWeek, ThisMonth, Range };

// Stamps bounding a period, from included, to excluded ("yyyy-MM-dd HH:mm:ss", as stored).
// Weeks start on Monday. A range runs from the start of first to the end of last (swapped when
// given the wrong way round; an invalid date stands for today).
struct Span
{
    QString from, to;
    bool operator==(const Span &) const = default;
};
Span periodSpan(Period period, const QDate &today, const QDate &first = {}, const QDate &last = {});

// The date by the clock that stamps the rows (memberbook's clock), so that "today" and the
// rows written today agree, in tests too.
QDate today();

// Who looks: a business administrator sees only the rows written under their own name.
struct Viewer
{
    QString operatorName;
    bool superAdministrator = false;
};

struct Filter
{
    Period period = Period::Today;
    QDate first, last;    // for Range
    QString operatorName; // empty: every operator
    QString kind;         // a stored kind (memberbook::kinds()); empty: every kind
    QString member;       // a card number (whole) or part of a name; empty: every member
};

// What to read and in which order, with every value bound, never spliced into the statement.
class Selection final
{
public:
    // The whole ledger under a filter, as the viewer may see it: newest first by time.
    static Selection ofLedger(const Filter &filter, const Viewer &viewer, const QDate &today);
    // One card's rows, newest first (commit order).
    static Selection ofCard(const QString &card);

private:
    enum class Order { ByTime, BySeq };
    friend Status readRows(const QString &, const QString &, const Selection &,
                           const std::function<bool(const Row &)> &, int, int);

    Order m_order = Order::ByTime;
    QStringList m_conditions; // joined with AND
    QVariantList m_binds;     // in the order of their placeholders
};

// Reads the selected rows of the member file at path, newest first, handing each to row(), which
// returns false to stop. The first slice is small (the first screen of a list comes at once),
// the others larger.
Status readRows(const QString &path, const QString &key, const Selection &selection,
                const std::function<bool(const Row &)> &row, int firstSlice = 100,
                int slice = 2000);

// Every operator name found in the ledger, sorted, read in slices of the commit order; stops
// early (with what it found so far) when cancel becomes true.
Expected<QStringList> operatorNames(const QString &path, const QString &key,
                                    const std::atomic_bool &cancel);

} // namespace md::ledger
