// The day's closing on the report page: for a super administrator only, exported to a small file
// whose code the ledger matches, then printed; and the backups put back shown beside the check.
#include "reportfixture.h"

#include "config/config.h"
#include "desk/reports/reportpage.h"
#include "shop/admindb.h"
#include "shop/autobackup.h"
#include "shop/backup.h"
#include "shop/dayclosing.h"
#include "store/rekey.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace md;
using namespace reporttest;
using desk::ReportPage;

namespace {

struct Page
{
    test::StandInDesk desk{kManager};
    ReportPage page{desk};

    Page()
    {
        // The spy is made before showPage, so a stateShown emitted during that call is still
        // counted; the constructor waits up to 10 s for it.
        QSignalSpy state(&page, &ReportPage::stateShown);
        page.resize(1120, 720);
        page.show();
        page.showPage();
        QTRY_COMPARE_WITH_TIMEOUT(state.size(), 1, 10000);
    }

    template <typename T = QWidget> T *control(const char *name) const
    {
        return page.findChild<T *>(QString::fromUtf8(name));
    }
};

// The account file, with the fake desk's operator 店长 as a super or a business administrator.
void makeAccounts(bool super)
{
    // The account file is created in the four-field layout, then the single account 店长 with
    // password "1" is added, with kA as the acting operator; super picks between a super and a
    // business administrator.
    QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
    QVERIFY(admindb::addAccount(
                adminDatabasePath(),
                {QStringLiteral("店长"), admindb::hashPassword(QStringLiteral("1")), super}, kA)
                .ok());
    // Closes the record store's open files after the write, as cleanup() does after each test,
    // before any page reads the account file.
    rs().closeAll();
}

} // namespace

class TestDayClosing : public QObject
{
    Q_OBJECT

    std::unique_ptr<MemberFileTemplate> m_template;

private Q_SLOTS:
    // Key derivation is paid for once for the whole class; each test copies the template's files
    // with install().
    void initTestCase()
    {
        m_template = std::make_unique<MemberFileTemplate>();
        QVERIFY(m_template->isValid());
        // While the printer check answers false, every printout goes to a PDF file through a save
        // dialog, which the tests script.
        ReportPage::setPrinterCheck([] { return false; });
    }

    // An empty check hands the printer question back to the page for whatever runs after this
    // class.
    void cleanupTestCase() { ReportPage::setPrinterCheck({}); }

    void cleanup() { rs().closeAll(); }

