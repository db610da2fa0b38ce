// Reminders against a small ledger: money below, visits at or below, days not seen (visits only
// count as being seen), each switchable off; the window, its export, and the count after login.
#include "ledgerfixture.h"

#include "config/config.h"
#include "desk/ledger/reminderwindow.h"
#include "desk/settings/backupbox.h"
#include "desk/settings/sessionchores.h"
#include "shop/reminders.h"
#include "ui/messagebox.h"
#include "store/rekey.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>

using namespace md;
using namespace ledgertest;
namespace rm = md::reminders;

namespace {

// The actor passed to every enrolment, swipe, top-up and modify call in these tests.
const memberbook::Actor kWho{QStringLiteral("甲"), QStringLiteral("前台电脑")};
// The day reminders are counted against. It matches the clock's final date, so the day counts
// traced below are measured from 2025-03-01.
const QDate kReminderDay(2025, 3, 1);

} // namespace

class RemindersTest : public QObject
{
    Q_OBJECT

    MemberFileTemplate m_template;
    // Held by pointer so that init builds a fresh run directory, message script and clock for
    // every test row, and cleanup tears them down in a set order.
    std::unique_ptr<test::TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_messages;
    std::unique_ptr<FixedClock> m_clock;

    // Enrols one member with the clock set to the stamp first, so that the stamp becomes the
    // member's enrolment and last-seen time. Returns the record number that the later swipe,
    // top-up and modify calls need.
    int enrol(const char *stamp, const QString &card, const QString &type, const QString &visits,
              const QString &amount)
    {
        m_clock->set(at(stamp));
        const memberbook::Result r =
            memberbook::enrol({card, QStringLiteral("会员") + card, QStringLiteral("女"),
                               QStringLiteral("1390000") + card, type, visits, amount, QString()},
                              kWho);
        if (!r.ok())
            qWarning("enrol %s failed: %s", qPrintable(card), qPrintable(r.error));
        return r.recordNumber;
    }

    // Today is 2025-03-01.
    void makeMembers()
    {
        // Last-seen dates against 2025-03-01: 1001 and 1002 are count cards with no amount. 1003
        // is 90 days away. 1005's top-up on 2025-02-28 keeps it from being absent. 1006 stays 151
        // days away because its name change on 2025-02-27 does not count as a visit.
        const QString count = memberdb::kCountCard;
        const QString stored = memberdb::kStoredValueCard;
        enrol("2025-02-20 10:00:00", QStringLiteral("1001"), count, QStringLiteral("10"),
              QString());
        const int b = enrol("2025-02-20 10:00:00", QStringLiteral("1002"), count,
                            QStringLiteral("3"), QString());
        // 1002 starts with 3 visits and this swipe leaves 2. The defaults flag it, but a visits
        // threshold of 1 does not.
        m_clock->set(at("2025-02-21 10:00:00"));
        QVERIFY(memberbook::swipeVisits(b, QStringLiteral("1002"), QStringLiteral("1"), kWho).ok());
        enrol("2024-12-01 10:00:00", QStringLiteral("1003"), stored, QString(),
              QStringLiteral("100"));
        enrol("2025-02-25 10:00:00", QStringLiteral("1004"), memberdb::kVipCard, QString(),
              QStringLiteral("40"));
        const int e = enrol("2024-11-01 10:00:00", QStringLiteral("1005"), stored, QString(),
                            QStringLiteral("200"));
        m_clock->set(at("2025-02-28 18:00:00"));
        QVERIFY(memberbook::topUp(e, QStringLiteral("1005"), false, QString(), QStringLiteral("10"),
                                  kWho)
                    .ok());
        const int f = enrol("2024-10-01 10:00:00", QStringLiteral("1006"), stored, QString(),
                            QStringLiteral("300"));
        m_clock->set(at("2025-02-27 10:00:00"));
        QVERIFY(memberbook::modify(
                    f, QStringLiteral("1006"),
                    {QStringLiteral("新名"), QStringLiteral("女"), QString(), QString()}, kWho)
                    .ok());
        // On the boundaries: exactly 50 is not below 50; exactly 60 days is 60 days.
        enrol("2024-12-31 23:00:00", QStringLiteral("1007"), stored, QString(),
              QStringLiteral("50"));
        // The clock is put back on the reminder day, so any later stamped action happens on the
        // day being checked.
        m_clock->set(at("2025-03-01 09:00:00"));
    }

