// The automatic backup's and the receipts' boxes on the settings page and the backup at login,
// through the real controls, on a clock the test sets.
#include "support/settingsdesk.h"

#include "desk/ledger/receipt.h"
#include "desk/settings/backupbox.h"
#include "shop/autobackup.h"
#include "store/recordstore.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

using namespace md;
using namespace md::test;
namespace ab = md::autobackup;

// Each test gets a fresh run directory with the title key set, a desk backup clock fixed at
// 2026-05-04 09:15 that tests move forward, no login backup delay and a scripted message box;
// cleanup fails the test if any box appeared that the script did not expect.
class TestBackupBox : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempRunDir> m_dir;
    // Tests call answerOk before each box they expect; shown and texts list what appeared.
    std::unique_ptr<ui::MessageScript> m_script;
    // The time the desk's backup clock returns; tests advance it by minutes, hours or days.
    QDateTime m_now;

    // Login backup notices are widgets named 提示_备份 under the window; their count shows whether one
    // was raised.
    QList<QWidget *> notices(QWidget *window) const
    {
        return window->findChildren<QWidget *>(QStringLiteral("提示_备份"));
    }

    // A plain file named blocker means the folder blocker/备份 cannot be created, so every backup to
    // it fails.
    void blockFolder()
    {
        QFile blocker(m_dir->file(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(config::writeKey(ab::keys::kFolder, m_dir->file(QStringLiteral("blocker/备份"))));
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<TempRunDir>();
        QVERIFY(config::writeKey(config::keys::kTitle, QStringLiteral("小店")));
        m_now = QDateTime(QDate(2026, 5, 4), QTime(9, 15, 0));
        desk::setDeskBackupClock([this] { return m_now; });
        // Zero delay, so the login backup is not held back.
        desk::setLoginBackupDelay(0);
        m_script = std::make_unique<ui::MessageScript>();
    }

    void cleanup()
    {
        // On failure, every shown message text appears, joined by '|'.
        QVERIFY2(m_script->unexpected().isEmpty(), qPrintable(m_script->texts().join('|')));
        m_script.reset();
        desk::setDeskBackupClock({});
        desk::BackupBox::setFolderDialog({});
        m_dir.reset();
    }

    void boxShowsAndStoresTheSettings()
    {
        SettingsDesk desk(SettingsDesk::Parts::PageAlone);
        auto *enabled = desk.control<QCheckBox>(QStringLiteral("选择框_自动备份"));
        auto *folder = desk.control<QLineEdit>(QStringLiteral("编辑框_备份文件夹"));
        auto *keep = desk.control<QSpinBox>(QStringLiteral("数字框_备份保留份数"));
        // The defaults: on, a 备份 folder in the run directory, 30 copies kept, no backup yet.
        QVERIFY(enabled->isChecked());
        QCOMPARE(QDir::fromNativeSeparators(folder->text()), m_dir->file(QStringLiteral("备份")));
        QCOMPARE(keep->value(), 30);
        QCOMPARE(desk.control<QLabel>(QStringLiteral("标签_上次备份"))->text(),
                 QStringLiteral("上次成功备份：还没有"));
        QVERIFY(desk.control<QLabel>(QStringLiteral("标签_备份说明"))
                    ->text()
                    .contains(QStringLiteral("另一块硬盘")));
        // The default folder lies beside the data: the closings kept there share its disk.
        QVERIFY(desk.control<QLabel>(QStringLiteral("标签_备份说明"))
                    ->text()
                    .contains(QStringLiteral("与数据在同一块硬盘上")));

        // Each control stores its key as soon as it changes.
        enabled->click();
        QCOMPARE(storedValue(ab::keys::kEnabled), config::kFalse);
        keep->setValue(12);
        QCOMPARE(storedValue(ab::keys::kKeep), QStringLiteral("12"));

        const QString other = m_dir->file(QStringLiteral("另一块盘/备份"));
        // The folder dialog is replaced by one returning other; choosing it creates the folder.
        desk::BackupBox::setFolderDialog([other](QWidget *, const QString &) { return other; });
        click(desk.control(QStringLiteral("按钮_备份文件夹")));
        QCOMPARE(storedValue(ab::keys::kFolder), other);
        QVERIFY(QFileInfo(other).isDir());

        // A folder that cannot be written is refused and the stored one shown again.
        QFile blocker(m_dir->file(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        m_script->answerOk();
        folder->setText(m_dir->file(QStringLiteral("blocker/x")));
        // setText alone does not emit editingFinished, so it is emitted by hand as when the
        // operator leaves the field.
        Q_EMIT folder->editingFinished();
        QCOMPARE(m_script->shown().size(), 1);
        QCOMPARE(m_script->shown().first().kind, ui::MessageKind::OkError);
        QCOMPARE(storedValue(ab::keys::kFolder), other);
        QCOMPARE(QDir::fromNativeSeparators(folder->text()), other);
    }

    void backUpNowRunsOnAWorker()
    {
        SettingsDesk desk(SettingsDesk::Parts::PageAlone);
        auto *box = desk.control<desk::BackupBox>(QStringLiteral("分组框_自动备份"));
        // backupFinished's second argument is the error text, empty on success.
        QSignalSpy finished(box, &desk::BackupBox::backupFinished);
        m_script->answerOk();
        click(desk.control(QStringLiteral("按钮_立即备份")));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).toString(), QString());
        QVERIFY(m_script->texts().first().startsWith(QStringLiteral("备份完成：")));
        const QStringList made = ab::backups(m_dir->file(QStringLiteral("备份")));
        QCOMPARE(made.size(), 1);
        QVERIFY(QFileInfo::exists(made.first() + QStringLiteral("/配置文件.ini")));
        // The time shown is the set clock's 09:15, not the real time.
        QCOMPARE(desk.control<QLabel>(QStringLiteral("标签_上次备份"))->text(),
                 QStringLiteral("上次成功备份：2026-05-04 09:15"));
        // The button is enabled again once the worker has finished.
        QVERIFY(desk.control(QStringLiteral("按钮_立即备份"))->isEnabled());
    }

    void backUpNowReportsAFailure()
    {
        blockFolder();
        SettingsDesk desk(SettingsDesk::Parts::PageAlone);
        auto *box = desk.control<desk::BackupBox>(QStringLiteral("分组框_自动备份"));
        QSignalSpy finished(box, &desk::BackupBox::backupFinished);
        m_script->answerOk();
        click(desk.control(QStringLiteral("按钮_立即备份")));
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!finished.first().at(1).toString().isEmpty());
        QCOMPARE(m_script->shown().first().kind, ui::MessageKind::OkError);
        QVERIFY(m_script->texts().first().startsWith(QStringLiteral("备份失败：")));
    }

    // The first login of a day makes the day's backup; a second login does not.
    void loginBacksUpOnceADay()
    {
        QWidget window;
        int ended = 0;
        const auto logIn = [&] { desk::startLoginBackup(&window, [&ended] { ++ended; }); };
        logIn();
        QTRY_COMPARE(ended, 1);
        const QString folder = m_dir->file(QStringLiteral("备份"));
        QCOMPARE(ab::backups(folder).size(), 1);
        // An hour later on the same day: the callback still runs though no backup is made.
        m_now = m_now.addSecs(3600);
        logIn();
        QTRY_COMPARE(ended, 2); // nothing due
        // A day later a second backup is made.
        m_now = m_now.addDays(1);
        logIn();
        QTRY_COMPARE(ended, 3);
        QCOMPARE(ab::backups(folder).size(), 2);
        // A successful backup raises no notice.
        QVERIFY(notices(&window).isEmpty());
    }

    // The box shows the login's automatic backup once it ends, and a failed one leaves it as it
    // was.
    void boxFollowsTheLoginBackup()
    {
        SettingsDesk desk(SettingsDesk::Parts::PageAlone);
        auto *last = desk.control<QLabel>(QStringLiteral("标签_上次备份"));
        QCOMPARE(last->text(), QStringLiteral("上次成功备份：还没有"));
        bool ended = false;
        desk::startLoginBackup(desk.mainWindow(), [&ended] { ended = true; });
        QTRY_VERIFY(ended);
        // The label takes the time of the login's backup.
        QCOMPARE(last->text(), QStringLiteral("上次成功备份：2026-05-04 09:15"));
    }

    // A folder that cannot be written: the operator is told at login, once that day.
    void unwritableFolderNotedOnceADay()
    {
        blockFolder();
        QWidget window;
        int ended = 0;
        const auto logIn = [&] { desk::startLoginBackup(&window, [&ended] { ++ended; }); };
        logIn();
        QTRY_COMPARE(ended, 1);
        QCOMPARE(notices(&window).size(), 1);
        auto *note = qobject_cast<QMessageBox *>(notices(&window).first());
        QVERIFY(note);
        QCOMPARE(note->windowTitle(), QStringLiteral("信息："));
        QVERIFY2(note->text().contains(QStringLiteral("备份文件夹")), qPrintable(note->text()));
        note->close();
        QTRY_VERIFY(notices(&window).isEmpty());

        // Ten minutes later the same day: the failure is not noted again.
        m_now = m_now.addSecs(600);
        logIn();
        QTRY_COMPARE(ended, 2);
        QVERIFY(notices(&window).isEmpty());

        // The next day the failure is noted once more.
        m_now = m_now.addDays(1);
        logIn();
        QTRY_COMPARE(ended, 3);
        QCOMPARE(notices(&window).size(), 1);
    }

    // On a server the box only says whose backups these are, and login makes none.
    void serverBacksUpItself()
    {
        // A server connection text puts the store in server mode; the guard restores the local
        // store even when a check fails.
        store::RecordStore::choose(QStringLiteral("host=127.0.0.1 port=1 dbname=none"));
        const auto local = qScopeGuard([] { store::RecordStore::choose(QString()); });
        SettingsDesk desk(SettingsDesk::Parts::PageAlone);
        QVERIFY(desk.control<QLabel>(QStringLiteral("标签_备份说明"))
                    ->text()
                    .contains(QStringLiteral("pg_dump")));
        for (const char *name : {"选择框_自动备份", "编辑框_备份文件夹", "按钮_备份文件夹",
                                 "数字框_备份保留份数", "按钮_立即备份"})
            QVERIFY2(!desk.control(QString::fromUtf8(name))->isEnabled(), name);
        QWidget window;
        bool ended = false;
        desk::startLoginBackup(&window, [&ended] { ended = true; });
        // After one pass of events the callback still has not run and no backup folder exists.
        QTest::qWait(0);
        QVERIFY(!ended);
        QVERIFY(!QFileInfo::exists(m_dir->file(QStringLiteral("备份"))));
    }

    // The receipt box next to it: every control stores its key at once.
    void receiptBoxStoresItsSettings()
    {
        namespace rk = desk::receiptkeys;
        // A printer not installed on this machine, which must stay chosen.
        QVERIFY(config::writeKey(rk::kPrinter, QStringLiteral("柜台小票机")));
        // Named already: the box asks for it only while it is empty (see tst_receipts).
        QVERIFY(config::writeKey(rk::kShopName, QStringLiteral("青柠美发")));
        SettingsDesk desk(SettingsDesk::Parts::PageAlone);
        auto *enabled = desk.control<QCheckBox>(QStringLiteral("选择框_打印小票"));
        auto *printer = desk.control<QComboBox>(QStringLiteral("组合框_小票打印机"));
        auto *paper = desk.control<QComboBox>(QStringLiteral("组合框_小票纸宽"));
        auto *copies = desk.control<QSpinBox>(QStringLiteral("数字框_小票份数"));
        auto *header = desk.control<QLineEdit>(QStringLiteral("编辑框_小票抬头"));
        QVERIFY(!enabled->isChecked());
        // A printer that is not installed now stays the chosen one.
        QCOMPARE(printer->currentText(), QStringLiteral("柜台小票机"));
        QCOMPARE(paper->currentText(), QStringLiteral("80毫米"));
        QCOMPARE(copies->value(), 1);

        enabled->click();
        QCOMPARE(storedValue(rk::kEnabled), config::kTrue);
        // The first paper item stores "58".
        QVERIFY(selectItem(paper, 0));
        QCOMPARE(storedValue(rk::kPaper), QStringLiteral("58"));
        // The first printer item stores an empty value.
        QVERIFY(selectItem(printer, 0));
        QCOMPARE(storedValue(rk::kPrinter), QString());
        copies->setValue(2);
        QCOMPARE(storedValue(rk::kCopies), QStringLiteral("2"));
        header->setText(QStringLiteral("青柠美发 · 人民路店"));
        Q_EMIT header->editingFinished();
        QCOMPARE(storedValue(rk::kHeader), QStringLiteral("青柠美发 · 人民路店"));
        // ReceiptSettings::stored reads back what the controls wrote.
        const desk::ReceiptSettings s = desk::ReceiptSettings::stored();
        QVERIFY(s.enabled);
        QCOMPARE(s.paperMm, 58);
        QCOMPARE(s.copies, 2);
    }
};

// QTEST_MAIN gives a QApplication, which the real controls and message boxes need.
QTEST_MAIN(TestBackupBox)
#include "tst_backupbox.moc"
