// The record store on a PostgreSQL server of the run's own, on 127.0.0.1: the desk driven
// against it next to raw libpq reads and writes of the same table, the ledger's check, two desk
// processes swiping different cards at once next to one desk alone, and a shop's files pushed
// onto the server.
#include "bench/bench.h"
#include "bench/benchkit.h"
#include "config/config.h"
#include "core/runpaths.h"
#include "desk/swipe/swipelistmodel.h"
#include "shop/admindb.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "tests/pg/pgserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <libpq-fe.h>

#include <cstdio>
#include <memory>

namespace md::bench {
namespace {

using store::RecordStore;

RecordStore &rs()
{
    return RecordStore::instance();
}

// How long each desk swipes in one turn of the two-desk figure.
constexpr int kDeskRunMs = 3000;

// Straight through libpq on a connection of its own, past the store.
class RawPg final
{
public:
    explicit RawPg(const QString &connection) : m_conn(PQconnectdb(connection.toUtf8().constData()))
    {
        require(PQstatus(m_conn) == CONNECTION_OK, "raw libpq connection failed");
    }
    ~RawPg() { PQfinish(m_conn); }
    RawPg(const RawPg &) = delete;
    RawPg &operator=(const RawPg &) = delete;

    // Every value of every row the statement yields, read out as text (what a list would take).
    qint64 scan(const char *sql)
    {
        PGresult *r = PQexec(m_conn, sql);
        require(PQresultStatus(r) == PGRES_TUPLES_OK, "raw libpq read failed");
        qint64 bytes = 0;
        const int rows = PQntuples(r), columns = PQnfields(r);
        for (int i = 0; i < rows; ++i)
            for (int c = 0; c < columns; ++c) {
                (void)PQgetvalue(r, i, c);
                bytes += PQgetlength(r, i, c);
            }
        PQclear(r);
        return bytes;
    }

    // Rows of text values into the columns of table, many rows a statement.
    bool insertRows(const QString &table, const QStringList &columns,
                    const QList<QStringList> &rows)
    {
        const int width = int(columns.size());
        const int perStatement = 30000 / width; // well within the server's 65,535 parameters
        for (int start = 0; start < rows.size(); start += perStatement) {
            const int end = qMin(int(rows.size()), start + perStatement);
            QStringList tuples;
            QList<QByteArray> values;
            for (int r = start; r < end; ++r) {
                QStringList marks;
                for (int c = 0; c < width; ++c) {
                    values.append(rows.at(r).value(c).toUtf8());
                    marks.append(QLatin1Char('$') + QString::number(values.size()));
                }
                tuples.append(QLatin1Char('(') + marks.join(u',') + QLatin1Char(')'));
            }
            std::vector<const char *> pointers;
            for (const QByteArray &v : values)
                pointers.push_back(v.constData());
            const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                                       .arg(table, columns.join(u','), tuples.join(u','))
                                       .toUtf8();
            PGresult *r = PQexecParams(m_conn, sql.constData(), int(pointers.size()), nullptr,
                                       pointers.data(), nullptr, nullptr, 0);
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            if (!ok)
                std::fprintf(stderr, "membench: %s\n", PQresultErrorMessage(r));
            PQclear(r);
            if (!ok)
                return false;
        }
        return true;
    }

    // The first column of the first row, as a number.
    qint64 number(const char *sql)
    {
        PGresult *r = PQexec(m_conn, sql);
        require(PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1,
                "raw libpq count failed");
        const qint64 v = QByteArray(PQgetvalue(r, 0, 0)).toLongLong();
        PQclear(r);
        return v;
    }

