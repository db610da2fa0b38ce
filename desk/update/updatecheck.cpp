#include "desk/update/updatecheck.h"

#include "update/ftpclient.h"
#include "core/runpaths.h"
#include "ui/messagebox.h"

#include <QAbstractButton>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <system_error>

namespace md::update {
namespace {

const QString kRefreshFailed = QStringLiteral("刷新失败");
const QString kNewVersionQuestion = QStringLiteral("有新版本 需要更新");
const QString kVersionKey = QStringLiteral("版本号");
const QString kNoServer = QStringLiteral(
    "未设置更新服务器：请在 配置文件.ini 的 [更新服务器] 中填写 主机 后再检查更新。");

// Page "关于" of 高级选择夹 and page "更新及其它软件" of 高级选择夹_关于.
constexpr int kAboutPage = 3;
constexpr int kUpdateTab = 2;

QString installedVersion()
{
    return config::readValue(installedVersionPath(), kVersionSection, kVersionKey)
        .value_or(QString());
}

// Until an update has been accepted there is no version file: the program's own version is the
// one installed.
QString shownVersion()
{
    const QString recorded = installedVersion();
    return recorded.isEmpty() ? QStringLiteral(MEMBERDESK_VERSION) : recorded;
}

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Rename over the target; where that fails (another file system, a target the system will not
// replace), copy over it through a temporary file and delete the source.
bool moveReplacing(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (!error)
        return true;
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError)
        return false;
    source.close();
    QSaveFile target(to);
    // flush() first: the commit would otherwise replace the target even when the last write fails.
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() ||
        !target.flush() || !target.commit())
        return false;
    QFile::remove(from);
    return true;
}

// Qt's text boxes break lines at "\n".
QString withQtLineBreaks(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

template <typename T> T *UpdateCheck::control(const char *name) const
{
    return m_mainWindow ? m_mainWindow->findChild<T *>(QString::fromUtf8(name)) : nullptr;
}

UpdateCheck::UpdateCheck(FtpClient &client, QWidget *mainWindow, QObject *parent)
    : QObject(parent), m_client(client), m_mainWindow(mainWindow),
      m_abandoned(std::make_shared<std::atomic<bool>>(false))
{
    connect(&m_watcher, &QFutureWatcher<FetchResult>::finished, this, &UpdateCheck::onFetched);
    if (auto *button = control<QAbstractButton>("按钮_检查更新"))
        connect(button, &QAbstractButton::clicked, this, &UpdateCheck::startAskedByOperator);
    if (auto *tabs = control<QTabWidget>("高级选择夹_关于"))
        connect(tabs, &QTabWidget::currentChanged, this, &UpdateCheck::showInstalledVersion);
    if (m_mainWindow) {
        m_mainWindow->installEventFilter(this);
        if (m_mainWindow->isVisible())
            scheduleAutomaticCheck();
    }
}

UpdateCheck::~UpdateCheck()
{
    if (m_watcher.isRunning()) {
        // Only the end of the session takes the window away: cut the transfer short.
        *m_abandoned = true;
        m_client.close();
        m_watcher.waitForFinished();
        m_client.close(); // a connect that slipped in after the first close
    }
    if (m_running)
        QFile::remove(downloadedCopyPath());
}

QString UpdateCheck::downloadedCopyPath()
{
    return runDirectory() + QStringLiteral("/gx.ini");
}

bool UpdateCheck::start()
{
    if (m_running)
        return false; // the running check shows its result; a second one would share its copy
    m_running = true;
    setCheckButtonEnabled(false);
    const QString copy = downloadedCopyPath();
    FtpClient *client = &m_client;
    std::shared_ptr<const std::atomic<bool>> abandoned = m_abandoned;
    m_watcher.setFuture(QtConcurrent::run(
        [client, copy, abandoned] { return fetchPublishedVersion(*client, copy, *abandoned); }));
    return true;
}

bool UpdateCheck::startAskedByOperator()
{
    if (!start())
        return false;
    m_byOperator = true;
    return true;
}

bool UpdateCheck::showUpdatePageAndStart()
{
    showUpdatePage();
    return startAskedByOperator();
}

void UpdateCheck::showUpdatePage()
{
    if (auto *pages = control<QTabWidget>("高级选择夹"))
        pages->setCurrentIndex(kAboutPage);
    if (auto *tabs = control<QTabWidget>("高级选择夹_关于"))
        tabs->setCurrentIndex(kUpdateTab);
}

void UpdateCheck::showInstalledVersion()
{
    setVersionLabel(shownVersion());
}

void UpdateCheck::scheduleAutomaticCheck()
{
    if (m_automaticScheduled)
        return;
    m_automaticScheduled = true;
    if (!config::readLogical(config::keys::kAutoUpdate))
        return;
    m_automaticPending = true;
    QTimer::singleShot(m_automaticDelay, this, [this] {
        m_automaticPending = false;
        showUpdatePage();
        start();
    });
}

void UpdateCheck::setAutomaticCheckDelay(std::chrono::milliseconds delay)
{
    m_automaticDelay = delay;
}

bool UpdateCheck::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_mainWindow && event->type() == QEvent::Show)
        scheduleAutomaticCheck();
    return QObject::eventFilter(watched, event);
}

