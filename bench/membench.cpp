// Shop-scale figures: the program's hot paths side by side with raw reads of the same file.
//   membench [--sizes 1000,10000,100000] [--reps 5]
//            [--only files|ledger|opening|query|server|desks|start|bookings]
// Prints one line per figure (median, baseline, ratio), a table of every figure over the sizes,
// and a verdict per target for the largest size. The server lines (the store on a PostgreSQL
// server of the run's own) come last, at the largest size.
#include "bench/bench.h"
#include "bench/benchkit.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>

namespace md::bench {
namespace {

using store::RecordStore;

// Shorthand for the store's single instance.
RecordStore &rs()
{
    return RecordStore::instance();
}

// A generated name is one surname and two given characters drawn at random from these lists.
const QStringList kSurnames = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
const QStringList kGiven = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};

// Every 997th member from the fifth on shares the card number of the member before it.
bool sharesCardNumber(int i)
{
    // Members 4 and 5 share a number, as do 1001 and 1002. Member 0 never does.
    return i > 0 && i % 997 == 5;
}

// Raw reads straight through SQLCipher on a connection of their own.
class Raw final
{
public:
    // Opens a second, independent connection to the file, keyed with the same key, so raw figures
    // never go through the store.
    explicit Raw(const QString &path)
    {
        // Read and write, as the store opens it: a file in write-ahead mode needs its shared
        // memory file writable even for reads.
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        const QByteArray key = databaseKey().toUtf8();
        sqlite3_key(m_db, key.constData(), int(key.size()));
        // The store's own settings: durable commits, busy waits for the other program.
        sqlite3_exec(m_db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(m_db, 8000);
        // Counting sqlite_master forces the first page read, so a wrong key or unreadable file
        // fails here rather than inside a timed scan.
        require(sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                             nullptr) == SQLITE_OK,
                "raw connection cannot read the member file");
    }
    // Copying is deleted, so each handle is closed exactly once.
    ~Raw() { sqlite3_close(m_db); }
    Raw(const Raw &) = delete;
    Raw &operator=(const Raw &) = delete;

    // Every column of every row the statement yields, as text (what a list would take).
    qint64 scan(const QByteArray &sql, const QByteArray &bound = {})
    {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(m_db, sql.constData(), -1, &st, nullptr);
        // A default-constructed QByteArray is null, so nothing is bound. An empty but non-null one
        // binds empty text.
        if (!bound.isNull())
            sqlite3_bind_text(st, 1, bound.constData(), int(bound.size()), SQLITE_TRANSIENT);
        qint64 bytes = 0;
        // Each column is converted to text as a list would take it, and the byte count is summed
        // so the fetched values are used.
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                (void)sqlite3_column_text(st, c);
                bytes += sqlite3_column_bytes(st, c);
            }
        sqlite3_finalize(st);
        // The total bytes read. The callers here discard it.
        return bytes;
    }

    // True only when every statement in sql succeeded.
    bool exec(const char *sql)
    {
        return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3 *m_db = nullptr;
};

// Picks a _recno uniformly from 1 to n, assuming records are numbered 1 to n as generated.
// bounded(n) gives 0 to n-1. The SQL is rebuilt each call, so each point read also prepares a
// statement.
QByteArray randomRecordSql(int n)
{
    return QByteArray("SELECT * FROM records WHERE _recno = ") +
           QByteArray::number(1 + QRandomGenerator::global()->bounded(n));
}

} // namespace

// 64-bit arithmetic, since 3000000000 exceeds int. For example, member 2 gets 3000000014.
QString cardNumberOf(int i)
{
    return QString::number(3000000000LL + i * 7LL);
}

// Draws until an index has the card type i % 3 (the same cycle generateMembers uses) and belongs
// to no shared pair. Member 4 is rejected because member 5 shares its number.
int pickMember(int cardType, int members)
{
    auto *rng = QRandomGenerator::global();
    for (;;) {
        const int i = rng->bounded(members);
        if (i % 3 == cardType && !sharesCardNumber(i) && !sharesCardNumber(i + 1))
            return i;
    }
}

// Replaces any earlier account file with a fresh FourFields one, then closes the store again.
void generateAccounts()
{
    QFile::remove(adminDatabasePath());
    require(admindb::create(adminDatabasePath(), admindb::Layout::FourFields).ok(),
            "cannot create the account file");
    rs().closeAll();
}

