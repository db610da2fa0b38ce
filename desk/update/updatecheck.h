#pragma once

#include "config/config.h"
#include "core/texts.h"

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

// The published version file on the update server, and the section all its keys live in.
inline const QString kPublishedVersionPath = QStringLiteral("/软件更新/gx.ini");
inline const QString kVersionSection = QStringLiteral("更新内容");

// The four entries of a version file, as text; a missing file or key is the empty text.
struct VersionNotes
{
    QString version;  // 版本号
    QString date;     // 更新日期
    QString notes;    // 更新信息
    QString download; // 下载地址

    bool operator==(const VersionNotes &) const = default;
};

inline VersionNotes readVersionNotes(const config::IniFile &file)
{
    const auto read = [&file](const char *key) {
        return file.value(kVersionSection, QString::fromUtf8(key)).value_or(QString());
    };
    return {read("版本号"), read("更新日期"), read("更新信息"), read("下载地址")};
}

// The text of 编辑框_更新说明 after a check, with "\r\n" line breaks.
inline QString updateNotesText(const VersionNotes &published, bool newVersion)
{
    return (newVersion ? QStringLiteral("发现新版本，主要更新如下：")
                       : QStringLiteral("没有发现新版本，上次主要更新如下：")) +
           QStringLiteral("\r\n\r\n版本号：") + published.version +
           QStringLiteral("\r\n\r\n更新时间：") + published.date + QStringLiteral("\r\n\r\n") +
           published.notes + QStringLiteral("\r\n\r\n下载地址：") + published.download;
}

// Versions are decimal numbers (empty or non-numeric text is 0); closer than the tolerance is
// equal.
inline bool isNewerVersion(const QString &published, const QString &installed)
{
    return texts::toNumber(published) - texts::toNumber(installed) > 0.0000001;
}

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
