#include "ui/offthread.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace md::ui {
namespace {

// Most store calls answer well within this: they are waited for as before, without an event loop
// (which would paint and run timers in the middle of an operator's action for nothing).
constexpr auto kQuietWait = std::chrono::milliseconds(40);

int g_waiting = 0;
quint64 g_droppedKeys = 0;

// The keys dropped last: when the last of them had a time and was no Enter, a burst of a scanner
// may still be under way when the wait ends.
struct DroppedBurst
{
    quint64 last = 0; // timestamp of the last key press dropped; 0: none with a time
    bool open = false;
};
DroppedBurst g_burst;

bool isEnter(const QKeyEvent *key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

// Counts a dropped key press and remembers where its burst stands.
void noteDroppedPress(const QKeyEvent *key)
{
    const QString text = key->text();
    if (isEnter(key) || (!text.isEmpty() && text.at(0).isPrint()))
        ++g_droppedKeys;
    if (key->timestamp() != 0) {
        g_burst.last = key->timestamp();
        g_burst.open = !isEnter(key);
    } else {
        g_burst = DroppedBurst{};
    }
}

// After a wait: the keys that follow the dropped ones at a scanner's speed are the same scan, and
// go the same way, up to and including its Enter. The first key that comes later (a person's, or
// the next scan's) ends it and is taken as usual.
class TailDropper final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
            type != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        const auto *key = static_cast<const QKeyEvent *>(event);
        const quint64 at = key->timestamp();
        // Older keys (the Enter that started the wait, still passing on to the parents) and keys
        // without a time (made by a program) are none of the scanner's.
        if (at == 0 || at < g_burst.last)
            return QObject::eventFilter(watched, event);
        const bool sameBurst = at - g_burst.last <= kScannerKeyGapMs;
        if (type == QEvent::KeyRelease)
            return sameBurst; // the releases of the burst's keys, nothing else
        if (!sameBurst) {
            finish();
            return false;
        }
        if (type == QEvent::KeyPress) {
            noteDroppedPress(key);
            if (!g_burst.open)
                finish(); // its Enter: the scan has been dropped whole
        }
        return true;
    }

private:
    void finish()
    {
        g_burst = DroppedBurst{};
        QCoreApplication::instance()->removeEventFilter(this);
    }
};

void dropRestOfBurst(QCoreApplication *app)
{
    static QPointer<TailDropper> tail;
    if (!g_burst.open || g_burst.last == 0)
        return;
    if (!tail)
        tail = new TailDropper(app);
    app->installEventFilter(tail);
}

// The operator's input while an answer is awaited: dropped, never queued for later (a scan
// queued behind a slow swipe would swipe again once the first is answered).
class InputDropper final : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            noteDroppedPress(static_cast<const QKeyEvent *>(event));
            return true;
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            // A window closed under a running operation would take its page with it.
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }
};

QThreadPool &workers()
{
    // Its own threads: the global pool may be busy with reports and exports.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(60000);
        return p;
    }();
    return *pool;
}

} // namespace

QThreadPool &backgroundWork()
{
    // Owned by the application, whose end waits for it (as for the global pool): no task is cut
    // off by the program's exit handlers.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(60000);
        return p;
    }();
    return *pool;
}

namespace {

struct Handover
{
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::exception_ptr thrown;
};

} // namespace

bool waitingOffUiThread()
{
    return g_waiting > 0;
}

quint64 droppedKeys()
{
    return g_droppedKeys;
}

void runOffUiThread(const std::function<void()> &work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    Handover handover;
    QObject wake; // where the worker's "answered" reaches the waiting loop
    QEventLoop loop;
    workers().start([&] {
        std::exception_ptr thrown;
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
        // Done and posted under the lock: the UI thread sees done only after the post (a quit
        // taken before done is set would leave its loop waiting for nothing), and wake lives on
        // until then. A post still queued when wake goes is dropped with it.
        std::lock_guard lock(handover.mutex);
        handover.thrown = thrown;
        handover.done = true;
        QMetaObject::invokeMethod(
            &wake, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        handover.answered.notify_one();
    });
    {
        std::unique_lock lock(handover.mutex);
        handover.answered.wait_for(lock, kQuietWait, [&] { return handover.done; });
    }
    auto isDone = [&] {
        std::lock_guard lock(handover.mutex);
        return handover.done;
    };
    if (!isDone()) {
        InputDropper dropper;
        app->installEventFilter(&dropper);
        const bool widgets = qobject_cast<QApplication *>(app) != nullptr;
        if (widgets)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        ++g_waiting;
        while (!isDone())
            loop.exec();
        --g_waiting;
        if (widgets)
            QApplication::restoreOverrideCursor();
        app->removeEventFilter(&dropper);
        if (g_waiting == 0)
            dropRestOfBurst(app);
    }
    if (handover.thrown)
        std::rethrow_exception(handover.thrown);
}

} // namespace md::ui