void generateMembers(const QString &path, int n)
{
    // The side files of the last size's file go too: a write-ahead log of another file is no
    // log of the new one.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    // initialise must report that it created the file, not that it found one.
    require(memberdb::initialise(path).created, "cannot create the member file");
    const memberdb::OpenResult opened = memberdb::open(path);
    // The open's detail is printed before require ends the run, so the reason shows.
    if (!opened.ok())
        std::fprintf(stderr, "membench: %s\n", qPrintable(opened.detail));
    require(opened.ok(), "cannot open the member file");
    auto *rng = QRandomGenerator::global();
    const QStringList types = {memberdb::kCountCard, memberdb::kStoredValueCard,
                               memberdb::kVipCard};
    // All n records are written in one transaction. The first failing write is returned and ends
    // it.
    const Status s = rs().inTransaction([&] {
        for (int i = 0; i < n; ++i) {
            Status w = rs().addBlankRecord();
            // A record in a shared pair takes its predecessor's card number.
            const int card = sharesCardNumber(i) ? i - 1 : i;
            const QString type = types.at(i % 3);
            const bool counted = type == memberdb::kCountCard;
            // Money cards get 100 to 999 (i % 900). Count cards get 5 to 24 counts instead and
            // empty money.
            const QString money = counted ? QString() : QString::number(100 + i % 900);
            const QString count = counted ? QString::number(5 + i % 20) : QString();
            // Fields 1 to 12 are set on the record just added, and only if adding it succeeded.
            // Field 5 is "13" followed by 100000000 + i zero-padded to nine digits, so member 7
            // gets 13100000007.
            if (w)
                w = rs().modify(
                    {{1, QStringLiteral("0")},
                     {2, cardNumberOf(card)},
                     {3, kSurnames.at(rng->bounded(kSurnames.size())) +
                             kGiven.at(rng->bounded(kGiven.size())) +
                             kGiven.at(rng->bounded(kGiven.size()))},
                     {4, i % 2 ? QStringLiteral("女") : QStringLiteral("男")},
                     {5, QStringLiteral("13%1").arg(100000000 + i, 9, 10, QLatin1Char('0'))},
                     {6, type},
                     {7, count},
                     {8, money},
                     {9, admindb::kDefaultName},
                     {10, money.isEmpty() ? QStringLiteral("0") : money},
                     {11, QStringLiteral("2026年3月%1日").arg(1 + i % 28)},
                     {12, QString::number(i % 40)}});
            if (!w)
                return w;
        }
        return Status::success();
    });
    require(s.ok(), "member generation failed");
    rs().closeAll();
}

bool ledgerChecksOut(const memberbook::Verification &v, int n)
{
    if (!v.status)
        std::fprintf(stderr, "membench: %s\n", qPrintable(v.status.error()));
    // Every problem is printed, not just the first. Any kind other than SharedCard clears ok.
    bool ok = v.status.ok() && v.members == n;
    for (const memberbook::Problem &p : v.problems) {
        if (p.kind == memberbook::Problem::Kind::SharedCard)
            continue;
        std::fprintf(stderr, "membench: %s\n", qPrintable(memberbook::problemLine(p)));
        ok = false;
    }
    return ok;
}