// Worker thread: everything that talks to the server or reads files, nothing that touches a widget.
UpdateCheck::FetchResult UpdateCheck::fetchPublishedVersion(FtpClient &client, const QString &copy,
                                                            const std::atomic<bool> &abandoned)
{
    FetchResult result;
    const config::UpdateServer server = config::updateServer();
    result.noServer = server.host.trimmed().isEmpty();
    if (result.noServer || abandoned)
        return result;
    if (!client.isConnected()) {
        // Like host and account, the encoding is taken when connecting: a connection of the
        // session keeps the one it logged in with.
        client.setPathEncoding(server.encoding == config::ServerEncoding::Utf8
                                   ? FtpPathEncoding::Utf8
                                   : FtpPathEncoding::Gb18030);
        const QString user = server.user.isEmpty() ? QStringLiteral("anonymous") : server.user;
        (void)client.connect(server.host, user, server.password, quint16(server.port));
    }
    if (!client.fileExists(kPublishedVersionPath) || abandoned)
        return result;
    if (!client.downloadFile(kPublishedVersionPath, copy).ok()) {
        result.outcome = Fetched::DownloadFailed;
        return result;
    }
    result.outcome = Fetched::Downloaded;
    // An unreadable copy reads like one without keys: version 0, empty notes.
    if (const Expected<config::IniFile> published = config::IniFile::load(copy))
        result.published = readVersionNotes(*published);
    result.installedVersion = installedVersion();
    return result;
}

void UpdateCheck::onFetched()
{
    const FetchResult result = m_watcher.result();
    switch (result.outcome) {
    case Fetched::Nothing: // no server, unreachable, login refused, or no published file
        // Asked for by hand, a check that cannot even start says why.
        if (result.noServer && m_byOperator) {
            const QPointer<UpdateCheck> self(this);
            ui::showMessage(m_mainWindow, kNoServer, ui::MessageKind::OkExclamation);
            if (!self)
                return; // the session ended meanwhile
        }
        break;
    case Fetched::DownloadFailed:
        setVersionLabel(kRefreshFailed);
        break;
    case Fetched::Downloaded:
        showResult(result);
        return;
    }
    setCheckButtonEnabled(true);
    m_running = false;
    m_byOperator = false;
    Q_EMIT finished();
}

void UpdateCheck::showResult(const FetchResult &result)
{
    const bool newVersion = isNewerVersion(result.published.version, result.installedVersion);
    setNotes(updateNotesText(result.published, newVersion));
    if (newVersion) {
        const QPointer<UpdateCheck> self(this);
        const int answer =
            ui::showMessage(m_mainWindow, kNewVersionQuestion, ui::MessageKind::OkCancelQuestion);
        if (!self)
            return; // the session ended meanwhile; the destructor removed the copy
        if (answer == ui::kAnswerOk) {
            setVersionLabel(result.published.version);
            // Never show a version as installed that was not recorded.
            if (!installDownloadedCopy())
                showInstalledVersion();
        }
    }
    setCheckButtonEnabled(true);
    QFile::remove(downloadedCopyPath());
    m_running = false;
    m_byOperator = false;
    Q_EMIT finished();
}

bool UpdateCheck::installDownloadedCopy()
{
    const QString target = installedVersionPath();
    // Without its folder the accepted version could not be recorded.
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    return moveReplacing(downloadedCopyPath(), target);
}

void UpdateCheck::setCheckButtonEnabled(bool enabled)
{
    if (auto *button = control<QWidget>("按钮_检查更新"))
        button->setEnabled(enabled);
}

void UpdateCheck::setVersionLabel(const QString &text)
{
    if (auto *label = control<QLabel>("标签_当前版本号"))
        label->setText(text);
}

void UpdateCheck::setNotes(const QString &text)
{
    QWidget *box = control<QWidget>("编辑框_更新说明");
    if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        plain->setPlainText(withQtLineBreaks(text));
    else if (auto *rich = qobject_cast<QTextEdit *>(box))
        rich->setPlainText(withQtLineBreaks(text));
    else if (auto *line = qobject_cast<QLineEdit *>(box))
        line->setText(text);
}

} // namespace md::update
