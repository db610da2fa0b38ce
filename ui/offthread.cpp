#include "ui/offthread.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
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

// The operator's input while an answer is awaited: dropped, never queued for later (a scan
// queued behind a slow swipe would swipe again once the first is answered).
class InputDropper final : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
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
        QMetaObject::invokeMethod(&wake, [&loop] { loop.quit(); }, Qt::QueuedConnection);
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
    }
    if (handover.thrown)
        std::rethrow_exception(handover.thrown);
}

} // namespace md::ui
