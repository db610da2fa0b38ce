// Receipts through a real print system: a CUPS scheduler of the test's own (its own folders and
// socket, a raw queue keeping its job files) receives the receipt from the desk's print path, read
// back from the job's file; a queue that rejects jobs is named when checked, and its receipt is
// told to the operator and kept among the unprinted. Skipped where cupsd is not installed.
#include "ledgerfixture.h"

#include "config/config.h"
#include "desk/ledger/receipt.h"
#include "desk/ledger/receiptprinter.h"
#include "shop/unprintedreceipts.h"
#include "ui/messagebox.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace md;
using namespace ledgertest;
using desk::ReceiptQueue;
namespace rk = desk::receiptkeys;

namespace {

// Starts a private cupsd in a temporary root with its own config, spool and socket, points every
// libcups client of the process at it through CUPS_SERVER, and adds a raw queue whose device is
// /dev/null, so the preserved spool file is the only copy of a job's data. initTestCase must run
// first: it writes both config files, starts the scheduler, waits for its socket and for lpstat,
// then creates the queue. printsThroughTheQueue reads the newest spool file back with pdftotext,
// and rejectingQueue toggles the queue with cupsreject and cupsaccept around the printer check,
// the single message and the unprinted-receipts file.
const QString kQueue = QStringLiteral("receipts");

// Searches the given system folders instead of PATH, so sbin tools are found even when sbin is not
// on the PATH; an empty string means the tool was not found there.
QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin")});
}

// True only when the file opened and at least one byte was written, so an empty text counts as
// failure.
bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) > 0;
}

} // namespace

class ReceiptCupsTest : public QObject
{
    Q_OBJECT

    MemberFileTemplate m_template;
    // The scheduler's whole tree (configs, spool, temp, cache, state, logs and socket) lives here
    // and goes away with the object.
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/mdcups-XXXXXX")};
    // Started with -f so it stays in the foreground, letting cleanupTestCase terminate it and wait
    // for it.
    QProcess m_cupsd;
    std::unique_ptr<test::TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_messages;
    std::unique_ptr<FixedClock> m_clock;

    // The scheduler listens on this socket, and CUPS_SERVER points clients at the same path.
    QString socket() const { return m_root.filePath(QStringLiteral("cups.sock")); }

