#pragma once

// Member files with ledger rows for the ledger tests: an empty member file made once per test
// program and copied into each run directory, rows written straight into the ledger table or
// through the member book, and a fixed clock for both.
#include "core/runpaths.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "support/itemtexts.h"
#include "support/memberfile.h"
#include "support/shopfiles.h"
#include "support/standindesk.h"
#include "support/testenv.h"

#include <QDateTime>
#include <QtTest>

#include <memory>

namespace ledgertest {

using namespace md;
using test::shownColumn;
using test::shownRows;

inline store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// An empty encrypted member file (key derivation is the slow part of making one).
class MemberFileTemplate final
{
public:
    bool isValid() const { return m_files.isValid(); }
    // Copies it to the run directory as its member file and opens it (which adds the ledger).
    bool install() const
    {
        return m_files.copyMemberFile() && memberdb::open(memberDatabasePath()).ok();
    }

private:
    test::ShopTemplate m_files{test::ShopTemplate::Files::MemberFileOnly};
};

// One ledger row as the tests write it; money and points in hundredths.
struct FixtureRow
{
    qint64 seq;
    QString at, operatorName, kind, card, name;
    qint64 visits = 0, cents = 0, points = 0, swipes = 0;
    qint64 visitsAfter = 0, centsAfter = 0, pointsAfter = 0;
    QString note = {};
    QString method = {}; // none (NULL, as rows from before methods) when empty
};

// Today is Wednesday 2025-01-15: the week runs Monday 13 to Sunday 19, the month is January.
inline const QDate kToday(2025, 1, 15);

// Rows around every boundary of that day, week and month; seq 8 and 11 share a second.
inline const QList<FixtureRow> kRows{
    {1, "2024-12-31 23:59:59", "甲", "enrol", "1001", "王丽", 10, 50000, 50000, 0, 10, 50000,
     50000},
    {2, "2025-01-01 00:00:00", "甲", "topup", "1001", "王丽", 0, 10000, 10000, 0, 10, 60000, 60000},
    {3, "2025-01-12 23:59:59", "乙", "swipe", "1001", "王丽", -1, 0, 0, 1, 9, 60000, 60000},
    {4, "2025-01-13 00:00:00", "乙", "swipe", "1002", "陈明", 0, -2550, 0, 1, 0, 7450, 10000},
    {5, "2025-01-14 12:00:00", "甲", "exchange", "1002", "陈明", 0, 0, -1000, 0, 0, 7450, 9000},
    {6, "2025-01-14 23:59:59", "乙", "topup", "1003", "林小雨", 0, 30000, 30000, 0, 0, 30000,
     30000},
    {7, "2025-01-15 00:00:00", "甲", "swipe", "1003", "林小雨", 0, -1200, 0, 1, 0, 28800, 30000},
    {8, "2025-01-15 09:30:00", "乙", "modify", "1002", "陈小明", 0, 0, 0, 0, 0, 7450, 9000,
     "会员姓名:陈明 → 陈小明"},
    {9, "2025-01-15 23:59:59", "甲", "cancel", "1004", "张三", -5, -100, -100, 0, 0, 0, 0},
    {10, "2025-01-16 00:00:00", "甲", "topup", "1001", "王丽", 0, 5050, 5050, 0, 9, 65050, 65050},
    {11, "2025-01-15 09:30:00", "甲", "swipe", "1003", "林小雨", 0, -800, 0, 2, 0, 28000, 30000},
    {12, "2025-02-01 00:00:00", "甲", "topup", "1001", "王丽", 0, 100, 100, 0, 9, 65150, 65150},
    {13, "2025-01-20 00:00:00", "乙", "swipe", "1002", "陈小明", 0, -450, 0, 1, 0, 7000, 9000},
    {14, "2025-01-19 23:59:59", "乙", "import", "1005", "赵六", 3, 2000, 2500, 0, 3, 2000, 2500},
};

// Writes rows into the ledger of the member file in one transaction.
inline void insertRows(const QList<FixtureRow> &rows)
{
    const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
    QVERIFY2(opened.ok(), qPrintable(opened.detail));
    const Status s = rs().inTransaction([&] {
        for (const FixtureRow &r : rows) {
            const Status w = rs().execute(
                QStringLiteral(
                    "INSERT INTO ledger (seq, at, operator, desk, kind, card, name, visits, "
                    "cents, points, swipes, visits_after, cents_after, points_after, note, method) "
                    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                {r.seq, r.at, r.operatorName, QStringLiteral("前台电脑"), r.kind, r.card, r.name,
                 r.visits, r.cents, r.points, r.swipes, r.visitsAfter, r.centsAfter, r.pointsAfter,
                 r.note, r.method.isEmpty() ? QVariant() : QVariant(r.method)});
            if (!w)
                return w;
        }
        return Status::success();
    });
    QVERIFY2(s.ok(), qPrintable(s.error()));
}

// The clock of ledger rows, fixed while the object lives; set() moves it.
using FixedClock = test::LedgerClock;

inline QDateTime at(const char *stamp)
{
    return QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The operator the ledger page's stand-in desk logs in by default.
inline const QString kFirstOperator = QStringLiteral("甲");

} // namespace ledgertest
