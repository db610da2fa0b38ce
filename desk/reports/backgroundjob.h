#pragma once

#include "core/result.h"

#include <QFutureWatcher>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace md::desk {

// One long piece of work at a time on a worker thread (an export, a printout). Its progress
// reaches this thread queued; after cancel() the work's next progress report answers "stop". The
// destructor cancels and waits, so the work never outlives what it reports to.
class BackgroundJob final : public QObject
{
    Q_OBJECT

public:
    // Called by the work on the worker; false: stop, leaving nothing behind.
    using Progress = std::function<bool(qint64 done, qint64 total)>;
    using Work = std::function<Status(const Progress &progress)>;

    explicit BackgroundJob(QObject *parent = nullptr);
    ~BackgroundJob() override;

    bool isRunning() const { return m_running; }
    // Refused (false) while another work runs.
    bool start(Work work);
    void cancel();

    // Test support: runs on the worker at every progress report, before the cancel is looked at
    // (a test holds the work there to cancel it at a known point). Empty: nothing.
    static void setProgressHook(std::function<void()> hook);

Q_SIGNALS:
    void progressed(qint64 done, qint64 total);
    // The work has ended: cancelled when it stopped because of cancel().
    void finished(const md::Status &status, bool cancelled);

private:
    QFutureWatcher<void> m_watcher;
    std::shared_ptr<std::atomic_bool> m_cancel;
    std::shared_ptr<Status> m_result;
    bool m_running = false;
};

} // namespace md::desk
