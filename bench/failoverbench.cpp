// The member base on a pg_auto_failover pair: what the synchronous standby costs a swipe, and how
// long the counter stands when the primary's machine is lost.
//   failoverbench [SWIPES]
// Lines:
//   failover.swipe   median and 95th percentile of a swipe with the standby, and the same primary
//                    once the standby is gone (the engine then writes without it); target: the
//                    median at most 1.5 times that without one
//   failover.resume  seconds from the primary's loss (SIGKILL to its node) to the first swipe done
//                    on the new primary; target: within 30 s with the README's monitor settings
#include "bench/benchkit.h"
#include "core/runpaths.h"
#include "pafcluster.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace md;

namespace {

constexpr int kMembers = 200;

bool swipeOnce(const QString &path, int member)
{
    store::RecordStore &rs = store::RecordStore::instance();
    if (!memberdb::open(path).ok())
        return false;
    const QString card = QStringLiteral("B%1").arg(member);
    const Expected<int> at = rs.findFirst(memberdb::kCardNumber, card);
    if (!at || at.value() == 0)
        return false;
    return memberbook::swipeVisits(at.value(), card, QStringLiteral("1"),
                                   memberbook::actor(QStringLiteral("bench")))
        .ok();
}

std::vector<double> swipeTimes(const QString &path, int swipes)
{
    std::vector<double> times;
    for (int i = 0; i < swipes; ++i) {
        QElapsedTimer t;
        t.start();
        if (swipeOnce(path, int(QRandomGenerator::global()->bounded(kMembers)) + 1))
            times.push_back(bench::elapsedMs(t));
    }
    return times;
}

int fail(const QString &what)
{
    std::fprintf(stderr, "failoverbench: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int swipes = argc > 1 ? std::max(20, atoi(argv[1])) : 300;
    const QString missing = test::PafCluster::missing();
    if (!missing.isEmpty())
        return fail(missing);
    QTemporaryDir dir;
    qputenv("MEMBERDESK_HOME", QFile::encodeName(dir.path()));
    test::PafCluster cluster;
    if (!cluster.start())
        return fail(cluster.error());
    store::RecordStore::choose(cluster.connection());
    const QString path = memberDatabasePath();
    if (!memberdb::initialise(path).created || !memberdb::open(path).ok())
        return fail(QStringLiteral("no member file on the pair"));
    for (int i = 1; i <= kMembers; ++i) {
        const memberbook::Result r = memberbook::enrol(
            {QStringLiteral("B%1").arg(i), QStringLiteral("会员%1").arg(i), QStringLiteral("女"),
             QStringLiteral("1380000%1").arg(i, 4, 10, QLatin1Char('0')), memberdb::kCountCard,
             QStringLiteral("1000000"), QString(), QStringLiteral("2026年1月1日")},
            memberbook::actor(QStringLiteral("bench")));
        if (!r.ok())
            return fail(r.error);
    }

    swipeTimes(path, 20); // warm
    const std::vector<double> paired = swipeTimes(path, swipes);
    const int primary = cluster.primary();
    const int standby = 3 - primary;
    cluster.killNode(standby);
    // The engine takes the lost standby out of the synchronous names; until then writes wait.
    while (cluster.scalar(primary, QStringLiteral("SHOW synchronous_standby_names")) != QString())
        QThread::msleep(200);
    swipeTimes(path, 20);
    const std::vector<double> alone = swipeTimes(path, swipes);
    std::printf("failover.swipe   with the standby: median %.2f ms, p95 %.2f ms; without: median "
                "%.2f ms, p95 %.2f ms; ratio %.2f (target at most 1.5)\n",
                bench::medianOf(paired), bench::percentileOf(paired, 0.95), bench::medianOf(alone),
                bench::percentileOf(alone, 0.95), bench::medianOf(paired) / bench::medianOf(alone));
    std::fflush(stdout);

    if (!cluster.restartNode(standby))
        return fail(cluster.error());
    swipeTimes(path, 20);
    QElapsedTimer lost;
    cluster.killNode(primary);
    lost.start();
    int member = 1;
    while (!swipeOnce(path, member)) {
        if (lost.elapsed() > 300000)
            return fail(QStringLiteral("no swipe done within 300 s of the loss"));
        QThread::msleep(100);
        member = member % kMembers + 1;
    }
    std::printf("failover.resume  first swipe done on the new primary %.1f s after the loss "
                "(target within 30 s)\n",
                double(lost.elapsed()) / 1000.0);
    store::RecordStore::instance().closeAll();
    store::RecordStore::instance().dropConnections();
    return 0;
}
