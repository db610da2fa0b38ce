// Every member-book operation that takes the card number the operator looked up compares it
// before it judges what was typed: a changed card is told whatever the entry, a good entry on the
// right card goes through, a bad one on the right card is refused as an entry. A member that
// cannot be read is a failed read, never a failed save, whatever the entry.
#include "core/runpaths.h"
#include "shop/catalogue.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/foreignsql.h"
#include "support/testenv.h"

#include <QtTest>

using namespace md;
using namespace md::memberbook;
using store::RecordStore;

namespace {

RecordStore &rs()
{
    return RecordStore::instance();
}

const Actor kWho{QStringLiteral("店长"), QStringLiteral("desk-1")};
const QString kCountCardNo = QStringLiteral("1001");
const QString kMoneyCardNo = QStringLiteral("2002");

// What the operations below are called with: the card box's text and one entry of the operator.
struct Call
{
    QString operation;
    int recordNumber = 0;
    QString card;
    QString entry;
};

Result run(const Call &c)
{
    const QString &op = c.operation;
    if (op == QLatin1String("topup"))
        return topUp(c.recordNumber, c.card, true, QStringLiteral("2"), c.entry, kWho);
    if (op == QLatin1String("topup-bonus"))
        return topUpWithBonus(c.recordNumber, c.card, true, QStringLiteral("2"), c.entry, 500, 1,
                              kWho);
    if (op == QLatin1String("exchange"))
        return exchangePoints(c.recordNumber, c.card, c.entry, kWho);
    if (op == QLatin1String("visits"))
        return swipeVisits(c.recordNumber, c.card, c.entry, kWho);
    if (op == QLatin1String("money"))
        return swipeMoney(c.recordNumber, c.card, c.entry, QStringLiteral("1"), kWho);
    if (op == QLatin1String("money-count"))
        return swipeMoney(c.recordNumber, c.card, QStringLiteral("10"), c.entry, kWho);
    if (op == QLatin1String("lines-visits"))
        return swipeWithLines(
            c.recordNumber, c.card, true, c.entry, QStringLiteral("1"),
            {{QStringLiteral("洗剪吹"), QStringLiteral("小王"), 1, 3000, 10000, 3000, 1, 0}}, kWho);
    return swipeWithLines(
        c.recordNumber, c.card, false, c.entry, QStringLiteral("1"),
        {{QStringLiteral("烫发"), QStringLiteral("小李"), 1, 1000, 10000, 1000, 0, 0}}, kWho);
}

bool onCountCard(const QString &operation)
{
    return operation == QLatin1String("topup") || operation == QLatin1String("topup-bonus") ||
           operation == QLatin1String("visits") || operation == QLatin1String("lines-visits");
}

// Every member's stored texts and the number of ledger rows: what a refusal must leave alone.
QString snapshot()
{
    QStringList out;
    const Expected<int> count = rs().recordCount();
    for (int n = 1; count && n <= count.value(); ++n) {
        if (!rs().goTo(n))
            return QStringLiteral("unreadable");
        for (const QString &f : memberdb::fieldNames())
            out.append(rs().readText(f).valueOr(QStringLiteral("?")));
    }
    qint64 rows = -1;
    const Status read = rs().query(QStringLiteral("SELECT count(*) FROM ledger"), {},
                                   [&rows](const QVariantList &r) {
                                       rows = r.value(0).toLongLong();
                                       return false;
                                   });
    out.append(read ? QString::number(rows) : QStringLiteral("no ledger"));
    return out.join(QLatin1Char('|'));
}

} // namespace

class TestCardFirst : public QObject
{
    Q_OBJECT

    // One file for every case: refusals leave it as it was, and the members hold plenty for the
    // cases that go through.
    std::unique_ptr<test::TempRunDir> m_dir;
    QString m_path;
    int m_countCard = 0;
    int m_moneyCard = 0;

    int enrolOne(const QString &card, const QString &type, const QString &visits)
    {
        const Result r = enrol({card, QStringLiteral("张三"), QStringLiteral("男"),
                                QStringLiteral("13800000000"), type, visits,
                                QStringLiteral("100000"), QStringLiteral("2026年3月4日")},
                               kWho);
        if (!r.ok())
            qFatal("enrol failed: %s", qPrintable(r.error));
        return r.recordNumber;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_dir = std::make_unique<test::TempRunDir>();
        m_path = m_dir->file(QStringLiteral("thy.dat"));
        QVERIFY(memberdb::initialise(m_path).status.ok());
        QVERIFY(memberdb::open(m_path).ok());
        QVERIFY(catalogue::ensureTables()); // where a swipe's lines go
        m_countCard = enrolOne(kCountCardNo, memberdb::kCountCard, QStringLiteral("1000"));
        m_moneyCard = enrolOne(kMoneyCardNo, memberdb::kStoredValueCard, QString());
    }

