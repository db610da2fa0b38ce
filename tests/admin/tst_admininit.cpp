// Data initialisation: the two questions, the rebuilt account file, the files left alone.
#include "admin/adminwindow.h"
#include "core/launcher.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "shop/memberbook.h"
#include "store/rekey.h"
#include "support/adminfixture.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QDir>
#include <QPushButton>
#include <QSysInfo>
#include <QtTest>

#include <memory>

using namespace md;
using namespace md::test;
using md::admin::AdminWindow;
using md::ui::MessageKind;

namespace {

// Asked first when 按钮初始化 is pressed; Cancel ends the tool with every file left as it was, OK goes
// on to the rebuild.
const QString kAskInitialise = QStringLiteral("是否要初始数据库");
// Asked only after a rebuild succeeds: OK records one launch through the start hook, while Cancel
// ends the tool without one, as the second run in rebuildLeavesOnlyTheDefaultAccountTwiceInARow
// shows with the launch count staying at 1.
const QString kAskRestart = QStringLiteral(
    "管理员数据库初始化成功\r\n软件重新启动才能生效\r\n自动重启点击【确定】否则点击【取消】");
// Written by init beside the default account, so each test starts with QMX7软件, 店长 and 小王, in that
// record order; 小王 is therefore record 3.
const QList<SeedAccount> kSeeds{{QStringLiteral("店长"), QStringLiteral("111"), true},
                                {QStringLiteral("小王"), QStringLiteral("222"), false}};

// The one store that admindb opens files into; closeAll here releases whatever a test or window
// left open.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// Installed through memberbook::setClock, so the row the initialisation adds to the audit carries
// this exact time.
const QDateTime kNow(QDate(2026, 3, 1), QTime(9, 30, 5));

// The audit of the file at path, oldest first, as "seq|at|operator|desk|action|account|note".
QStringList auditOf(const QString &path)
{
    QStringList rows;
    const Expected<QList<admindb::AuditRow>> audit = admindb::readAudit(path);
    // A failed read becomes a single "error: " row, so a comparison prints the reason instead of
    // just a wrong count.
    if (!audit)
        return {QStringLiteral("error: ") + audit.error()};
    // Prepending reverses the order readAudit delivers, which gives the oldest-first list that the
    // expected values are written in.
    for (const admindb::AuditRow &r : audit.value())
        rows.prepend(QStringList{QString::number(r.seq), r.at, r.operatorName, r.desk, r.action,
                                 r.account, r.note}
                         .join(u'|'));
    return rows;
}

// Runs raw SQL on a file to damage it on purpose; returns false if either the open or the script
// fails.
bool execOn(const QString &path, const QString &sql)
{
    bool ok = false;
    // Through the store's own raw statements, on the file made current for it.
    if (admindb::open(path))
        ok = rs().executeScript(sql).ok();
    // Runs even when the open fails, so the window a test creates next never finds the file still
    // held by the store.
    rs().closeAll();
    return ok;
}

} // namespace

class TestAdminInit : public QObject
{
    Q_OBJECT

private:
    // Fresh for each test; adminDatabasePath and the other run paths resolve inside it, as the
    // directory listing in compareWithDefaultAccountFile shows.
    std::unique_ptr<TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_script;
    // Each start the hook intercepts, recorded as the program, a space, then the arguments joined
    // by spaces.
    QStringList m_launches;
    // Written by init and compared byte for byte afterwards, proving that initialisation touches
    // only the account file.
    QByteArray m_memberBytes;
    QByteArray m_configBytes;

    void pressInitialise(AdminWindow &w)
    {
        QTest::mouseClick(control<QPushButton>(&w, "按钮初始化"), Qt::LeftButton);
    }

    void compareOtherFilesUntouched()
    {
        QCOMPARE(fileBytes(memberDatabasePath()), m_memberBytes);
        QCOMPARE(fileBytes(configFilePath()), m_configBytes);
    }