Baselines measureBaselines(int n, int reps, const QString &path)
{
    Baselines b;
    // Shared ownership keeps the connection alive inside runSelectAll and runLikeScan, which are
    // stored in Baselines and outlive this function. Raw itself cannot be copied.
    const auto raw = std::make_shared<Raw>(path);
    b.runSelectAll = [raw] { raw->scan("SELECT * FROM records ORDER BY _recno"); };
    // Every generated phone starts with 13, so the LIKE matches all rows.
    b.runLikeScan = [raw] { raw->scan("SELECT * FROM records WHERE \"会员通讯\" LIKE '%13%'"); };
    b.selectAll = measure(reps, b.runSelectAll);
    report({n, "raw.selectAll", "raw SELECT * (all records)", b.selectAll});
    b.likeScan = measure(reps, b.runLikeScan);
    report({n, "raw.like", "raw LIKE scan of one column (all match)", b.likeScan});
    b.pointRead = measure(reps * 20, [&] { raw->scan(randomRecordSql(n)); });
    report({n, "raw.point", "raw rowid point read", b.pointRead});
    // pickMember(0, n) avoids shared numbers, so the indexed read finds one record.
    b.cardRead = measure(reps * 20, [&] {
        raw->scan("SELECT * FROM records WHERE \"会员卡号\" = ?",
                  cardNumberOf(pickMember(0, n)).toUtf8());
    });
    report({n, "raw.card", "raw indexed read by card number", b.cardRead});

    // Writes go through a second connection, separate from the one the reads use.
    Raw writer(path);
    // BEGIN IMMEDIATE takes the write lock at the start. written is static, so values keep rising
    // (1000, 1001, …) across repetitions and sizes.
    b.durableWrite = measure(reps * 4, [&] {
        // A value that differs from the stored one: an unchanged row writes no page at all.
        static int written = 0;
        const QByteArray recno = QByteArray::number(1 + QRandomGenerator::global()->bounded(n));
        const bool ok =
            writer.exec("BEGIN IMMEDIATE") &&
            writer.exec("UPDATE records SET \"刷卡次数\" = '" +
                        QByteArray::number(1000 + written++) + "' WHERE _recno = " + recno) &&
            writer.exec("COMMIT");
        require(ok, "raw durable write failed");
    });
    report({n, "raw.write", "raw durable one-row write (sync FULL)", b.durableWrite});

    // The hash is made once outside the timing, so only the verification is measured.
    const QString hash = admindb::hashPassword(defaultAdminPassword());
    b.passwordCheck = measure(reps, [&] {
        require(admindb::verifyPassword(hash, defaultAdminPassword()),
                "password hash check failed");
    });
    report({n, "raw.password", "password hash check (Argon2id)", b.passwordCheck});

    // The PaintWatch is set up before the timer starts and waits for the window named "empty" to
    // paint. Each run returns its own elapsed milliseconds.
    b.emptyWindow = medianRuns(reps, [] {
        PaintWatch shown([](QWidget *w) { return w->objectName() == QLatin1String("empty"); });
        QElapsedTimer t;
        t.start();
        QWidget window;
        window.setObjectName(QStringLiteral("empty"));
        window.resize(369, 249);
        window.show();
        require(shown.wait(), "empty window not painted");
        return elapsedMs(t);
    });
    report({n, "raw.window", "empty window constructed and painted", b.emptyWindow});
    return b;
}

void benchStore(int n, int reps, const QString &path, const Baselines &b)
{
    require(memberdb::open(path).ok(), "open failed");
    const QStringList fields = memberdb::fieldNames();
    report({n, "store.goto", "store: every field of every record (go to)",
            measure(reps,
                    [&] {
                        // Walks records 1 to recordCount, going to each and reading each field by
                        // index 1 to fields.size().
                        const int count = rs().recordCount().value();
                        for (int i = 1; i <= count; ++i) {
                            (void)rs().goTo(i);
                            for (int f = 1; f <= fields.size(); ++f)
                                (void)rs().readField(f);
                        }
                    }),
            "raw SELECT *", b.selectAll});
    // The callback does nothing, so only the store's read is timed.
    report({n, "store.readAll", "store: read all (one statement)",
            measure(reps, [&] { (void)rs().readAll(fields, [](int, const QStringList &) {}); }),
            "raw SELECT *", b.selectAll});
    report({n, "store.point", "store: one go to + reads of one record",
            measure(reps * 200,
                    [&] {
                        (void)rs().goTo(1 + QRandomGenerator::global()->bounded(n));
                        for (int f = 1; f <= fields.size(); ++f)
                            (void)rs().readField(f);
                    }),
            "raw rowid point read", b.pointRead});
    // Each repetition closes everything and opens again, so keying the file is part of the figure.
    report({n, "store.reopen", "store: logical re-open of a keyed file", measure(reps * 20, [&] {
                rs().closeAll();
                (void)memberdb::open(path);
            })});
    report({n, "store.card", "store: card lookup (first of a card number)",
            measure(reps * 20,
                    [&] {
                        (void)rs().findFirst(memberdb::kCardNumber, cardNumberOf(pickMember(0, n)));
                    }),
            "raw indexed read by card number", b.cardRead});
    // Closed so that the next part starts without a store connection.
    rs().closeAll();
}