    // Runs a CUPS command against the test's scheduler; its output on failure.
    bool run(const QString &program, const QStringList &args, QString *output = nullptr)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(tool(program), args);
        // Success needs a normal exit with code 0 within 30 seconds; a timeout, crash or non-zero
        // code is failure and the merged output is logged.
        const bool ok =
            p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        const QString out = QString::fromUtf8(p.readAll());
        if (output)
            *output = out;
        if (!ok)
            qWarning("%s: %s", qPrintable(program), qPrintable(out));
        return ok;
    }

    // The files of the jobs CUPS kept, newest last.
    QStringList jobFiles() const
    {
        QStringList files;
        // Only the d-prefixed data files are collected, not the control files; the name sort is
        // what puts the newest job last.
        QDirIterator it(m_root.filePath(QStringLiteral("spool")), {QStringLiteral("d*")},
                        QDir::Files);
        while (it.hasNext())
            files.append(it.next());
        files.sort();
        return files;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skips the whole case before anything is created when either binary is missing.
        if (tool(QStringLiteral("cupsd")).isEmpty() || tool(QStringLiteral("lpadmin")).isEmpty())
            QSKIP("cupsd and lpadmin are not installed (cups-daemon, cups-client)");
        QVERIFY(m_template.isValid());
        QVERIFY(m_root.isValid());
        // QTemporaryDir creates the folder for its owner only; this adds read and traverse rights
        // for group and others so the scheduler's processes can reach the paths under it.
        QFile::setPermissions(m_root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::ExeOther);
        for (const char *sub : {"spool", "tmp", "cache", "state"})
            QVERIFY(QDir(m_root.path()).mkpath(QString::fromLatin1(sub)));
        const QString r = m_root.path();
        // Listens only on the socket, keeps job files and history so jobFiles can read them, and
        // lets every request through without authentication.
        QVERIFY(writeFile(m_root.filePath(QStringLiteral("cupsd.conf")),
                          QStringLiteral("Listen %1\nLogLevel info\nWebInterface No\n"
                                         "PreserveJobFiles Yes\nPreserveJobHistory Yes\n"
                                         "<Location />\n  Order allow,deny\n  Allow all\n"
                                         "</Location>\n<Policy default>\n  <Limit All>\n"
                                         "    Order deny,allow\n  </Limit>\n</Policy>\n")
                              .arg(socket())));
        QVERIFY(writeFile(m_root.filePath(QStringLiteral("cups-files.conf")),
                          QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nTempDir %1/tmp\n"
                                         "CacheDir %1/cache\nStateDir %1/state\n"
                                         "ErrorLog %1/error_log\nAccessLog %1/access_log\n"
                                         "PageLog %1/page_log\nFileDevice Yes\n")
                              .arg(r)));
        m_cupsd.setProcessChannelMode(QProcess::ForwardedChannels);
        // -c and -s make cupsd read the two files just written instead of the system
        // configuration.
        m_cupsd.start(tool(QStringLiteral("cupsd")),
                      {QStringLiteral("-f"), QStringLiteral("-c"),
                       m_root.filePath(QStringLiteral("cupsd.conf")), QStringLiteral("-s"),
                       m_root.filePath(QStringLiteral("cups-files.conf"))});
        QVERIFY(m_cupsd.waitForStarted(10000));
        // The socket file appearing is the first sign the scheduler is up; lpstat -r then confirms
        // it answers.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket()), 20000);
        // Every libcups call of this process (and of the tools) asks the test's scheduler.
        qputenv("CUPS_SERVER", socket().toLocal8Bit());
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("lpstat"), {QStringLiteral("-r")}), 20000);
        // -E enables the queue and makes it accept jobs, and -m raw passes the data through
        // unfiltered.
        QVERIFY(run(QStringLiteral("lpadmin"),
                    {QStringLiteral("-p"), kQueue, QStringLiteral("-v"),
                     QStringLiteral("file:///dev/null"), QStringLiteral("-E"), QStringLiteral("-m"),
                     QStringLiteral("raw")}));
    }

    void cleanupTestCase()
    {
        // Asks the scheduler to stop and kills it if it has not exited within ten seconds.
        if (m_cupsd.state() != QProcess::NotRunning) {
            m_cupsd.terminate();
            if (!m_cupsd.waitForFinished(10000))
                m_cupsd.kill();
        }
    }

    void init()
    {
        // Each test gets a fresh run directory, member file and configuration whose printer is the
        // test's queue.
        m_dir = std::make_unique<test::TempRunDir>();
        QVERIFY(m_template.install());
        m_clock = std::make_unique<FixedClock>(at("2025-01-15 09:00:00"));
        m_messages = std::make_unique<ui::MessageScript>();
        QVERIFY(config::writeKey(rk::kEnabled, config::kTrue));
        QVERIFY(config::writeKey(rk::kPrinter, kQueue));
        QVERIFY(config::writeKey(rk::kShopName, QStringLiteral("青柠美发")));
        // The first two fixture rows; the receipts below expect sequence 2 for card 1001 from
        // them.
        insertRows({kRows.at(0), kRows.at(1)});
    }

    void cleanup()
    {
        // Fails the test if any message appeared that the test did not script, listing every text
        // shown.
        QVERIFY2(m_messages->unexpected().isEmpty(), qPrintable(m_messages->texts().join('|')));
        m_messages.reset();
        m_clock.reset();
        rs().closeAll();
        rs().dropConnections();
        m_dir.reset();
    }

    // The receipt goes through the print system as a job CUPS completes, with its text.
    void printsThroughTheQueue()
    {
        // An empty problem string means the desk sees the queue as ready.
        QCOMPARE(desk::printerProblem(kQueue), QString());
        // Counted before the job, so the check below finds exactly one new file despite files kept
        // from earlier jobs.
        const int before = int(jobFiles().size());
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        ReceiptQueue::instance().afterOperation(nullptr, QStringLiteral("1001"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 30000);
        // The printed signal's second argument is the error, empty on success.
        QCOMPARE(spy.first().at(1).toString(), QString());
        const QStringList files = jobFiles();
        QCOMPARE(int(files.size()), before + 1);
        const QString pdftotext = tool(QStringLiteral("pdftotext"));
        QVERIFY2(!pdftotext.isEmpty(), "pdftotext: scripts/install-deps.sh installs poppler-utils");
        QProcess p;
        p.start(pdftotext, {files.last(), QStringLiteral("-")});
        QVERIFY(p.waitForFinished(60000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        // The shop name, the top-up kind, sequence 2 and card 1001 masked as 1**1 must all appear
        // in the job's text.
        for (const char *part : {"青柠美发", "业务：充值", "流水号：2", "1**1"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));
        QVERIFY(!QFile::exists(unprinted::filePath()));
    }

    // A queue that rejects jobs: named when checked, told once at the operation with what to do,
    // the receipt kept; a queue that is not there is named too.
    void rejectingQueue()
    {
        // The queue stays enabled but refuses new jobs.
        QVERIFY(run(QStringLiteral("cupsreject"), {kQueue}));
        // Runs cupsaccept when the test returns, even after a failed check, so the shared queue is
        // left accepting.
        const auto accept = qScopeGuard([this] { run(QStringLiteral("cupsaccept"), {kQueue}); });
        QVERIFY2(desk::printerProblem(kQueue).contains(QStringLiteral("不接受打印任务")),
                 qPrintable(desk::printerProblem(kQueue)));
        // A name the scheduler does not know gives a not-found problem.
        QVERIFY2(desk::printerProblem(QStringLiteral("nosuch")).contains(QStringLiteral("找不到")),
                 qPrintable(desk::printerProblem(QStringLiteral("nosuch"))));
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        m_messages->answerOk();
        ReceiptQueue::instance().afterOperation(nullptr, QStringLiteral("1001"));
        // Both receipts fail, but only the first failure is told.
        ReceiptQueue::instance().afterOperation(nullptr, QStringLiteral("1001"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 30000);
        QCOMPARE(m_messages->shown().size(), 1);
        QVERIFY2(m_messages->texts().first().contains(QStringLiteral("不接受打印任务")),
                 qPrintable(m_messages->texts().first()));
        const Expected<QList<unprinted::Receipt>> kept = unprinted::read(unprinted::filePath());
        QVERIFY(kept);
        // Two failed jobs for card 1001 leave a single kept entry, sequence 2.
        QCOMPARE(kept->size(), 1);
        QCOMPARE(kept->first().seq, 2);

        // Accepting again: the kept receipt prints and leaves the list.
        run(QStringLiteral("cupsaccept"), {kQueue});
        // Prints the kept receipt again; the third signal with an empty error and the file gone
        // show it left the list.
        ReceiptQueue::instance().printUnprinted(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 30000);
        QCOMPARE(spy.last().at(1).toString(), QString());
        QVERIFY(!QFile::exists(unprinted::filePath()));
    }
};

QTEST_MAIN(ReceiptCupsTest)
#include "tst_receiptcups.moc"
