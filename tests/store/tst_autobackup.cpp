// The desk's daily backup: when it is due, what it keeps, that a half-made one never counts, and
// when the operator is told, all on a clock the test sets.
#include "config/config.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "shop/autobackup.h"
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace md;
namespace ab = md::autobackup;

class TestAutoBackup : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempRunDir> m_dir;
    QDateTime m_now;

    ab::Schedule schedule() const
    {
        return ab::Schedule(m_dir->path(), [this] { return m_now; });
    }

    QStringList backupNames(const QString &folder) const
    {
        QStringList names;
        for (const QString &p : ab::backups(folder))
            names.append(QFileInfo(p).fileName());
        return names;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<test::TempRunDir>();
        // Only the configuration file to copy keeps the many backups quick; the databases'
        // copy is tested once, and by tst_backup.
        QVERIFY(config::writeKey(ab::keys::kEnabled, config::kTrue));
        m_now = QDateTime(QDate(2026, 3, 1), QTime(8, 30, 0));
    }

    void cleanup()
    {
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
        m_dir.reset();
    }

    void oneBackupADay()
    {
        QVERIFY(
            admindb::create(m_dir->file(QStringLiteral("gly.dat")), admindb::Layout::FourFields));
        store::RecordStore::instance().closeAll();
        const ab::Schedule s = schedule();
        QCOMPARE(s.folder(), m_dir->file(QStringLiteral("备份")));
        QVERIFY(s.due());
        const Expected<QString> made = s.run();
        QVERIFY2(made.ok(), qPrintable(made.error()));
        QVERIFY(QFileInfo::exists(*made + QStringLiteral("/gly.dat")));
        QCOMPARE(s.lastGood(), m_now);
        QVERIFY(!s.due());

        // A second login the same day: nothing to do.
        m_now = m_now.addSecs(3 * 3600);
        QVERIFY(!s.due());

        // The next day: due once more.
        m_now = m_now.addDays(1);
        QVERIFY(s.due());
        QVERIFY(s.run().ok());
        QVERIFY(!s.due());
        QCOMPARE(ab::backups(s.folder()).size(), 2);

        // Switched off: never due.
        m_now = m_now.addDays(1);
        QVERIFY(config::writeKey(ab::keys::kEnabled, config::kFalse));
        QVERIFY(!s.due());
    }

    // A failed attempt leaves the day's backup due: the next login tries again.
    void failedAttemptStaysDue()
    {
        const ab::Schedule s = schedule();
        QFile blocker(m_dir->file(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(config::writeKey(ab::keys::kFolder, m_dir->file(QStringLiteral("blocker/sub"))));
        QVERIFY(s.due());
        QVERIFY(!s.run().ok());
        QVERIFY(s.due());
        QVERIFY(config::writeKey(ab::keys::kFolder, QString()));
        QVERIFY(s.run().ok());
        QVERIFY(!s.due());
    }

    void keepsTheNewest_data()
    {
        QTest::addColumn<QString>("keepSetting");
        QTest::addColumn<int>("kept");
        QTest::newRow("default 30") << QString() << 30;
        QTest::newRow("five") << QStringLiteral("5") << 5;
        QTest::newRow("nonsense means one") << QStringLiteral("0") << 1;
    }

    void keepsTheNewest()
    {
        QFETCH(QString, keepSetting);
        QFETCH(int, kept);
        if (!keepSetting.isEmpty())
            QVERIFY(config::writeKey(ab::keys::kKeep, keepSetting));
        const ab::Schedule s = schedule();
        const QString folder = s.folder();
        // The shop's own files in the folder are never touched.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/我的文件")));
        QStringList expected;
        for (int day = 0; day < 31; ++day) {
            const Expected<QString> made = s.run();
            QVERIFY2(made.ok(), qPrintable(made.error()));
            expected.append(ab::backupName(m_now));
            m_now = m_now.addDays(1);
        }
        QCOMPARE(backupNames(folder), expected.mid(31 - kept));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/我的文件")));
    }

    // A backup left half-made (the program stopped meanwhile) is neither counted nor kept.
    void halfMadeBackupNeverCounts()
    {
        const ab::Schedule s = schedule();
        const QString folder = s.folder();
        const QString partial = folder + QStringLiteral("/.partial-") + ab::backupName(m_now);
        QVERIFY(QDir().mkpath(partial));
        QVERIFY(ab::backups(folder).isEmpty());
        QVERIFY(!s.lastGood().isValid());
        QVERIFY(s.due());

        m_now = m_now.addSecs(60);
        QVERIFY(s.run().ok());
        QVERIFY(!QFileInfo::exists(partial));
        QCOMPARE(backupNames(folder), QStringList{ab::backupName(m_now)});

        // Two in the same second stay two.
        QVERIFY(s.run().ok());
        QCOMPARE(ab::backups(folder).size(), 2);
    }

    void unwritableFolderWarnsOnceADay()
    {
        const ab::Schedule s = schedule();
        QFile blocker(m_dir->file(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(config::writeKey(ab::keys::kFolder, m_dir->file(QStringLiteral("blocker/备份"))));

        const QString first = s.warningDue();
        QVERIFY2(first.contains(QStringLiteral("备份文件夹")), qPrintable(first));
        QCOMPARE(s.warningDue(), QString());
        m_now = m_now.addSecs(4 * 3600);
        QCOMPARE(s.warningDue(), QString());
        m_now = m_now.addDays(1);
        QVERIFY(!s.warningDue().isEmpty());
        QCOMPARE(s.warningDue(), QString());
    }

    void staleBackupWarns_data()
    {
        QTest::addColumn<int>("daysLater");
        QTest::addColumn<bool>("warned");
        QTest::newRow("same day") << 0 << false;
        QTest::newRow("six days") << 6 << false;
        QTest::newRow("seven days") << 7 << true;
        QTest::newRow("thirty days") << 30 << true;
    }

    void staleBackupWarns()
    {
        QFETCH(int, daysLater);
        QFETCH(bool, warned);
        const ab::Schedule s = schedule();
        // Never a backup: told.
        QVERIFY(s.warningDue().contains(QStringLiteral("还没有")));
        QVERIFY(s.run().ok());
        m_now = m_now.addDays(daysLater);
        if (daysLater == 0) {
            QCOMPARE(s.warningDue(), QString()); // told today already
            return;
        }
        QCOMPARE(!s.warningDue().isEmpty(), warned);
    }

    // Today's failure is told, once, even while the last good backup is recent.
    void failureIsTold()
    {
        const ab::Schedule s = schedule();
        QVERIFY(s.run().ok());
        m_now = m_now.addDays(1);
        const QString text = s.warningDue(QStringLiteral("磁盘已满"));
        QVERIFY2(text.contains(QStringLiteral("磁盘已满")), qPrintable(text));
        QCOMPARE(s.warningDue(QStringLiteral("磁盘已满")), QString());
    }
};

QTEST_GUILESS_MAIN(TestAutoBackup)
#include "tst_autobackup.moc"