namespace {

// Ratio checks value/baseline <= limit. Absolute checks the value itself (ms or MB) <= limit.
// RatioAtLeast checks value/baseline >= limit.
struct Target
{
    const char *text;
    QStringList keys; // every figure the target holds for
    double limit;
    enum { Ratio, Absolute, RatioAtLeast } kind;
};

// The targets, for the largest size measured; those of the part left out of the run (--only)
// are not listed.
void printVerdicts(int size, bool everyTarget)
{
    // Printed in this order. A key may count toward several targets, as swipe.auto does toward 5
    // ms twice.
    const Target targets[] = {
        {"member list reload, swipe list load <= 3 x raw SELECT *",
         {"members.reload", "swipe.load"},
         3,
         Target::Ratio},
        {"exact and fuzzy query, whole run <= 3 x raw LIKE scan",
         {"query.exact", "query.fuzzyName", "query.fuzzyPhone"},
         3,
         Target::Ratio},
        {"UI thread never blocked > 16 ms (one frame) during a query",
         {"query.exact.gap", "query.fuzzyName.gap", "query.fuzzyPhone.gap"},
         16,
         Target::Absolute},
        {"card lookup (member page) <= 5 ms, no message box",
         {"members.lookup"},
         5,
         Target::Absolute},
        {"automatic count-card swipe <= 5 ms, no message box", {"swipe.auto"}, 5, Target::Absolute},
        {"manual money swipe <= 5 ms, no message box", {"swipe.manual"}, 5, Target::Absolute},
        {"enrolment <= 20 ms, durable on disk", {"members.enrol"}, 20, Target::Absolute},
        {"top-up <= 20 ms, durable on disk", {"members.topup"}, 20, Target::Absolute},
        {"start to login window <= 400 ms (process)", {"process.desk"}, 400, Target::Absolute},
        {"login to main window <= 300 ms", {"desk.login"}, 300, Target::Absolute},
        {"login to the first possible scan <= 300 ms", {"desk.firstScan"}, 300, Target::Absolute},
        {"opsadmin start to window <= 100 ms (process)", {"process.admin"}, 100, Target::Absolute},
        {"peak memory, both lists filled <= 150 MB", {"process.memory"}, 150, Target::Absolute},
        {"ledger for a file without one <= 3 x raw SELECT *", {"ledger.migrate"}, 3, Target::Ratio},
        {"swipe, top-up and enrolment with the journal <= 5 ms",
         {"swipe.auto", "swipe.manual", "members.topup", "members.enrol"},
         5,
         Target::Absolute},
        {"a member's history <= 20 ms", {"ledger.history"}, 20, Target::Absolute},
        {"ledger check (memberdesk --verify) <= 5 s", {"ledger.verify"}, 5000, Target::Absolute},
        {"server: ledger check <= 10 s", {"server.verify"}, 10000, Target::Absolute},
        {"server: push of the shop's files <= 10 s", {"server.push"}, 10000, Target::Absolute},
        {"server: push's peak memory <= 200 MB", {"server.pushMemory"}, 200, Target::Absolute},
        {"ledger page's first screen of a month <= 100 ms",
         {"ledger.firstScreen"},
         100,
         Target::Absolute},
        {"a month's report <= 200 ms", {"report.month"}, 200, Target::Absolute},
        {"a month's books (reconciliation, methods) <= 200 ms",
         {"report.books"},
         200,
         Target::Absolute},
        {"holdings at a past date <= 3 x raw read of the running sums",
         {"report.holdings"},
         3,
         Target::Ratio},
        {"a shift's figures <= 100 ms", {"handover.figures"}, 100, Target::Absolute},
        {"picker shown (500 services, 50 stylists) <= 50 ms",
         {"counter.picker"},
         50,
         Target::Absolute},
        {"a swipe with three lines <= 5 ms", {"counter.swipeLines"}, 5, Target::Absolute},
        {"a month's split by stylist and by service <= 200 ms",
         {"counter.splitStylists", "counter.splitServices"},
         200,
         Target::Absolute},
        {"liabilities <= 3 x raw SELECT of the balances", {"report.liabilities"}, 3, Target::Ratio},
        {"export of every member to .xlsx <= 5 s", {"export.members"}, 5000, Target::Absolute},
        {"server: swipe with the journal <= 5 ms",
         {"server.swipeAuto", "server.swipeManual"},
         5,
         Target::Absolute},
        {"server: swipe with the journal, 95th percentile <= 5 ms",
         {"server.swipeAuto.p95", "server.swipeManual.p95"},
         5,
         Target::Absolute},
        {"server: full list <= 3 x raw libpq SELECT *",
         {"server.swipeLoad", "server.membersReload"},
         3,
         Target::Ratio},
        {"server: two desks at once, each >= 0.8 x one desk's rate",
         {"server.twoDesks1", "server.twoDesks2"},
         0.8,
         Target::RatioAtLeast},
    };
    std::printf("\nTargets at %d members:\n", size);
    if (size < 100000)
        std::printf("  (set for 100,000 members; in a smaller file the ratios show fixed costs)\n");
    for (const Target &target : targets) {
        // Both ratio kinds divide by the figure's baseline. Only Absolute takes the raw value.
        const bool ratio = target.kind != Target::Absolute;
        const bool atLeast = target.kind == Target::RatioAtLeast;
        // -1 marks that no figure of the target was found at this size.
        double worst = -1;
        QStringList shown;
        for (const QString &key : target.keys) {
            const Figure *f = findFigure(size, key);
            if (!f)
                continue;
            // A figure without a positive baseline falls back to its raw value. For example, a
            // value of 30 over a baseline of 12 gives x2.50, within a limit of 3.
            const double v = ratio && f->baseline > 0 ? f->value / f->baseline : f->value;
            // The worst value is the largest for upper limits and the smallest for RatioAtLeast,
            // so one bad key decides the verdict.
            worst = worst < 0 ? v : atLeast ? std::min(worst, v) : std::max(worst, v);
            shown.append(ratio ? QStringLiteral("x%1").arg(v, 0, 'f', 2)
                               : QStringLiteral("%1").arg(v, 0, 'f', 2));
        }
        // Unmeasured targets are listed only on a full run with no --only.
        if (worst < 0 && !everyTarget)
            continue;
        if (worst < 0) {
            std::printf("  %-58s %-30s %s\n", target.text, "-", "not measured");
            continue;
        }
        const bool met = atLeast ? worst >= target.limit : worst <= target.limit;
        std::printf("  %-58s %-30s %s\n", target.text, qPrintable(shown.join(QStringLiteral(" "))),
                    met       ? "ok"
                    : atLeast ? "under"
                              : "over");
    }
}

// Every figure's median over the sizes, so that growth shows at a glance.
void printSizeTable(const QList<int> &sizes)
{
    std::printf("\nFigures by size (median %s):\n", "ms, or MB for memory");
    std::printf("  %-50s", "figure");
    for (int size : sizes)
        std::printf(" %10d", size);
    std::printf("\n");
    // Keys keep the order in which figures were first reported. emplace keeps the first name seen
    // for each key.
    QStringList keys;
    std::map<QString, QString> names;
    for (const Figure &f : figures()) {
        if (!keys.contains(f.key))
            keys.append(f.key);
        names.emplace(f.key, f.name);
    }
    for (const QString &key : keys) {
        std::printf("  %-50s", qPrintable(names[key]));
        for (int size : sizes) {
            const Figure *f = findFigure(size, key);
            // A size at which a figure was not taken shows "-".
            if (f)
                std::printf(" %10.2f", f->value);
            else
                std::printf(" %10s", "-");
        }
        std::printf("\n");
    }
}

} // namespace
} // namespace md::bench

