// Money paid and money given kept apart, on the local files and on a server of the test's own:
// the payment method of each row, the shop's list of methods, swipes taking given and paid money
// in proportion, a moved card's given part, and refunds of the paid part with the given part
// written off, refused where they must be.
#include "core/runpaths.h"
#include "pgserver.h"
#include "shop/admindb.h"
#include "shop/catalogue.h"
#include "shop/lostanswer.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QtTest>

#include <memory>

using namespace md;
using namespace md::memberbook;
using store::RecordStore;

namespace {

// Each helper below reaches the ledger through the shared RecordStore::instance() rather than a
// store of its own, which is why the tests call closeAll on it before checkProblems.
RecordStore &rs()
{
    return RecordStore::instance();
}

// kOwner is the actor for every write in these tests. kClerk is added by openShop as a non-super
// account, and refundRefusals passes it to get NotPermitted. Both work at the same desk, so only
// the operator differs.
const Actor kOwner{QStringLiteral("QMX7软件"), QStringLiteral("desk1")};
const Actor kClerk{QStringLiteral("小王"), QStringLiteral("desk1")};

// Visits and amount are strings as typed at the counter. A stored-value card passes an empty
// visits and a money amount. A count card passes a visit count and the money paid for those
// visits. The name is always 会员 followed by the card number.
NewMember member(const QString &card, const QString &type, const QString &visits,
                 const QString &amount)
{
    return {card,
            QStringLiteral("会员") + card,
            QStringLiteral("女"),
            QStringLiteral("1"),
            type,
            visits,
            amount,
            QStringLiteral("2026年3月4日")};
}

// kind|cents|bonus|visits|bonus_visits|method|note of the rows after the first `from`.
QStringList rowsFrom(qint64 from)
{
    QStringList out;
    // Eight columns are selected, but only the first seven are joined, so op never appears in the
    // compared string. A failed query appends an error line instead of leaving the list empty, so
    // a comparison prints the error rather than quietly matching an empty expectation.
    const Status s = rs().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT kind, cents, bonus, visits, bonus_visits, method, note, op FROM "
                       "ledger WHERE seq > ? ORDER BY seq"),
        {from}, [&out](const QVariantList &row) {
            // A NULL or empty method or note becomes an empty cell, which is why a row that names
            // no method reads with two bars side by side.
            QStringList cells;
            for (int c = 0; c < 7; ++c)
                cells.append(row.value(c).toString());
            out.append(cells.join(QLatin1Char('|')));
            return true;
        });
    if (!s)
        out.append(QStringLiteral("query failed: ") + s.error());
    return out;
}

qint64 lastSeq()
{
    // coalesce makes an empty ledger give 0. Seq stays -1 only if no row comes back. Taking
    // lastSeq just before an operation makes rowsFrom return exactly that operation's rows. The
    // callback returns false to stop after the single row.
    qint64 seq = -1;
    (void)rs().querySnapshot(memberDatabasePath(), databaseKey(),
                             QStringLiteral("SELECT coalesce(max(seq), 0) FROM ledger"), {},
                             [&seq](const QVariantList &row) {
                                 seq = row.value(0).toLongLong();
                                 return false;
                             });
    return seq;
}

// The operations of the rows after from (their op), distinct.
int operationsFrom(qint64 from)
{
    // Counting distinct op values lets refundsThePaidPart show that the refund row and the
    // write-off row belong to one operation: two rows sharing one op gives 1.
    QSet<QString> ops;
    (void)rs().querySnapshot(memberDatabasePath(), databaseKey(),
                             QStringLiteral("SELECT op FROM ledger WHERE seq > ?"), {from},
                             [&ops](const QVariantList &row) {
                                 ops.insert(row.value(0).toString());
                                 return true;
                             });
    return int(ops.size());
}

QString checkProblems()
{
    // The verification's own error and each problem become one line each. An empty result means
    // verify reported neither, so callers can QVERIFY2 on isEmpty and print every line on failure.
    const Verification v = verify(memberDatabasePath(), databaseKey());
    QStringList lines;
    if (!v.status)
        lines.append(v.status.error());
    for (const Problem &p : v.problems)
        lines.append(problemLine(p));
    return lines.join(QLatin1Char('\n'));
}