    bool exec(const QByteArray &sql)
    {
        PGresult *r = PQexec(m_conn, sql.constData());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok)
            std::fprintf(stderr, "membench: %s\n", PQresultErrorMessage(r));
        PQclear(r);
        return ok;
    }

private:
    PGconn *m_conn;
};

// Nine more ledger rows a member over the last three years, as the files get them: top-ups and
// swipes that cancel out, so the balances still agree with the journal.
const char *const kGrowLedger =
    "INSERT INTO \"thy.dat\".ledger (at, operator, desk, kind, card, name, visits, cents, points, "
    "swipes, visits_after, cents_after, points_after, note) "
    "SELECT to_char(localtimestamp - make_interval(secs => (r._recno * 7919 + k * 104729) % "
    "94608000), 'YYYY-MM-DD HH24:MI:SS'), 'QMX7软件', 'bench', "
    "CASE k % 2 WHEN 1 THEN 'topup' ELSE 'swipe' END, r.\"会员卡号\", r.\"会员姓名\", 0, "
    "CASE k WHEN 9 THEN 0 ELSE (CASE k % 2 WHEN 1 THEN 5000 ELSE -5000 END) END, 0, "
    "CASE k % 2 WHEN 0 THEN 1 ELSE 0 END, 0, 0, 0, '' "
    "FROM \"thy.dat\".records r CROSS JOIN generate_series(1, 9) AS k "
    "WHERE r._deleted = 0 ORDER BY 1";

// Their balances after as the running sums of their cards' rows, their swipes on the members.
const char *const kRunningSums =
    "UPDATE \"thy.dat\".ledger AS l SET visits_after = w.rv, cents_after = w.rc, "
    "points_after = w.rp FROM (SELECT seq AS s, sum(visits) OVER c AS rv, sum(cents) OVER c AS rc, "
    "sum(points) OVER c AS rp FROM \"thy.dat\".ledger WINDOW c AS (PARTITION BY card ORDER BY "
    "seq)) AS w WHERE l.seq = w.s AND l.hash IS NULL";
const char *const kGrownSwipes =
    "UPDATE \"thy.dat\".records SET \"刷卡次数\" = (CAST(\"刷卡次数\" AS bigint) + 4)::text "
    "WHERE _deleted = 0";

// A card of this desk's own: the two desks never swipe the same member.
QString cardOfDesk(int slot, bool money, int members)
{
    for (;;) {
        const int i = pickMember(money ? 1 : 0, members);
        if ((i / 3) % 2 == slot)
            return cardNumberOf(i);
    }
}

// One swipe through the store as the swipe page makes it: the member file opened, the first
// member of the card found and shown, the swipe with its ledger row, the row re-read for the list.
// Empty when it went through; otherwise the step that failed, with the outcome and the store's
// text.
QString deskSwipe(const QString &card, bool money, const memberbook::Actor &who)
{
    if (const memberdb::OpenResult o = memberdb::open(memberDatabasePath()); !o.ok())
        return QStringLiteral("open: %1 %2").arg(o.message(), o.detail);
    const Expected<int> found = rs().findFirst(memberdb::kCardNumber, card);
    if (!found)
        return QStringLiteral("find %1: %2").arg(card, found.status().error());
    if (found.value() == 0)
        return QStringLiteral("find %1: no such card").arg(card);
    if (const Status s = rs().goTo(found.value()); !s)
        return QStringLiteral("go to %1: %2").arg(card, s.error());
    for (const QString &field : {memberdb::kName, memberdb::kPhone, memberdb::kCardType})
        if (const Expected<QString> v = rs().readText(field); !v)
            return QStringLiteral("read %1: %2").arg(card, v.status().error());
    const memberbook::Result r =
        money ? memberbook::swipeMoney(found.value(), card, QStringLiteral("1"),
                                       QStringLiteral("1"), who)
              : memberbook::swipeVisits(found.value(), card, QStringLiteral("1"), who);
    if (!r.ok())
        return QStringLiteral("%1 swipe of %2: outcome %3: %4")
            .arg(money ? QStringLiteral("money") : QStringLiteral("visits"), card)
            .arg(int(r.outcome))
            .arg(r.error);
    for (const QString &field : desk::SwipeListModel::memberFields())
        if (const Expected<QString> v = rs().readText(field); !v)
            return QStringLiteral("re-read %1: %2").arg(card, v.status().error());
    return QString();
}

// Desk processes started together: each connects and opens the member file, says it is ready,
// and swipes for kDeskRunMs once all are; their rates in swipes a second, by slot.
std::vector<double> runDesks(const QString &connection, int n, int count)
{
    std::vector<std::unique_ptr<QProcess>> desks;
    for (int slot = 0; slot < count; ++slot) {
        auto desk = std::make_unique<QProcess>();
        desk->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desk->start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--server-desk"), connection, QStringLiteral("--desk-slot"),
                     QString::number(slot), QStringLiteral("--sizes"), QString::number(n),
                     QStringLiteral("--desk-ms"), QString::number(kDeskRunMs)});
        desks.push_back(std::move(desk));
    }
    for (const auto &desk : desks) {
        QElapsedTimer t;
        t.start();
        while (!desk->canReadLine() && t.elapsed() < 60000)
            desk->waitForReadyRead(100);
        require(desk->readLine().trimmed() == "ready", "a desk process did not get ready");
    }
    for (const auto &desk : desks)
        desk->write("go\n");
    std::vector<double> rates;
    for (const auto &desk : desks) {
        require(desk->waitForFinished(kDeskRunMs + 60000) && desk->exitCode() == 0,
                "a desk process failed");
        // done SWIPES MS REFUSED
        const QList<QByteArray> done = desk->readAll().trimmed().split(' ');
        require(done.size() == 4 && done.at(0) == "done", "a desk process gave no figure");
        if (done.at(3).toInt() > 0)
            std::printf("  (a desk had %d swipes refused or failed)\n", done.at(3).toInt());
        rates.push_back(done.at(1).toDouble() * 1000.0 / done.at(2).toDouble());
    }
    return rates;
}

