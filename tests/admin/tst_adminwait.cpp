// Guessing costs time in opsadmin's login too, counted in the same account file as the desk's;
// the initial password is pointed out after login, with the way to change it here.
#include "admin/adminwindow.h"
#include "admin/logindialog.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "store/recordstore.h"
#include "support/adminfixture.h"
#include "support/shopfiles.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

using namespace md;
using namespace md::test;
using md::admin::AdminWindow;
using md::ui::MessageKind;

namespace {

const QString kNoAccount =
    QStringLiteral("没有此管理员，或者您输入的管理员名称与密码错误\r\n         请重新输入！！！\r\n"
                   "或者联系超级管理员添加新管理员");

QMessageBox *initialPasswordNotice(const QWidget *window)
{
    const auto boxes = window->findChildren<QMessageBox *>(admindb::kInitialPasswordNoticeName);
    for (QMessageBox *box : boxes)
        if (box->isVisible())
            return box;
    return nullptr;
}

} // namespace

class TestAdminWait : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_script;

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<TempRunDir>();
        m_script = std::make_unique<ui::MessageScript>();
        QVERIFY(writeAccountFile(adminDatabasePath(),
                                 {{QStringLiteral("店长"), QStringLiteral("111"), true},
                                  {QStringLiteral("小王"), QStringLiteral("222"), false}}));
    }

    void cleanup()
    {
        const QList<ui::ShownMessage> unexpected = m_script->unexpected();
        m_script.reset();
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
        m_dir.reset();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.value(0).text));
    }

    // Three wrong passwords, then even the right one waits; after the wait it logs in and the
    // count is gone. The tool's own message for a wrong password stays as it is.
    void rightPasswordWaitsAfterWrongOnes()
    {
        AccountClock clock;
        auto w = startedWindow();
        QVERIFY(w);
        for (int i = 0; i < 3; ++i) {
            clock.advance(60000);
            m_script->answerOk();
            QVERIFY(!logIn(*w, QStringLiteral("店长"), QStringLiteral("错的")));
        }
        QCOMPARE(m_script->texts(), QStringList(3, kNoAccount));
        m_script->clear();

        m_script->answerOk();
        QVERIFY(!logIn(*w, QStringLiteral("店长"), QStringLiteral("111")));
        QCOMPARE(m_script->shown().size(), 1);
        QCOMPARE(m_script->shown().first().text, admindb::waitText(1));
        QCOMPARE(m_script->shown().first().kind, MessageKind::OkExclamation);
        QVERIFY(w->loggedInName().isEmpty());
        m_script->clear();

        // The desk's login reads the same count: one file, one wait.
        QCOMPARE(admindb::secondsToWait(adminDatabasePath(), QStringLiteral("店长")).value(), 1);
        QCOMPARE(admindb::secondsToWait(adminDatabasePath(), QStringLiteral("小王")).value(), 0);

        clock.advance(1000);
        QVERIFY(logIn(*w, QStringLiteral("店长"), QStringLiteral("111")));
        QCOMPARE(w->loggedInName(), QStringLiteral("店长"));
        QVERIFY(m_script->shown().isEmpty());
        QCOMPARE(admindb::secondsToWait(adminDatabasePath(), QStringLiteral("店长")).value(), 0);
        QVERIFY(!initialPasswordNotice(w.get()));
    }

    // A name no account holds is not counted: the table is never made for it.
    void unknownNameIsNotCounted()
    {
        AccountClock clock;
        auto w = startedWindow();
        QVERIFY(w);
        for (int i = 0; i < 4; ++i) {
            m_script->answerOk();
            QVERIFY(!logIn(*w, QStringLiteral("路人"), QStringLiteral("错的")));
        }
        QCOMPARE(m_script->texts(), QStringList(4, kNoAccount));
        QCOMPARE(admindb::secondsToWait(adminDatabasePath(), QStringLiteral("路人")).value(), 0);
    }

    // The initial password is the setting's: whoever logs in with it is told how to change it,
    // and the login goes on.
    void initialPasswordIsPointedOut_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QString>("password");
        QTest::newRow("built-in") << QByteArray() << QStringLiteral("908070");
        QTest::newRow("the shop's setting")
            << QByteArray("店里的初始密码") << QStringLiteral("店里的初始密码");
    }

    void initialPasswordIsPointedOut()
    {
        QFETCH(QByteArray, setting);
        QFETCH(QString, password);
        if (!setting.isEmpty())
            qputenv("MEMBERDESK_DEFAULT_ADMIN_PASSWORD", setting);
        const auto restore = qScopeGuard([] { qunsetenv("MEMBERDESK_DEFAULT_ADMIN_PASSWORD"); });
        // Made afresh under the setting (the fixture's copies are made under the built-in one).
        store::RecordStore::instance().closeAll();
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::ThreeFields));
        auto w = startedWindow();
        QVERIFY(w);
        QVERIFY(logIn(*w, admindb::kDefaultName, password));
        QCOMPARE(w->loggedInName(), admindb::kDefaultName);
        QMessageBox *notice = initialPasswordNotice(w.get());
        QVERIFY(notice);
        QCOMPARE(notice->windowTitle(), QStringLiteral("信息："));
        QCOMPARE(notice->text(), admindb::initialPasswordNoticeInTool());
        QVERIFY(!notice->isModal());
        QVERIFY(m_script->shown().isEmpty());
        notice->close();

        // The built-in password is public whatever the setting: an account still holding it is
        // told too. One with a password of its own is not.
        const Expected<admindb::Refusal> changed = admindb::modifyAccount(
            adminDatabasePath(),
            {1, admindb::kDefaultName, admindb::hashPassword(QStringLiteral("908070")), {}},
            memberbook::actor(admindb::kDefaultName));
        QVERIFY2(changed, qPrintable(changed.error()));
        QVERIFY(logIn(*w, admindb::kDefaultName, QStringLiteral("908070")));
        QTRY_VERIFY(initialPasswordNotice(w.get()));
        initialPasswordNotice(w.get())->close();
        QVERIFY(
            admindb::modifyAccount(
                adminDatabasePath(),
                {1, admindb::kDefaultName, admindb::hashPassword(QStringLiteral("店长自己的")), {}},
                memberbook::actor(admindb::kDefaultName))
                .valueOr(admindb::Refusal::NameTaken) == admindb::Refusal::None);
        QVERIFY(logIn(*w, admindb::kDefaultName, QStringLiteral("店长自己的")));
        QCoreApplication::processEvents();
        QVERIFY(!initialPasswordNotice(w.get()));
        QVERIFY(m_script->shown().isEmpty());
    }
};

QTEST_MAIN(TestAdminWait)
#include "tst_adminwait.moc"
