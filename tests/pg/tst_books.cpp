// The books that close, on a hand-made month, on the local files and on a server of the test's
// own: every figure of the report, the reconciliation's lines by card type and by payment method,
// the holdings as of a date against a replay of the ledger, and the shift handovers (their
// figures, their records, their chain, and the server refusing to change one).
#include "core/runpaths.h"
#include "pgserver.h"
#include "shop/admindb.h"
#include "shop/catalogue.h"
#include "shop/handover.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "shop/reportcolumns.h"
#include "shop/reports.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QtTest>

#include <memory>

using namespace md;
using namespace md::memberbook;
using reports::Figures;
using reports::Holding;
using store::RecordStore;

namespace {

RecordStore &rs()
{
    return RecordStore::instance();
}

const Actor kA{QStringLiteral("甲"), QStringLiteral("desk-1")};
const Actor kB{QStringLiteral("乙"), QStringLiteral("desk-2")};
const Actor kBAtDesk1{QStringLiteral("乙"), QStringLiteral("desk-1")};
const QString kCash = QStringLiteral("现金");
const QString kWeChat = QStringLiteral("微信");
const QString kAlipay = QStringLiteral("支付宝");
const QString kBank = QStringLiteral("银行卡");
const Actor kOwner{admindb::kDefaultName, QStringLiteral("desk-1")};
const reports::Period kMarch{QDate(2026, 3, 1), QDate(2026, 3, 31)};
const reports::Period kFebruary{QDate(2026, 2, 1), QDate(2026, 2, 28)};

void at(const char *time)
{
    const QDateTime t =
        QDateTime::fromString(QString::fromLatin1(time), QStringLiteral("yyyy-MM-dd HH:mm"));
    setClock([t] { return t; });
}

NewMember member(const char *card, const QString &type, const char *visits, const char *amount)
{
    return {QString::fromUtf8(card),
            QStringLiteral("会员") + QString::fromUtf8(card),
            QStringLiteral("女"),
            QStringLiteral("13800000000"),
            type,
            QString::fromUtf8(visits),
            QString::fromUtf8(amount),
            QStringLiteral("2026年2月20日")};
}

#define DONE(op)                                                                                   \
    do {                                                                                           \
        const Result r_ = (op);                                                                    \
        QVERIFY2(r_.ok(), qPrintable(QStringLiteral(#op ": ") + r_.error));                        \
    } while (false)

void handOver(const QString &path, const Actor &who, const QDate &day, qint64 counted);

// The month, by hand (money in fen). 2001 储蓄卡, 3001 次数卡, 2002 贵宾卡 moved to 2992, 2003
// 储蓄卡 cancelled; 甲 works at desk-1, 乙 at desk-2 (once at desk-1).
//   02-20 10:00 甲 enrols 2001: pays 500 现金, 50 given           2001: 550 (given 50)
//   02-21 11:00 甲 enrols 3001: 10 visits for 200 微信, 2 given   3001: 12 visits (given 2)
//   02-25 12:00 甲 swipes 2001: 100                               2001: 450
//   03-02 09:00 甲 tops up 2001: pays 300 支付宝, 30 given         2001: 780
//   03-03 10:00 乙 swipes 2001: 123.45                            2001: 656.55
//   03-04 11:00 甲 swipes 3001: 6 visits                          3001: 6 visits
//   03-05 12:00 乙 sells to a walk-in: 76 现金
//   03-05 20:00 乙 hands over at desk-2: 76 expected, 76 counted
//   03-06 13:00 甲 enrols 2002 贵宾卡: pays 100 现金; 14:00 moves it to 2992
//   03-06 18:00 甲 hands over at desk-1: 100 expected, 98 counted (short 2)
//   03-07 09:00 乙 tops up 2001 at desk-1: pays 20 现金             2001: 676.55
//   03-07 15:00 甲 swipes 2992: 20                                2992: 80
//   03-08 16:00 甲 enrols 2003: pays 50 现金; 16:30 cancels it (50 written off)
//   03-08 20:00 甲 hands over at desk-1: 50 expected, 50.50 counted (over 0.50)
//   03-09 10:00 the owner refunds 100 of 2001 by 银行卡; its given part is written off
//   03-09 21:00 the owner hands over at desk-1: 100 out by 银行卡, no cash, none counted
// Swipes take given money (and visits) in proportion to what the card holds (kGivenTaken).
void makeMonth(const QString &path)
{
    QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields).ok());
    QVERIFY(memberdb::initialise(path).created);
    const memberdb::OpenResult opened = memberdb::open(path);
    QVERIFY2(opened.ok(), qPrintable(opened.detail));
    QVERIFY(catalogue::ensureTables()); // the counter's tables: bonuses, lines
    QVERIFY(handover::ensureTables());
    at("2026-02-20 10:00");
    DONE(enrolWithBonus(member("2001", memberdb::kStoredValueCard, "", "500"), 5000, 0, kA, kCash));
    at("2026-02-21 11:00");
    DONE(enrolWithBonus(member("3001", memberdb::kCountCard, "10", "200"), 0, 2, kA, kWeChat));
    at("2026-02-25 12:00");
    DONE(swipeMoney(1, QStringLiteral("2001"), QStringLiteral("100"), QStringLiteral("1"), kA));
    at("2026-03-02 09:00");
    DONE(topUpWithBonus(1, QStringLiteral("2001"), false, QString(), QStringLiteral("300"), 3000, 0,
                        kA, kAlipay));
    at("2026-03-03 10:00");
    DONE(swipeMoney(1, QStringLiteral("2001"), QStringLiteral("123.45"), QStringLiteral("1"), kB));
    at("2026-03-04 11:00");
    DONE(swipeVisits(2, QStringLiteral("3001"), QStringLiteral("6"), kA));
    at("2026-03-05 12:00");
    ItemLine cut{QStringLiteral("剪发"), QStringLiteral("小王"), 2, 3800, 10000, 7600, 0, 760};
    DONE(sale({cut}, kB, kCash));
    at("2026-03-05 20:00");
    handOver(path, kB, QDate(2026, 3, 5), 7600);
    at("2026-03-06 13:00");
    DONE(enrol(member("2002", memberdb::kVipCard, "", "100"), kA, kCash));
    at("2026-03-06 14:00");
    DONE(moveCard(3, QStringLiteral("2002"), QStringLiteral("2992"), kA));
    at("2026-03-06 18:00");
    handOver(path, kA, QDate(2026, 3, 6), 9800);
    at("2026-03-07 09:00");
    DONE(
        topUp(1, QStringLiteral("2001"), false, QString(), QStringLiteral("20"), kBAtDesk1, kCash));
    at("2026-03-07 15:00");
    DONE(swipeMoney(3, QStringLiteral("2992"), QStringLiteral("20"), QStringLiteral("1"), kA));
    at("2026-03-08 16:00");
    DONE(enrol(member("2003", memberdb::kStoredValueCard, "", "50"), kA, kCash));
    at("2026-03-08 16:30");
    DONE(cancel(4, QStringLiteral("2003"), kA));
    at("2026-03-08 20:00");
    handOver(path, kA, QDate(2026, 3, 8), 5050);
    at("2026-03-09 10:00");
    DONE(refund(
        1, QStringLiteral("2001"),
        {QStringLiteral("100"), kBank, QStringLiteral("搬家"), adminDatabasePath(), databaseKey()},
        kOwner));
    at("2026-03-09 21:00");
    handOver(path, kOwner, QDate(2026, 3, 9), 0);
    setClock({});
}

// The given parts the swipes take (in proportion to what the card holds once that rule is in).
struct GivenTaken
{
    qint64 february = 0; // 02-25's 100 off 550 of which 50 given
    qint64 march = 0;    // 03-03's 123.45 off 780 of which the rest given
    qint64 visits = 0;   // 03-04's 6 visits off 12 of which 2 given
};
// 9.0909… → 9.09; 123.45 × 70.91 / 780 = 11.2229… → 11.22; 6 × 2 / 12 = 1.
const GivenTaken kGivenTaken{909, 1122, 1};

QList<qint64> asList(const Figures &f)
{
    return {f.newMembers, f.cashIn,       f.spent,           f.visitsSold,
            f.visitsUsed, f.pointsEarned, f.pointsExchanged, f.moneyGiven,
            f.spentGiven, f.visitsGiven,  f.refunded};
}

QList<qint64> asList(const Holding &h)
{
    return {h.paidMoney, h.givenMoney, h.paidVisits, h.givenVisits};
}

// The holdings of every card type at the first moment of day, replayed row by row from the
// ledger: a card's money and visits are its last row's balances after, its given parts the
// running sums of bonus and bonus_visits. types: the card type of each card, by hand.
QMap<QString, Holding> replay(const QString &path, const QDate &day,
                              const QMap<QString, QString> &types)
{
    struct Card
    {
        qint64 visitsAfter = 0, centsAfter = 0, bonus = 0, bonusVisits = 0;
    };
    QMap<QString, Card> cards;
    const Status s = rs().querySnapshot(
        path, databaseKey(),
        QStringLiteral("SELECT card, visits_after, cents_after, bonus, bonus_visits FROM ledger "
                       "WHERE at < ? AND card <> '' ORDER BY seq"),
        {day.toString(Qt::ISODate)}, [&cards](const QVariantList &row) {
            Card &c = cards[row.value(0).toString()];
            c.visitsAfter = row.value(1).toLongLong();
            c.centsAfter = row.value(2).toLongLong();
            c.bonus += row.value(3).toLongLong();
            c.bonusVisits += row.value(4).toLongLong();
            return true;
        });
    if (!s)
        qWarning("%s", qPrintable(s.error()));
    QMap<QString, Holding> out;
    for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
        Holding &h = out[types.value(it.key(), QStringLiteral("?"))];
        h.paidMoney += it->centsAfter - it->bonus;
        h.givenMoney += it->bonus;
        h.paidVisits += it->visitsAfter - it->bonusVisits;
        h.givenVisits += it->bonusVisits;
    }
    return out;
}

void handOver(const QString &path, const Actor &who, const QDate &day, qint64 counted)
{
    const Expected<handover::Shift> shift = handover::currentShift(path, databaseKey(), who, day);
    QVERIFY2(shift, qPrintable(shift.error()));
    const Expected<handover::Record> done = handover::handOver(*shift, counted, QString());
    QVERIFY2(done, qPrintable(done.error()));
}

} // namespace