GivenPart givenOf(const QString &card, const Balances &balances)
{
    // A failed lookup becomes {-1, -1}, which no expected part equals, so an error shows up as a
    // mismatch rather than passing as a zero part. The first field is given money in fen, the
    // second given visits.
    const Expected<GivenPart> given = givenPart(card, balances);
    return given.valueOr(GivenPart{-1, -1});
}

} // namespace

// Each ledger test runs once on local files and once on a server that m_backends starts in
// initTestCase and stops in cleanupTestCase. openShop gives every row a fresh run directory with
// an account file and an empty member file. cleanup resets the backends and drops that directory
// after each row. The helpers in the anonymous namespace then read the ledger rows, the given part
// and the verification result that the assertions compare.
class TestGivenMoney : public QObject
{
    Q_OBJECT

    test::Backends m_backends;
    // Replaced in openShop and reset in cleanup, so no row sees files left by another.
    std::unique_ptr<test::TempRunDir> m_dir;

    // An account file (its super administrator, and 小王 who is not one) and an empty member
    // file with the price list's tables.
    void openShop(bool server)
    {
        m_dir = std::make_unique<test::TempRunDir>();
        // QVERIFY2 here returns only from openShop, so every caller checks
        // QTest::currentTestFailed() itself before going on.
        if (server) {
            QVERIFY2(m_backends.use(true), qPrintable(m_backends.missing()));
        }
        // The account file comes first, then the member file. The price list's tables are made
        // only after memberdb::open, and theListOfMethods relies on them starting with the default
        // methods.
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields).ok());
        QVERIFY(admindb::addAccount(adminDatabasePath(),
                                    {kClerk.operatorName, admindb::hashPassword("pw"), false},
                                    kOwner));
        QVERIFY(memberdb::initialise(memberDatabasePath()).status.ok());
        const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
        QVERIFY2(opened.ok(), qPrintable(opened.detail));
        const Status made = catalogue::ensureTables();
        QVERIFY2(made.ok(), qPrintable(made.error()));
    }

    // The data table shared by tests that vary only by backend: a files row and a server row.
    static void backends()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("files") << false;
        QTest::newRow("server") << true;
    }

    // The account file's path and the member file's key travel with each request. By default the
    // refund goes by 微信 with 搬家 as its reason, which is what the expected refund row reads.
    RefundRequest request(const QString &amount, const QString &method = QStringLiteral("微信"),
                          const QString &reason = QStringLiteral("搬家"))
    {
        return {amount, method, reason, adminDatabasePath(), databaseKey()};
    }

