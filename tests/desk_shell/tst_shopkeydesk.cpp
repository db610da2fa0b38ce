// The shop's own access password at the desk: made at the first start and shown once as a
// recovery sheet to print; offered once to a super administrator of a shop still on the old
// default, re-keying both files; the sheet's PDF holds the key.
#include "support/deskshell.h"

#include "config/config.h"
#include "store/rekey.h"
#include "keys/shopkey.h"
#include "desk/login/recoverysheet.h"

#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::RecoverySheetWindow;

namespace {

const QString kFirstStartQuestion = QStringLiteral("第一次启动或者管理员数据库丢失新建初始数据库");
const QString kRestartQuestion = QStringLiteral(
    "管理员数据库初始化成功\r\n软件重新启动才能生效\r\n自动重启点击【确定】否则点击【取消】");
const QString kSuperName = QStringLiteral("QMX7软件");
const QString kSuperPassword = QStringLiteral("908070");
const QString kClerk = QStringLiteral("前台小李");
const QString kClerkPassword = QStringLiteral("2468");
const QRegularExpression kRawKey(QStringLiteral("^x'[0-9a-f]{64}'$"));

QString pdfText(const QString &pdf)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        return QStringLiteral("(pdftotext: scripts/install-deps.sh installs poppler-utils)");
    QProcess p;
    p.start(tool, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool bothFilesOpenWith(const QString &key)
{
    return rekey::opensWith(adminDatabasePath(), key) &&
           rekey::opensWith(memberDatabasePath(), key);
}

bool neitherFileOpensWith(const QString &key)
{
    return !rekey::opensWith(adminDatabasePath(), key) &&
           !rekey::opensWith(memberDatabasePath(), key);
}

} // namespace

class TestShopKeyDesk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(m_templates.isValid());
        // Every other test program leaves the offer out; this one is about it.
        qputenv("MEMBERDESK_KEY_OFFER", "on");
        RecoverySheetWindow::setPrintDialog([this](QPrinter &printer, QWidget *) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(m_pdf);
            return m_printAnswer;
        });
        // The sheet as the operator meets it: the key read off the window, printed when the
        // test says so, then closed by its button.
        RecoverySheetWindow::setPresenter([this](RecoverySheetWindow &sheet) {
            ++m_sheets;
            QVERIFY(sheet.isVisible());
            QCOMPARE(sheet.windowTitle(), QStringLiteral("访问密码恢复单"));
            m_shownKey = child<QLineEdit>(&sheet, "编辑框_访问密码")->text();
            if (!qEnvironmentVariableIsEmpty("SHOPKEY_KEEP_SHEET"))
                sheet.grab().save(qEnvironmentVariable("SHOPKEY_KEEP_SHEET") +
                                  QStringLiteral(".png"));
            if (m_print)
                QTest::mouseClick(child<QPushButton>(&sheet, "按钮_打印恢复单"), Qt::LeftButton);
            QTest::mouseClick(child<QPushButton>(&sheet, "按钮_关闭恢复单"), Qt::LeftButton);
            m_closedAfter = !sheet.isVisible();
        });
    }

    void cleanupTestCase()
    {
        RecoverySheetWindow::setPrintDialog({});
        RecoverySheetWindow::setPresenter({});
    }

    void init()
    {
        m_dir = std::make_unique<TempRunDir>();
        m_pdf = m_dir->file(QStringLiteral("恢复单.pdf"));
        m_sheets = 0;
        m_shownKey.clear();
        m_print = true;
        m_printAnswer = true;
        m_closedAfter = false;
    }

    void cleanup()
    {
        m_dir.reset();
        records().dropConnections();
        forgetDatabaseKey();
    }

    // The first start makes the shop's key before its files, makes both files under it, and
    // shows it once; the sheet prints to a PDF that holds it; the next start opens the shop with
    // the kept key, and the login works.
    void firstStartMakesTheShopsOwnKey()
    {
        LaunchRecorder launches;
        {
            ui::MessageScript script;
            script.answerOk();
            script.answerCancel(); // no restart: the test starts the next desk itself
            DeskApp desk;
            QVERIFY(!desk.start());
            QCOMPARE(script.texts(), (QStringList{kFirstStartQuestion, kRestartQuestion}));
            QVERIFY(script.unexpected().isEmpty());
        }
        QCOMPARE(m_sheets, 1);
        QVERIFY(m_closedAfter);
        const QString kept = shopkey::load(m_dir->path()).valueOr(QString());
        QVERIFY2(kRawKey.match(kept).hasMatch(), qPrintable(kept));
        QCOMPARE(m_shownKey, kept);
        QVERIFY(bothFilesOpenWith(kept));
        QVERIFY(neitherFileOpensWith(rekey::defaultKey()));

        if (!qEnvironmentVariableIsEmpty("SHOPKEY_KEEP_SHEET"))
            QFile::copy(m_pdf, qEnvironmentVariable("SHOPKEY_KEEP_SHEET"));
        const QString text = pdfText(m_pdf);
        QVERIFY2(text.contains(kept), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("访问密码恢复单")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("--restore")), qPrintable(text));

        // A new process: the key comes from where it was kept.
        forgetDatabaseKey();
        QCOMPARE(databaseKey(), kept);
        ui::MessageScript again;
        DeskApp next;
        QVERIFY(next.start());
        next.loginWindow()->waitForAdministratorList();
        QCOMPARE(listedNames(next.loginWindow()), QStringList{kSuperName});
        typeAndLogIn(next.loginWindow(), kSuperName, kSuperPassword);
        QVERIFY(next.mainWindow());
        QVERIFY2(again.shown().isEmpty(), qPrintable(again.texts().join(u'|')));
        QCOMPARE(m_sheets, 1); // shown once, never at a login
    }

    // Closing the sheet unprinted asks first: Cancel keeps it open, OK lets it go. The shop
    // is made either way.
    void closingTheSheetUnprintedAsks()
    {
        m_print = false;
        RecoverySheetWindow::setPresenter([this](RecoverySheetWindow &sheet) {
            ++m_sheets;
            auto *close = child<QPushButton>(&sheet, "按钮_关闭恢复单");
            QTest::mouseClick(close, Qt::LeftButton);
            QVERIFY(sheet.isVisible());
            // Printing cancelled in the print dialog counts as unprinted.
            m_printAnswer = false;
            QTest::mouseClick(child<QPushButton>(&sheet, "按钮_打印恢复单"), Qt::LeftButton);
            QVERIFY(!sheet.printed());
            QTest::mouseClick(close, Qt::LeftButton);
            m_closedAfter = !sheet.isVisible();
        });
        const auto restore = qScopeGuard([this] { initTestCase(); });
        LaunchRecorder launches;
        ui::MessageScript script;
        script.answerOk();
        script.answerCancel(); // close unprinted? no
        script.answerOk();     // close unprinted? yes
        script.answerCancel(); // no restart
        DeskApp desk;
        QVERIFY(!desk.start());
        const QString unprinted = script.texts().value(1);
        QVERIFY2(unprinted.contains(QStringLiteral("恢复单还没有打印")), qPrintable(unprinted));
        QCOMPARE(script.texts().value(2), unprinted);
        QCOMPARE(script.texts().size(), 4);
        QVERIFY(m_closedAfter);
        QVERIFY(!QFileInfo::exists(m_pdf));
        QVERIFY(bothFilesOpenWith(shopkey::load(m_dir->path()).valueOr(QString())));
    }

    // A first start cut short after the key was kept (or a directory whose files were removed):
    // the kept key is used again and shown again, so that it is never a key nobody saw, and a
    // backup made under it still restores.
    void firstStartUsesAKeyKeptBefore()
    {
        const Expected<QString> earlier = rekey::startWithNewKey(m_dir->path());
        QVERIFY(earlier);
        forgetDatabaseKey();
        LaunchRecorder launches;
        ui::MessageScript script;
        script.answerOk();
        script.answerCancel();
        DeskApp desk;
        QVERIFY(!desk.start());
        QCOMPARE(m_sheets, 1);
        QCOMPARE(m_shownKey, *earlier);
        QCOMPARE(shopkey::load(m_dir->path()).valueOr(QString()), *earlier);
        QVERIFY(bothFilesOpenWith(*earlier));
    }

    // An account file lost beside a member file: the member file keeps the key it has, and no
    // sheet is shown (the login's offer re-keys such a shop later).
    void firstStartBesideAMemberFileKeepsItsKey()
    {
        QVERIFY(m_templates.copyMemberFile(m_dir->path()));
        LaunchRecorder launches;
        ui::MessageScript script;
        script.answerOk();
        script.answerCancel();
        DeskApp desk;
        QVERIFY(!desk.start());
        QCOMPARE(m_sheets, 0);
        QCOMPARE(shopkey::load(m_dir->path()).valueOr(QStringLiteral("?")), QString());
        QVERIFY(bothFilesOpenWith(rekey::defaultKey()));
    }

    // A shop on the old default: a super administrator's login offers the shop its own key.
    // Their yes re-keys both files and shows the sheet; no is kept and not asked again; a
    // business administrator is never asked.
    void loginOffersTheShopItsOwnKey_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::newRow("super administrator, yes")
            << kSuperName << kSuperPassword << ui::kAnswerOk << true;
        QTest::newRow("super administrator, no")
            << kSuperName << kSuperPassword << ui::kAnswerCancel << true;
        QTest::newRow("business administrator")
            << kClerk << kClerkPassword << ui::kAnswerOk << false;
    }

    void loginOffersTheShopItsOwnKey()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QVERIFY(m_templates.copyAccountFile(m_dir->path()));
        QVERIFY(m_templates.copyMemberFile(m_dir->path()));
        QVERIFY(addAccount(kClerk, kClerkPassword, false));
        records().closeAll();
        const bool yes = asked && answer == ui::kAnswerOk;

        ui::MessageScript script;
        if (asked)
            script.answer(answer);
        DeskApp desk;
        QVERIFY(desk.start());
        desk.loginWindow()->waitForAdministratorList();
        typeAndLogIn(desk.loginWindow(), name, password);
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.texts().join(u'|')));
        QCOMPARE(script.texts().size(), asked ? 1 : 0);
        if (asked) {
            QVERIFY(script.texts().first().contains(QStringLiteral("初始访问密码")));
            QCOMPARE(script.shown().first().kind, ui::MessageKind::OkCancelQuestion);
        }
        QVERIFY(desk.mainWindow());
        QCOMPARE(m_sheets, yes ? 1 : 0);

        const QString kept = shopkey::load(m_dir->path()).valueOr(QStringLiteral("?"));
        if (yes) {
            QVERIFY2(kRawKey.match(kept).hasMatch(), qPrintable(kept));
            QCOMPARE(m_shownKey, kept);
            QCOMPARE(databaseKey(), kept);
            QVERIFY(bothFilesOpenWith(kept));
            QVERIFY(neitherFileOpensWith(rekey::defaultKey()));
            QVERIFY(pdfText(m_pdf).contains(kept));
            // Nothing of the re-keying is left beside the files.
            QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.rekey*")}, QDir::Files),
                     QStringList());
            // The session works on the re-keyed files: the member page reads the member file.
            QVERIFY(records().ensureOpen(memberDatabasePath(), databaseKey()).ok());
        } else {
            QCOMPARE(kept, QString());
            QVERIFY(bothFilesOpenWith(rekey::defaultKey()));
        }
        QCOMPARE(config::readKey(QStringLiteral("访问密码已提议"), QString()),
                 asked ? QStringLiteral("真") : QString());

        // The next login of a super administrator: asked no more once asked (a business
        // administrator's login was no offer).
        desk.mainWindow()->close();
        QTRY_VERIFY(!desk.mainWindow() || desk.hasEnded());
        if (desk.hasEnded())
            return;
        QTRY_VERIFY(desk.loginWindow()->isVisible());
        script.clear();
        if (!asked)
            script.answerCancel();
        typeAndLogIn(desk.loginWindow(), kSuperName, kSuperPassword);
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.texts().join(u'|')));
        QCOMPARE(script.shown().size(), asked ? 0 : 1);
        QVERIFY(desk.mainWindow());
        QCOMPARE(m_sheets, yes ? 1 : 0);
    }

    // A refused re-keying (a file cannot be read with the key in use) says why and leaves the
    // shop as it was; the next login asks again.
    void failedRekeyingLeavesTheShop()
    {
        QVERIFY(m_templates.copyAccountFile(m_dir->path()));
        QVERIFY(m_templates.copyMemberFile(m_dir->path()));
        // A member file that is no database: the copy cannot be made.
        QFile members(memberDatabasePath());
        QVERIFY(members.open(QIODevice::WriteOnly | QIODevice::Truncate));
        members.write(QByteArray(8192, 'x'));
        members.close();

        ui::MessageScript script;
        script.answerOk(); // the offer
        script.answerOk(); // the failure
        script.answerOk(); // the session's own word on the damaged member file
        DeskApp desk;
        QVERIFY(desk.start());
        desk.loginWindow()->waitForAdministratorList();
        typeAndLogIn(desk.loginWindow(), kSuperName, kSuperPassword);
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.texts().join(u'|')));
        QVERIFY2(script.texts().at(1).startsWith(QStringLiteral("重新加密没有完成")),
                 qPrintable(script.texts().at(1)));
        QCOMPARE(m_sheets, 0);
        QCOMPARE(shopkey::load(m_dir->path()).valueOr(QStringLiteral("?")), QString());
        QVERIFY(rekey::opensWith(adminDatabasePath(), rekey::defaultKey()));
        QCOMPARE(config::readKey(QStringLiteral("访问密码已提议"), QString()), QString());
    }

private:
    ShopTemplate m_templates;
    std::unique_ptr<TempRunDir> m_dir;
    QString m_pdf;
    QString m_shownKey;
    int m_sheets = 0;
    bool m_print = true;
    bool m_printAnswer = true;
    bool m_closedAfter = false;
};

QTEST_MAIN(TestShopKeyDesk)
#include "tst_shopkeydesk.moc"
