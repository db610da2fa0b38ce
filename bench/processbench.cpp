// The programs started as processes of their own, the way an operator starts them, and the
// memory of the desk with both lists filled, each in a fresh process.
//
// A child's first window is seen through Qt's own logging of the widget paint system
// (QT_LOGGING_RULES): its first flush to the window marks the window as shown. Nothing in the
// programs knows about the benchmark.
#include "bench/bench.h"
#include "bench/benchkit.h"
#include "core/runpaths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>

#include <cstdio>

namespace md::bench {
namespace {

const QString kPaintLogRules = QStringLiteral("qt.widgets.painting=true");
const QByteArray kFlushMarker = "qt.widgets.painting: Flushing QRegion";
const QByteArray kMemoryMarker = "membench-memory";

struct ChildRun
{
    double ms = -1; // start to the marker; negative when it never came
    QByteArray output;
};

// Starts a program with the run directory and offscreen drawing, reads its output until marker
// (and the rest of that line), then ends it.
ChildRun runUntil(const QString &program, const QStringList &arguments, const QByteArray &marker,
                  bool paintLog)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MEMBERDESK_HOME"), runDirectory());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (paintLog)
        env.insert(QStringLiteral("QT_LOGGING_RULES"), kPaintLogRules);
    else
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    ChildRun run;
    QElapsedTimer t;
    t.start();
    child.start(program, arguments);
    while (t.elapsed() < 60000) {
        if (!child.waitForReadyRead(int(60000 - t.elapsed())))
            break;
        run.output += child.readAll();
        const qsizetype at = run.output.indexOf(marker);
        if (at >= 0 && run.ms < 0)
            run.ms = elapsedMs(t);
        if (at >= 0 && run.output.indexOf('\n', at) >= 0)
            break;
    }
    child.kill();
    child.waitForFinished();
    return run;
}

double processStart(int reps, const QString &program, const QStringList &arguments)
{
    return medianRuns(reps, [&] {
        const ChildRun run = runUntil(program, arguments, kFlushMarker, true);
        if (run.ms < 0)
            std::fprintf(stderr, "membench: no window from %s:\n%s\n", qPrintable(program),
                         run.output.right(2000).constData());
        require(run.ms >= 0, "a started program showed no window");
        return run.ms;
    });
}

struct Memory
{
    double peak = 0;
    double now = 0;
    QByteArray line;
};

Memory memoryOf(const QStringList &arguments)
{
    const ChildRun run =
        runUntil(QCoreApplication::applicationFilePath(), arguments, kMemoryMarker, false);
    const qsizetype at = run.output.indexOf(kMemoryMarker);
    if (at < 0)
        std::fprintf(stderr, "membench: memory probe failed:\n%s\n",
                     run.output.right(2000).constData());
    require(at >= 0, "memory probe gave no figure");
    Memory m;
    m.line = run.output.mid(at, run.output.indexOf('\n', at) - at);
    const QRegularExpression numbers(QStringLiteral("peak=([0-9.]+) now=([0-9.]+)"));
    const QRegularExpressionMatch match = numbers.match(QString::fromUtf8(m.line));
    require(match.hasMatch(), "memory probe line unreadable");
    m.peak = match.captured(1).toDouble();
    m.now = match.captured(2).toDouble();
    return m;
}

} // namespace

void benchProcesses(int n, int reps, bool withMemory)
{
    const QString self = QCoreApplication::applicationFilePath();
    const double empty = processStart(reps, self, {QStringLiteral("--probe-empty-window")});
    report({n, "process.empty", "process: empty Qt window, start to painted", empty});
    report({n, "process.desk", "process: memberdesk start to login window",
            processStart(reps, siblingProgramPath(QStringLiteral("memberdesk")), {}),
            "empty Qt window process", empty});
    report({n, "process.admin", "process: opsadmin start to window",
            processStart(reps, siblingProgramPath(QStringLiteral("opsadmin")), {}),
            "empty Qt window process", empty});
    if (!withMemory)
        return;

    const Memory base = memoryOf({QStringLiteral("--probe-empty-window")});
    std::vector<double> peaks, nows;
    QByteArray line;
    for (int r = 0; r < std::min(reps, 3); ++r) {
        const Memory m = memoryOf({QStringLiteral("--probe-memory")});
        peaks.push_back(m.peak);
        nows.push_back(m.now);
        line = m.line;
    }
    const QRegularExpressionMatch rows =
        QRegularExpression(QStringLiteral("members=([0-9]+) swipe=([0-9]+)"))
            .match(QString::fromUtf8(line));
    require(rows.hasMatch() && rows.captured(1).toInt() >= n && rows.captured(2).toInt() >= n,
            "memory probe did not list every member on both pages");
    report({n, "process.memory", "process: peak memory, both lists filled", medianOf(peaks),
            "empty Qt window process", base.peak, Unit::MB});
    report({n, "process.memoryNow", "process: resident memory, both lists filled", medianOf(nows),
            "empty Qt window process", base.now, Unit::MB});
}

int probeEmptyWindow()
{
    PaintWatch shown([](QWidget *) { return true; });
    QWidget window;
    window.resize(369, 249);
    window.show();
    require(shown.wait(), "empty window not painted");
    std::printf("%s peak=%.1f now=%.1f\n", kMemoryMarker.constData(), peakResidentMB(),
                residentMB());
    std::fflush(stdout);
    // Ended by the parent.
    return QCoreApplication::exec();
}

} // namespace md::bench