private Q_SLOTS:
    // Started once for the whole case. If a backend cannot be started, the message from missing()
    // says what is lacking.
    void initTestCase() { QVERIFY2(m_backends.start(), qPrintable(m_backends.missing())); }

    void cleanup()
    {
        test::Backends::reset();
        m_dir.reset();
    }

    void cleanupTestCase() { m_backends.stop(); }

    // The share of given money a swipe takes: in proportion, half up to the fen, never more
    // than the card's given part or the swipe.
    void givenShare_data()
    {
        QTest::addColumn<qint64>("taken");
        QTest::addColumn<qint64>("given");
        QTest::addColumn<qint64>("balance");
        QTest::addColumn<qint64>("share");
        // Worked shares: 1 fen taken from 1 given of 3 held is 0.33, rounding to 0. From 1 given
        // of 2 it is exactly 0.5, rounding up to 1. From 2 given of 3 it is 0.67, rounding to 1.
        QTest::newRow("only given money")
            << qint64(1000) << qint64(5000) << qint64(5000) << qint64(1000);
        QTest::newRow("only paid money") << qint64(1000) << qint64(0) << qint64(5000) << qint64(0);
        QTest::newRow("a fen of three, one given")
            << qint64(1) << qint64(1) << qint64(3) << qint64(0);
        QTest::newRow("a fen of two, one given: half up")
            << qint64(1) << qint64(1) << qint64(2) << qint64(1);
        QTest::newRow("a fen of three, two given")
            << qint64(1) << qint64(2) << qint64(3) << qint64(1);
        QTest::newRow("everything")
            << qint64(40000) << qint64(10000) << qint64(40000) << qint64(10000);
        // Taken times given here is about 1e26, far past qint64's range, so this row checks the
        // share comes out right without that product being formed in 64 bits.
        QTest::newRow("near the largest balance")
            << qint64(9'999'999'999'999) << qint64(9'999'999'999'998) << qint64(9'999'999'999'999)
            << qint64(9'999'999'999'998);
        // A zero balance must give a share of 0 rather than divide by zero.
        QTest::newRow("nothing held") << qint64(1) << qint64(0) << qint64(0) << qint64(0);
    }

    void givenShare()
    {
        QFETCH(qint64, taken);
        QFETCH(qint64, given);
        QFETCH(qint64, balance);
        QFETCH(qint64, share);
        QCOMPARE(givenTaken(taken, given, balance), share);
    }

    // Cards enrolled with paid and given money (or visits), then swiped: each swipe row's bonus
    // (or bonus_visits) is the given part it took, the given part held is their running sum,
    // and the ledger's check agrees.
    void swipesTakeGivenInProportion_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("countCard");
        QTest::addColumn<QString>("paid"); // money, or visits for a count card
        QTest::addColumn<qint64>("given"); // fen, or visits
        QTest::addColumn<QStringList>("swipes");
        QTest::addColumn<QList<qint64>>("taken"); // the given part each swipe took
        QTest::addColumn<qint64>("left");         // the given part held at the end
        // Worked case: 300 paid and 100 given hold 40000 fen, 10000 of them given. A swipe of 3799
        // takes 3799 × 10000 / 40000 = 949.75, rounding to 950, which leaves 9050. In the visits
        // case, 5 of 12 held takes 5 × 2 / 12 = 0.83, rounding to 1, which leaves 1. Fen by fen: 1
        // of 3 held takes 0, then 1 of 2 takes 1, then the last fen takes 0.
        const struct
        {
            const char *name;
            bool countCard;
            const char *paid;
            qint64 given;
            QStringList swipes;
            QList<qint64> taken;
            qint64 left;
        } cases[] = {
            {"only given money", false, "0", 5000, {"10", "40"}, {1000, 4000}, 0},
            {"only paid money", false, "100", 0, {"30", "70"}, {0, 0}, 0},
            {"paid 300 given 100, 37.99 taken", false, "300", 10000, {"37.99"}, {950}, 9050},
            {"fen by fen: 2 paid 1 given",
             false,
             "0.02",
             1,
             {"0.01", "0.01", "0.01"},
             {0, 1, 0},
             0},
            {"a fen of two, one given", false, "0.01", 1, {"0.01"}, {1}, 0},
            {"visits: 10 paid 2 given, 5 taken", true, "10", 2, {"5"}, {1}, 1},
            {"visits: only given", true, "0", 3, {"1", "2"}, {1, 2}, 0},
        };
        // Each case gets one row per backend, named with files or server in front.
        for (const bool server : {false, true})
            for (const auto &c : cases)
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2").arg(server ? "server" : "files", c.name)))
                    << server << c.countCard << QString::fromLatin1(c.paid) << c.given << c.swipes
                    << c.taken << c.left;
    }

    void swipesTakeGivenInProportion()
    {
        QFETCH(bool, server);
        QFETCH(bool, countCard);
        QFETCH(QString, paid);
        QFETCH(qint64, given);
        QFETCH(QStringList, swipes);
        QFETCH(QList<qint64>, taken);
        QFETCH(qint64, left);
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        const QString card = QStringLiteral("G1");
        // A count card takes its paid visits in the visits field with a money amount of 0, and its
        // bonus in the given-visits argument. A stored-value card takes paid money as the amount
        // and its bonus in fen.
        const Result enrolled =
            countCard
                ? enrolWithBonus(member(card, memberdb::kCountCard, paid, QStringLiteral("0")), 0,
                                 given, kOwner, QStringLiteral("现金"))
                : enrolWithBonus(member(card, memberdb::kStoredValueCard, QString(), paid), given,
                                 0, kOwner, QStringLiteral("现金"));
        QVERIFY2(enrolled.ok(), qPrintable(enrolled.error));
        Balances balances = enrolled.after;
        QCOMPARE(givenOf(card, balances), (countCard ? GivenPart{0, given} : GivenPart{given, 0}));
        for (int i = 0; i < swipes.size(); ++i) {
            // Taken before each swipe so rowsFrom yields that swipe's single row.
            const qint64 before = lastSeq();
            const Result swiped =
                countCard ? swipeVisits(1, card, swipes.at(i), kOwner)
                          : swipeMoney(1, card, swipes.at(i), QStringLiteral("1"), kOwner);
            QVERIFY2(swiped.ok(), qPrintable(swiped.error));
            balances = swiped.after;
            const QStringList row = rowsFrom(before);
            QCOMPARE(row.size(), 1);
            const QStringList cells = row.first().split(QLatin1Char('|'));
            QCOMPARE(cells.at(0), kSwipe);
            // A swipe records the given part it took as a negative number: in bonus for money, in
            // bonus_visits for visits. The other bonus column stays 0 and no method is named.
            QCOMPARE(cells.at(countCard ? 4 : 2).toLongLong(), -taken.at(i));
            QCOMPARE(cells.at(countCard ? 2 : 4).toLongLong(), qint64(0));
            QCOMPARE(cells.at(5), QString()); // no money changed hands
        }
        QCOMPARE(givenOf(card, balances), (countCard ? GivenPart{0, left} : GivenPart{left, 0}));
        // verify is handed the path and key rather than the store, so the store's handles are
        // closed first.
        rs().closeAll();
        const QString problems = checkProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // The row of every payment names its method; a row where nothing was paid names none; a
    // top-up's given visits are in bonus_visits; a sale's note says how it was paid.
    void paymentsNameTheirMethod_data() { backends(); }

    void paymentsNameTheirMethod()
    {
        QFETCH(bool, server);
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // Record ids follow enrolment order: M1 is 1, M2 is 2 and C1 is 3, matching the ids passed
        // to topUp and topUpWithBonus. M2 pays 0, so its row names no method even though 微信 was
        // passed.
        QVERIFY(enrol(member(QStringLiteral("M1"), memberdb::kStoredValueCard, QString(),
                             QStringLiteral("100")),
                      kOwner, QStringLiteral("微信"))
                    .ok());
        QVERIFY(enrol(member(QStringLiteral("M2"), memberdb::kStoredValueCard, QString(),
                             QStringLiteral("0")),
                      kOwner, QStringLiteral("微信"))
                    .ok());
        QVERIFY(topUp(1, QStringLiteral("M1"), false, QString(), QStringLiteral("50"), kOwner,
                      QStringLiteral("支付宝"))
                    .ok());
        QVERIFY(enrol(member(QStringLiteral("C1"), memberdb::kCountCard, QStringLiteral("5"),
                             QStringLiteral("300")),
                      kOwner, QStringLiteral("现金"))
                    .ok());
        // Ten visits bought for 500 with 2 given: the row's visits is 12, counting the given ones,
        // with 2 of them in bonus_visits and a note for the gift.
        QVERIFY(topUpWithBonus(3, QStringLiteral("C1"), true, QStringLiteral("10"),
                               QStringLiteral("500"), 0, 2, kOwner, QStringLiteral("银行卡"))
                    .ok());
        memberbook::ItemLine line{
            QStringLiteral("洗剪吹"), QStringLiteral("阿明"), 1, 3800, 10000, 3800, 0, 380};
        QVERIFY(sale({line}, kOwner, QStringLiteral("微信")).ok());
        // The second sale passes no method. Its row names none, but its note reads 现金.
        QVERIFY(sale({line}, kOwner).ok());
        QCOMPARE(rowsFrom(0), (QStringList{QStringLiteral("enrol|10000|0|0|0|微信|"),
                                           QStringLiteral("enrol|0|0|0|0||"),
                                           QStringLiteral("topup|5000|0|0|0|支付宝|"),
                                           QStringLiteral("enrol|30000|0|5|0|现金|"),
                                           QStringLiteral("topup|50000|0|12|2|银行卡|赠送2次"),
                                           QStringLiteral("sale|0|0|0|0|微信|微信 38"),
                                           QStringLiteral("sale|0|0|0|0||现金 38")}));
        rs().closeAll();
        const QString problems = checkProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // A moved card takes its given part along: the old card holds none, the new one the same.
    void aMovedCardKeepsItsGivenPart_data() { backends(); }

    void aMovedCardKeepsItsGivenPart()
    {
        QFETCH(bool, server);
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // 100 paid plus 2000 fen and 1 visit given makes 12000 fen held. The move writes that
        // whole amount out of M1 and into 9001, given part included, as two rows.
        const Result enrolled =
            enrolWithBonus(member(QStringLiteral("M1"), memberdb::kStoredValueCard, QString(),
                                  QStringLiteral("100")),
                           2000, 1, kOwner, QStringLiteral("现金"));
        QVERIFY(enrolled.ok());
        const qint64 before = lastSeq();
        const Result moved = moveCard(1, QStringLiteral("M1"), QStringLiteral("9001"), kOwner);
        QVERIFY2(moved.ok(), qPrintable(moved.error));
        const QStringList rows = rowsFrom(before);
        QCOMPARE(rows.size(), 2);
        QVERIFY2(rows.at(0).startsWith(QStringLiteral("move|-12000|-2000|-1|-1||")),
                 qPrintable(rows.at(0)));
        QVERIFY2(rows.at(1).startsWith(QStringLiteral("move|12000|2000|1|1||")),
                 qPrintable(rows.at(1)));
        // Empty balances for the old number give an all-zero part, so the old card keeps nothing
        // given. The new number carries the 2000 fen and 1 visit.
        QCOMPARE(givenOf(QStringLiteral("M1"), {}), GivenPart{});
        QCOMPARE(givenOf(QStringLiteral("9001"), moved.after), (GivenPart{2000, 1}));
        rs().closeAll();
        const QString problems = checkProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // A refund of the paid part by a method, with its reason: the given part written off in the
    // same operation, the card then empty and cancelled as before.
    void refundsThePaidPart_data() { backends(); }

    void refundsThePaidPart()
    {
        QFETCH(bool, server);
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(enrol(member(QStringLiteral("M1"), memberdb::kStoredValueCard, QString(),
                             QStringLiteral("100")),
                      kOwner, QStringLiteral("现金"))
                    .ok());
        QVERIFY(topUpWithBonus(1, QStringLiteral("M1"), false, QString(), QStringLiteral("100"),
                               2000, 0, kOwner, QStringLiteral("现金"))
                    .ok());
        // 220 held, 20 given: a swipe of 22 takes 2 given.
        const Result swiped =
            swipeMoney(1, QStringLiteral("M1"), QStringLiteral("22"), QStringLiteral("1"), kOwner);
        QVERIFY(swiped.ok());
        // After the swipe, 19800 fen are held with 1800 given, so the paid part is 18000: exactly
        // the 180 refunded next.
        QCOMPARE(givenOf(QStringLiteral("M1"), swiped.after), (GivenPart{1800, 0}));
        const qint64 before = lastSeq();
        const Result refunded =
            refund(1, QStringLiteral("M1"), request(QStringLiteral("180")), kOwner);
        QVERIFY2(refunded.ok(), qPrintable(refunded.error));
        QCOMPARE(refunded.after.cents, qint64(0));
        QCOMPARE(refunded.after.points, swiped.after.points); // points stay
        // The refund row carries the method and reason. The write-off removes 1800 fen from both
        // cents and bonus, names no method, and carries the kGivenWrittenOff note.
        QCOMPARE(rowsFrom(before),
                 (QStringList{QStringLiteral("refund|-18000|0|0|0|微信|搬家"),
                              QStringLiteral("refund|-1800|-1800|0|0||") + kGivenWrittenOff}));
        QCOMPARE(operationsFrom(before), 1);
        QCOMPARE(givenOf(QStringLiteral("M1"), refunded.after), GivenPart{});
        // Cancel succeeds only because the refund left the card at zero.
        QVERIFY(cancel(1, QStringLiteral("M1"), kOwner).ok());
        rs().closeAll();
        const QString problems = checkProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // What a refund refuses, with nothing written: more than the paid part (the given part is
    // never paid back), an operator who is no super administrator, no reason, no amount, a
    // count card, and (on a server that cannot be asked) a card whose last operation is not
    // known yet.
    void refundRefusals_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("clerk");
        QTest::addColumn<bool>("unsettled");
        QTest::addColumn<int>("outcome");
        const struct
        {
            const char *name;
            const char *card;
            const char *amount;
            const char *reason;
            bool clerk;
            bool unsettled;
            Outcome outcome;
        } cases[] = {
            {"more than the paid part", "M1", "100.01", "搬家", false, false, Outcome::BeyondPaid},
            {"the given part too", "M1", "120", "搬家", false, false, Outcome::BeyondPaid},
            {"a business administrator", "M1", "10", "搬家", true, false, Outcome::NotPermitted},
            {"no reason", "M1", "10", " 　", false, false, Outcome::NoReason},
            {"no amount", "M1", "0", "搬家", false, false, Outcome::BadAmount},
            {"an amount that is no number", "M1", "十", "搬家", false, false, Outcome::BadAmount},
            {"a count card", "C1", "10", "搬家", false, false, Outcome::NotRefundable},
            {"a card changed since the lookup", "M2", "10", "搬家", false, false,
             Outcome::CardChanged},
        };
        for (const bool server : {false, true})
            for (const auto &c : cases)
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2").arg(server ? "server" : "files", c.name)))
                    << server << QString::fromUtf8(c.card) << QString::fromUtf8(c.amount)
                    << QString::fromUtf8(c.reason) << c.clerk << c.unsettled << int(c.outcome);
        QTest::newRow("server, an unsettled operation")
            << true << QStringLiteral("M1") << QStringLiteral("10") << QStringLiteral("搬家")
            << false << true << int(Outcome::Unsettled);
    }

    void refundRefusals()
    {
        QFETCH(bool, server);
        QFETCH(QString, card);
        QFETCH(QString, amount);
        QFETCH(QString, reason);
        QFETCH(bool, clerk);
        QFETCH(bool, unsettled);
        QFETCH(int, outcome);
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // M1: 100 paid, 20 given; C1: a count card with money paid for its visits.
        QVERIFY(enrolWithBonus(member(QStringLiteral("M1"), memberdb::kStoredValueCard, QString(),
                                      QStringLiteral("100")),
                               2000, 0, kOwner, QStringLiteral("现金"))
                    .ok());
        QVERIFY(enrol(member(QStringLiteral("C1"), memberdb::kCountCard, QStringLiteral("5"),
                             QStringLiteral("300")),
                      kOwner, QStringLiteral("现金"))
                    .ok());
        // M1 is record 1 and C1 is record 2. M2 is never enrolled, so its row refunds record 1
        // under another card number, which gives CardChanged.
        const int record = card == QLatin1String("C1") ? 2 : 1;
        const qint64 before = lastSeq();
        Result refused;
        if (unsettled) {
            // The card is marked with a pending operation, and the server is stopped so that
            // operation cannot be looked up, which gives Unsettled. The server is restarted and
            // the mark forgotten before the checks below, so they run against a live server.
            rememberUnsettled({card}, QStringLiteral("6d1f3c0e-0000-4000-8000-000000000039"));
            QVERIFY(m_backends.server()->stop());
            refused = refund(record, card, request(amount, QStringLiteral("微信"), reason), kOwner);
            QVERIFY2(m_backends.server()->startAgain(), qPrintable(m_backends.server()->error()));
            forgetUnsettled(QStringLiteral("6d1f3c0e-0000-4000-8000-000000000039"));
        } else {
            refused = refund(record, card, request(amount, QStringLiteral("微信"), reason),
                             clerk ? kClerk : kOwner);
        }
        QCOMPARE(int(refused.outcome), outcome);
        // An unchanged last seq shows the refusal wrote no row, and M1's given part is still the
        // full 2000 fen.
        QCOMPARE(lastSeq(), before);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QCOMPARE(givenOf(QStringLiteral("M1"), {0, 12000, 0, 0}), (GivenPart{2000, 0}));
        rs().closeAll();
        const QString problems = checkProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // The shop's list of methods: the defaults at first; a method no row names is deleted, one
    // in use hidden (still listed, not offered); every change in the audit.
    void theListOfMethods_data() { backends(); }

    void theListOfMethods()
    {
        QFETCH(bool, server);
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // Catalogue changes are written to the member file. Their audit goes to the account file,
        // read back below.
        const catalogue::Writer w{memberDatabasePath(), adminDatabasePath(), databaseKey(), kOwner};
        Expected<catalogue::Catalogue> loaded = catalogue::load();
        QVERIFY(loaded.ok());
        QCOMPARE(loaded->activeMethods(), catalogue::defaultMethods());
        QVERIFY(enrol(member(QStringLiteral("M1"), memberdb::kStoredValueCard, QString(),
                             QStringLiteral("100")),
                      kOwner, QStringLiteral("微信"))
                    .ok());
        const auto idOf = [](const catalogue::Catalogue &c, const QString &name) {
            for (const catalogue::PaymentMethod &m : c.methods)
                if (m.name == name)
                    return m.id;
            return qint64(0);
        };
        // 微信 is named by M1's enrol row, so it is only deactivated. 其他 is named by no row, so it
        // is removed. Id 0 adds a new method. A duplicate name still comes back ok, with the
        // refusal carried in the outcome rather than as an error.
        Expected<catalogue::Outcome> done = w.removeMethod(idOf(*loaded, QStringLiteral("微信")));
        QVERIFY2(done.ok(), qPrintable(done.error()));
        QCOMPARE(done->done, catalogue::Done::Deactivated);
        done = w.removeMethod(idOf(*loaded, QStringLiteral("其他")));
        QVERIFY(done.ok());
        QCOMPARE(done->done, catalogue::Done::Removed);
        done = w.saveMethod(0, QStringLiteral("美团"), true);
        QVERIFY(done.ok());
        QCOMPARE(done->done, catalogue::Done::Added);
        done = w.saveMethod(0, QStringLiteral("现金"), true);
        QVERIFY(done.ok());
        QCOMPARE(done->refusal, catalogue::Refusal::NameTaken);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        loaded = catalogue::load();
        QVERIFY(loaded.ok());
        QCOMPARE(loaded->activeMethods(),
                 (QStringList{QStringLiteral("现金"), QStringLiteral("支付宝"),
                              QStringLiteral("银行卡"), QStringLiteral("美团")}));
        // Five methods remain: the defaults without 其他, plus 美团, with 微信 kept but hidden.
        QCOMPARE(loaded->methods.size(), 5); // 微信 kept, hidden
        QStringList audit;
        const Expected<QList<admindb::AuditRow>> rows = admindb::readAudit(adminDatabasePath());
        QVERIFY(rows.ok());
        // Only catalogue actions are kept. Prepending reverses readAudit's order so the list runs
        // in the order the changes were made.
        for (const admindb::AuditRow &r : rows.value())
            if (r.action == admindb::kAuditCatalogue)
                audit.prepend(r.account + QLatin1Char('|') + r.note);
        QCOMPARE(audit, (QStringList{QStringLiteral("付款方式:微信|停用（已有消费记录）"),
                                     QStringLiteral("付款方式:其他|删除"),
                                     QStringLiteral("付款方式:美团|启用")}));
    }
};

QTEST_GUILESS_MAIN(TestGivenMoney)
#include "tst_givenmoney.moc"