    // Turns each reminder into "card:reasons" for comparison. On failure it returns the single
    // entry "error", so the comparison fails and shows the message instead of an empty list.
    static QStringList found(const rm::Thresholds &t)
    {
        const Expected<QList<rm::Reminder>> list =
            rm::find(memberDatabasePath(), databaseKey(), t, kReminderDay);
        if (!list) {
            qWarning("%s", qPrintable(list.error()));
            return {QStringLiteral("error")};
        }
        QStringList out;
        for (const rm::Reminder &r : *list)
            out.append(r.card + QLatin1Char(':') + rm::reasonText(r.reasons));
        return out;
    }

private Q_SLOTS:
    // The member file template is checked once for the whole program; init then copies it into
    // each run directory.
    void initTestCase() { QVERIFY(m_template.isValid()); }

    void init()
    {
        // The directory must exist before the template is installed into it. The clock must exist
        // before makeMembers, because enrol moves it.
        m_dir = std::make_unique<test::TempRunDir>();
        QVERIFY(m_template.install());
        m_clock = std::make_unique<FixedClock>(at("2025-03-01 09:00:00"));
        m_messages = std::make_unique<ui::MessageScript>();
        makeMembers();
    }

    void cleanup()
    {
        // Any message box that the script did not expect fails the test. Its texts are printed to
        // show what appeared.
        QVERIFY2(m_messages->unexpected().isEmpty(), qPrintable(m_messages->texts().join('|')));
        m_messages.reset();
        m_clock.reset();
        // Stored files are closed and connections dropped before the run directory is removed, so
        // the directory can be deleted.
        rs().closeAll();
        rs().dropConnections();
        m_dir.reset();
    }

    void thresholds_data()
    {
        QTest::addColumn<QString>("money");
        QTest::addColumn<QString>("visits");
        QTest::addColumn<QString>("days");
        QTest::addColumn<QStringList>("expected");
        // With the keys left at their defaults, 1007 is flagged only as absent: 50 is not below
        // the money limit, and 2024-12-31 to 2025-03-01 is exactly 60 days.
        QTest::newRow("defaults") << QString() << QString() << QString()
                                  << QStringList{"1002:次数将用完", "1003:久未到店",
                                                 "1004:余额不足", "1006:久未到店", "1007:久未到店"};
        QTest::newRow("money off")
            << ""
            << "2"
            << "60"
            << QStringList{"1002:次数将用完", "1003:久未到店", "1006:久未到店", "1007:久未到店"};
        // With money at 50.01, both 40 (1004) and 50 (1007) fall below it. 1003 at 100 does not.
        QTest::newRow("only money, higher") << "50.01"
                                            << ""
                                            << "" << QStringList{"1004:余额不足", "1007:余额不足"};
        QTest::newRow("visits at or below 1") << ""
                                              << "1"
                                              << "" << QStringList{};
        // 1007 is exactly 60 days away, so at 61 it drops out. 1003 (90 days) and 1006 (151 days)
        // remain.
        QTest::newRow("61 days") << ""
                                 << ""
                                 << "61" << QStringList{"1003:久未到店", "1006:久未到店"};
        // The money limit of 350 catches 1003 (100), 1004 (40), 1005 (200+10), 1006 (300) and 1007
        // (50). Only 1006 is also 100 or more days away, so both of its reasons are joined with
        // "、".
        QTest::newRow("both on one")
            << "350"
            << ""
            << "100"
            << QStringList{"1003:余额不足", "1004:余额不足", "1005:余额不足",
                           "1006:余额不足、久未到店", "1007:余额不足"};
    }