// The server's figures: raw reads and writes, the store's list load, the ledger's check, the
// desk's swipes, and desk processes alone and two at once.
void benchServerFigures(int n, int reps, const QString &connection, RawPg &raw)
{
    ServerBaselines b;
    b.runSelectAll = [&raw] { raw.scan("SELECT * FROM \"thy.dat\".records ORDER BY _recno"); };
    b.selectAll = measure(reps, b.runSelectAll);
    report({n, "server.raw", "server: raw libpq SELECT * (all records)", b.selectAll});
    b.durableWrite = measure(reps * 20, [&] {
        // A value that differs from the stored one, in a transaction of its own (not a balance:
        // the ledger's check runs on this file later).
        static int written = 0;
        require(raw.exec("UPDATE \"thy.dat\".records SET \"会员通讯\" = '" +
                         QByteArray::number(13900000000LL + written++) + "' WHERE _recno = " +
                         QByteArray::number(1 + QRandomGenerator::global()->bounded(n))),
                "raw durable write failed");
    });
    report({n, "server.rawWrite", "server: raw libpq durable one-row write", b.durableWrite});

    require(memberdb::open(memberDatabasePath()).ok(), "member file does not open on the server");
    const Paired readAll = measurePaired(
        reps,
        [] {
            QElapsedTimer t;
            t.start();
            (void)rs().readAll(desk::SwipeListModel::memberFields(),
                               [](int, const QStringList &) {});
            return elapsedMs(t);
        },
        b.runSelectAll);
    report({n, "server.readAll", "server store: read all (the list's fields)", readAll.value,
            "raw libpq SELECT *, by turns", readAll.baseline});
    rs().closeAll();

    // The ledger's check as the report window and memberdesk --verify run it: every live
    // member's balances against the sums of its card's ledger rows.
    report({n, "server.verify", "server: ledger check (memberbook::verify)", measure(reps, [n] {
                const memberbook::Verification v =
                    memberbook::verify(memberDatabasePath(), databaseKey());
                require(ledgerChecksOut(v, n), "the ledger check failed on the server");
            })});

    benchServerDesk(n, reps, b);

    // One desk alone and two at once, by turns, so a change in the machine's load weighs on
    // both alike.
    std::vector<double> alone, first, second;
    for (int r = 0; r < reps; ++r) {
        alone.push_back(runDesks(connection, n, 1).at(0));
        const std::vector<double> both = runDesks(connection, n, 2);
        first.push_back(both.at(0));
        second.push_back(both.at(1));
    }
    const double single = medianOf(alone);
    report(Figure(n, "server.oneDesk", "server: one desk process alone (swipes a second)", single,
                  QString(), 0, Unit::PerSecond));
    report({n, "server.twoDesks1", "server: two desks at once, desk 1", medianOf(first),
            "one desk alone, by turns", single, Unit::PerSecond});
    report({n, "server.twoDesks2", "server: two desks at once, desk 2", medianOf(second),
            "one desk alone, by turns", single, Unit::PerSecond});
}