    // gly.dat holds exactly the default account, in the four-field layout.
    void compareWithDefaultAccountFile()
    {
        // Opening the file first checks the field layout; the records are then read separately
        // through readSnapshot with the database key.
        QVERIFY(admindb::open(adminDatabasePath()));
        const auto fields = rs().fields();
        QVERIFY(fields.ok());
        QStringList names;
        for (const auto &f : fields.value())
            names.append(f.name);
        QCOMPARE(names, QStringList({"ID", "管理员名称", "管理员密码", "管理员权限"}));
        rs().closeAll();

        QList<QStringList> rows;
        QVERIFY(rs().readSnapshot(adminDatabasePath(), databaseKey(),
                                  {admindb::kFieldId, admindb::kFieldName, admindb::kFieldSuper},
                                  [&](int record, const QStringList &values) {
                                      // The record number is put in front, so the one expected row
                                      // reads record 1, an empty ID, the default name and the
                                      // super flag 1.
                                      rows.append(QStringList{QString::number(record)} + values);
                                      return true;
                                  }));
        QCOMPARE(rows, QList<QStringList>({{"1", "", "QMX7软件", "1"}}));
        // The password is checked by logging in with it, not by reading the stored value.
        QVERIFY(passwordWorks(adminDatabasePath(), QStringLiteral("QMX7软件"),
                              QStringLiteral("908070")));
        // Only the three run files may remain, so a leftover working file such as gly.dat.init.new
        // would fail the test.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({"gly.dat", "thy.dat", "配置文件.ini"}));
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<TempRunDir>();
        m_script = std::make_unique<ui::MessageScript>();
        m_launches.clear();
        // Replaces real process starts: a restart is recorded in m_launches and reported as
        // successful, and no program actually runs.
        launcher::setStartHook([this](const QString &program, const QStringList &arguments) {
            m_launches.append(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
            return Status::success();
        });
        QVERIFY(writeAccountFile(adminDatabasePath(), kSeeds));
        // Only byte equality matters here, not what the contents mean.
        m_memberBytes = QByteArray("SQLite format 3") + QByteArray(4081, '\x5a');
        m_configBytes = QByteArray("[\xc8\xed\xbc\xfe\xc5\xe4\xd6\xc3]\r\nkey=1\r\n");
        QVERIFY(writeBytes(memberDatabasePath(), m_memberBytes));
        QVERIFY(writeBytes(configFilePath(), m_configBytes));
    }

    void cleanup()
    {
        // Taken before the script is reset, which would discard it; the QVERIFY2 comes last so the
        // hook, the script and the directory are torn down even when it fails.
        const QList<ui::ShownMessage> unexpected = m_script->unexpected();
        // Cleared so that no later test keeps a hook that captures this object.
        launcher::setStartHook({});
        m_script.reset();
        m_dir.reset();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.value(0).text));
    }

    void declinedEndsTheToolAndChangesNoFile()
    {
        auto w = loggedInWindow();
        QVERIFY(w);
        // Logging in keeps its count of wrong passwords in the file: compared from here on.
        const QByteArray accountBytes = fileBytes(adminDatabasePath());
        bool storeClosedWhileAsking = false;
        // Records the store's state at the moment the question appears: no current path and the
        // account file not open.
        m_script->onShow([&](const ui::ShownMessage &) {
            storeClosedWhileAsking =
                rs().currentPath().isEmpty() && !rs().isOpen(adminDatabasePath());
        });
        // The single queued Cancel answers the first question, so no second question can appear.
        m_script->answerCancel();

        pressInitialise(*w);
        QCOMPARE(m_script->texts(), QStringList{kAskInitialise});
        QCOMPARE(m_script->shown().first().kind, MessageKind::OkCancelQuestion);
        QVERIFY(storeClosedWhileAsking);
        QVERIFY(w->hasEnded());
        QVERIFY(!w->isVisible());
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(fileBytes(adminDatabasePath()), accountBytes);
        compareOtherFilesUntouched();
    }

    void rebuildLeavesOnlyTheDefaultAccountTwiceInARow()
    {
        auto first = loggedInWindow();
        QVERIFY(first);
        // OK to both questions: the file is rebuilt and one restart is launched.
        m_script->answerOk(2);
        pressInitialise(*first);
        QCOMPARE(m_script->texts(), QStringList({kAskInitialise, kAskRestart}));
        QCOMPARE(m_script->shown().at(1).kind, MessageKind::OkCancelQuestion);
        QVERIFY(first->hasEnded());
        // The trailing space comes from joining an empty argument list, so the restart passes no
        // arguments.
        QCOMPARE(m_launches, QStringList{QCoreApplication::applicationDirPath() +
                                         QStringLiteral("/opsadmin ")});
        compareWithDefaultAccountFile();
        compareOtherFilesUntouched();
        first.reset();

        // The restarted tool lists the one account, and a second run gives the same file.
        m_script->clear();
        auto second = loggedInWindow();
        QVERIFY(second);
        QCOMPARE(listedNames(*second), QStringList{"QMX7软件"});
        m_script->answerOk();
        // Cancel on the restart question: the file is still rebuilt, but no second launch is
        // recorded.
        m_script->answerCancel();
        pressInitialise(*second);
        QCOMPARE(m_script->texts(), QStringList({kAskInitialise, kAskRestart}));
        QVERIFY(second->hasEnded());
        QCOMPARE(m_launches.size(), 1);
        compareWithDefaultAccountFile();
        compareOtherFilesUntouched();
    }

    // The old audit comes along under its own numbers, and the initialisation adds its row.
    void rebuildCarriesTheAuditAndAddsItsOwnRow()
    {
        // Operator name and desk name that the audit rows record for these changes.
        const admindb::Actor shop{QStringLiteral("店长"), QStringLiteral("前台电脑")};
        memberbook::setClock([] { return QDateTime(QDate(2026, 2, 1), QTime(8, 0, 0)); });
        QVERIFY(
            admindb::addAccount(adminDatabasePath(), {QStringLiteral("新人"), "x", false}, shop));
        // Renames record 3 (小王) and makes it super; the empty password is left out of the audit
        // note, which lists only the name and permission changes.
        QVERIFY(admindb::modifyAccount(adminDatabasePath(), {3, QStringLiteral("小张"), {}, true},
                                       shop));
        // Closed so that auditOf reads what the file holds on disk.
        rs().closeAll();
        const QStringList before = auditOf(adminDatabasePath());
        QCOMPARE(before,
                 QStringList({"1|2026-02-01 08:00:00|店长|前台电脑|add|新人|管理员权限:业务管理员",
                              "2|2026-02-01 08:00:00|店长|前台电脑|modify|小王|管理员名称:小王 → "
                              "小张; 管理员权限:业务管理员 → 超级管理员"}));
        memberbook::setClock([] { return kNow; });

        auto w = loggedInWindow();
        QVERIFY(w);
        m_script->answerOk(2);
        pressInitialise(*w);
        QCOMPARE(m_script->texts(), QStringList({kAskInitialise, kAskRestart}));
        // Reset to the default clock right after the initialisation, before anything else stamps a
        // time.
        memberbook::setClock({});
        compareWithDefaultAccountFile();
        // The carried rows keep their numbers, and the new row 3 names the logged-in default
        // account as operator, this machine's host name as desk, and every account that existed
        // before, in record order.
        QCOMPARE(auditOf(adminDatabasePath()),
                 before +
                     QStringList{"3|2026-03-01 09:30:05|QMX7软件|" + QSysInfo::machineHostName() +
                                 "|init|QMX7软件|原有管理员:QMX7软件、店长、小张、新人"});
        w.reset();

        // The numbering goes on after the carried rows.
        QVERIFY(
            admindb::addAccount(adminDatabasePath(), {QStringLiteral("后来"), "x", false}, shop));
        rs().closeAll();
        // Numbering continues from the carried rows, so the next add becomes row 4.
        QVERIFY(auditOf(adminDatabasePath()).last().startsWith(u"4|"));
    }

    void rebuildOfAFileWithoutAuditHasOnlyItsOwnRow()
    {
        // Without an audit table there is nothing to carry, so the initialisation row is numbered
        // 1.
        QVERIFY(execOn(adminDatabasePath(), QStringLiteral("DROP TABLE audit")));
        auto w = loggedInWindow();
        QVERIFY(w);
        m_script->answerOk();
        m_script->answerCancel();
        pressInitialise(*w);
        QVERIFY(w->hasEnded());
        const QStringList audit = auditOf(adminDatabasePath());
        QCOMPARE(audit.size(), 1);
        QVERIFY(audit.first().startsWith(u"1|"));
        QVERIFY(audit.first().endsWith(u"|init|QMX7软件|原有管理员:QMX7软件、店长、小王"));
    }

    // Rebuilding would drop what is left of a damaged audit: it is reported and nothing replaced.
    void rebuildKeepsAFileWithADamagedAudit()
    {
        // The recreated audit table lacks the account column; the rebuild refuses with a message
        // naming that column and leaves the file unchanged.
        QVERIFY(execOn(adminDatabasePath(),
                       QStringLiteral("DROP TABLE audit; CREATE TABLE audit (seq INTEGER PRIMARY "
                                      "KEY, at TEXT, operator TEXT, desk TEXT, action TEXT, "
                                      "note TEXT); INSERT INTO audit VALUES "
                                      "(1, '2025-01-01 08:00:00', '店长', 'pc', 'add', '');")));
        auto w = loggedInWindow();
        QVERIFY(w);
        // Logging in keeps its count of wrong passwords in the file: compared from here on.
        const QByteArray accountBytes = fileBytes(adminDatabasePath());
        // The second OK answers the error box, because no restart question is shown.
        m_script->answerOk(2);
        pressInitialise(*w);
        QCOMPARE(m_script->texts(),
                 QStringList({kAskInitialise,
                              QStringLiteral("数据保存失败\r\n操作记录表已损坏：缺少列 account")}));
        QCOMPARE(m_script->shown().at(1).kind, MessageKind::OkError);
        // After a refused rebuild the tool stays usable and nothing is launched.
        QVERIFY(!w->hasEnded());
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(fileBytes(adminDatabasePath()), accountBytes);
        compareOtherFilesUntouched();
    }

    void failedRebuildKeepsTheAccountsAndTheWindow()
    {
        // Something in the way of the file the rebuild writes first.
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("gly.dat.init.new")));
        auto w = loggedInWindow();
        QVERIFY(w);
        // Logging in keeps its count of wrong passwords in the file: compared from here on.
        const QByteArray accountBytes = fileBytes(adminDatabasePath());
        m_script->answerOk(2);

        pressInitialise(*w);
        QCOMPARE(m_script->shown().size(), 2);
        QCOMPARE(m_script->texts().first(), kAskInitialise);
        QVERIFY(m_script->texts().at(1).startsWith(QStringLiteral("数据保存失败\r\n")));
        QCOMPARE(m_script->shown().at(1).kind, MessageKind::OkError);
        QVERIFY(!w->hasEnded());
        QVERIFY(w->isVisible());
        // A failed rebuild still releases the file instead of leaving it held by the store.
        QVERIFY(!rs().isOpen(adminDatabasePath()));
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(fileBytes(adminDatabasePath()), accountBytes);
        compareOtherFilesUntouched();

        // A new login opens the file again and works on the old accounts.
        QVERIFY(logIn(*w, QStringLiteral("店长"), QStringLiteral("111")));
        QVERIFY(w->loggedInIsSuper());
    }
};

QTEST_MAIN(TestAdminInit)
#include "tst_admininit.moc"
