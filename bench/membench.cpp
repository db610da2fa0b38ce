// Shop-scale figures: the program's hot paths side by side with raw reads of the same file.
//   membench [--sizes 1000,10000,100000] [--reps 5]
// Prints one line per figure (median, baseline, ratio) and a verdict per target.
#include "core/runpaths.h"
#include "core/texts.h"
#include "store/memberdb.h"
#include "store/recordstore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using namespace md;
using store::RecordStore;

namespace {

RecordStore &rs() { return RecordStore::instance(); }

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Median milliseconds of fn over reps runs (setup runs before each, untimed).
double measure(int reps, const std::function<void()> &fn, const std::function<void()> &setup = {})
{
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        if (setup)
            setup();
        QElapsedTimer t;
        t.start();
        fn();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return medianOf(times);
}

struct Figure
{
    QString name;
    double ms;
    QString baselineName;
    double baselineMs;
};

std::map<int, std::vector<Figure>> g_figures;

void report(int size, const QString &name, double ms, const QString &baselineName = {},
            double baselineMs = 0)
{
    g_figures[size].push_back({name, ms, baselineName, baselineMs});
    if (baselineMs > 0)
        std::printf("%7d  %-44s %10.3f ms   vs %-22s %9.3f ms   x%.2f\n", size, qPrintable(name), ms,
                    qPrintable(baselineName), baselineMs, ms / baselineMs);
    else
        std::printf("%7d  %-44s %10.3f ms\n", size, qPrintable(name), ms);
    std::fflush(stdout);
}

const QStringList kSurnames = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
const QStringList kGiven = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};

QString cardNumberOf(int i) { return QStringLiteral("%1").arg(3000000000LL + i * 7LL); }

// A member file of n realistic members; a few card numbers appear twice.
void generate(const QString &path, int n)
{
    QFile::remove(path);
    if (!memberdb::initialise(path).created)
        qFatal("cannot create the member file");
    if (!memberdb::open(path).ok())
        qFatal("cannot open the member file");
    auto *rng = QRandomGenerator::global();
    const QStringList types = {memberdb::kCountCard, memberdb::kStoredValueCard, memberdb::kVipCard};
    const Status s = rs().inTransaction([&] {
        for (int i = 0; i < n; ++i) {
            Status w = rs().addBlankRecord();
            const int card = (i % 997 == 5 && i > 0) ? i - 1 : i;
            const QString type = types.at(i % 3);
            const QString money = type == memberdb::kCountCard ? QString() : QString::number(100 + i % 900);
            const QString count = type == memberdb::kCountCard ? QString::number(5 + i % 20) : QString();
            if (w)
                w = rs().modify({{1, QStringLiteral("0")},
                                 {2, cardNumberOf(card)},
                                 {3, kSurnames.at(rng->bounded(kSurnames.size())) +
                                         kGiven.at(rng->bounded(kGiven.size())) +
                                         kGiven.at(rng->bounded(kGiven.size()))},
                                 {4, i % 2 ? QStringLiteral("女") : QStringLiteral("男")},
                                 {5, QStringLiteral("13%1").arg(100000000 + i, 9, 10, QLatin1Char('0'))},
                                 {6, type},
                                 {7, count},
                                 {8, money},
                                 {9, QStringLiteral("QMX7软件")},
                                 {10, money.isEmpty() ? QStringLiteral("0") : money},
                                 {11, QStringLiteral("2026年3月%1日").arg(1 + i % 28)},
                                 {12, QString::number(i % 40)}});
            if (!w)
                return w;
        }
        return Status::success();
    });
    if (!s)
        qFatal("generation failed: %s", qPrintable(s.error()));
    rs().closeAll();
}

// Raw baselines straight through SQLCipher on a connection of their own.
struct Raw
{
    sqlite3 *db = nullptr;
    explicit Raw(const QString &path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        const QByteArray key = databaseKey().toUtf8();
        sqlite3_key(db, key.constData(), int(key.size()));
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    ~Raw() { sqlite3_close(db); }
    qint64 scan(const char *sql)
    {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        qint64 bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                bytes += sqlite3_column_bytes(st, c);
        sqlite3_finalize(st);
        return bytes;
    }
};

void benchStore(int n, int reps, const QString &path)
{
    Raw raw(path);
    const double selectAll = measure(reps, [&] { raw.scan("SELECT * FROM records ORDER BY _recno"); });
    report(n, "raw SELECT * (all records)", selectAll);
    const double likeScan =
        measure(reps, [&] { raw.scan("SELECT * FROM records WHERE \"会员通讯\" LIKE '%13%'"); });
    report(n, "raw LIKE scan of one column", likeScan);
    const double pointRead = measure(reps * 20, [&] {
        raw.scan(QStringLiteral("SELECT * FROM records WHERE _recno = %1")
                     .arg(1 + QRandomGenerator::global()->bounded(n))
                     .toUtf8()
                     .constData());
    });
    report(n, "raw rowid point read", pointRead);

    if (!memberdb::open(path).ok())
        qFatal("open failed");
    const QStringList fields = memberdb::fieldNames();
    report(n, "store: every field of every record (go to)", measure(reps, [&] {
               const int count = rs().recordCount().value();
               for (int i = 1; i <= count; ++i) {
                   (void)rs().goTo(i);
                   for (int f = 1; f <= fields.size(); ++f)
                       (void)rs().readField(f);
               }
           }),
           "raw SELECT *", selectAll);
    report(n, "store: read all (one statement)", measure(reps, [&] {
               (void)rs().readAll(fields, [](int, const QStringList &) {});
           }),
           "raw SELECT *", selectAll);
    report(n, "store: one go to + reads of one record", measure(reps * 200, [&] {
               (void)rs().goTo(1 + QRandomGenerator::global()->bounded(n));
               for (int f = 1; f <= fields.size(); ++f)
                   (void)rs().readField(f);
           }),
           "raw rowid point read", pointRead);
    report(n, "store: logical re-open of a keyed file", measure(reps * 20, [&] {
               rs().closeAll();
               (void)memberdb::open(path);
           }));
    report(n, "store: card lookup (first of a card number)", measure(reps * 20, [&] {
               (void)rs().findFirst(memberdb::kCardNumber,
                                    cardNumberOf(QRandomGenerator::global()->bounded(n)));
           }),
           "raw rowid point read", pointRead);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toUtf8());
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"sizes", "member counts", "list", "1000,10000,100000"});
    parser.addOption({"reps", "repetitions per figure", "n", "5"});
    parser.process(app);
    const int reps = qMax(1, parser.value("reps").toInt());

    QTemporaryDir dir;
    qputenv("MEMBERDESK_HOME", dir.path().toUtf8());
    for (const QString &sizeText : parser.value("sizes").split(',')) {
        const int n = sizeText.toInt();
        if (n <= 0)
            continue;
        const QString path = memberDatabasePath();
        rs().dropConnections();
        generate(path, n);
        benchStore(n, reps, path);
        rs().dropConnections();
    }
    return 0;
}
