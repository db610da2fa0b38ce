/*
 * Drives the member book's balance operations against a temporary member file and checks what each
 * one leaves behind. Operations covered are enrolment, top-up, swipes by visits or by money, point
 * exchange, modification, cancellation and import. Each test builds a BookFile, which initialises
 * and opens a member file in a temporary run directory and fixes the clock. Operations are then
 * called with the record numbers that enrolment returned. Every outcome is checked on two sides:
 * the member's stored balance texts, read through the shared RecordStore, and the ledger table
 * read in sequence order. An accepted change adds exactly one row and a refusal adds none. verify
 * then confirms that ledger sums and member records agree.
 */
#include "core/runpaths.h"
#include "store/rekey.h"
#include "core/texts.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QtTest>

using namespace md;
using namespace md::memberbook;
using store::RecordStore;

namespace {

// Every helper and test goes through this one process-wide store. Its current file and current
// record are therefore shared state: goTo in one helper moves the record that later calls read or
// write.
RecordStore &rs()
{
    return RecordStore::instance();
}

// This operator and desk are what the tests expect to find on every ledger row they write.
const Actor kWho{QStringLiteral("店长"), QStringLiteral("desk-1")};

// One ledger row as read back. change holds the deltas in the order visits, cents, points, swipes,
// matching columns 7 to 10 of the query. The *After fields hold the balances after the change,
// with money and points in hundredths.
struct LedgerRow
{
    QString kind, card, name, operatorName, desk, note, at;
    Balances change;
    qint64 visitsAfter = 0, centsAfter = 0, pointsAfter = 0;
};

// Reads the current file's ledger ordered by seq, so index 0 is the oldest row, normally the
// enrolment. If the query fails, the error is only logged and the rows gathered so far are
// returned, so the test fails on its row count instead.
QList<LedgerRow> ledgerRows()
{
    QList<LedgerRow> rows;
    const Status s = rs().query(
        QStringLiteral("SELECT kind, card, name, operator, desk, note, at, visits, cents, points, "
                       "swipes, visits_after, cents_after, points_after FROM ledger ORDER BY seq"),
        {}, [&rows](const QVariantList &r) {
            LedgerRow row;
            row.kind = r[0].toString();
            row.card = r[1].toString();
            row.name = r[2].toString();
            row.operatorName = r[3].toString();
            row.desk = r[4].toString();
            row.note = r[5].toString();
            row.at = r[6].toString();
            row.change = {r[7].toLongLong(), r[8].toLongLong(), r[9].toLongLong(),
                          r[10].toLongLong()};
            row.visitsAfter = r[11].toLongLong();
            row.centsAfter = r[12].toLongLong();
            row.pointsAfter = r[13].toLongLong();
            rows.append(row);
            return true;
        });
    if (!s)
        qWarning() << s.error();
    return rows;
}

// The stored texts of the member at n: visits, money, points, swipes.
QStringList balanceTexts(int n)
{
    // Moves the store's current record to n as a side effect. A failed move returns the single
    // entry "gone", and an unreadable field shows as "?". Both therefore differ from any list of
    // four real texts.
    if (!rs().goTo(n))
        return {QStringLiteral("gone")};
    QStringList out;
    for (const QString &f :
         {memberdb::kCount, memberdb::kMoney, memberdb::kPoints, memberdb::kSwipes})
        out.append(rs().readText(f).valueOr(QStringLiteral("?")));
    return out;
}

// A member file made the way the desk makes it, open and current.
class BookFile final
{
public:
    // qFatal ends the whole test run, because no test can go on without its file. The fixed clock
    // makes every ledger row's time stamp known in advance.
    BookFile()
    {
        m_path = m_dir.file(QStringLiteral("thy.dat"));
        const memberdb::InitResult init = memberdb::initialise(m_path);
        if (!init.status)
            qFatal("initialise: %s", qPrintable(init.status.error()));
        if (!memberdb::open(m_path).ok())
            qFatal("open failed");
        setClock([] { return QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7)); });
    }
    // The destructor body runs before m_dir is destroyed. So the real clock is restored and every
    // file closed before the temporary directory goes away.
    ~BookFile()
    {
        setClock({});
        rs().closeAll();
        rs().dropConnections();
    }
    const QString &path() const { return m_path; }

    // Enrols a member with fixed sex, phone and date, aborting the run on refusal. The record
    // number it returns is the n the operations below expect.
    int add(const QString &card, const QString &type, const QString &visits, const QString &amount,
            const QString &name = QStringLiteral("张三"))
    {
        const Result r = enrol({card, name, QStringLiteral("男"), QStringLiteral("13800000000"),
                                type, visits, amount, QStringLiteral("2026年3月4日")},
                               kWho);
        if (!r.ok())
            qFatal("enrol failed");
        return r.recordNumber;
    }

