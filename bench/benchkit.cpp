/*
 * Timing, figure keeping and event-loop helpers for the benchmark. report() prints a figure and
 * appends it to one process-wide list that figures() and findFigure() read back. The measure
 * helpers return medians over repetitions; spinUntil() pumps the event loop, and PaintWatch waits
 * on it for a window's first paint. UiGapMeter and TimedApplication both look at how long the UI
 * thread was blocked: the first through a 1 ms timer's gaps, the second by timing each outermost
 * event dispatch, but only between DispatchLog::start() and stop(). Memory figures come from
 * /proc/self/status.
 */
#include "bench/benchkit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace md::bench {
namespace {

// A function-local static, so the list exists on first use. findFigure() returns pointers into it
// that stay valid only until a later report() makes the vector grow.
std::vector<Figure> &store()
{
    static std::vector<Figure> all;
    return all;
}

// A line reads like "VmRSS:   20480 kB": the first token after the colon, in kB, is divided by
// 1024, so that example gives 20.0. An unreadable file or a missing field gives 0.
double statusFieldMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The colon is part of the prefix, so a field whose name merely begins with the one asked for
    // does not match.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

} // namespace

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    // Example: {3, 1, 4, 2} sorts to 1, 2, 3, 4; the count is even and mid is 2, so the result is
    // (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double percentileOf(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: 20 values at share 0.95 give ceil(19) = 19, so values[18]. The clamp turns
    // share 0 into the smallest value and any share over 1 into the largest.
    const auto rank = size_t(std::ceil(share * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Only fn is inside the timer; setup's time never counts. Zero reps gives an empty list, so 0.
double measure(int reps, const std::function<void()> &fn, const std::function<void()> &setup)
{
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        if (setup)
            setup();
        QElapsedTimer t;
        t.start();
        fn();
        times.push_back(elapsedMs(t));
    }
    return medianOf(times);
}

double medianRuns(int reps, const std::function<double()> &run)
{
    std::vector<double> values;
    for (int i = 0; i < reps; ++i)
        values.push_back(run());
    return medianOf(values);
}

Paired measurePaired(int reps, const std::function<double()> &run,
                     const std::function<void()> &baseline)
{
    std::vector<double> values, baselines;
    // Each repetition times the baseline first and then calls run, which times itself, so both
    // halves of one pair see the same machine load.
    for (int i = 0; i < reps; ++i) {
        QElapsedTimer t;
        t.start();
        baseline();
        baselines.push_back(elapsedMs(t));
        values.push_back(run());
    }
    return {medianOf(values), medianOf(baselines)};
}

void report(const Figure &f)
{
    store().push_back(f);
    const char *unit = f.unit == Unit::MB          ? "MB"
                       : f.unit == Unit::PerSecond ? "/s"
                       : f.unit == Unit::Count     ? "  "
                                                   : "ms";
    // The ratio is printed only for a positive baseline, so a figure without one never divides by
    // zero.
    if (f.baseline > 0)
        std::printf("%7d  %-50s %9.2f %s   vs %-34s %9.3f %s   x%.2f\n", f.size, qPrintable(f.name),
                    f.value, unit, qPrintable(f.baselineName), f.baseline, unit,
                    f.value / f.baseline);
    else
        std::printf("%7d  %-50s %9.2f %s\n", f.size, qPrintable(f.name), f.value, unit);
    // Flushed at once, so lines come out promptly even when stdout is a pipe.
    std::fflush(stdout);
}

const std::vector<Figure> &figures()
{
    return store();
}

const Figure *findFigure(int size, const QString &key)
{
    for (const Figure &f : store())
        if (f.size == size && f.key == key)
            return &f;
    return nullptr;
}

void require(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "membench: %s\n", what);
    std::exit(2);
}

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // done is checked again after the events are processed, so no sleep is added once they
    // finished the wait. A wait stops at the first check past the timeout.
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!done())
            QThread::usleep(100);
    }
    return true;
}

PaintWatch::PaintWatch(std::function<bool(QWidget *)> matches) : m_matches(std::move(matches))
{
    m_made.start();
    // An application-wide filter sees the paint events of every widget; m_made starts here, so
    // seenMs() counts from arming.
    QCoreApplication::instance()->installEventFilter(this);
}

