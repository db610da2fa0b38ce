#pragma once

// Timing, figure records and event-loop helpers shared by the benchmark's parts.

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QTimer;

namespace md::bench {

double medianOf(std::vector<double> values);
// The value that share (0..1) of the values do not exceed (nearest rank).
double percentileOf(std::vector<double> values, double share);
double elapsedMs(const QElapsedTimer &timer);

// Median milliseconds of fn over reps runs (setup runs before each, untimed).
double measure(int reps, const std::function<void()> &fn, const std::function<void()> &setup = {});
// Median of what run returns, one call per repetition (the run times itself).
double medianRuns(int reps, const std::function<double()> &run);

// A figure and its baseline measured by turns in every repetition, so that a change in the
// machine's load during the run weighs on both alike (other builds share these cores).
struct Paired
{
    double value = 0;
    double baseline = 0;
};
Paired measurePaired(int reps, const std::function<double()> &run,
                     const std::function<void()> &baseline);

enum class Unit { Ms, MB, PerSecond, Count };

struct Figure
{
    Figure(int size, QString key, QString name, double value, QString baselineName = {},
           double baseline = 0, Unit unit = Unit::Ms)
        : size(size), key(std::move(key)), name(std::move(name)), value(value),
          baselineName(std::move(baselineName)), baseline(baseline), unit(unit)
    {}

    int size = 0;
    QString key; // stable handle for the verdicts and the size table
    QString name;
    double value = 0;
    QString baselineName;
    double baseline = 0;
    Unit unit = Unit::Ms;
};

// Prints one line (median, baseline, ratio) and keeps the figure.
void report(const Figure &figure);
const std::vector<Figure> &figures();
const Figure *findFigure(int size, const QString &key);

// Ends the run loudly when a step did not do what it should: a figure of a path that went wrong
// measures nothing.
void require(bool condition, const char *what);

// Processes events until `done` holds or timeoutMs passes; false on timeout.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 10000);

// Watches for the paint of a window whose widgets match: arm it before the action, then wait.
// The time a window takes to show is the time until its first paint has been delivered.
class PaintWatch final : public QObject
{
public:
    explicit PaintWatch(std::function<bool(QWidget *)> matches);
    ~PaintWatch() override;
    // Processes events until a matching paint was delivered and the paint pass is over.
    bool wait(int timeoutMs = 10000);
    // A matching paint has been delivered (for a wait that watches other things as well).
    bool seen() const { return m_seen; }
    // When it was delivered, in ms since the watch was made (-1 before).
    double seenMs() const { return m_seenMs; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<bool(QWidget *)> m_matches;
    bool m_seen = false;
    QElapsedTimer m_made;
    double m_seenMs = -1;
};

// A paint watch for one widget and everything inside it.
std::function<bool(QWidget *)> inside(const QWidget *root);

// The longest the user-interface thread went without running a timer that asks every
// millisecond: a measure of how long the thread was blocked while work ran elsewhere.
class UiGapMeter final : public QObject
{
public:
    UiGapMeter();
    void start();
    double stop(); // longest gap in milliseconds, the stretch up to stop() included

private:
    void tick();

    QTimer *m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The application of the benchmark: each outermost event's dispatch timed while a DispatchLog
// is recording, so that a long block of the UI thread can be put down to the events in it.
class TimedApplication final : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override;
};

// The longest dispatches between start() and stop(), with what each was.
class DispatchLog
{
public:
    struct Entry
    {
        double ms = 0;
        double cpuMs = 0; // the UI thread's own processor time in it
        QString what;     // event type, receiver class and object name
    };
    void start();
    std::vector<Entry> stop(int longest = 5); // by processor time, longest first
};

template <typename T = QWidget> T *control(const QObject *root, const char *name)
{
    return root ? root->findChild<T *>(QString::fromUtf8(name)) : nullptr;
}

// Resident memory of this process from /proc/self/status, in MB: peak (VmHWM) and now (VmRSS).
double peakResidentMB();
double residentMB();

} // namespace md::bench