private:
    test::TempRunDir m_dir;
    QString m_path;
};

} // namespace

class TestMemberBook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every balance change leaves exactly one row, with its deltas and the balances after.
    void everyChangeLeavesOneRow_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("texts"); // visits, money, points, swipes after
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<qint64>>("change"); // visits, cents, points, swipes

        const QString count = memberdb::kCountCard, stored = memberdb::kStoredValueCard,
                      vip = memberdb::kVipCard;
        // Each starts from an enrolment with 10 visits (count cards) and 200.50 paid.
        QTest::newRow("count: top-up")
            << count << "topup 5 100" << QStringList{"15", "300.5", "300.5", ""} << "topup"
            << QList<qint64>{5, 10000, 10000, 0};
        QTest::newRow("stored: top-up ignores visits")
            << stored << "topup 5 0.25" << QStringList{"", "200.75", "200.75", ""} << "topup"
            << QList<qint64>{0, 25, 25, 0};
        QTest::newRow("count: swipe 3")
            << count << "visits 3" << QStringList{"7", "200.5", "200.5", "3"} << "swipe"
            << QList<qint64>{-3, 0, 0, 3};
        QTest::newRow("count: swipe all that is left")
            << count << "visits 10" << QStringList{"0", "200.5", "200.5", "10"} << "swipe"
            << QList<qint64>{-10, 0, 0, 10};
        QTest::newRow("stored: swipe money")
            << stored << "money 50.25 1" << QStringList{"", "150.25", "200.5", "1"} << "swipe"
            << QList<qint64>{0, -5025, 0, 1};
        QTest::newRow("vip: swipe the whole balance")
            << vip << "money 200.5 2" << QStringList{"", "0", "200.5", "2"} << "swipe"
            << QList<qint64>{0, -20050, 0, 2};
        QTest::newRow("vip: exchange points")
            << vip << "exchange 100.5" << QStringList{"", "200.5", "100", ""} << "exchange"
            << QList<qint64>{0, 0, -10050, 0};
        QTest::newRow("count: modify keeps balances")
            << count << "modify" << QStringList{"10", "200.5", "200.5", ""} << "modify"
            << QList<qint64>{0, 0, 0, 0};
    }

    void everyChangeLeavesOneRow()
    {
        QFETCH(QString, type);
        QFETCH(QString, operation);
        QFETCH(QStringList, texts);
        QFETCH(QString, kind);
        QFETCH(QList<qint64>, change);

        BookFile file;
        // Only count cards are enrolled with 10 visits; the other types start with an empty visits
        // text.
        const bool countCard = type == memberdb::kCountCard;
        const int n =
            file.add(QStringLiteral("1001"), type, countCard ? QStringLiteral("10") : QString(),
                     QStringLiteral("200.5"));
        // Enrolment writes the first ledger row itself, so each operation below must bring the
        // total to exactly two.
        QCOMPARE(ledgerRows().size(), 1);
        QCOMPARE(ledgerRows().at(0).kind, kEnrol);

        const QStringList op = operation.split(u' ');
        Result r;
        if (op[0] == "topup")
            r = topUp(n, QStringLiteral("1001"), countCard, op[1], op[2], kWho);
        else if (op[0] == "visits")
            r = swipeVisits(n, QStringLiteral("1001"), op[1], kWho);
        else if (op[0] == "money")
            r = swipeMoney(n, QStringLiteral("1001"), op[1], op[2], kWho);
        else if (op[0] == "exchange")
            r = exchangePoints(n, QStringLiteral("1001"), op[1], kWho);
        else
            r = modify(n, QStringLiteral("1001"),
                       {QStringLiteral("李四"), QStringLiteral("女"), QStringLiteral("139"),
                        QStringLiteral("2026年3月5日")},
                       kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(balanceTexts(n), texts);

        const QList<LedgerRow> rows = ledgerRows();
        QCOMPARE(rows.size(), 2);
        const LedgerRow &row = rows.at(1);
        QCOMPARE(row.kind, kind);
        QCOMPARE(row.card, QStringLiteral("1001"));
        QCOMPARE(row.operatorName, kWho.operatorName);
        QCOMPARE(row.desk, kWho.desk);
        QCOMPARE(row.at, QStringLiteral("2026-03-04 09:05:07"));
        QCOMPARE((QList<qint64>{row.change.visits, row.change.cents, row.change.points,
                                row.change.swipes}),
                 change);
        // The after-balances are checked against the stored texts, parsed the way the program
        // parses them: visits as a whole number, money and points as hundredths.
        QCOMPARE(row.visitsAfter, texts::toWhole(texts.at(0)));
        QCOMPARE(row.centsAfter, texts::toHundredths(texts.at(1)));
        QCOMPARE(row.pointsAfter, texts::toHundredths(texts.at(2)));
        // A modification records each changed field in its note as old → new, and the row carries
        // the new name.
        if (kind == kModify) {
            QCOMPARE(row.name, QStringLiteral("李四"));
            QVERIFY(row.note.contains(QStringLiteral("张三 → 李四")));
            QVERIFY(row.note.contains(QStringLiteral("男 → 女")));
        }
        QVERIFY(verify(file.path(), databaseKey()).ok());
    }

    // A refusal writes nothing: neither the member nor the ledger changes.
    void refusalsWriteNothing_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("outcome");

        const QString count = memberdb::kCountCard, stored = memberdb::kStoredValueCard;
        auto row = [](const char *name, const QString &type, const char *op, Outcome o) {
            QTest::newRow(name) << type << QString::fromUtf8(op) << int(o);
        };
        row("count: more visits than held", count, "visits 11", Outcome::NotEnoughVisits);
        row("count: zero visits", count, "visits 0", Outcome::BadCount);
        row("count: negative visits", count, "visits -1", Outcome::BadCount);
        row("count: empty visits", count, "visits", Outcome::BadCount);
        row("count: fractional visits", count, "visits 1.5", Outcome::BadCount);
        row("stored: more money than held", stored, "money 200.51 1", Outcome::NotEnoughMoney);
        row("stored: negative amount", stored, "money -30 1", Outcome::BadAmount);
        row("stored: zero amount", stored, "money 0 1", Outcome::BadAmount);
        row("stored: letters", stored, "money abc 1", Outcome::BadAmount);
        row("stored: currency mark", stored, "money ￥30 1", Outcome::BadAmount);
        row("stored: three decimals", stored, "money 1.005 1", Outcome::BadAmount);
        row("stored: exponent", stored, "money 1e2 1", Outcome::BadAmount);
        row("stored: ten digits", stored, "money 1234567890 1", Outcome::BadAmount);
        row("stored: zero swipe count", stored, "money 10 0", Outcome::BadCount);
        row("stored: empty swipe count", stored, "money 10", Outcome::BadCount);
        row("exchange: more points than held", stored, "exchange 300", Outcome::NotEnoughPoints);
        row("exchange: empty", stored, "exchange", Outcome::BadPoints);
        row("exchange: zero", stored, "exchange 0", Outcome::BadPoints);
        row("top-up: overlong amount", stored, "topup 0 99999999999999", Outcome::BadAmount);
        row("top-up: overlong visits", count, "topup 9999999999 1", Outcome::BadCount);
        row("top-up: record moved to another card", count, "topup-other 1 1", Outcome::CardChanged);
        row("swipe: record gone", count, "visits-gone 1", Outcome::CardChanged);
    }

    void refusalsWriteNothing()
    {
        QFETCH(QString, type);
        QFETCH(QString, operation);
        QFETCH(int, outcome);

        BookFile file;
        const bool countCard = type == memberdb::kCountCard;
        const int n =
            file.add(QStringLiteral("1001"), type, countCard ? QStringLiteral("10") : QString(),
                     QStringLiteral("200.5"));
        const QStringList before = balanceTexts(n);
        QStringList op = operation.split(u' ');
        // Padding to three parts turns a missing argument into an empty string. That is how the
        // "empty visits", "empty swipe count" and "exchange: empty" rows reach the operations.
        while (op.size() < 3)
            op.append(QString());
        Result r;
        if (op[0] == "topup")
            r = topUp(n, QStringLiteral("1001"), countCard, op[1], op[2], kWho);
        else if (op[0] == "topup-other")
            r = topUp(n, QStringLiteral("1002"), countCard, op[1], op[2], kWho);
        else if (op[0] == "visits")
            r = swipeVisits(n, QStringLiteral("1001"), op[1], kWho);
        else if (op[0] == "visits-gone")
            r = swipeVisits(n + 1, QStringLiteral("1001"), op[1], kWho);
        else if (op[0] == "money")
            r = swipeMoney(n, QStringLiteral("1001"), op[1], op[2], kWho);
        else
            r = exchangePoints(n, QStringLiteral("1001"), op[1], kWho);
        QCOMPARE(int(r.outcome), outcome);
        QCOMPARE(balanceTexts(n), before);
        // The single enrolment row shows that no ledger row was written for the refused operation.
        QCOMPARE(ledgerRows().size(), 1);
    }

    // A card with one visit is swiped down to 0. The next swipe reports UsedUp rather than
    // NotEnoughVisits, so an exhausted card can be told apart from a short one.
    void usedUpCountCardIsToldApart()
    {
        BookFile file;
        const int n = file.add(QStringLiteral("1001"), memberdb::kCountCard, QStringLiteral("1"),
                               QStringLiteral("0"));
        QVERIFY(swipeVisits(n, QStringLiteral("1001"), QStringLiteral("1"), kWho).ok());
        QCOMPARE(int(swipeVisits(n, QStringLiteral("1001"), QStringLiteral("1"), kWho).outcome),
                 int(Outcome::UsedUp));
        QCOMPARE(balanceTexts(n).at(0), QStringLiteral("0"));
    }

    // A second enrolment under a held number is refused with the current holder's name. It adds
    // neither a record nor a ledger row.
    void enrolmentRefusesAHeldCardNumber()
    {
        BookFile file;
        file.add(QStringLiteral("1001"), memberdb::kVipCard, QString(), QStringLiteral("10"),
                 QStringLiteral("王五"));
        const Result r = enrol({QStringLiteral("1001"), QStringLiteral("赵六"),
                                QStringLiteral("女"), QStringLiteral("1"), memberdb::kVipCard,
                                QString(), QStringLiteral("5"), QStringLiteral("2026年3月4日")},
                               kWho);
        QCOMPARE(int(r.outcome), int(Outcome::CardHeld));
        QCOMPARE(r.holderName, QStringLiteral("王五"));
        QCOMPARE(rs().recordCount().valueOr(-1), 1);
        QCOMPARE(ledgerRows().size(), 1);
    }

    // Amounts at the bound read back the same once stored, and so do their sums.
    void storedTextsReadBackTheSame()
    {
        BookFile file;
        const int n = file.add(QStringLiteral("1001"), memberdb::kStoredValueCard, QString(),
                               QStringLiteral("999999999.99"));
        QVERIFY(
            topUp(n, QStringLiteral("1001"), false, QString(), QStringLiteral("999999999.99"), kWho)
                .ok());
        QVERIFY(
            swipeMoney(n, QStringLiteral("1001"), QStringLiteral("0.01"), QStringLiteral("1"), kWho)
                .ok());
        const QStringList t = balanceTexts(n);
        QCOMPARE(t.at(1), QStringLiteral("1999999999.97"));
        QCOMPARE(texts::toHundredths(t.at(1)), qint64(199999999997));
        QCOMPARE(texts::fromHundredths(texts::toHundredths(t.at(1))), t.at(1));
        QVERIFY(verify(file.path(), databaseKey()).ok());
    }

    // Cancelling takes the balances out through one row; the card's sums go to zero.
    void cancelTakesTheBalancesOut()
    {
        BookFile file;
        file.add(QStringLiteral("1001"), memberdb::kCountCard, QStringLiteral("4"),
                 QStringLiteral("30"));
        const int n = file.add(QStringLiteral("1002"), memberdb::kVipCard, QString(),
                               QStringLiteral("12.34"), QStringLiteral("李四"));
        const Result r = cancel(n, QStringLiteral("1002"), kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(rs().recordCount().valueOr(-1), 1);
        const QList<LedgerRow> rows = ledgerRows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(2).kind, kCancel);
        QCOMPARE(rows.at(2).name, QStringLiteral("李四"));
        QCOMPARE(rows.at(2).change.cents, qint64(-1234));
        QCOMPARE(rows.at(2).change.points, qint64(-1234));
        QCOMPARE(rows.at(2).centsAfter, qint64(0));
        QVERIFY(verify(file.path(), databaseKey()).ok());
    }

    // A journal write that fails takes the member change back with it.
    void aFailingJournalRollsTheChangeBack()
    {
        // The trigger aborts every insert into ledger. The swipe then fails with the trigger's
        // message and the balances stay as they were, so the member write and the ledger insert
        // commit or fail together. Enrolment fails the same way and adds no record.
        BookFile file;
        const int n = file.add(QStringLiteral("1001"), memberdb::kCountCard, QStringLiteral("5"),
                               QStringLiteral("10"));
        QVERIFY(rs().executeScript(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON ledger BEGIN SELECT RAISE(ABORT, 'forced'); "
            "END;")));
        const QStringList before = balanceTexts(n);
        const Result r = swipeVisits(n, QStringLiteral("1001"), QStringLiteral("1"), kWho);
        QCOMPARE(int(r.outcome), int(Outcome::Failed));
        QVERIFY(r.error.contains(QStringLiteral("forced")));
        QCOMPARE(balanceTexts(n), before);
        const Result e = enrol({QStringLiteral("1002"), QStringLiteral("李四"),
                                QStringLiteral("女"), QStringLiteral("1"), memberdb::kVipCard,
                                QString(), QStringLiteral("5"), QStringLiteral("2026年3月4日")},
                               kWho);
        QCOMPARE(int(e.outcome), int(Outcome::Failed));
        QCOMPARE(rs().recordCount().valueOr(-1), 1);
    }

    // A file from before the ledger gets one opening row per live member, whatever its texts
    // hold; the records stay as they were and the sums agree (the check names only the card held
    // twice and the balance that is no number).
    void fileWithoutLedgerGetsOpeningRows()
    {
        // Dropping the ledger makes the file look like one from before the ledger existed. Five
        // records are written with raw texts, and the fifth (card 1004) is marked deleted. verify
        // fails until the file is reopened.
        BookFile file;
        QVERIFY(rs().executeScript(QStringLiteral("DROP TABLE ledger;")));
        struct Raw
        {
            const char *card, *visits, *money, *points;
        };
        const Raw raws[] = {{"1001", "10", "200.5", "200.5"},
                            {"1001", "3", "1e3", "7"}, // a card held twice
                            {"1002", "", "abc", ""},
                            {"1003", "2.5", "10.005", "０８"},
                            {"1004", "1", "5", "5"}};
        for (const Raw &raw : raws) {
            QVERIFY(rs().addBlankRecord());
            QVERIFY(rs().writeField(memberdb::kCardNumber, QString::fromUtf8(raw.card)));
            QVERIFY(rs().writeField(memberdb::kName, QStringLiteral("某")));
            QVERIFY(rs().writeField(memberdb::kCount, QString::fromUtf8(raw.visits)));
            QVERIFY(rs().writeField(memberdb::kMoney, QString::fromUtf8(raw.money)));
            QVERIFY(rs().writeField(memberdb::kPoints, QString::fromUtf8(raw.points)));
        }
        QVERIFY(rs().goTo(5));
        QVERIFY(rs().deleteCurrent()); // marked, not purged: not a member any more
        QVERIFY(!verify(file.path(), databaseKey()).ok());

        // The reopen is what builds the opening rows: one per live record, four here.
        rs().closeAll();
        QVERIFY(memberdb::open(file.path()).ok());
        const QList<LedgerRow> rows = ledgerRows();
        QCOMPARE(rows.size(), 4);
        for (const LedgerRow &row : rows)
            QCOMPARE(row.kind, kOpen);
        // Row 1 is the second record for 1001, whose "1e3" money reads as 1000, that is 100000
        // cents. Row 3 is card 1003, whose visits text "2.5" gives an opening delta of 3. Row 2
        // has unreadable money, so its note names the field and its text. The record itself keeps
        // all its texts as written.
        QCOMPARE(rows.at(1).change.cents, qint64(100000));
        QCOMPARE(rows.at(3).change.visits, qint64(3));
        QVERIFY(rows.at(0).note.isEmpty());
        QVERIFY(rows.at(2).note.contains(QStringLiteral("充值金额=abc")));
        QCOMPARE(balanceTexts(4), (QStringList{"2.5", "10.005", "０８", ""}));
        // The opening rows sum to the balances; what the check still names is what the file held
        // before: a card held twice and a balance that is no number.
        const auto problems = [&file] {
            QStringList found;
            const Verification v = verify(file.path(), databaseKey());
            if (!v.status)
                found.append(v.status.error());
            for (const Problem &p : v.problems)
                found.append(p.card + QLatin1Char(' ') + QString::number(int(p.kind)));
            return found;
        };
        const QStringList held = {
            QStringLiteral("1001 ") + QString::number(int(Problem::Kind::SharedCard)),
            QStringLiteral("1002 ") + QString::number(int(Problem::Kind::BadBalance))};
        QCOMPARE(problems(), held);
        const Verification v = verify(file.path(), databaseKey());
        QVERIFY(v.disagreements.isEmpty());
        // members counts live records only; the record marked deleted is left out.
        QCOMPARE(v.members, qint64(4));

        // Once only.
        rs().closeAll();
        // The second reopen adds no rows: opening rows are written only while the ledger is
        // missing.
        QVERIFY(memberdb::open(file.path()).ok());
        QCOMPARE(ledgerRows().size(), 4);

        // Duplicates go on working: the second record of 1001 is swiped, the check still holds.
        QVERIFY(swipeVisits(2, QStringLiteral("1001"), QStringLiteral("2"), kWho).ok());
        QCOMPARE(problems(), held);
    }

    void damagedLedgerIsReportedNotRecreated()
    {
        // The ledger is replaced by a table without the expected columns, holding one row. Open
        // reports Damaged and names a missing column. The row is still there afterwards, so the
        // table was not dropped and rebuilt. The callback returns false to stop after the first
        // row.
        BookFile file;
        file.add(QStringLiteral("1001"), memberdb::kVipCard, QString(), QStringLiteral("10"));
        QVERIFY(rs().executeScript(QStringLiteral(
            "DROP TABLE ledger; CREATE TABLE ledger (seq INTEGER PRIMARY KEY, at TEXT); "
            "INSERT INTO ledger (at) VALUES ('kept');")));
        rs().closeAll();
        const memberdb::OpenResult opened = memberdb::open(file.path());
        QCOMPARE(int(opened.error), int(memberdb::OpenError::Damaged));
        QVERIFY(opened.detail.contains(QStringLiteral("kind")) ||
                opened.detail.contains(QStringLiteral("operator")));
        QString kept;
        QVERIFY(rs().querySnapshot(file.path(), databaseKey(),
                                   QStringLiteral("SELECT at FROM ledger"), {},
                                   [&kept](const QVariantList &r) {
                                       kept = r[0].toString();
                                       return false;
                                   }));
        QCOMPARE(kept, QStringLiteral("kept"));
    }

    void verifyNamesTheCardsThatDisagree()
    {
        // Writing 30 straight into the count field bypasses the ledger, which still sums to the 3
        // visits enrolled. verify names only that card, with both figures, and stays silent on
        // card 1001.
        BookFile file;
        file.add(QStringLiteral("1001"), memberdb::kVipCard, QString(), QStringLiteral("10"));
        const int n = file.add(QStringLiteral("1002"), memberdb::kCountCard, QStringLiteral("3"),
                               QStringLiteral("10"));
        QVERIFY(rs().goTo(n));
        QVERIFY(rs().writeField(memberdb::kCount, QStringLiteral("30"))); // behind the ledger
        const Verification v = verify(file.path(), databaseKey());
        QVERIFY(v.status);
        QCOMPARE(v.disagreements.size(), 1);
        QCOMPARE(v.disagreements.at(0).card, QStringLiteral("1002"));
        QCOMPARE(v.disagreements.at(0).members.visits, qint64(30));
        QCOMPARE(v.disagreements.at(0).ledger.visits, qint64(3));
    }

    void importIsAllOrNothing()
    {
        BookFile file;
        file.add(QStringLiteral("1001"), memberdb::kVipCard, QString(), QStringLiteral("10"));
        // Builds a stored-value member paying the given amount. The points field is left unset
        // unless a test sets it, as withPoints does.
        auto member = [](const char *card, const char *amount) {
            ImportedMember m;
            m.member = {QString::fromUtf8(card),    QStringLiteral("甲"),
                        QStringLiteral("男"),       QStringLiteral("1"),
                        memberdb::kStoredValueCard, QString(),
                        QString::fromUtf8(amount),  QStringLiteral("2020年1月1日")};
            return m;
        };
        // The third is held already: nothing of the first two stays.
        Result r =
            importMembers({member("2001", "5"), member("2002", "6"), member("1001", "7")}, kWho);
        // recordNumber reports the offending entry's 1-based position in the list, the third here,
        // not a record in the file.
        QCOMPARE(int(r.outcome), int(Outcome::CardHeld));
        QCOMPARE(r.recordNumber, 3);
        QCOMPARE(rs().recordCount().valueOr(-1), 1);
        QCOMPARE(ledgerRows().size(), 1);
        // Twice in the list is refused too.
        r = importMembers({member("2001", "5"), member("2001", "6")}, kWho);
        QCOMPARE(int(r.outcome), int(Outcome::CardHeld));
        QCOMPARE(rs().recordCount().valueOr(-1), 1);
        // A cancel from the progress callback leaves nothing either.
        r = importMembers({member("2001", "5"), member("2002", "6")}, kWho,
                          [](int done) { return done < 2; });
        QCOMPARE(int(r.outcome), int(Outcome::Failed));
        QCOMPARE(rs().recordCount().valueOr(-1), 1);

        ImportedMember withPoints = member("2003", "8");
        withPoints.points = QStringLiteral("99");
        // The successful import appends two records and one import row each. Points given as 99
        // are stored as 9900 hundredths.
        r = importMembers({member("2001", "5"), withPoints}, kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(rs().recordCount().valueOr(-1), 3);
        const QList<LedgerRow> rows = ledgerRows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(2).kind, kImport);
        QCOMPARE(rows.at(2).change.points, qint64(9900));
        QVERIFY(verify(file.path(), databaseKey()).ok());
    }

    // An older file's balance texts: an operation that would write a balance whose stored text is
    // no number, or lies beyond what the program stores, or whose result would, is refused with
    // the card named, and writes nothing. Texts that read as one number go on working.
    void unworkableBalancesAreRefused_data()
    {
        // field is the balance overwritten with stored before the operation runs. after is the
        // expected text on success, or a fragment the refusal message must contain.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("after"); // the stored text after a success; the words told

        const QString money = memberdb::kMoney, visits = memberdb::kCount,
                      points = memberdb::kPoints, swipes = memberdb::kSwipes;
        auto row = [](const char *name, const QString &field, const QString &stored, const char *op,
                      Outcome o, const QString &after) {
            QTest::newRow(name) << field << stored << QString::fromUtf8(op) << int(o) << after;
        };
        const Outcome bad = Outcome::BadBalance, done = Outcome::Done;
        // Beyond 13 significant digits: 0.01 off would store the same text again.
        row("money beyond the stored range, swiped", money, "123456789012.3", "money 0.01 1", bad,
            "“123456789012.3”超出");
        row("money read as the int64 limit, topped up", money, "1e30", "topup 0 1.00", bad,
            "“1e30”超出");
        row("money no number, topped up", money, "abc", "topup 0 1", bad, "“abc”不是数字");
        row("money no number, swiped", money, "abc", "money 1 1", bad, "“abc”不是数字");
        row("money with a thousands separator", money, "1,000", "money 1 1", bad,
            "“1,000”不是数字");
        row("money with a currency word", money, "12元", "money 1 1", bad, "“12元”不是数字");
        row("points no number, exchanged", points, "7分", "exchange 1", bad, "“7分”不是数字");
        row("points out of range, exchanged", points, "-1e30", "exchange 1", bad, "超出");
        row("visits no number, swiped", visits, "abc", "visits 1", bad, "“abc”不是数字");
        row("visits out of range, swiped", visits, "1e30", "visits 1", bad, "“1e30”超出");
        row("swipe count out of range", swipes, "1e30", "money 1 1", bad, "刷卡次数“1e30”超出");
        row("swipe count at the limit", swipes, "9999999999999", "money 1 1", bad,
            "刷卡次数将超出");
        // At the upper limit, the top-up amount is what gets refused (BadAmount), not the stored
        // balance. The swipe at the same limit further down succeeds.
        row("money at the limit, topped up", money, "99999999999.99", "topup 0 0.01",
            Outcome::BadAmount, "");
        // Readable texts.
        row("money empty, topped up", money, "", "topup 0 5", done, "5");
        // Texts that read as one number are parsed and then rewritten in plain form. " 12.5 " less
        // 0.5 is stored as "12", full-width "１２" less 2 as "10", and "1e3" less 1 as "999".
        row("money with spaces", money, " 12.5 ", "money 0.5 1", done, "12");
        row("money in full-width digits", money, "１２", "money 2 1", done, "10");
        row("money with more decimals", money, "12.345", "money 0.01 1", done, "12.34");
        row("money negative", money, "-5", "topup 0 10", done, "5");
        row("money as an exponent", money, "1e3", "money 1 1", done, "999");
        row("money at the limit, swiped", money, "99999999999.99", "money 0.01 1", done,
            "99999999999.98");
        // Operations that leave a field alone do not refuse over its unreadable text, and they
        // keep that text as it was.
        row("money no number, not touched by a count swipe", money, "abc", "visits 1", done, "abc");
        row("money no number, kept by a modification", money, "abc", "modify", done, "abc");
    }

    void unworkableBalancesAreRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, stored);
        QFETCH(QString, operation);
        QFETCH(int, outcome);
        QFETCH(QString, after);

        BookFile file;
        // The member is always a count card, which is why topUp below passes true.
        const int n = file.add(QStringLiteral("1001"), memberdb::kCountCard, QStringLiteral("10"),
                               QStringLiteral("200.5"));
        QVERIFY(rs().goTo(n));
        QVERIFY(rs().writeField(field, stored));
        const int rowsBefore = int(ledgerRows().size());
        // The two appended spaces make split give at least three parts, so op[1] and op[2] exist
        // even for "visits 1" or "modify".
        const QStringList op = (operation + QStringLiteral("  ")).split(u' ');
        Result r;
        if (op[0] == "topup")
            r = topUp(n, QStringLiteral("1001"), true, op[1], op[2], kWho);
        else if (op[0] == "visits")
            r = swipeVisits(n, QStringLiteral("1001"), op[1], kWho);
        else if (op[0] == "money")
            r = swipeMoney(n, QStringLiteral("1001"), op[1], op[2], kWho);
        else if (op[0] == "exchange")
            r = exchangePoints(n, QStringLiteral("1001"), op[1], kWho);
        else
            r = modify(n, QStringLiteral("1001"),
                       {QStringLiteral("李四"), QStringLiteral("女"), QStringLiteral("139"),
                        QStringLiteral("2026年3月5日")},
                       kWho);
        QCOMPARE(int(r.outcome), outcome);
        QVERIFY(rs().goTo(n));
        const QString text = rs().readText(field).valueOr(QStringLiteral("?"));
        if (r.ok()) {
            QCOMPARE(text, after);
            QCOMPARE(ledgerRows().size(), rowsBefore + 1);
            return;
        }
        QCOMPARE(text, stored);
        QCOMPARE(ledgerRows().size(), rowsBefore);
        // A BadBalance refusal must name the card in quotes, the field, and the reason fragment
        // from the data row.
        if (r.outcome == Outcome::BadBalance) {
            QVERIFY2(r.error.contains(QStringLiteral("“1001”")), qPrintable(r.error));
            QVERIFY2(r.error.contains(after), qPrintable(r.error));
            QVERIFY2(r.error.contains(field), qPrintable(r.error));
        }
    }

    // A record an older file marked deleted and never purged is nobody: not found, not written,
    // not in the ledger's opening rows nor in its check; its card number is free.
    void deletedRecordIsNoMember()
    {
        // Record 2 (card 1002) is marked deleted after the ledger is dropped. The reopen therefore
        // builds opening rows only for records 1 and 3.
        BookFile file;
        file.add(QStringLiteral("1001"), memberdb::kCountCard, QStringLiteral("5"),
                 QStringLiteral("10"));
        const int gone = file.add(QStringLiteral("1002"), memberdb::kVipCard, QString(),
                                  QStringLiteral("99"), QStringLiteral("李四"));
        file.add(QStringLiteral("1003"), memberdb::kCountCard, QStringLiteral("2"),
                 QStringLiteral("0"));
        // The file as an older program left it: no ledger, one record marked and kept.
        QVERIFY(rs().executeScript(QStringLiteral("DROP TABLE ledger;")));
        QVERIFY(rs().goTo(gone));
        QVERIFY(rs().deleteCurrent());
        rs().closeAll();
        QVERIFY(memberdb::open(file.path()).ok());

        // The store's count still includes the marked record, while find, readAll and readSnapshot
        // skip it.
        QCOMPARE(rs().recordCount().valueOr(-1), 3); // the store still counts it
        QCOMPARE(rs().findFirst(memberdb::kCardNumber, QStringLiteral("1002")).valueOr(-1), 0);
        QCOMPARE(rs().findAll(memberdb::kCardNumber, QStringLiteral("1002")).valueOr({-1}),
                 QList<int>());
        QList<int> listed;
        QVERIFY(rs().readAll({memberdb::kCardNumber},
                             [&listed](int n, const QStringList &) { listed.append(n); }));
        QCOMPARE(listed, (QList<int>{1, 3}));
        listed.clear();
        QVERIFY(rs().readSnapshot(file.path(), databaseKey(), {memberdb::kCardNumber},
                                  [&listed](int n, const QStringList &) {
                                      listed.append(n);
                                      return true;
                                  }));
        QCOMPARE(listed, (QList<int>{1, 3}));

        const QList<LedgerRow> opening = ledgerRows();
        QCOMPARE(opening.size(), 2);
        for (const LedgerRow &row : opening)
            QVERIFY(row.card != QStringLiteral("1002"));

        // Writes by its record number are refused as a card no longer there.
        const QStringList before = balanceTexts(gone);
        QCOMPARE(int(swipeMoney(gone, QStringLiteral("1002"), QStringLiteral("1"),
                                QStringLiteral("1"), kWho)
                         .outcome),
                 int(Outcome::CardChanged));
        QCOMPARE(
            int(topUp(gone, QStringLiteral("1002"), false, QString(), QStringLiteral("5"), kWho)
                    .outcome),
            int(Outcome::CardChanged));
        QCOMPARE(
            int(exchangePoints(gone, QStringLiteral("1002"), QStringLiteral("1"), kWho).outcome),
            int(Outcome::CardChanged));
        QCOMPARE(
            int(modify(gone, QStringLiteral("1002"),
                       {QStringLiteral("王五"), QStringLiteral("男"), QString(), QString()}, kWho)
                    .outcome),
            int(Outcome::CardChanged));
        QCOMPARE(balanceTexts(gone), before);
        QCOMPARE(ledgerRows().size(), 2);
        QVERIFY(verify(file.path(), databaseKey()).ok());

        // Its card number is free for a new member, and the check holds.
        const Result again = enrol({QStringLiteral("1002"), QStringLiteral("赵六"),
                                    QStringLiteral("女"), QStringLiteral("1"), memberdb::kVipCard,
                                    QString(), QStringLiteral("3"), QStringLiteral("2026年3月4日")},
                                   kWho);
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(rs().findFirst(memberdb::kCardNumber, QStringLiteral("1002")).valueOr(-1), 4);
        QVERIFY(
            swipeMoney(4, QStringLiteral("1002"), QStringLiteral("1"), QStringLiteral("1"), kWho)
                .ok());
        const Verification v = verify(file.path(), databaseKey());
        QVERIFY(v.ok());
        QCOMPARE(v.members, qint64(3));
    }
};

QTEST_GUILESS_MAIN(TestMemberBook)
#include "tst_memberbook.moc"