PaintWatch::~PaintWatch()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool PaintWatch::wait(int timeoutMs)
{
    // A paint pass delivers the window's paint events back to back inside one event; once the
    // first was seen, the pass is over when processEvents returns.
    return spinUntil([this] { return m_seen; }, timeoutMs);
}

bool PaintWatch::eventFilter(QObject *watched, QEvent *event)
{
    // Only the first matching paint is recorded, and false is returned, so the event is still
    // delivered as usual.
    if (event->type() == QEvent::Paint && !m_seen && watched->isWidgetType() &&
        m_matches(static_cast<QWidget *>(watched))) {
        m_seen = true;
        m_seenMs = double(m_made.nsecsElapsed()) / 1e6;
    }
    return false;
}

std::function<bool(QWidget *)> inside(const QWidget *root)
{
    return [root](QWidget *w) { return w == root || root->isAncestorOf(w); };
}

UiGapMeter::UiGapMeter() : m_timer(new QTimer(this))
{
    m_timer->setTimerType(Qt::PreciseTimer);
    // Each timeout records the gap since the last one. When the thread is free, gaps stay near 1
    // ms; a long gap means the event loop was blocked.
    m_timer->setInterval(1);
    connect(m_timer, &QTimer::timeout, this, &UiGapMeter::tick);
}

void UiGapMeter::start()
{
    m_clock.start();
    m_last = 0;
    m_longest = 0;
    m_timer->start();
}

double UiGapMeter::stop()
{
    // A last tick makes the stretch up to stop() count. Example: ticks at 0, 1, 2 and 40 ms give a
    // longest gap of 38 ms.
    tick();
    m_timer->stop();
    return double(m_longest) / 1e6;
}

void UiGapMeter::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    m_longest = std::max(m_longest, now - m_last);
    m_last = now;
}

namespace {

// This thread's processor time: what a dispatch did, without the time others' work took the
// core from it.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds and nanoseconds are combined into milliseconds.
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Dispatches
{
    bool on = false;
    int depth = 0;
    std::vector<DispatchLog::Entry> entries;
};

Dispatches &dispatches()
{
    static Dispatches d;
    return d;
}

} // namespace

bool TimedApplication::notify(QObject *receiver, QEvent *event)
{
    Dispatches &d = dispatches();
    // depth lets a dispatch started inside another one pass through untimed, so only outermost
    // dispatches are counted. Calls on any other thread are never timed.
    if (!d.on || d.depth > 0 || QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    const QEvent::Type type = event->type();
    const char *className = receiver ? receiver->metaObject()->className() : "?";
    const char *parentClass =
        receiver && receiver->parent() ? receiver->parent()->metaObject()->className() : "-";
    ++d.depth;
    QElapsedTimer t;
    t.start();
    const double cpu = threadCpuMs();
    const bool result = QApplication::notify(receiver, event);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const double cpuMs = threadCpuMs() - cpu;
    --d.depth;
    // Dispatches under 0.5 ms both on the clock and on the CPU are dropped, so only the blocks
    // worth naming are kept.
    if (ms >= 0.5 || cpuMs >= 0.5) {
        // The receiver may be gone by now: only what was read before the dispatch is named.
        d.entries.push_back({ms, cpuMs,
                             QStringLiteral("event %1 to %2 (in %3)")
                                 .arg(int(type))
                                 .arg(QLatin1String(className), QLatin1String(parentClass))});
    }
    return result;
}

void DispatchLog::start()
{
    // Entries from an earlier recording are cleared before a new one starts.
    dispatches().entries.clear();
    dispatches().on = true;
}

std::vector<DispatchLog::Entry> DispatchLog::stop(int longest)
{
    Dispatches &d = dispatches();
    d.on = false;
    // Moving the entries out and clearing them leaves the list empty and ready for the next
    // start().
    std::vector<Entry> out = std::move(d.entries);
    d.entries.clear();
    // Sorted by the thread's own CPU time rather than the wall-clock time, then cut to the longest
    // entries.
    std::sort(out.begin(), out.end(),
              [](const Entry &a, const Entry &b) { return a.cpuMs > b.cpuMs; });
    if (out.size() > size_t(longest))
        out.resize(size_t(longest));
    return out;
}

double peakResidentMB()
{
    return statusFieldMB("VmHWM");
}

double residentMB()
{
    return statusFieldMB("VmRSS");
}

} // namespace md::bench
