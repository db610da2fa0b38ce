// The server's two roles, made by memberdesk --server-setup: a desk on the desks' role does its
// day's work, and the server refuses it what only the owner may do (rewrite the ledger or the
// audit, change an account, make or drop tables); opsadmin's role changes the accounts. The
// server keeps the ledger's rules itself: a desk's login used by hand cannot change a balance
// that its rows do not account for, nor slip in a row or a line whose link does not hold.
#include "config/config.h"
#include "core/runpaths.h"
#include "core/texts.h"
#include "pgserver.h"
#include "shop/admindb.h"
#include "shop/handover.h"
#include "shop/ledgerchain.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QProcess>
#include <QtTest>

#include <memory>

using namespace md;
using store::RecordStore;

namespace {

const memberbook::Actor kWho{QStringLiteral("op"), QStringLiteral("test")};

memberbook::NewMember member(const QString &card)
{
    return {card,
            QStringLiteral("会员") + card,
            QStringLiteral("女"),
            QStringLiteral("1"),
            QStringLiteral("次数卡"),
            QStringLiteral("10"),
            QStringLiteral("100"),
            QStringLiteral("2024-01-01")};
}

} // namespace

class TestPgRoles : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::PgServer> m_server;
    std::unique_ptr<test::TempRunDir> m_dir;
    QString m_desks, m_admin; // the connections the set-up printed

    // memberdesk --server-setup with the server's administrator login; its exit code, and the
    // 配置文件.ini lines it printed.
    int setUp(QString *printed = nullptr, const QString &db = QStringLiteral("shop"))
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                {QStringLiteral("--server-setup"), m_server->connection(db)});
        if (!p.waitForFinished(300000))
            return -1;
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (!err.isEmpty())
            qWarning("%s", qPrintable(err));
        if (printed)
            *printed = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    static QString valueOf(const QString &printed, const QString &key)
    {
        for (const QString &line : printed.split(QLatin1Char('\n')))
            if (line.startsWith(key + QLatin1Char('=')))
                return line.mid(key.size() + 1).trimmed();
        return QString();
    }

    QString memberFile() const { return m_dir->file(QStringLiteral("thy.dat")); }

    qint64 m_gap = 0; // a number of the ledger left unused before card G1's later rows

    QString shopScalar(const QString &sql) { return m_server->scalar(QStringLiteral("shop"), sql); }

    // The member file's ledger, lines and records as they stand.
    QString fingerprint()
    {
        return shopScalar(QStringLiteral(
            "SELECT md5(string_agg(x, '|' ORDER BY x)) FROM (SELECT l::text AS x FROM "
            "\"thy.dat\".ledger l UNION ALL SELECT i::text FROM \"thy.dat\".ledger_items i UNION "
            "ALL SELECT r::text FROM \"thy.dat\".records r) AS a"));
    }

    // The statement a token stands for, made against card G1's history: its balance raised by
    // 100.00 (money and points), a top-up row of that much linked as the program links it (or
    // with a wrong link, none, carrying less, or numbered into the unused number before the
    // card's later rows), a line added to its swipe's row.
    QString forged(const QString &token)
    {
        const QString last = shopScalar(QStringLiteral(
            "SELECT seq || ',' || hash || ',' || cents_after || ',' || points_after || ',' || "
            "visits_after FROM \"thy.dat\".ledger WHERE card = 'G1' ORDER BY seq DESC LIMIT 1"));
        const QStringList at = last.split(QLatin1Char(','));
        if (at.size() != 5)
            return QStringLiteral("SELECT 'no history'");
        const qint64 cents = at.at(2).toLongLong(), points = at.at(3).toLongLong();
        if (token == QLatin1String("{balance up}"))
            return QStringLiteral("UPDATE records SET \"充值金额\" = '%1', \"累计积分\" = '%2' "
                                  "WHERE \"会员卡号\" = 'G1'")
                .arg(texts::fromHundredths(cents + 10000), texts::fromHundredths(points + 10000));
        if (token == QLatin1String("{line added}"))
            return QStringLiteral("INSERT INTO ledger_items (seq, line, service, stylist, "
                                  "quantity, price, discount, amount, visits, commission) SELECT "
                                  "max(seq), 9, '剪发', 'Bob', 1, 0, 10000, 0, 0, 5000 FROM "
                                  "ledger_items");
        const bool before = token == QLatin1String("{top-up before the last}");
        const QString previous =
            before ? shopScalar(QStringLiteral("SELECT hash FROM \"thy.dat\".ledger WHERE card = "
                                               "'G1' AND seq < %1 ORDER BY seq DESC LIMIT 1")
                                    .arg(m_gap))
                   : at.at(1);
        const qint64 carried = token == QLatin1String("{top-up carrying less}") ? 100 : 10000;
        const QVariantList fields{QStringLiteral("2024-01-02 10:00:00"),
                                  QStringLiteral("op"),
                                  QStringLiteral("test"),
                                  QStringLiteral("topup"),
                                  QStringLiteral("G1"),
                                  QStringLiteral("会员G1"),
                                  qint64(0),
                                  carried,
                                  carried,
                                  qint64(0),
                                  at.at(4).toLongLong(),
                                  cents + 10000,
                                  points + 10000,
                                  QString(),
                                  QStringLiteral("forged"),
                                  qint64(0),
                                  QStringLiteral("现金"),
                                  qint64(0)};
        QString hash = QLatin1Char('\'') + ledgerchain::link(previous, fields) + QLatin1Char('\'');
        if (token == QLatin1String("{top-up, wrong link}"))
            hash = QLatin1Char('\'') + QString(64, u'0') + QLatin1Char('\'');
        else if (token == QLatin1String("{top-up, no hash}"))
            hash = QStringLiteral("NULL");
        QStringList values;
        for (const QVariant &v : fields)
            values.append(v.typeId() == QMetaType::LongLong
                              ? v.toString()
                              : QLatin1Char('\'') + v.toString() + QLatin1Char('\''));
        return QStringLiteral("INSERT INTO ledger (%1at, operator, desk, kind, card, name, visits, "
                              "cents, points, swipes, visits_after, cents_after, points_after, "
                              "note, op, bonus, method, bonus_visits, hash) VALUES (%2%3, %4)")
            .arg(before ? QStringLiteral("seq, ") : QString(),
                 before ? QString::number(m_gap) + QStringLiteral(", ") : QString(),
                 values.join(QStringLiteral(", ")), hash);
    }
    QString accountFile() const { return m_dir->file(QStringLiteral("gly.dat")); }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = test::PgServer::notInstalled(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_server = std::make_unique<test::PgServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        QVERIFY(m_server->createDatabase(QStringLiteral("shop")));
        m_dir = std::make_unique<test::TempRunDir>();
        QString printed;
        QCOMPARE(setUp(&printed), 0);
        m_desks = valueOf(printed, QStringLiteral("连接"));
        m_admin = valueOf(printed, QStringLiteral("管理连接"));
        QVERIFY2(m_desks.contains(QStringLiteral("user=memberdesk_desk")), qPrintable(printed));
        QVERIFY2(m_admin.contains(QStringLiteral("user=memberdesk_admin")), qPrintable(printed));
        // Run again (after an upgrade, say): nothing is made twice, nothing lost.
        QCOMPARE(setUp(), 0);
        QCOMPARE(m_server->scalar(QStringLiteral("shop"),
                                  QStringLiteral("SELECT count(*) FROM \"gly.dat\".records")),
                 QStringLiteral("1"));
    }

    void cleanup() { test::Backends::reset(); }

    void cleanupTestCase()
    {
        m_dir.reset();
        m_server.reset();
    }

    // A desk's day on the desks' role: enrol, top up, swipe, a login failure counted and
    // cleared, an audit row written; the ledger checks.
    void theDesksWork()
    {
        RecordStore::choose(m_desks);
        QVERIFY(memberdb::open(memberFile()).ok());
        const memberbook::Result enrolled = memberbook::enrol(member(QStringLiteral("R1")), kWho);
        QVERIFY2(enrolled.ok(), qPrintable(enrolled.error));
        const int at = enrolled.recordNumber;
        const memberbook::Result topped = memberbook::topUp(
            at, QStringLiteral("R1"), true, QStringLiteral("2"), QStringLiteral("20"), kWho);
        QVERIFY2(topped.ok(), qPrintable(topped.error));
        const memberbook::Result swiped =
            memberbook::swipeVisits(at, QStringLiteral("R1"), QStringLiteral("1"), kWho);
        QVERIFY2(swiped.ok(), qPrintable(swiped.error));
        QCOMPARE(swiped.after.visits, 11);
        const Expected<int> wait = admindb::recordFailure(accountFile(), QStringLiteral("x"));
        QVERIFY2(wait.ok(), qPrintable(wait.error()));
        QVERIFY(admindb::clearFailures(accountFile(), QStringLiteral("x")));
        const Status journaled = admindb::journal(accountFile(), kWho, QStringLiteral("价目"),
                                                  QString(), QStringLiteral("test"));
        QVERIFY2(journaled, qPrintable(journaled.error()));
        const memberbook::Verification v = memberbook::verify(memberFile(), databaseKey());
        QVERIFY2(v.ok(), qPrintable(v.status.error()));
        // The shift's handover, in the tables the set-up made.
        const Expected<handover::Shift> shift =
            handover::currentShift(memberFile(), databaseKey(), kWho, QDate::currentDate());
        QVERIFY2(shift, qPrintable(shift.error()));
        QVERIFY(memberdb::open(memberFile()).ok());
        const Expected<handover::Record> handed = handover::handOver(*shift, 2000, QString());
        QVERIFY2(handed, qPrintable(handed.error()));
    }

    // What only the owner may do, tried on the desks' role: the server refuses it.
    void refusedToTheDesks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sql");
        QTest::newRow("ledger row deleted") << "thy.dat"
                                            << "DELETE FROM ledger";
        QTest::newRow("ledger row changed") << "thy.dat"
                                            << "UPDATE ledger SET cents = 0";
        QTest::newRow("ledger dropped") << "thy.dat"
                                        << "DROP TABLE ledger";
        QTest::newRow("handover deleted") << "thy.dat"
                                          << "DELETE FROM handovers";
        QTest::newRow("handover changed") << "thy.dat"
                                          << "UPDATE handovers SET cash_counted = 0";
        QTest::newRow("handover line changed") << "thy.dat"
                                               << "UPDATE handover_lines SET sales = 0";
        QTest::newRow("table made") << "thy.dat"
                                    << "CREATE TABLE extra (a INTEGER)";
        QTest::newRow("account changed") << "gly.dat"
                                         << "UPDATE records SET \"管理员权限\" = '1'";
        QTest::newRow("account added") << "gly.dat"
                                       << "INSERT INTO records (_recno) VALUES (9)";
        QTest::newRow("account deleted") << "gly.dat"
                                         << "DELETE FROM records";
        QTest::newRow("audit row deleted") << "gly.dat"
                                           << "DELETE FROM audit";
        QTest::newRow("audit row changed") << "gly.dat"
                                           << "UPDATE audit SET note = ''";
    }
    void refusedToTheDesks()
    {
        QFETCH(QString, file);
        QFETCH(QString, sql);
        RecordStore::choose(m_desks);
        RecordStore &rs = RecordStore::instance();
        QVERIFY(rs.ensureOpen(m_dir->file(file), databaseKey()));
        const Status s = rs.execute(sql);
        QVERIFY2(!s, qPrintable(sql));
        QVERIFY2(s.error().contains(QStringLiteral("permission denied")) ||
                     s.error().contains(QStringLiteral("must be owner")),
                 qPrintable(s.error()));
    }

    // Every operation of a desk that writes balances or ledger rows, on the desks' role, under
    // the server's own checks: each one passes them. Leaves card G1 with a history (a number of
    // the ledger left unused before its last rows, a swipe with lines) for the edits below.
    void everyDeskOperationPasses()
    {
        RecordStore::choose(m_desks);
        QVERIFY(memberdb::open(memberFile()).ok());
        const auto done = [](const memberbook::Result &r) {
            if (!r.ok())
                qWarning("outcome %d: %s", int(r.outcome), qPrintable(r.error));
            return r.ok();
        };
        memberbook::NewMember money = member(QStringLiteral("G1"));
        money.visits = QStringLiteral("0");
        money.amount = QStringLiteral("500");
        const memberbook::Result enrolled = memberbook::enrol(money, kWho);
        QVERIFY(done(enrolled));
        const int g1 = enrolled.recordNumber;
        m_gap = m_server
                    ->scalar(QStringLiteral("shop"),
                             QStringLiteral("SELECT nextval(pg_get_serial_sequence("
                                            "'\"thy.dat\".ledger', 'seq'))"))
                    .toLongLong();
        QVERIFY(m_gap > 0);
        QVERIFY(done(memberbook::topUp(g1, QStringLiteral("G1"), false, QString(),
                                       QStringLiteral("100"), kWho)));
        QVERIFY(done(memberbook::topUpWithBonus(g1, QStringLiteral("G1"), false, QString(),
                                                QStringLiteral("200"), 2000, 0, kWho)));
        const QList<memberbook::ItemLine> lines{
            {QStringLiteral("剪发"), QStringLiteral("Ann"), 1, 1000, 10000, 1000, 0, 100},
            {QStringLiteral("染发"), QStringLiteral("Ann"), 1, 2000, 10000, 2000, 0, 200}};
        QVERIFY(
            done(memberbook::swipeWithLines(g1, QStringLiteral("G1"), false, QStringLiteral("30"),
                                            QStringLiteral("1"), lines, kWho)));
        QVERIFY(done(memberbook::sale(lines, kWho)));
        QVERIFY(
            done(memberbook::exchangePoints(g1, QStringLiteral("G1"), QStringLiteral("10"), kWho)));
        QVERIFY(done(memberbook::modify(g1, QStringLiteral("G1"),
                                        {QStringLiteral("改名"), QStringLiteral("女"),
                                         QStringLiteral("2"), QStringLiteral("2024-01-01")},
                                        kWho)));
        QVERIFY(done(memberbook::importMembers(
            {{member(QStringLiteral("9002")), QString(), QStringLiteral("op")},
             {member(QStringLiteral("9003")), QStringLiteral("5"), QStringLiteral("op")}},
            kWho)));
        RecordStore &rs = RecordStore::instance();
        const int g3 = rs.findFirst(memberdb::kCardNumber, QStringLiteral("9003")).valueOr(0);
        QVERIFY(g3 > 0);
        QVERIFY(
            done(memberbook::moveCard(g3, QStringLiteral("9003"), QStringLiteral("9004"), kWho)));
        const int g2 = rs.findFirst(memberdb::kCardNumber, QStringLiteral("9002")).valueOr(0);
        QVERIFY(g2 > 0);
        QVERIFY(done(memberbook::cancel(g2, QStringLiteral("9002"), kWho)));
        const memberbook::Verification v = memberbook::verify(memberFile(), databaseKey());
        QVERIFY2(v.ok(), qPrintable(v.status.error()));
        QVERIFY2(v.problems.isEmpty(),
                 qPrintable(v.problems.isEmpty() ? QString()
                                                 : memberbook::problemLine(v.problems.first())));
    }

    // The ledger's rules broken by hand on the desks' login (or the owner's), each edit in a
    // transaction of its own: the server refuses it, at the statement (no right) or at the
    // commit (its own checks), and nothing of it is written. Tokens in braces stand for rows made
    // against card G1's history (see forged()).
    void editsByHandAreRefused_data()
    {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("refusal");
        const QString balances = QStringLiteral("余额变动与本次写入的账目行不符");
        const QString link = QStringLiteral("链接值");
        const QString noRight = QStringLiteral("permission denied");
        const auto add = [](const char *name, const QStringList &sql, const QString &refusal,
                            bool owner = false) { QTest::newRow(name) << owner << sql << refusal; };
        // Refused at the commit by the server's checks.
        add("balance changed, no row", {"{balance up}"}, balances);
        add("row without its balance change", {"{top-up}"}, balances);
        add("row carrying less than the change", {"{balance up}", "{top-up carrying less}"},
            balances);
        add("row with a wrong link", {"{balance up}", "{top-up, wrong link}"}, link);
        add("row without a hash", {"{balance up}", "{top-up, no hash}"}, link);
        add("row slipped in before the card's last", {"{balance up}", "{top-up before the last}"},
            link);
        add("member deleted", {"DELETE FROM records WHERE \"会员卡号\" = 'G1'"}, balances);
        add("member marked deleted", {"UPDATE records SET _deleted = 1 WHERE \"会员卡号\" = 'G1'"},
            balances);
        add("card number changed without its move rows",
            {"UPDATE records SET \"会员卡号\" = 'G9' WHERE \"会员卡号\" = 'G1'"}, balances);
        add("member added with a balance and no row",
            {"INSERT INTO records (_recno, \"会员卡号\", \"充值金额\") VALUES (9000, 'G8', '500')"},
            balances);
        add("line added to a row kept before", {"{line added}"}, QStringLiteral("（含明细）不符"));
        add("checks asked at once", {"SET CONSTRAINTS ALL IMMEDIATE", "{balance up}"}, balances);
        // A check that passed empties the tally (a few rows deleted, many truncated): what is
        // written after it is checked again at the commit.
        add("a check passed, then a balance changed",
            {"SET CONSTRAINTS ALL IMMEDIATE",
             "INSERT INTO records (_recno, \"会员卡号\") VALUES (9001, 'G7')",
             "SET CONSTRAINTS ALL DEFERRED", "{balance up}"},
            balances);
        add("a long check passed, then a balance changed",
            {"SET CONSTRAINTS ALL IMMEDIATE",
             "INSERT INTO records (_recno, \"会员卡号\") SELECT 9100 + g, 'H' || g FROM "
             "generate_series(1, 70) AS g",
             "SET CONSTRAINTS ALL DEFERRED", "{balance up}"},
            balances);
        add("the tally forged",
            {"CREATE TEMP TABLE md_tally (s text NOT NULL, card text NOT NULL, visits bigint NOT "
             "NULL, cents bigint NOT NULL, points bigint NOT NULL, seq bigint)",
             "GRANT ALL ON md_tally TO PUBLIC", "{balance up}",
             "INSERT INTO md_tally VALUES ('thy.dat', 'G1', 0, -10000, -10000, NULL)"},
            QStringLiteral("不在或不属于本程序"));
        add("the tally dropped", {"{balance up}", "DISCARD TEMP"},
            QStringLiteral("不在或不属于本程序"));
        add("the tally dropped and made again",
            {"{balance up}", "DISCARD TEMP",
             "INSERT INTO records (_recno, \"会员卡号\") VALUES (9001, 'G7')"},
            QStringLiteral("中途被删除"));
        // Refused at the statement: the desks' role has no right to it.
        add("row changed", {"UPDATE ledger SET cents = 0 WHERE card = 'G1'"}, noRight);
        add("row deleted", {"DELETE FROM ledger WHERE seq = (SELECT max(seq) FROM ledger)"},
            noRight);
        add("rows reordered", {"UPDATE ledger SET seq = -seq WHERE card = 'G1'"}, noRight);
        add("hash removed",
            {"UPDATE ledger SET hash = NULL WHERE seq = (SELECT max(seq) FROM ledger WHERE card = "
             "'G1')"},
            noRight);
        add("all hashes cleared", {"UPDATE ledger SET hash = NULL"}, noRight);
        add("a card's last rows deleted",
            {"DELETE FROM ledger WHERE card = 'G1' AND seq > (SELECT min(seq) FROM ledger WHERE "
             "card = 'G1')"},
            noRight);
        add("a whole card deleted",
            {"DELETE FROM ledger WHERE card = 'G1'",
             "DELETE FROM records WHERE \"会员卡号\" = 'G1'"},
            noRight);
        add("a line's stylist changed", {"UPDATE ledger_items SET stylist = 'Bob'"}, noRight);
        add("a line's commission changed", {"UPDATE ledger_items SET commission = 5000"}, noRight);
        add("lines deleted", {"DELETE FROM ledger_items"}, noRight);
        add("ledger emptied", {"TRUNCATE ledger"}, noRight);
        add("the checks set aside", {"SET session_replication_role = replica"}, noRight);
        add("the triggers turned off", {"ALTER TABLE ledger DISABLE TRIGGER ALL"},
            QStringLiteral("must be owner"));
        // The owner's login meets the same rules (only its own tools can set them aside).
        add("owner: row changed", {"UPDATE ledger SET cents = 0 WHERE card = 'G1'"},
            QStringLiteral("只能追加"), true);
        add("owner: balance changed, no row", {"{balance up}"}, balances, true);
    }
    void editsByHandAreRefused()
    {
        QFETCH(bool, owner);
        QFETCH(QStringList, statements);
        QFETCH(QString, refusal);
        QVERIFY2(m_gap > 0, "needs the history everyDeskOperationPasses leaves");
        for (QString &sql : statements)
            if (sql.startsWith(QLatin1Char('{')))
                sql = forged(sql);
        const QString before = fingerprint();
        QVERIFY(!before.isEmpty());
        const QString refused = test::PgServer::inOneTransaction(
            owner ? m_server->connection(QStringLiteral("shop")) : m_desks, statements,
            QStringLiteral("\"thy.dat\", public"));
        QVERIFY2(refused.contains(refusal), qPrintable(refused));
        QCOMPARE(fingerprint(), before);
    }

    // What the server cannot tell from a desk's work: a row written by hand as the program
    // writes it, linked and accounting for the balance it changes. It is taken, and the check
    // finds nothing wrong with it (the operator and desk it names are whatever was typed).
    void aSoundRowByHandIsTaken()
    {
        QVERIFY(m_gap > 0);
        const QString refused = test::PgServer::inOneTransaction(
            m_desks, {forged(QStringLiteral("{balance up}")), forged(QStringLiteral("{top-up}"))},
            QStringLiteral("\"thy.dat\", public"));
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        RecordStore::choose(m_desks);
        const memberbook::Verification v = memberbook::verify(memberFile(), databaseKey());
        QVERIFY2(v.ok(), qPrintable(v.status.error()));
        QVERIFY(v.problems.isEmpty());
    }

    // A member's swipe count (a count, not a balance) changed by hand is taken by the server;
    // the check names its card, and names nothing once it is set back.
    void swipeCountByHandIsLeftToTheCheck()
    {
        QVERIFY(m_gap > 0);
        const QString was = shopScalar(QStringLiteral(
            "SELECT \"刷卡次数\" FROM \"thy.dat\".records WHERE \"会员卡号\" = 'G1'"));
        const auto setTo = [this](const QString &count) {
            return test::PgServer::inOneTransaction(
                m_desks,
                {QStringLiteral("UPDATE records SET \"刷卡次数\" = '%1' WHERE \"会员卡号\" = 'G1'")
                     .arg(count)},
                QStringLiteral("\"thy.dat\", public"));
        };
        QCOMPARE(setTo(QStringLiteral("99")), QString());
        RecordStore::choose(m_desks);
        memberbook::Verification v = memberbook::verify(memberFile(), databaseKey());
        QVERIFY2(v.status.ok(), qPrintable(v.status.error()));
        QCOMPARE(v.problems.size(), 1);
        QCOMPARE(v.problems.first().card, QStringLiteral("G1"));
        QCOMPARE(setTo(was), QString());
        v = memberbook::verify(memberFile(), databaseKey());
        QVERIFY(v.ok());
        QVERIFY(v.problems.isEmpty());
    }

    // The account change the desks may not make, made through opsadmin's role.
    void opsadminChangesTheAccounts()
    {
        RecordStore::choose(m_desks);
        const admindb::NewAccount added{QStringLiteral("新店员"),
                                        admindb::hashPassword(QStringLiteral("123456")), false};
        QVERIFY(!admindb::addAccount(accountFile(), added, kWho).ok());
        cleanup();
        RecordStore::choose(m_admin);
        const Expected<admindb::Refusal> done = admindb::addAccount(accountFile(), added, kWho);
        QVERIFY2(done.ok(), qPrintable(done.error()));
        QCOMPARE(done.value(), admindb::Refusal::None);
        QCOMPARE(m_server->scalar(QStringLiteral("shop"),
                                  QStringLiteral("SELECT count(*) FROM \"gly.dat\".records")),
                 QStringLiteral("2"));
    }

    // A shop moved onto a new server: pushed with the server's administrator login, then set up.
    // The set-up hands the pushed files to opsadmin's role and the desks work on them.
    void aPushedShopIsHandedOver()
    {
        test::TempRunDir dir;
        const QString members = memberDatabasePath(), accounts = adminDatabasePath();
        QVERIFY(memberdb::initialise(members).created);
        QVERIFY(memberdb::open(members).ok());
        QVERIFY(memberbook::enrol(member(QStringLiteral("M1")), kWho).ok());
        QVERIFY(admindb::create(accounts, admindb::Layout::FourFields));
        cleanup();
        QVERIFY(m_server->createDatabase(QStringLiteral("moved")));
        QVERIFY(config::writeValue(configFilePath(), config::kServerSection,
                                   config::kServerAdminConnection,
                                   m_server->connection(QStringLiteral("moved"))));
        QProcess push;
        push.setProcessChannelMode(QProcess::ForwardedChannels);
        push.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                   {QStringLiteral("--push-to-server"), QStringLiteral("--credentials"),
                    test::writeLoginFile(dir.path())});
        QVERIFY(push.waitForFinished(300000));
        QCOMPARE(push.exitCode(), 0);
        QString printed;
        QCOMPARE(setUp(&printed, QStringLiteral("moved")), 0);
        QCOMPARE(m_server->scalar(QStringLiteral("moved"),
                                  QStringLiteral("SELECT string_agg(DISTINCT c.relowner::regrole::"
                                                 "text, ',') FROM pg_class c JOIN pg_namespace n "
                                                 "ON n.oid = c.relnamespace WHERE n.nspname IN "
                                                 "('thy.dat', 'gly.dat') AND c.relkind = 'r'")),
                 QStringLiteral("memberdesk_admin"));
        RecordStore::choose(valueOf(printed, QStringLiteral("连接")));
        QVERIFY(memberdb::open(members).ok());
        const int at = RecordStore::instance().findFirst(memberdb::kCardNumber, "M1").valueOr(0);
        QVERIFY(at > 0);
        const memberbook::Result swiped =
            memberbook::swipeVisits(at, QStringLiteral("M1"), QStringLiteral("1"), kWho);
        QVERIFY2(swiped.ok(), qPrintable(swiped.error));
        QVERIFY(!RecordStore::instance().execute(QStringLiteral("DELETE FROM ledger")));
        const memberbook::Verification v = memberbook::verify(members, databaseKey());
        QVERIFY2(v.ok(), qPrintable(v.status.error()));
        QCOMPARE(v.ledgerRows, qint64(2));
    }
    // A server left at an older version (set up by an earlier program): a desk on the desks'
    // role cannot bring it up, and says who can instead of passing on the server's refusal;
    // opsadmin's role brings it up, and the desks work again.
    void olderServerIsToldToTheDesks()
    {
        QCOMPARE(shopScalar(QStringLiteral("UPDATE public.md_schema SET version = 2 RETURNING "
                                           "version")),
                 QStringLiteral("2"));
        RecordStore::choose(m_desks);
        const Status refused = RecordStore::instance().ensureOpen(memberFile(), databaseKey());
        QVERIFY(!refused);
        QVERIFY2(refused.error().contains(QStringLiteral("数据版本（2）比本程序需要的（4）旧")) &&
                     refused.error().contains(QStringLiteral("memberdesk --server-setup")) &&
                     !refused.error().contains(QStringLiteral("permission denied")),
                 qPrintable(refused.error()));
        QCOMPARE(shopScalar(QStringLiteral("SELECT max(version) FROM public.md_schema")),
                 QStringLiteral("2"));
        cleanup();
        RecordStore::choose(m_admin);
        const Status upgraded = RecordStore::instance().ensureOpen(memberFile(), databaseKey());
        QVERIFY2(upgraded, qPrintable(upgraded.error()));
        QCOMPARE(shopScalar(QStringLiteral("SELECT max(version) FROM public.md_schema")),
                 QStringLiteral("4"));
        cleanup();
        RecordStore::choose(m_desks);
        const Status opened = RecordStore::instance().ensureOpen(memberFile(), databaseKey());
        QVERIFY2(opened, qPrintable(opened.error()));
    }
    // With the data on a server the local files are not the shop's: a restore and a re-keying
    // are refused before anything is asked, read or written (the server's data are put back with
    // pg_restore and have no access password to change).
    void filesWorkRefusedOnAServer_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("restore") << QStringList{QStringLiteral("--restore"),
                                                QStringLiteral("{backup}")};
        QTest::newRow("rekey") << QStringList{QStringLiteral("--rekey")};
    }
    void filesWorkRefusedOnAServer()
    {
        QFETCH(QStringList, arguments);
        test::TempRunDir dir;
        QVERIFY(config::writeValue(configFilePath(), config::kServerSection,
                                   config::kServerConnection, m_desks));
        const QString before = fingerprint();
        QProcess p;
        p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                arguments.replaceInStrings(QStringLiteral("{backup}"), m_dir->path()));
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("pg_restore")), qPrintable(err));
        QCOMPARE(fingerprint(), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("配置文件.ini")});
    }
};

QTEST_GUILESS_MAIN(TestPgRoles)
#include "tst_pgroles.moc"
