#pragma once

#include "core/result.h"

#include <QDate>
#include <QMap>
#include <QString>

#include <atomic>

// The owner's figures, all from the ledger and the member file: what came in and went out over a
// period, and what the shop owes its members now.
namespace md::reports {

// Whole days, both ends included.
struct Period
{
    QDate from;
    QDate to;
};

// Named periods as the report page offers them, relative to today.
enum class Span { Today, ThisWeek, ThisMonth, LastMonth };
Period periodOf(Span span, const QDate &today);

// Money and points in hundredths, visits whole.
struct Figures
{
    qint64 newMembers = 0;      // enrolments
    qint64 cashIn = 0;          // paid at enrolments and top-ups (bonuses left out), and sales
    qint64 spent = 0;           // taken off money cards by swipes
    qint64 visitsSold = 0;      // put on count cards at enrolments and top-ups
    qint64 visitsUsed = 0;      // taken off count cards by swipes
    qint64 pointsEarned = 0;    // with the money paid
    qint64 pointsExchanged = 0; // exchanged for rewards
    Figures &operator+=(const Figures &other);
    bool operator==(const Figures &) const = default;
};

// The card type of a row whose member has since been cancelled.
inline const QString kCancelledType = QStringLiteral("已注销");

struct Takings
{
    Period period;
    Figures total;
    QMap<QString, Figures> byOperator;
    QMap<QString, Figures> byCardType; // the members' card type now (kCancelledType when gone)
    QMap<QDate, Figures> byDay;        // every day of the period, quiet days included
};

// operatorName: only that operator's rows (a business administrator's view); empty: everyone's.
// cancel may stop a long read (then the result is an error).
Expected<Takings> takings(const QString &path, const QString &password, const Period &period,
                          const QString &operatorName = {},
                          const std::atomic_bool *cancel = nullptr);

struct Liabilities
{
    qint64 storedValue = 0;        // 充值金额 over the money cards (储蓄卡, 贵宾卡)
    qint64 visitsOutstanding = 0;  // 充值次数 over the count cards
    qint64 pointsOutstanding = 0;  // 累计积分 over every member
    QMap<QString, qint64> members; // by card type
    qint64 memberCount = 0;
};
Expected<Liabilities> liabilities(const QString &path, const QString &password);

} // namespace md::reports
