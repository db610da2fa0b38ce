#pragma once

// A member file whose ledger is written through the member book at known times, the clock of
// the ledger fixed at "today", and the main window as the report page sees it.
#include "core/runpaths.h"
#include "shop/admindb.h"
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

namespace reporttest {

using namespace md;
using test::shownColumn;
using test::shownRows;

inline store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// Today is Thursday 2026-02-05: the week began on Monday the 2nd, the month on Sunday the 1st.
inline const QDateTime kNow(QDate(2026, 2, 5), QTime(18, 0));

// The report page's operator, a super administrator of the template's account file.
inline const QString kManager = QStringLiteral("店长");

inline const memberbook::Actor kA{QStringLiteral("甲"), QStringLiteral("前台")};
inline const memberbook::Actor kB{QStringLiteral("乙"), QStringLiteral("前台")};

// An empty encrypted member file, and an account file naming the page's operator 店长 a super
// administrator (the page's actions ask it), made once (key derivation is the slow part) and
// copied.
class MemberFileTemplate final
{
public:
    MemberFileTemplate()
    {
        m_ok = m_files.isValid() &&
               admindb::addAccount(m_files.path(kAdminFileName),
                                   {kManager, admindb::hashPassword(QStringLiteral("1")), true},
                                   {kManager, QStringLiteral("前台")})
                       .valueOr(admindb::Refusal::NameTaken) == admindb::Refusal::None;
        rs().closeAll();
    }
    bool isValid() const { return m_ok; }
    bool install() const
    {
        return m_files.copyAccountFile() && m_files.copyMemberFile() &&
               memberdb::open(memberDatabasePath()).ok();
    }

private:
    test::ShopTemplate m_files;
    bool m_ok = false;
};

inline memberbook::NewMember member(const char *card, const QString &type, const char *visits,
                                    const char *amount)
{
    return {QString::fromUtf8(card),
            QStringLiteral("会员") + QString::fromUtf8(card),
            QStringLiteral("女"),
            QStringLiteral("13800000000"),
            type,
            QString::fromUtf8(visits),
            QString::fromUtf8(amount),
            QStringLiteral("2026年1月20日")};
}

// Every kind of money movement, by two operators, around the week's and the month's starts:
//   01-20 10:00 甲 enrols 1001, count card, 10 visits, 100 paid
//   01-31 12:00 乙 enrols 1002, VIP card, 200.50 paid
//   02-01 16:00 甲 tops 1002 up by 0.75           (Sunday: this month, last week)
//   02-02 09:00 甲 swipes 3 visits off 1001       (Monday: this week)
//   02-02 10:00 乙 swipes 50.25 off 1002
//   02-03 11:00 甲 tops 1001 up by 5 visits, 60 paid
//   02-04 15:00 乙 exchanges 100 points of 1002
//   02-05 09:00 甲 enrols 1003, stored-value card, 30 paid
//   02-05 10:00 乙 swipes 12.50 off 1003
inline void writeLedger()
{
    using namespace memberbook;
    const auto at = [](const char *stamp) {
        const QDateTime t =
            QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyy-MM-dd HH:mm"));
        memberbook::setClock([t] { return t; });
    };
    const auto ok = [](const Result &r) { QVERIFY2(r.ok(), qPrintable(r.error)); };
    QVERIFY(memberdb::open(memberDatabasePath()).ok());
    at("2026-01-20 10:00");
    ok(enrol(member("1001", memberdb::kCountCard, "10", "100"), kA));
    at("2026-01-31 12:00");
    ok(enrol(member("1002", memberdb::kVipCard, "", "200.50"), kB));
    at("2026-02-01 16:00");
    ok(topUp(2, "1002", false, "", "0.75", kA));
    at("2026-02-02 09:00");
    ok(swipeVisits(1, "1001", "3", kA));
    at("2026-02-02 10:00");
    ok(swipeMoney(2, "1002", "50.25", "1", kB));
    at("2026-02-03 11:00");
    ok(topUp(1, "1001", true, "5", "60", kA));
    at("2026-02-04 15:00");
    ok(exchangePoints(2, "1002", "100", kB));
    at("2026-02-05 09:00");
    ok(enrol(member("1003", memberdb::kStoredValueCard, "", "30"), kA));
    at("2026-02-05 10:00");
    ok(swipeMoney(3, "1003", "12.50", "1", kB));
    memberbook::setClock([] { return kNow; });
}

// The ledger's clock at kNow while the object lives.
class FixedClock final
{
public:
    FixedClock() : m_clock(kNow) {}

private:
    test::LedgerClock m_clock;
};

} // namespace reporttest