    void thresholds()
    {
        QFETCH(QString, money);
        QFETCH(QString, visits);
        QFETCH(QString, days);
        QFETCH(QStringList, expected);
        // A null text leaves the key out (its default); an empty one switches the reminder off.
        if (!money.isNull())
            QVERIFY(config::writeKey(rm::keys::kLowMoney, money));
        if (!visits.isNull())
            QVERIFY(config::writeKey(rm::keys::kLowVisits, visits));
        if (!days.isNull())
            QVERIFY(config::writeKey(rm::keys::kAbsentDays, days));
        // The thresholds come from stored configuration, so the keys written above take effect
        // here.
        QCOMPARE(found(rm::Thresholds::stored()), expected);
    }

    void windowListsAndExports()
    {
        QWidget owner;
        desk::showReminders(&owner);
        auto *w = owner.findChild<desk::ReminderWindow *>(QStringLiteral("窗口_会员提醒"));
        QVERIFY(w);
        QSignalSpy loaded(w, &desk::ReminderWindow::loaded);
        // The list loads asynchronously. The first argument of loaded is the row count, and it
        // matches the five defaults.
        QVERIFY(loaded.wait(10000));
        QCOMPARE(loaded.first().first().toInt(), 5);
        const QAbstractItemModel *model =
            w->findChild<QTreeView *>(QStringLiteral("超级列表框_提醒"))->model();
        QCOMPARE(shownColumn(model, QStringLiteral("会员卡号")),
                 (QStringList{"1002", "1003", "1004", "1006", "1007"}));
        // Row 2 in card order is 1004, whose stored-value balance is 40.
        QCOMPARE(shownColumn(model, QStringLiteral("余额")).at(2), QStringLiteral("40"));
        // For 1002, the last visit shown is the swipe time, not its enrolment time.
        QCOMPARE(shownColumn(model, QStringLiteral("上次到店")).at(0),
                 QStringLiteral("2025-02-21 10:00"));
        QVERIFY(w->findChild<QLabel *>(QStringLiteral("标签_提醒说明"))
                    ->text()
                    .startsWith(QStringLiteral("需要提醒的会员：5位")));

        const QString csv = m_dir->file(QStringLiteral("提醒.csv"));
        // A substitute save dialog returns the temporary path without asking. It is cleared right
        // after the click so the next test does not inherit it.
        desk::ReminderWindow::setSaveDialog([csv](QWidget *, const QString &) { return csv; });
        QSignalSpy exported(w, &desk::ReminderWindow::exported);
        QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("按钮_导出提醒")),
                          Qt::LeftButton);
        desk::ReminderWindow::setSaveDialog({});
        QCOMPARE(exported.size(), 1);
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("会员卡号")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("1006")) && text.contains(QStringLiteral("久未到店")),
                 qPrintable(text));
        // Six line breaks mean one header line plus five member lines, each ending in a newline.
        QCOMPARE(int(text.count(QLatin1Char('\n'))), 6);
        w->close();
    }

    // After login the count is told in a note, when there is any.
    void countAfterLogin()
    {
        QWidget main;
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        // Pushes the login backup an hour out, so it cannot run or show anything during this test.
        desk::setLoginBackupDelay(60 * 60 * 1000); // the backup is not this test's
        desk::startSessionChores(&main);
        // Polls until the note appears, since the count after login is produced asynchronously.
        QTRY_VERIFY(main.findChild<QMessageBox *>(QStringLiteral("提示_会员提醒")));
        QVERIFY(main.findChild<QMessageBox *>(QStringLiteral("提示_会员提醒"))
                    ->text()
                    .startsWith(QStringLiteral("有5位会员需要提醒")));

        // Nothing to remind: no note.
        QWidget other;
        QVERIFY(config::writeKey(rm::keys::kLowMoney, QString()));
        QVERIFY(config::writeKey(rm::keys::kLowVisits, QString()));
        QVERIFY(config::writeKey(rm::keys::kAbsentDays, QString()));
        // Starts at -2, which differs from 0, so QTRY_COMPARE only passes once the callback has
        // actually reported a count of 0.
        int counted = -2;
        desk::countReminders(&other, [&counted](int n) { counted = n; });
        QTRY_COMPARE(counted, 0);
    }
};

QTEST_MAIN(RemindersTest)
#include "tst_reminders.moc"
