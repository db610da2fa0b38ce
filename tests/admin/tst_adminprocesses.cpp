// opsadmin and another program on one account file: each sees the other's accounts at its next
// read, and a rebuilt file is read afresh.
#include "admin/adminwindow.h"
#include "core/launcher.h"
#include "core/runpaths.h"
#include "support/adminfixture.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace md;
using namespace md::test;
using md::admin::AdminWindow;

namespace {

QString childProgram()
{
    // The helper program run from the test binaries' directory with the commands add, watch and
    // rebuild.
    return binaryDir() + QStringLiteral("/adminchild");
}

// One line of the child's output; empty when it ends without one.
QString nextLine(QProcess &child)
{
    // A read can deliver only part of a line, so the loop waits until a whole line is ready,
    // allowing up to 60 seconds for each wait.
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(60000))
            return QString();
    }
    return QString::fromUtf8(child.readLine()).trimmed();
}

// Runs the child to its end and returns its output.
QString runChild(const QStringList &arguments)
{
    QProcess child;
    child.start(childProgram(), arguments);
    // On a timeout or a non-zero exit the result starts with "child failed:" and carries stderr,
    // so the QCOMPARE prints the child's reason.
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return QStringLiteral("child failed: ") + QString::fromUtf8(child.readAllStandardError());
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

} // namespace

class TestAdminProcesses : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_script;
    // The window of the current test; openAs replaces it, and cleanup destroys it before the hook
    // and the directory go.
    std::unique_ptr<AdminWindow> m_window;

    bool openAs(const QString &name, const QString &password)
    {
        m_window = loggedInWindow(name, password);
        return m_window != nullptr;
    }

    // Fills in the add fields, selects the 单选框业务 radio button, and queues the OK for the success
    // message before pressing 按钮添加.
    void addThroughTheWindow(const QString &name, const QString &password)
    {
        retype(control(m_window.get(), "编辑框添加管理员"), name);
        retype(control(m_window.get(), "编辑框添加管理员密码"), password);
        QTest::mouseClick(control(m_window.get(), "单选框业务"), Qt::LeftButton);
        m_script->answerOk();
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮添加"), Qt::LeftButton);
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<TempRunDir>();
        m_script = std::make_unique<ui::MessageScript>();
        // Reports success without starting anything, so the restart after a rebuild leaves the
        // test process in charge.
        launcher::setStartHook(
            [](const QString &, const QStringList &) { return Status::success(); });
    }

    void cleanup()
    {
        const QList<ui::ShownMessage> unexpected = m_script->unexpected();
        m_window.reset();
        launcher::setStartHook({});
        m_script.reset();
        m_dir.reset();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.value(0).text));
    }

    void accountAddedElsewhereIsSeenAtTheNextRead()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {}));
        QVERIFY(openAs(QStringLiteral("QMX7软件"), QStringLiteral("908070")));
        QCOMPARE(listedNames(*m_window), QStringList{"QMX7软件"});

        // Adds an account through another process while the window is open; the window has not
        // read it yet.
        QCOMPARE(runChild({"add", "远端", "远", "B"}), QStringLiteral("added"));
        // The login reads afresh, and so does the reload after an add.
        QVERIFY(logIn(*m_window, QStringLiteral("远端"), QStringLiteral("远")));
        QVERIFY(!m_window->loggedInIsSuper());
        QVERIFY(logIn(*m_window, QStringLiteral("QMX7软件"), QStringLiteral("908070")));
        // The reload after this add lists the account added elsewhere as well, numbered between
        // the default and the local one.
        addThroughTheWindow(QStringLiteral("本地"), QStringLiteral("本"));
        QCOMPARE(m_script->texts(), QStringList{"管理员创建成功"});
        QCOMPARE(listedNames(*m_window), QStringList({"QMX7软件", "远端", "本地"}));
        QCOMPARE(listedRecords(*m_window), QList<int>({1, 2, 3}));
    }

    void programHoldingTheFileSeesEveryChange()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {}));
        QProcess watcher;
        // The watcher keeps the file open and prints the names once at start, then again after
        // each line it reads from stdin.
        watcher.start(childProgram(), {QStringLiteral("watch")});
        QVERIFY(watcher.waitForStarted());
        QCOMPARE(nextLine(watcher), QStringLiteral("names: QMX7软件"));
        QVERIFY(openAs(QStringLiteral("QMX7软件"), QStringLiteral("908070")));

        addThroughTheWindow(QStringLiteral("新人"), QStringLiteral("p"));
        // A newline asks the watcher for another read after the window's change.
        watcher.write("\n");
        QCOMPARE(nextLine(watcher), QStringLiteral("names: QMX7软件|新人"));

        // 新人 is deleted and 甲 added, so the watcher must drop one name and gain another.
        QVERIFY(clickAccount(*m_window, QStringLiteral("新人")));
        m_script->answerOk();
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮删除"), Qt::LeftButton);
        addThroughTheWindow(QStringLiteral("甲"), QStringLiteral("p"));
        watcher.write("\n");
        QCOMPARE(nextLine(watcher), QStringLiteral("names: QMX7软件|甲"));

        // The rebuilt file replaces the one the watcher holds open: it must read the new one.
        m_script->answerOk(2);
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮初始化"), Qt::LeftButton);
        QVERIFY(m_window->hasEnded());
        watcher.write("\n");
        QCOMPARE(nextLine(watcher), QStringLiteral("names: QMX7软件"));

        // Closing stdin ends the watcher, which must exit with 0.
        watcher.closeWriteChannel();
        QVERIFY(watcher.waitForFinished());
        QCOMPARE(watcher.exitCode(), 0);
    }

    void fileRebuiltElsewhereIsReadAfresh()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {{QStringLiteral("店长"), "111", true}}));
        QVERIFY(openAs(QStringLiteral("店长"), QStringLiteral("111")));
        QCOMPARE(listedNames(*m_window), QStringList({"QMX7软件", "店长"}));

        // The rebuild happens while the window is open, so the window's next add must go to the
        // new file, not the replaced one.
        QCOMPARE(runChild({"rebuild"}), QStringLiteral("rebuilt"));
        addThroughTheWindow(QStringLiteral("新人"), QStringLiteral("p"));
        QCOMPARE(listedNames(*m_window), QStringList({"QMX7软件", "新人"}));
        QCOMPARE(storedNames(adminDatabasePath()), QStringList({"QMX7软件", "新人"}));
        // The only message expected is the refusal for 店长, who was lost in the rebuild.
        m_script->answerOk();
        QVERIFY(!logIn(*m_window, QStringLiteral("店长"), QStringLiteral("111")));
        QVERIFY(logIn(*m_window, QStringLiteral("新人"), QStringLiteral("p")));
    }
};

QTEST_MAIN(TestAdminProcesses)
#include "tst_adminprocesses.moc"