// The shop's files in the folder shop into an empty database of server by memberdesk
// --push-to-server itself (with the shop's folder as its data directory and 管理连接 naming the
// database): read, copied in one transaction with counts and ledger checked, the ledger checked
// once more through the server. Its time, and its own peak memory (VmHWM, read until it ends).
// Once: a shop pushes once.
// The shop's files as the files' figures make them: the member file (its members generated
// already) with its ledger of ten rows a member, and an account file with the default super
// administrator.
void finishShopFiles(const QString &members, const QString &accounts)
{
    giveLedger(members);
    QFile::remove(accounts);
    require(admindb::create(accounts, admindb::Layout::FourFields).ok(),
            "cannot create the shop's account file");
    rs().closeAll();
    rs().dropConnections();
}

void benchPush(test::PgServer &server, const QString &shop, int n)
{
    const QString pushDb = QStringLiteral("membench_push");
    require(server.createDatabase(pushDb), "cannot create the push's database");
    rs().closeAll();
    rs().dropConnections();
    require(config::writeValue(shop + QStringLiteral("/配置文件.ini"), config::kServerSection,
                               config::kServerAdminConnection, server.connection(pushDb))
                .ok(),
            "cannot name the push's database");
    const QString login = shop + QStringLiteral("/login.txt");
    {
        QFile f(login);
        require(f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner),
                "cannot write the push's login");
        f.write(
            (admindb::kDefaultName + QLatin1Char('\n') + defaultAdminPassword() + QLatin1Char('\n'))
                .toUtf8());
    }
    QProcess push;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MEMBERDESK_HOME"), shop);
    env.insert(QStringLiteral("MEMBERDESK_DB_KEY"),
               databaseKey()); // the key the files were made with
    push.setProcessEnvironment(env);
    push.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer pushing;
    pushing.start();
    push.start(QCoreApplication::applicationDirPath() + QStringLiteral("/memberdesk"),
               {QStringLiteral("--push-to-server"), QStringLiteral("--credentials"), login});
    require(push.waitForStarted(), "memberdesk does not start (build it beside membench)");
    const QString status = QStringLiteral("/proc/%1/status").arg(push.processId());
    double pushPeak = 0;
    do {
        QFile f(status);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    pushPeak = qMax(pushPeak,
                                    line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0);
    } while (!push.waitForFinished(20));
    const double pushMs = elapsedMs(pushing);
    const QByteArray said = push.readAllStandardOutput().trimmed();
    if (push.exitCode() != 0)
        std::fprintf(stderr, "membench: %s\n", push.readAllStandardError().constData());
    require(push.exitStatus() == QProcess::NormalExit && push.exitCode() == 0,
            "the push of the shop's files failed");
    report({n, "server.push", "server: push of the shop's files (--push-to-server)", pushMs});
    report(Figure(n, "server.pushMemory", "server: peak memory of memberdesk --push-to-server",
                  pushPeak, QString(), 0, Unit::MB));
    std::printf("  (%s)\n", said.constData());
}

} // namespace

int serverDesk(const QString &connection, int slot, int members, int ms)
{
    RecordStore::choose(connection);
    require(memberdb::open(memberDatabasePath()).ok(), "desk: member file does not open");
    const memberbook::Actor who = memberbook::actor(admindb::kDefaultName);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    int swipes = 0, refused = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        // Count cards and money cards by turns, as they come to a desk.
        const bool money = (swipes + refused) % 2 == 1;
        QElapsedTimer one;
        one.start();
        const QString why = deskSwipe(cardOfDesk(slot, money, members), money, who);
        if (why.isEmpty()) {
            ++swipes;
            continue;
        }
        ++refused;
        std::fprintf(stderr, "membench: desk %d, after %.0f ms (this swipe %.0f ms): %s\n", slot,
                     elapsedMs(t), elapsedMs(one), qPrintable(why));
    }
    std::printf("done %d %.3f %d\n", swipes, elapsedMs(t), refused);
    std::fflush(stdout);
    return 0;
}

