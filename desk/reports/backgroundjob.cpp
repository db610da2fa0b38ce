/*
 * Runs one piece of work at a time on the Qt thread pool and reports back on the owning thread.
 * start() creates a fresh cancel flag and a result holder that the work and this object share; the
 * work writes its Status into the holder, and the watcher's finished signal turns it into
 * finished(status, cancelled). Progress reports go through a closure that first runs the test
 * hook, then checks the cancel flag, and otherwise posts progressed() as a queued call.
 */
#include "desk/reports/backgroundjob.h"

#include <QtConcurrent/QtConcurrentRun>

namespace md::desk {
namespace {

std::function<void()> &progressHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

BackgroundJob::BackgroundJob(QObject *parent) : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, [this] {
        m_running = false;
        // With no result holder, the job reports a failure with an empty message.
        const Status status = m_result ? *m_result : Status::failure(QString());
        // A cancel that came after the work had done its last step changes nothing.
        const bool cancelled = !status.ok() && m_cancel && m_cancel->load();
        m_result.reset();
        Q_EMIT finished(status, cancelled);
    });
}

BackgroundJob::~BackgroundJob()
{
    cancel();
    m_watcher.waitForFinished();
}

bool BackgroundJob::start(Work work)
{
    if (m_running)
        return false;
    m_running = true;
    // A new flag per start, captured by the progress closure, so each work sees only its own
    // cancel.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    // The holder starts as success; the work's returned Status replaces it on the worker thread.
    m_result = std::make_shared<Status>(Status::success());
    const Progress progress = [this, cancel = m_cancel](qint64 done, qint64 total) {
        if (progressHook())
            progressHook()();
        if (cancel->load())
            return false;
        // The destructor waits for the work, so this object is still there.
        QMetaObject::invokeMethod(
            this, [this, done, total] { Q_EMIT progressed(done, total); }, Qt::QueuedConnection);
        return true;
    };
    m_watcher.setFuture(QtConcurrent::run(
        [work = std::move(work), progress, result = m_result] { *result = work(progress); }));
    return true;
}

void BackgroundJob::cancel()
{
    if (m_running && m_cancel)
        m_cancel->store(true);
}

void BackgroundJob::setProgressHook(std::function<void()> hook)
{
    progressHook() = std::move(hook);
}

} // namespace md::desk