    void closingIsExportedThenPrinted()
    {
        // Each test gets its own run folder and a ledger clock held at kNow, 2026-02-05 18:00;
        // writeLedger then leaves the fixture's nine entries.
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        makeAccounts(true);
        // A failed QVERIFY inside writeLedger or makeAccounts only returns from that helper, so
        // the test checks for it here before building the page.
        if (QTest::currentTestFailed())
            return;
        Page p;
        ui::MessageScript messages;
        ui::DialogScript dialogs;
        const QString exported = dir.file(QStringLiteral("closing"));
        const QString pdf = dir.file(QStringLiteral("closing.pdf"));
        // Scripted answers are taken in order: the closing's export asks first, the printout
        // second.
        dialogs.confirmFile(exported);
        dialogs.confirmFile(pdf);
        QSignalSpy ended(&p.page, &ReportPage::jobEnded);
        QPushButton *button = p.control<QPushButton>("按钮_日结");
        QVERIFY(button && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // The closing's job, then the printout's.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 30000);
        QVERIFY2(messages.shown().isEmpty(), qPrintable(messages.texts().join(u'|')));
        QCOMPARE(dialogs.requests().size(), 2);
        QCOMPARE(dialogs.requests().at(0).filter, QStringLiteral("文本文件|*.txt"));
        QCOMPARE(dialogs.requests().at(1).filter, QStringLiteral("PDF 文件|*.pdf"));
        // Over 1000 bytes means a page was painted into the PDF, not just an empty file made.
        QVERIFY(QFileInfo(pdf).size() > 1000);

        // The file: the day's takings (enrolment 1003, 30 paid), the code the ledger matches.
        QFile file(exported + QStringLiteral(".txt"));
        // The name given to the dialog had no ending; the page wrote the closing with ".txt"
        // added.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("day=2026-02-05\n")), qPrintable(text));
        // Takings of 30: on 2026-02-05 only the enrolment of 1003 brought cash in; the 12.50
        // swiped off 1003 that day is spending, not takings.
        QVERIFY2(text.contains(QStringLiteral("takings=30\n")), qPrintable(text));
        // By method (the fixture's rows name none), and the day's books holding.
        QVERIFY2(text.contains(QStringLiteral("takings[（未记录）]=30\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("books=balanced\n")), qPrintable(text));
        // writeLedger made nine entries (three enrolments, two top-ups, three swipes, one
        // exchange), so the highest entry number is 9.
        QVERIFY2(text.contains(QStringLiteral("ledger_highest=9\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("closed_by=店长\n")), qPrintable(text));
        const Expected<ledgerchain::ClosingCode> code =
            ledgerchain::parseClosingCode(file.fileName());
        QVERIFY2(code.ok(), qPrintable(code.error()));
        // The code parsed back out of the exported file must match the member file as it now
        // stands, read with the database key.
        QVERIFY(dayclosing::against(memberDatabasePath(), databaseKey(), code.value()).matches);

        // Kept in the backup folder too, the same lines, where plain --verify finds it.
        const QString kept =
            autobackup::defaultFolder(dir.path()) + QStringLiteral("/日结_20260205-180000.txt");
        QFile keptFile(kept);
        QVERIFY2(keptFile.open(QIODevice::ReadOnly), qPrintable(kept));
        QCOMPARE(QString::fromUtf8(keptFile.readAll()), text);
        // Of the closings in the backup folder, newestIn must pick this kept file.
        QCOMPARE(closinganchor::newestIn(autobackup::defaultFolder(dir.path())).file, kept);
    }

    // A backup folder that cannot be made: the closing is exported, the operator told that it is
    // not kept beside the backups, and nothing printed.
    void closingNotKeptInTheBackupFolderIsTold()
    {
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        makeAccounts(true);
        if (QTest::currentTestFailed())
            return;
        // A plain file named blocker: the folder configured below it cannot be created, since its
        // parent is not a folder.
        QFile blocker(dir.file(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(config::writeKey(autobackup::keys::kFolder,
                                 blocker.fileName() + QStringLiteral("/备份")));
        Page p;
        ui::MessageScript messages;
        // One OK answer for the single message the page is expected to show.
        messages.answerOk();
        ui::DialogScript dialogs;
        const QString exported = dir.file(QStringLiteral("日结.txt"));
        dialogs.confirmFile(exported);
        QSignalSpy ended(&p.page, &ReportPage::jobEnded);
        QTest::mouseClick(p.control<QPushButton>("按钮_日结"), Qt::LeftButton);
        // Only one job ends, the closing's: no printout follows when keeping it failed.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
        QCOMPARE(messages.texts().size(), 1);
        QVERIFY2(messages.texts().at(0).contains(
                     QStringLiteral("日结已导出，但未能存入备份文件夹：无法创建备份文件夹：")),
                 qPrintable(messages.texts().at(0)));
        QVERIFY(QFileInfo(exported).isFile());
        QCOMPARE(dialogs.requests().size(), 1); // no printout asked for
    }

    // The page opens for a super administrator; demoted meanwhile in the administrator tool, the
    // closing is refused when asked for, before any file dialog.
    void closingIsRefusedToBusinessAdministrators()
    {
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        makeAccounts(true);
        if (QTest::currentTestFailed())
            return;
        // The page is built while 店长 is still a super administrator, so it opens with the closing
        // button in place.
        Page p;
        const Expected<QList<admindb::Account>> accounts = admindb::list(adminDatabasePath());
        QVERIFY(accounts);
        // The account's record number is found by name, because modifyAccount addresses the record
        // by number.
        int record = 0;
        for (const admindb::Account &a : accounts.value())
            if (a.name == QStringLiteral("店长"))
                record = a.recordNumber;
        QVERIFY(record > 0);
        // Same name, an empty password field and super set to false, with kA acting.
        const Expected<admindb::Refusal> demoted = admindb::modifyAccount(
            adminDatabasePath(), {record, QStringLiteral("店长"), QString(), false}, kA);
        QVERIFY(demoted && demoted.value() == admindb::Refusal::None);
        // As after every account write here, the record store's files are closed before the page
        // is used again.
        rs().closeAll();
        ui::MessageScript messages;
        // Up to three OK answers are scripted; however many refusals appear, every one must be the
        // no-permission text, and no file dialog may have been asked.
        messages.answerOk(3);
        ui::DialogScript dialogs;
        QTest::mouseClick(p.control<QPushButton>("按钮_日结"), Qt::LeftButton);
        QVERIFY(!messages.texts().isEmpty());
        for (const QString &text : messages.texts())
            QCOMPARE(text, QStringLiteral("没有权限执行此操作"));
        QVERIFY(dialogs.requests().isEmpty());
    }

    void restoresAreShown()
    {
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        makeAccounts(true);
        if (QTest::currentTestFailed())
            return;
        {
            // Before any restore the label reads 无; the page is scoped so it is gone before the
            // backup is made.
            Page p;
            QCOMPARE(p.control<QLabel>("标签_恢复记录")->text(), QStringLiteral("无"));
        }
        rs().closeAll();
        const QString saved = dir.file(QStringLiteral("saved"));
        // The run folder is backed up and restored over itself by kB (乙), so the backup and the
        // member file it replaces hold the same nine entries.
        QVERIFY(backup::create(dir.path(), saved));
        const Status restored = backup::restore(saved, dir.path(), kB);
        QVERIFY2(restored.ok(), qPrintable(restored.error()));
        // The member file the restore put back is opened before a new page reads it.
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        Page p;
        const QString shown = p.control<QLabel>("标签_恢复记录")->text();
        // The restore is stamped with the ledger clock's time, kNow, and the acting operator 乙.
        QVERIFY2(shown.contains(QStringLiteral("2026-02-05 18:00:00　乙")), qPrintable(shown));
        // Both highest entry numbers are 9, since the backup and the file it replaced carried the
        // same ledger of nine entries.
        QVERIFY2(
            shown.contains(QStringLiteral("备份中账目最大编号 9；被替换的会员文件账目最大编号 9")),
            qPrintable(shown));
    }
};

QTEST_MAIN(TestDayClosing)
#include "tst_dayclosing.moc"