int main(int argc, char *argv[])
{
    using namespace md;
    using namespace md::bench;
    // An offscreen platform unless the caller set one. It is set before the application is
    // constructed, because the platform is chosen then.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toUtf8());
    TimedApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"sizes", "member counts", "list", "1000,10000,100000"});
    parser.addOption({"reps", "repetitions per figure", "n", "5"});
    parser.addOption({"probe-empty-window", "child mode: an empty window"});
    parser.addOption({"probe-memory", "child mode: the desk with both lists filled"});
    parser.addOption(
        {"only",
         "only the member files' lines, the files' ledger lines (opening: only the "
         "opening rows of a file without a ledger), the swipe page's queries, or only "
         "the server's (desks: only its two desks at once, reps turns; start: only the "
         "programs' start and the desk's login, in a file with its ledger; bookings: only the "
         "appointment book's)",
         "files|ledger|opening|query|server|desks|start|bookings"});
    parser.addOption({"server-desk", "child mode: one desk swiping on the server", "connection"});
    parser.addOption({"desk-slot", "child mode: which half of the cards the desk swipes", "0|1"});
    parser.addOption({"desk-ms", "child mode: how long the desk swipes", "ms"});
    parser.process(app);
    // The child modes are checked before prepareDeskApplication, and the server desk takes --sizes
    // as one number.
    if (parser.isSet("probe-empty-window"))
        return probeEmptyWindow();
    if (parser.isSet("server-desk"))
        return serverDesk(parser.value("server-desk"), parser.value("desk-slot").toInt(),
                          parser.value("sizes").toInt(), parser.value("desk-ms").toInt());
    prepareDeskApplication();
    if (parser.isSet("probe-memory"))
        return probeMemory();
    // At least one repetition, even for 0 or non-numeric input.
    const int reps = qMax(1, parser.value("reps").toInt());
    const QString only = parser.value("only");
    const bool openingOnly = only == QLatin1String("opening");
    // opening is a narrower ledger run, so it takes the ledger path too.
    const bool ledgerOnly = only == QLatin1String("ledger") || openingOnly;
    const bool desksOnly = only == QLatin1String("desks");
    const bool startOnly = only == QLatin1String("start");
    const bool queryOnly = only == QLatin1String("query");
    const bool bookingsOnly = only == QLatin1String("bookings");
    // Any unknown --only value exits with 2 before anything is generated.
    if (!only.isEmpty() && only != QLatin1String("files") && only != QLatin1String("server") &&
        !ledgerOnly && !desksOnly && !startOnly && !queryOnly && !bookingsOnly) {
        std::fprintf(stderr, "membench: --only takes files, ledger, opening, query, server, desks, "
                             "start or bookings\n");
        return 2;
    }

    QTemporaryDir dir;
    require(dir.isValid(), "no temporary run directory");
    // Points MEMBERDESK_HOME at the run directory, which is removed when dir goes out of scope.
    qputenv("MEMBERDESK_HOME", dir.path().toUtf8());
    // The measured shops stay on the old default key: a login is not to offer them their own.
    qputenv("MEMBERDESK_KEY_OFFER", "off");
    std::printf("membench: run directory %s, %d repetitions, medians; Qt %s\n",
                qPrintable(dir.path()), reps, qVersion());
    // The account file is made once and serves every size.
    generateAccounts();
    QList<int> sizes;
    // Entries that are not positive numbers are skipped: "1000,abc,0" gives just 1000.
    for (const QString &sizeText : parser.value("sizes").split(',')) {
        const int n = sizeText.toInt();
        if (n > 0)
            sizes.append(n);
    }
    // With no usable size there is nothing to measure.
    if (sizes.isEmpty())
        return 1;
    // Server and desks runs build no local member files.
    const QList<int> fileSizes =
        only == QLatin1String("server") || desksOnly ? QList<int>() : sizes;
    for (const int n : fileSizes) {
        const QString path = memberDatabasePath();
        // Connections to the previous size's file are dropped before it is deleted and
        // regenerated.
        RecordStore::instance().dropConnections();
        generateMembers(path, n);
        std::printf("\n%d members\n", n);
        const Baselines baselines = measureBaselines(n, reps, path);
        // Each partial mode runs its part, drops the connections and moves on to the next size.
        if (ledgerOnly) {
            benchLedger(n, reps, path, baselines, openingOnly);
            RecordStore::instance().dropConnections();
            continue;
        }
        if (bookingsOnly) {
            benchBookings(n, reps);
            RecordStore::instance().dropConnections();
            continue;
        }
        if (queryOnly) {
            benchDeskQueries(n, reps, baselines);
            RecordStore::instance().dropConnections();
            continue;
        }
        if (startOnly) {
            // The start figures need a file with its full ledger, which giveLedger gives without
            // measuring.
            giveLedger(path);
            benchDeskStart(n, reps, baselines);
            benchAdmin(n, reps, baselines);
            benchProcesses(n, reps, false);
            RecordStore::instance().dropConnections();
            continue;
        }
        benchStore(n, reps, path, baselines);
        benchLedger(n, reps, path, baselines);
        benchCounter(n, reps);
        // Bookings are measured only at the largest size.
        if (n == *std::max_element(sizes.begin(), sizes.end()))
            benchBookings(n, reps);
        benchDesk(n, reps, baselines);
        benchAdmin(n, reps, baselines);
        benchProcesses(n, reps);
        RecordStore::instance().dropConnections();
    }
    const int largest = *std::max_element(sizes.begin(), sizes.end());
    // The server part runs on a full run, --only server and --only desks, at the largest size
    // only.
    if (only != QLatin1String("files") && !ledgerOnly && !startOnly && !queryOnly && !bookingsOnly)
        benchServer(largest, reps, desksOnly);
    printSizeTable(sizes);
    // Only a run with no --only lists unmeasured targets.
    printVerdicts(largest, only.isEmpty());
    return 0;
}
