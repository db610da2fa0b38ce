#pragma once

#include "update/versionrules.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

class QWidget;

namespace md::update {

class FtpClient;

// The update check of one main window: asks the update server over the program's FTP client
// whether a newer version was published, shows the notes in 编辑框_更新说明 and, when the operator
// accepts, records the published version file as the installed one (图片/gx.ini).
//
// It finds its controls in the main window by object name and wires 按钮_检查更新 (start) and the
// page change of 高级选择夹_关于 (installed version) itself. The network part runs on a worker
// thread; widgets and the question are handled on the user-interface thread. One check at a time:
// a start while a check runs is refused, so two checks never share the client or the downloaded
// copy.
class UpdateCheck final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAutomaticCheckDelay{1000};

    UpdateCheck(FtpClient &client, QWidget *mainWindow, QObject *parent = nullptr);
    // A check under way is cut short (its transfer is cancelled by closing the client) and waited
    // for; the downloaded copy is removed.
    ~UpdateCheck() override;

    // Starts a check; false (and nothing happens) while one is running.
    bool start();
    // A check the operator asked for (either button): one that cannot start for want of an
    // update server says so in a message box; the automatic check stays silent.
    bool startAskedByOperator();
    // 按钮_更新检查: the update page of the about page, then a check asked for by the operator.
    bool showUpdatePageAndStart();
    // 标签_当前版本号 from the installed version file (empty when it has none).
    void showInstalledVersion();
    void showUpdatePage();

    // When 自动更新 is "真": one check, shortly after the main window is first shown. Called by
    // the first show of the main window; later calls do nothing.
    void scheduleAutomaticCheck();
    void setAutomaticCheckDelay(std::chrono::milliseconds delay);
    bool automaticCheckPending() const { return m_automaticPending; }

    bool isRunning() const { return m_running; }

    // The downloaded copy in the run directory.
    static QString downloadedCopyPath();

Q_SIGNALS:
    // A check has ended, whichever way.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Fetched { Nothing, DownloadFailed, Downloaded };
    struct FetchResult
    {
        Fetched outcome = Fetched::Nothing;
        bool noServer = false; // no update server is set
        VersionNotes published;
        QString installedVersion;
    };

    static FetchResult fetchPublishedVersion(FtpClient &client, const QString &copy,
                                             const std::atomic<bool> &abandoned);
    void onFetched();
    void showResult(const FetchResult &result);
    bool installDownloadedCopy();
    void setCheckButtonEnabled(bool enabled);
    void setVersionLabel(const QString &text);
    void setNotes(const QString &text);
    template <typename T> T *control(const char *name) const;

    FtpClient &m_client;
    QPointer<QWidget> m_mainWindow;
    QFutureWatcher<FetchResult> m_watcher;
    std::shared_ptr<std::atomic<bool>> m_abandoned; // set when the window goes during a check
    bool m_running = false;
    bool m_byOperator = false; // the running check was asked for with a button
    bool m_automaticScheduled = false;
    bool m_automaticPending = false;
    std::chrono::milliseconds m_automaticDelay = kAutomaticCheckDelay;
};

} // namespace md::update