class TestBooks : public QObject
{
    Q_OBJECT

    test::Backends m_backends;
    std::unique_ptr<test::TempRunDir> m_dir;
    QString m_db;

    bool useBackend(bool server)
    {
        if (m_backends.use(server, &m_db))
            return true;
        if (m_backends.server())
            QTest::qFail(qPrintable(m_backends.missing()), __FILE__, __LINE__);
        else
            QTest::qSkip(qPrintable(m_backends.missing()), __FILE__, __LINE__);
        return false;
    }

    QString openMonth(bool server)
    {
        m_dir = std::make_unique<test::TempRunDir>();
        if (!useBackend(server))
            return QString();
        const QString path = m_dir->file(QStringLiteral("thy.dat"));
        makeMonth(path);
        return QTest::currentTestFailed() ? QString() : path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_backends.start(), qPrintable(m_backends.missing())); }

    void cleanup()
    {
        setClock({});
        test::Backends::reset();
        m_dir.reset();
    }

    void cleanupTestCase() { m_backends.stop(); }

    void backends_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("files") << false;
        QTest::newRow("server") << true;
    }

    // Every figure of February and March, in total, by operator and by card type: given money
    // and visits apart, the walk-in under 散客, the moved card under its type, the cancelled
    // member under 已注销.
    void figuresOfTheMonth_data() { backends_data(); }
    void figuresOfTheMonth()
    {
        QFETCH(bool, server);
        const QString path = openMonth(server);
        if (path.isEmpty())
            return;
        const GivenTaken &g = kGivenTaken;
        // new, cash in, spent, sold, used, earned, exchanged, given, spent given, visits given,
        // refunded
        const Expected<reports::Takings> feb = reports::takings(path, databaseKey(), kFebruary);
        QVERIFY2(feb, qPrintable(feb.error()));
        QCOMPARE(asList(feb->total),
                 (QList<qint64>{2, 70000, 10000, 10, 0, 70000, 0, 5000, g.february, 2, 0}));
        const Expected<reports::Takings> t = reports::takings(path, databaseKey(), kMarch);
        QVERIFY2(t, qPrintable(t.error()));
        QCOMPARE(asList(t->total),
                 (QList<qint64>{2, 54600, 14345, 0, 6, 47000, 0, 3000, g.march, 0, 10000}));
        QCOMPARE(asList(t->byOperator.value(admindb::kDefaultName)),
                 (QList<qint64>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10000}));
        QCOMPARE(asList(t->byOperator.value(QStringLiteral("甲"))),
                 (QList<qint64>{2, 45000, 2000, 0, 6, 45000, 0, 3000, 0, 0, 0}));
        QCOMPARE(asList(t->byOperator.value(QStringLiteral("乙"))),
                 (QList<qint64>{0, 9600, 12345, 0, 0, 2000, 0, 0, g.march, 0, 0}));
        QCOMPARE(
            t->byCardType.keys(),
            (QStringList{QStringLiteral("储蓄卡"), QStringLiteral("已注销"), QStringLiteral("散客"),
                         QStringLiteral("次数卡"), QStringLiteral("贵宾卡")}));
        QCOMPARE(asList(t->byCardType.value(memberdb::kStoredValueCard)),
                 (QList<qint64>{0, 32000, 12345, 0, 0, 32000, 0, 3000, g.march, 0, 10000}));
        QCOMPARE(asList(t->byCardType.value(reports::kCancelledType)),
                 (QList<qint64>{1, 5000, 0, 0, 0, 5000, 0, 0, 0, 0, 0}));
        QCOMPARE(asList(t->byCardType.value(reports::kWalkInType)),
                 (QList<qint64>{0, 7600, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(asList(t->byCardType.value(memberdb::kCountCard)),
                 (QList<qint64>{0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(asList(t->byCardType.value(memberdb::kVipCard)),
                 (QList<qint64>{1, 10000, 2000, 0, 0, 10000, 0, 0, 0, 0, 0}));
    }

    // The books of March: by card type from the opening holdings through the movements to the
    // closing ones, by payment method to the takings, and both lines holding. Also from the
    // holdings kept at March's and April's first moments.
    void booksOfTheMonth_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("kept");
        QTest::newRow("files") << false << false;
        QTest::newRow("files, month-start holdings kept") << false << true;
        QTest::newRow("server") << true << false;
    }
    void booksOfTheMonth()
    {
        QFETCH(bool, server);
        QFETCH(bool, kept);
        const QString path = openMonth(server);
        if (path.isEmpty())
            return;
        if (kept)
            QVERIFY(reports::keepMonthHoldings(path, databaseKey(), QDate(2026, 4, 10)));
        const GivenTaken &g = kGivenTaken;
        const Expected<reports::Reconciliation> books =
            reports::reconcile(path, databaseKey(), kMarch);
        QVERIFY2(books, qPrintable(books.error()));
        const reports::Movements &saving = books->byCardType.value(memberdb::kStoredValueCard);
        // 2001: 450 on 03-01 of which 50 given less what 02-25 took of it.
        QCOMPARE(asList(saving.opening),
                 (QList<qint64>{45000 - 5000 + g.february, 5000 - g.february, 0, 0}));
        QCOMPARE(asList(saving.putOn), (QList<qint64>{32000, 3000, 0, 0}));
        QCOMPARE(asList(saving.consumed), (QList<qint64>{12345 - g.march, g.march, 0, 0}));
        // The refund: 100 of the paid part back, the given part written off with it.
        QCOMPARE(asList(saving.refunded), (QList<qint64>{10000, 0, 0, 0}));
        QCOMPARE(asList(saving.writtenOff), (QList<qint64>{0, 8000 - g.february - g.march, 0, 0}));
        QCOMPARE(asList(saving.closing),
                 (QList<qint64>{67655 - 8000 + g.february + g.march - 10000, 0, 0, 0}));
        const reports::Movements &count = books->byCardType.value(memberdb::kCountCard);
        QCOMPARE(asList(count.opening), (QList<qint64>{20000, 0, 10, 2}));
        QCOMPARE(asList(count.consumed), (QList<qint64>{0, 0, 6 - g.visits, g.visits}));
        QCOMPARE(asList(count.closing), (QList<qint64>{20000, 0, 4 + g.visits, 2 - g.visits}));
        const reports::Movements &vip = books->byCardType.value(memberdb::kVipCard);
        QCOMPARE(asList(vip.putOn), (QList<qint64>{10000, 0, 0, 0}));
        QCOMPARE(asList(vip.carried), (QList<qint64>{0, 0, 0, 0})); // the move, off and on
        QCOMPARE(asList(vip.consumed), (QList<qint64>{2000, 0, 0, 0}));
        QCOMPARE(asList(vip.closing), (QList<qint64>{8000, 0, 0, 0}));
        const reports::Movements &gone = books->byCardType.value(reports::kCancelledType);
        QCOMPARE(asList(gone.putOn), (QList<qint64>{5000, 0, 0, 0}));
        QCOMPARE(asList(gone.writtenOff), (QList<qint64>{5000, 0, 0, 0}));
        QCOMPARE(asList(gone.closing), (QList<qint64>{0, 0, 0, 0}));
        QVERIFY(!books->byCardType.contains(reports::kWalkInType)); // a walk-in holds nothing

        const reports::Movements &all = books->total;
        QCOMPARE(asList(all.opening),
                 (QList<qint64>{60000 + g.february, 5000 - g.february, 10, 2}));
        QCOMPARE(asList(all.putOn), (QList<qint64>{47000, 3000, 0, 0}));
        QCOMPARE(asList(all.consumed),
                 (QList<qint64>{14345 - g.march, g.march, 6 - g.visits, g.visits}));
        QCOMPARE(asList(all.refunded), (QList<qint64>{10000, 0, 0, 0}));
        QCOMPARE(asList(all.writtenOff), (QList<qint64>{5000, 8000 - g.february - g.march, 0, 0}));
        QCOMPARE(asList(all.closing), (QList<qint64>{95655 - 8000 + g.february + g.march - 10000, 0,
                                                     4 + g.visits, 2 - g.visits}));
        for (auto it = books->byCardType.cbegin(); it != books->byCardType.cend(); ++it)
            QVERIFY2(it->holds(), qPrintable(it.key()));
        QVERIFY(books->holds());

        // By method: paid onto cards + walk-in sales - refunds = takings; what the methods were
        // paid onto cards is what the card types were paid.
        QCOMPARE(books->byMethod.keys(), (QStringList{kAlipay, kCash, kBank}));
        QCOMPARE(books->byMethod.value(kAlipay), (reports::MethodTakings{30000, 0, 0}));
        QCOMPARE(books->byMethod.value(kCash), (reports::MethodTakings{17000, 7600, 0}));
        QCOMPARE(books->byMethod.value(kBank), (reports::MethodTakings{0, 0, 10000}));
        QCOMPARE(books->methods.takings(), qint64(44600));
        QCOMPARE(books->methods.paidOnto, all.putOn.paidMoney);
        const Expected<reports::Takings> t = reports::takings(path, databaseKey(), kMarch);
        QVERIFY(t);
        QCOMPARE(books->methods.takings(), t->total.cashIn - t->total.refunded);

        // The lines the report prints, in words.
        const QStringList lines = reports::bookLines(*books);
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QStringLiteral("不")), qPrintable(line));
        QVERIFY2(lines.at(2).contains(QStringLiteral("= 实收 446.00")), qPrintable(lines.at(2)));
    }

    // The books' reads go through the ledger's indexes: the opening holdings from the covering
    // index alone, the period's rows by time (a server's planner chooses by its statistics, so
    // there only the plans are read).
    void booksReadThroughTheIndexes_data() { backends_data(); }
    void booksReadThroughTheIndexes()
    {
        QFETCH(bool, server);
        const QString path = openMonth(server);
        if (path.isEmpty())
            return;
        const Expected<QStringList> plans = reports::booksPlans(path, databaseKey(), kMarch);
        QVERIFY2(plans, qPrintable(plans.error()));
        QCOMPARE(plans->size(), 2);
        if (server)
            return;
        QVERIFY2(plans->at(0).contains(QStringLiteral("COVERING INDEX ledger_card_sums")),
                 qPrintable(plans->at(0)));
        QVERIFY2(plans->at(1).contains(QStringLiteral("INDEX ledger_at")),
                 qPrintable(plans->at(1)));
        QVERIFY2(plans->at(1).contains(QStringLiteral("会员卡号=?")), qPrintable(plans->at(1)));
    }

    // Holdings as of a date are the ledger replayed to that moment, for a month in the past and
    // the days around the month's moves, not today's balances.
    void holdingsAsOfADateAreTheLedgerReplayed_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QDate>("kept"); // the day the month-start holdings are kept (files)
        QTest::addColumn<QDate>("day");
        const QDate none;
        for (const auto &[server, kept] :
             {std::pair{false, none}, std::pair{true, none}, std::pair{false, QDate(2026, 4, 10)},
              std::pair{false, QDate(2026, 3, 20)}})
            for (const QDate &day : {QDate(2026, 2, 1), QDate(2026, 3, 1), QDate(2026, 3, 6),
                                     QDate(2026, 3, 7), QDate(2026, 3, 9), QDate(2026, 4, 1)})
                QTest::addRow("%s%s %s", server ? "server" : "files",
                              kept.isValid() ? qPrintable(QStringLiteral(", kept on ") +
                                                          kept.toString(Qt::ISODate))
                                             : "",
                              qPrintable(day.toString(Qt::ISODate)))
                    << server << kept << day;
    }
    void holdingsAsOfADateAreTheLedgerReplayed()
    {
        QFETCH(bool, server);
        QFETCH(QDate, kept);
        QFETCH(QDate, day);
        const QString path = openMonth(server);
        if (path.isEmpty())
            return;
        if (kept.isValid())
            QVERIFY(reports::keepMonthHoldings(path, databaseKey(), kept));
        const QMap<QString, QString> types{{QStringLiteral("2001"), memberdb::kStoredValueCard},
                                           {QStringLiteral("3001"), memberdb::kCountCard},
                                           {QStringLiteral("2002"), memberdb::kVipCard},
                                           {QStringLiteral("2992"), memberdb::kVipCard},
                                           {QStringLiteral("2003"), reports::kCancelledType}};
        const QMap<QString, Holding> replayed = replay(path, day, types);
        const Expected<QMap<QString, Holding>> held =
            reports::holdingsAsOf(path, databaseKey(), day);
        QVERIFY2(held, qPrintable(held.error()));
        QCOMPARE(held->keys(), replayed.keys());
        for (auto it = replayed.cbegin(); it != replayed.cend(); ++it)
            QCOMPARE(asList(held->value(it.key())), asList(it.value()));
        // A month's books open and close on the same holdings.
        const Expected<reports::Reconciliation> month =
            reports::reconcile(path, databaseKey(), {day.addMonths(-1), day.addDays(-1)});
        QVERIFY(month);
        for (auto it = replayed.cbegin(); it != replayed.cend(); ++it)
            QCOMPARE(asList(month->byCardType.value(it.key()).closing), asList(it.value()));
    }

    // The holdings kept at months' first moments: kept once (a second keeping changes nothing),
    // each month from the one before, the oldest dropped as months pass; a row written later
    // with an earlier time (a desk whose clock was behind) still counts before the month; and
    // the check names a kept holding that is not its card's rows' sums.
    void keptHoldingsFollowTheLedger()
    {
        const QString path = openMonth(false);
        if (path.isEmpty())
            return;
        const auto keptRows = [&path] {
            QStringList rows;
            const Status s = rs().querySnapshot(
                path, databaseKey(),
                QStringLiteral("SELECT month, card, visits, cents, bonus, bonus_visits FROM "
                               "ledger_holdings ORDER BY month, card"),
                {}, [&rows](const QVariantList &row) {
                    QStringList cells;
                    for (const QVariant &cell : row)
                        cells.append(cell.toString());
                    rows.append(cells.join(QLatin1Char(' ')));
                    return true;
                });
            if (!s)
                qWarning("%s", qPrintable(s.error()));
            return rows;
        };
        QVERIFY(reports::keepMonthHoldings(path, databaseKey(), QDate(2026, 3, 20)));
        const QStringList february = keptRows();
        QVERIFY2(!february.isEmpty(), "nothing kept");
        QVERIFY(reports::keepMonthHoldings(path, databaseKey(), QDate(2026, 3, 21)));
        QCOMPARE(keptRows(), february);
        // April from March (kept), February dropped.
        QVERIFY(reports::keepMonthHoldings(path, databaseKey(), QDate(2026, 4, 2)));
        for (const QString &row : keptRows())
            QVERIFY2(!row.startsWith(QStringLiteral("2026-02-")), qPrintable(row));

        // A top-up stamped in February, written after the holdings were kept.
        at("2026-02-27 10:00");
        DONE(topUp(1, QStringLiteral("2001"), false, QString(), QStringLiteral("7"), kA, kCash));
        // Against the same holdings read from every row before the day (the kept ones set
        // aside; a replay of the balances after would misplace the late row).
        const QList<QDate> days{QDate(2026, 3, 1), QDate(2026, 3, 9), QDate(2026, 4, 1)};
        QList<QMap<QString, Holding>> fromKept;
        for (const QDate &day : days) {
            const Expected<QMap<QString, Holding>> held =
                reports::holdingsAsOf(path, databaseKey(), day);
            QVERIFY2(held, qPrintable(held.error()));
            QCOMPARE(asList(held->value(memberdb::kStoredValueCard)).size(), 4);
            fromKept.append(*held);
        }
        QVERIFY(rs().execute(QStringLiteral("ALTER TABLE ledger_holdings_made RENAME TO aside")));
        for (qsizetype i = 0; i < days.size(); ++i) {
            const Expected<QMap<QString, Holding>> whole =
                reports::holdingsAsOf(path, databaseKey(), days.at(i));
            QVERIFY2(whole, qPrintable(whole.error()));
            QCOMPARE(fromKept.at(i).keys(), whole->keys());
            for (auto it = whole->cbegin(); it != whole->cend(); ++it)
                QCOMPARE(asList(fromKept.at(i).value(it.key())), asList(it.value()));
        }
        // The late top-up is in both.
        QCOMPARE(fromKept.at(0).value(memberdb::kStoredValueCard).paidMoney -
                     replay(path, QDate(2026, 2, 27),
                            {{QStringLiteral("2001"), memberdb::kStoredValueCard}})
                         .value(memberdb::kStoredValueCard)
                         .paidMoney,
                 qint64(700));
        QVERIFY(rs().execute(QStringLiteral("ALTER TABLE aside RENAME TO ledger_holdings_made")));
        const Verification sound = verify(path, databaseKey());
        QVERIFY2(sound.ok(), sound.problems.isEmpty()
                                 ? qPrintable(sound.status.error())
                                 : qPrintable(problemLine(sound.problems.first())));

        // Edited by hand: a kept sum changed, a kept card removed.
        QVERIFY(rs().execute(QStringLiteral("UPDATE ledger_holdings SET cents = cents + 1 WHERE "
                                            "card = '2001' AND month = '2026-04-01'")));
        QVERIFY(rs().execute(QStringLiteral(
            "DELETE FROM ledger_holdings WHERE card = '3001' AND month = '2026-03-01'")));
        // A kept type changed: 3001 counted as a VIP card in April's opening.
        QVERIFY(rs().execute(QStringLiteral("UPDATE ledger_holdings SET card_type = '贵宾卡' "
                                            "WHERE card = '3001' AND month = '2026-04-01'")));
        const Verification edited = verify(path, databaseKey());
        QStringList found;
        for (const Problem &p : edited.problems)
            found.append(QStringLiteral("%1 %2").arg(int(p.kind)).arg(p.card));
        const int kept = int(Problem::Kind::Kept);
        QCOMPARE(found, (QStringList{QStringLiteral("%1 2001").arg(kept),
                                     QStringLiteral("%1 3001").arg(kept),
                                     QStringLiteral("%1 3001").arg(kept)}));
    }

    // The three handovers: what each counted (this operator's rows at this desk since the desk's
    // last handover, or the day's start), the cash expected, counted and the difference; the
    // chain of each desk holds, and an edit outside the program breaks it.
    void handoversOfTheMonth_data() { backends_data(); }
    void handoversOfTheMonth()
    {
        QFETCH(bool, server);
        const QString path = openMonth(server);
        if (path.isEmpty())
            return;
        const Expected<QList<handover::Record>> all = handover::records(path, databaseKey());
        QVERIFY2(all, qPrintable(all.error()));
        QCOMPARE(all->size(), 4);
        const handover::Record &fourth = all->at(0), &third = all->at(1), &second = all->at(2),
                               &first = all->at(3);
        QCOMPARE(first.desk, QStringLiteral("desk-2"));
        QCOMPARE(first.operatorName, QStringLiteral("乙"));
        QCOMPARE(first.since, QStringLiteral("2026-03-05 00:00:00"));
        QCOMPARE(first.rows, qint64(1)); // the sale; 03-03's swipe was another day
        QCOMPARE(first.cashExpected, qint64(7600));
        QCOMPARE(first.difference, qint64(0));
        QCOMPARE(first.methods, (QList<handover::MethodLine>{{kCash, 0, 0, 7600, 0}}));

        QCOMPARE(second.desk, QStringLiteral("desk-1"));
        QCOMPARE(second.since, QStringLiteral("2026-03-06 00:00:00"));
        QCOMPARE(second.rows, qint64(3)); // the enrolment and the move's two rows
        QCOMPARE(second.cashExpected, qint64(10000));
        QCOMPARE(second.cashCounted, qint64(9800));
        QCOMPARE(second.difference, qint64(-200));
        QCOMPARE(second.methods, (QList<handover::MethodLine>{{kCash, 10000, 0, 0, 0}}));

        // Since the desk's last handover: 乙's top-up at desk-1 is not 甲's.
        QCOMPARE(third.since, second.at);
        QCOMPARE(third.afterSeq, second.lastSeq);
        QCOMPARE(third.rows, qint64(3)); // the swipe, the enrolment, the cancellation
        QCOMPARE(third.cashExpected, qint64(5000));
        QCOMPARE(third.difference, qint64(50));
        QCOMPARE(third.methods, (QList<handover::MethodLine>{{kCash, 5000, 0, 0, 0}}));

        // The refund: paid out by 银行卡 (its write-off of the given part moved no money).
        QCOMPARE(fourth.operatorName, admindb::kDefaultName);
        QCOMPARE(fourth.rows, qint64(2));
        QCOMPARE(fourth.cashExpected, qint64(0));
        QCOMPARE(fourth.difference, qint64(0));
        QCOMPARE(fourth.methods,
                 (QList<handover::MethodLine>{{kCash, 0, 0, 0, 0}, {kBank, 0, 0, 0, 10000}}));

        // Within the period only, newest first.
        const Expected<QList<handover::Record>> sixth =
            handover::records(path, databaseKey(), {QDate(2026, 3, 6), QDate(2026, 3, 6)});
        QVERIFY(sixth);
        QCOMPARE(sixth->size(), 1);
        QCOMPARE(sixth->at(0).seq, second.seq);

        const Expected<QStringList> sound = handover::chainProblems(path, databaseKey());
        QVERIFY2(sound, qPrintable(sound.error()));
        QCOMPARE(sound.value(), QStringList());
        // Nothing is left to hand over at desk-1 for 甲.
        const Expected<handover::Shift> next =
            handover::currentShift(path, databaseKey(), kA, QDate(2026, 3, 8));
        QVERIFY(next);
        QCOMPARE(next->rows, qint64(0));
        QCOMPARE(next->cashExpected(), qint64(0));
        QVERIFY(!next->first);

        // A difference edited afterwards breaks the desk's chain.
        QVERIFY(rs().ensureOpen(path, databaseKey()));
        QVERIFY(rs().execute(QStringLiteral("UPDATE handovers SET cash_counted = 10000, "
                                            "cash_difference = 0 WHERE seq = ?"),
                             {second.seq}));
        const Expected<QStringList> broken = handover::chainProblems(path, databaseKey());
        QVERIFY(broken);
        QCOMPARE(broken->size(), 1);
        QVERIFY2(broken->at(0).contains(QStringLiteral("handover %1 ").arg(second.seq)),
                 qPrintable(broken->at(0)));
    }

    // A handover read before another at the same desk is refused, nothing written.
    void aHandoverOvertakenIsRefused_data() { backends_data(); }
    void aHandoverOvertakenIsRefused()
    {
        QFETCH(bool, server);
        const QString path = openMonth(server);
        if (path.isEmpty())
            return;
        const Expected<handover::Shift> stale =
            handover::currentShift(path, databaseKey(), kA, QDate(2026, 3, 9));
        QVERIFY(stale);
        QVERIFY(memberdb::open(path).ok());
        QVERIFY(handover::handOver(*stale, 0, QString()));
        const Expected<handover::Record> again = handover::handOver(*stale, 0, QString());
        QVERIFY(!again);
        const Expected<QList<handover::Record>> all = handover::records(path, databaseKey());
        QVERIFY(all);
        QCOMPARE(all->size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestBooks)
#include "tst_books.moc"