    void cleanupTestCase()
    {
        rs().closeAll();
        rs().dropConnections();
        m_dir.reset();
    }

    void cardIsComparedBeforeTheEntry_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("card"); // same, changed (another number typed), gone
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("outcome"); // on the same card

        struct Op
        {
            const char *name;
            const char *good;
            Outcome bad;
            Outcome empty; // a top-up's empty amount is refused by the page before it gets here
            Outcome zero;  // a top-up of 0 is allowed
        };
        const Op ops[] = {
            {"topup", "50", Outcome::BadAmount, Outcome::BadAmount, Outcome::Done},
            {"topup-bonus", "50", Outcome::BadAmount, Outcome::BadAmount, Outcome::Done},
            {"exchange", "30", Outcome::BadPoints, Outcome::BadPoints, Outcome::BadPoints},
            {"visits", "1", Outcome::BadCount, Outcome::BadCount, Outcome::BadCount},
            {"money", "10", Outcome::BadAmount, Outcome::BadAmount, Outcome::BadAmount},
            {"money-count", "1", Outcome::BadCount, Outcome::BadCount, Outcome::BadCount},
            {"lines-visits", "1", Outcome::BadCount, Outcome::BadCount, Outcome::BadCount},
            {"lines-money", "10", Outcome::BadAmount, Outcome::BadAmount, Outcome::BadAmount},
        };
        for (const Op &op : ops) {
            const std::pair<const char *, std::pair<QString, Outcome>> entries[] = {
                {"good", {QString::fromLatin1(op.good), Outcome::Done}},
                {"empty", {QString(), op.empty}},
                {"zero", {QStringLiteral("0"), op.zero}},
                {"out of range", {QStringLiteral("1234567890"), op.bad}},
            };
            for (const auto &[entryName, entry] : entries)
                for (const char *card : {"same", "changed", "gone"})
                    QTest::addRow("%s, %s, card %s", op.name, entryName, card)
                        << QString::fromLatin1(op.name) << QString::fromLatin1(card) << entry.first
                        << int(entry.second);
        }
    }

    void cardIsComparedBeforeTheEntry()
    {
        QFETCH(QString, operation);
        QFETCH(QString, card);
        QFETCH(QString, entry);
        QFETCH(int, outcome);

        const bool countCard = onCountCard(operation);
        Call call{operation, countCard ? m_countCard : m_moneyCard,
                  countCard ? kCountCardNo : kMoneyCardNo, entry};
        if (card == QLatin1String("changed"))
            call.card += QLatin1Char('9'); // one digit more in the card box since the lookup
        else if (card == QLatin1String("gone"))
            call.recordNumber = 3; // cancelled meanwhile: no such record
        const int expected = card == QLatin1String("same") ? outcome : int(Outcome::CardChanged);

        const QString before = snapshot();
        const Result r = run(call);
        QCOMPARE(int(r.outcome), expected);
        QVERIFY(!r.readFailed);
        if (expected == int(Outcome::Done)) {
            QVERIFY(snapshot() != before);
            QCOMPARE(r.recordNumber, call.recordNumber);
        } else {
            QCOMPARE(snapshot(), before);
        }
    }

    // The member cannot be read: a failed read, whatever the entry, and nothing written.
    void unreadableMemberIsAFailedRead_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("entry");
        for (const char *op : {"topup", "topup-bonus", "exchange", "visits", "money", "money-count",
                               "lines-visits", "lines-money"}) {
            QTest::addRow("%s, good", op) << QString::fromLatin1(op) << QStringLiteral("1");
            QTest::addRow("%s, empty", op) << QString::fromLatin1(op) << QString();
        }
    }

    void unreadableMemberIsAFailedRead()
    {
        QFETCH(QString, operation);
        QFETCH(QString, entry);

        const bool countCard = onCountCard(operation);
        const QString before = snapshot();
        // The card number column fails when a row is read; the count and the ledger still read.
        QVERIFY(test::breakMemberReads(m_path));
        const Result r = run({operation, countCard ? m_countCard : m_moneyCard,
                              countCard ? kCountCardNo : kMoneyCardNo, entry});
        QVERIFY(test::mendMemberReads(m_path));
        QCOMPARE(int(r.outcome), int(Outcome::Failed));
        QVERIFY(r.readFailed);
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(snapshot(), before);
    }
};

QTEST_GUILESS_MAIN(TestCardFirst)
#include "tst_cardfirst.moc"
