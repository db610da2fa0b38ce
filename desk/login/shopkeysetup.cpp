#include "desk/login/shopkeysetup.h"

#include "config/config.h"
#include "core/runlock.h"
#include "core/runpaths.h"
#include "desk/login/recoverysheet.h"
#include "keys/shopkey.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "ui/messagebox.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace md::desk::shopkeysetup {
namespace {

// Section 软件配置: 真 once the offer was made (whatever the answer).
const QString kOfferedKey = QStringLiteral("访问密码已提议");

const QString kOfferQuestion = QStringLiteral(
    "本店的数据文件仍在使用所有安装共用的初始访问密码，\r\n拿到文件的人都能打开。\r\n\r\n"
    "现在为本店生成专用的访问密码并重新加密数据文件吗？\r\n"
    "（请先关闭其他电脑或窗口上的会员管理和用户管理；生成后请打印恢复单）\r\n\r\n"
    "点击【确定】生成，【取消】以后不再提示（可用 memberdesk --rekey 生成）");
const QString kRekeyFailed = QStringLiteral("重新加密没有完成，数据文件仍用原来的访问密码：\r\n");

bool keyIsOurs()
{
    return qEnvironmentVariableIsEmpty("MEMBERDESK_DB_KEY") && !store::RecordStore::usingServer();
}

RecoveryDetails detailsFor(const QString &key)
{
    const QString dir = runDirectory();
    return {key, QFileInfo(dir).absoluteFilePath(), shopkey::whereKept(dir),
            QDateTime::currentDateTime()};
}

} // namespace

Expected<NewShopKey> keyForNewShop()
{
    if (!keyIsOurs())
        return NewShopKey{};
    const QString dir = runDirectory();
    if (!QFileInfo(dir).isDir())
        return NewShopKey{}; // nothing can be made there; the first start says nothing either
    for (const QString &path : {adminDatabasePath(), memberDatabasePath()}) {
        // Files under the key in use (a shop whose account file was lost): they keep it, and
        // the login's offer re-keys a shop still on the old default.
        if (QFileInfo::exists(path))
            return NewShopKey{};
    }
    const Expected<QString> stored = shopkey::load(dir);
    if (!stored)
        return stored.status();
    if (!stored->isEmpty())
        return NewShopKey{*stored, false};
    const Expected<QString> key = rekey::startWithNewKey(dir);
    // databaseKey() read the old default for this directory, or nothing yet.
    forgetDatabaseKey();
    if (!key)
        return key.status();
    return NewShopKey{*key, true};
}

void forgetNewKey()
{
    if (const Status s = shopkey::remove(runDirectory()); !s)
        qWarning("memberdesk: an unused key could not be removed: %s", qPrintable(s.error()));
    forgetDatabaseKey();
}

void showNewKey(QWidget *parent, const QString &key)
{
    RecoverySheetWindow::present(parent, detailsFor(key));
}

bool offerDue()
{
    // The test programs' shops stay on the old default unless a test asks for the offer.
    if (qEnvironmentVariable("MEMBERDESK_KEY_OFFER") == QLatin1String("off"))
        return false;
    if (!keyIsOurs() || databaseKey() != rekey::defaultKey())
        return false;
    return !config::isTrue(config::readKey(kOfferedKey, config::kFalse));
}

void offer(QWidget *parent)
{
    const bool accepted =
        ui::showMessage(parent, kOfferQuestion, ui::MessageKind::OkCancelQuestion) == ui::kAnswerOk;
    if (!accepted) {
        if (const Status s = config::writeKey(kOfferedKey, config::kTrue); !s)
            qWarning("memberdesk: the declined key offer could not be noted: %s",
                     qPrintable(s.error()));
        return;
    }
    // Not while another desk or opsadmin has the folder open: it would lose its files.
    const runlock::Alone alone(runDirectory());
    if (!alone.held()) {
        ui::showMessage(parent, kRekeyFailed + runlock::kInUse, ui::MessageKind::OkError);
        return;
    }
    // The re-keying replaces the files: nothing of this process may hold them meanwhile.
    store::RecordStore::instance().closeAll();
    store::RecordStore::instance().dropConnections();

    QFutureWatcher<Expected<QString>> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<Expected<QString>>::finished, &loop,
                     &QEventLoop::quit);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The sheet is shown (on this thread) once the copies are checked, before any file is moved.
    const auto confirm = [parent](const QString &key) {
        QMetaObject::invokeMethod(
            qApp,
            [parent, &key] {
                QApplication::restoreOverrideCursor();
                showNewKey(parent, key);
                QApplication::setOverrideCursor(Qt::WaitCursor);
            },
            Qt::BlockingQueuedConnection);
        return true;
    };
    watcher.setFuture(QtConcurrent::run(
        [dir = runDirectory(), confirm] { return rekey::rekeyShop(dir, confirm); }));
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
    const Expected<QString> key = watcher.result();
    forgetDatabaseKey();
    if (!key) {
        ui::showMessage(parent, kRekeyFailed + key.error(), ui::MessageKind::OkError);
        return;
    }
    (void)config::writeKey(kOfferedKey, config::kTrue);
}

} // namespace md::desk::shopkeysetup
