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

namespace md::bench {
namespace {

std::vector<Figure> &store()
{
    static std::vector<Figure> all;
    return all;
}

double statusFieldMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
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
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double percentileOf(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = size_t(std::ceil(share * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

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
    if (f.baseline > 0)
        std::printf("%7d  %-50s %9.2f %s   vs %-34s %9.3f %s   x%.2f\n", f.size, qPrintable(f.name),
                    f.value, unit, qPrintable(f.baselineName), f.baseline, unit,
                    f.value / f.baseline);
    else
        std::printf("%7d  %-50s %9.2f %s\n", f.size, qPrintable(f.name), f.value, unit);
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

double peakResidentMB()
{
    return statusFieldMB("VmHWM");
}

double residentMB()
{
    return statusFieldMB("VmRSS");
}

} // namespace md::bench