void benchServer(int n, int reps, bool desksOnly)
{
    std::printf("\nserver: PostgreSQL on 127.0.0.1, %d members\n", n);
    if (test::PgServer::binDir().isEmpty()) {
        std::printf("  server lines skipped: the PostgreSQL server programs (initdb, pg_ctl) are "
                    "not installed; scripts/install-deps.sh installs them\n");
        return;
    }
    // Held past a failed step too: require() ends the run through exit(), which still stops it.
    static std::unique_ptr<test::PgServer> server;
    server = std::make_unique<test::PgServer>();
    server->setDurableCommits(true); // every commit synced, as on a shop's server
    if (!server->start()) {
        std::printf("  server lines skipped: the server did not start: %s\n",
                    qPrintable(server->error()));
        server.reset();
        return;
    }
    // MEMBENCH_PUSH_SHOP=DIR: the push alone, of a shop's files kept in DIR (made there by the
    // first such run), for trying the push again without the rest of the run.
    if (const QString kept = qEnvironmentVariable("MEMBENCH_PUSH_SHOP"); !kept.isEmpty()) {
        // One key for every such run, so that the kept files open again (each run's own folder
        // would give its own).
        if (qEnvironmentVariableIsEmpty("MEMBERDESK_DB_KEY"))
            qputenv("MEMBERDESK_DB_KEY", "membench-push-shop");
        const QString members =
            kept + QLatin1Char('/') + QFileInfo(memberDatabasePath()).fileName();
        const QString accounts =
            kept + QLatin1Char('/') + QFileInfo(adminDatabasePath()).fileName();
        if (!QFileInfo::exists(members) || !QFileInfo::exists(accounts)) {
            require(QDir().mkpath(kept), "cannot make the shop's folder");
            RecordStore::choose(QString());
            generateMembers(members, n);
            finishShopFiles(members, accounts);
        }
        benchPush(*server, kept, n);
        server.reset();
        return;
    }
    const QString db = QStringLiteral("membench");
    require(server->createDatabase(db), "cannot create the benchmark's database");
    const QString connection = server->connection(db);

    // The members as the files' figures generate them, in a shop's member file of its own (the
    // push at the end copies it), and copied into a member file the program makes on the
    // server, in one transaction; the program then gives it its opening ledger rows, as to a
    // file from before the ledger.
    QElapsedTimer setup;
    setup.start();
    RecordStore::choose(QString());
    rs().dropConnections();
    const QString shop = runDirectory() + QStringLiteral("/shop");
    require(QDir().mkpath(shop), "cannot make the shop's folder");
    const QString shopMembers =
        shop + QLatin1Char('/') + QFileInfo(memberDatabasePath()).fileName();
    const QString shopAccounts =
        shop + QLatin1Char('/') + QFileInfo(adminDatabasePath()).fileName();
    generateMembers(shopMembers, n);
    const QStringList fields = memberdb::fieldNames();
    QList<QStringList> members;
    members.reserve(n);
    // The desk processes swipe their half of the cards at random, thousands of times a run: a
    // count card with 5 visits was used up now and then, and its refusal counted as a failed
    // swipe. On the server the cards they swipe hold more than any run can use.
    const qsizetype typeAt = fields.indexOf(memberdb::kCardType);
    const qsizetype countAt = fields.indexOf(memberdb::kCount);
    const qsizetype moneyAt = fields.indexOf(memberdb::kMoney);
    const auto plenty = [](QString &balance) {
        bool number = false;
        const qint64 v = balance.toLongLong(&number);
        if (number)
            balance = QString::number(v + 1000000);
    };
    require(
        rs().ensureOpen(shopMembers, databaseKey()).ok() &&
            rs().readAll(fields,
                         [&](int recordNumber, const QStringList &values) {
                             QStringList row{QString::number(recordNumber), QStringLiteral("0")};
                             row += values;
                             if (values.at(typeAt) == memberdb::kCountCard)
                                 plenty(row[2 + countAt]);
                             else if (values.at(typeAt) == memberdb::kStoredValueCard)
                                 plenty(row[2 + moneyAt]);
                             members.append(row);
                         })
                .ok(),
        "cannot read the generated members");
    rs().closeAll();
    const double generated = elapsedMs(setup);
    finishShopFiles(shopMembers, shopAccounts);
    const double shopMade = elapsedMs(setup);

    // The files' own member file goes: a file of that name here would stand in the way of the
    // one made on the server.
    const QString path = memberDatabasePath();
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    RecordStore::choose(connection);
    generateAccounts();
    require(memberdb::initialise(path).created, "cannot make the member file on the server");
    RawPg raw(connection);
    // The shop's history is written straight into the tables, as no desk could: the server's
    // checks of what desks write are set aside on this connection only.
    require(raw.exec("SET session_replication_role = replica"), "cannot set the checks aside");
    QStringList columns{QStringLiteral("_recno"), QStringLiteral("_deleted")};
    for (const QString &field : fields)
        columns.append(QLatin1Char('"') + field + QLatin1Char('"'));
    require(raw.exec("BEGIN") &&
                raw.insertRows(QStringLiteral("\"thy.dat\".records"), columns, members) &&
                raw.exec("COMMIT"),
            "cannot copy the members onto the server");
    members.clear();
    const double copied = elapsedMs(setup);
    if (const memberdb::OpenResult o = memberdb::open(path); !o.ok())
        std::fprintf(stderr, "membench: %s %s\n", qPrintable(o.message()), qPrintable(o.detail));
    require(memberdb::open(path).ok(), "the member file does not open on the server");
    rs().closeAll();
    const double opened = elapsedMs(setup);
    require(raw.exec(kGrowLedger) && raw.exec(kRunningSums) && raw.exec(kGrownSwipes),
            "cannot fill the ledger on the server");
    // The grown rows' links, as the program would have written them.
    require(memberdb::open(path).ok(), "the member file does not open on the server");
    const QList<QStringList> links = missingLinks();
    rs().closeAll();
    // Then settled as a shop's server is: its tables vacuumed and the load's pages written out,
    // not flushed beside the swipes measured next.
    require(raw.exec("CREATE TEMP TABLE links (seq bigint, hash text)") &&
                raw.insertRows(QStringLiteral("links"),
                               {QStringLiteral("seq"), QStringLiteral("hash")}, links) &&
                raw.exec("UPDATE \"thy.dat\".ledger AS l SET hash = k.hash FROM links AS k "
                         "WHERE l.seq = k.seq") &&
                raw.exec("VACUUM ANALYZE") && raw.exec("CHECKPOINT"),
            "cannot link the ledger on the server");
    std::printf("  set-up: %d members generated in %.1f s, the shop's files with their ledger in "
                "%.1f s, members copied in %.1f s, opening ledger rows in %.1f s, ledger grown to "
                "%lld rows in %.1f s\n",
                n, generated / 1000, (shopMade - generated) / 1000, (copied - shopMade) / 1000,
                (opened - copied) / 1000, raw.number("SELECT count(*) FROM \"thy.dat\".ledger"),
                (elapsedMs(setup) - opened) / 1000);
    std::fflush(stdout);

    // From here on the desk works on the server, as 配置文件.ini would have it.
    require(config::writeValue(configFilePath(), config::kServerSection, config::kServerConnection,
                               connection)
                .ok(),
            "cannot name the server in the configuration");

    if (desksOnly) {
        // Only the two desks at once, turn after turn: what refuses a swipe there is printed.
        for (int r = 0; r < reps; ++r) {
            const std::vector<double> both = runDesks(connection, n, 2);
            std::printf("  two desks at once, turn %d: %.1f and %.1f swipes a second\n", r + 1,
                        both.at(0), both.at(1));
            std::fflush(stdout);
        }
    } else {
        benchServerFigures(n, reps, connection, raw);
    }

    // Every swipe of the run is in the journal: the ledger still sums to the members' balances.
    const memberbook::Verification checked =
        memberbook::verify(memberDatabasePath(), databaseKey());
    if (!checked.status)
        std::fprintf(stderr, "membench: %s\n", qPrintable(checked.status.error()));
    require(ledgerChecksOut(checked, n),
            "the server's ledger disagrees with its members after the run");

    rs().dropConnections();
    RecordStore::choose(QString());
    (void)config::writeValue(configFilePath(), config::kServerSection, config::kServerConnection,
                             QString());
    if (desksOnly) {
        server.reset();
        return;
    }

    benchPush(*server, shop, n);
    RecordStore::choose(QString());
    rs().dropConnections();
    server.reset();
}

} // namespace md::bench
