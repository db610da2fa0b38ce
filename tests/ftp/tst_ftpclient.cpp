/*
 * Tests an FTP client against a local test server that serves a temporary folder, and tests the
 * client's listing parsers and name matcher directly. Each network test writes files under the
 * server root, starts the server with options that change its behaviour (anonymous logins, a
 * stalled transfer, no MLSD, another name encoding), connects, and then checks the returned
 * status, `lastError()` and the files on both sides. `init` makes a fresh run folder for the
 * server root and the local folder. `cleanup` stops the server before that folder is removed. The
 * parser tests pass fixed lines, and a fixed "now" where the year must be inferred.
 */
#include "support/ftpserver.h"
#include "support/testenv.h"
#include "update/ftpclient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <memory>
#include <thread>

using namespace md::update;

namespace {

// The server is reached over loopback only, so the tests need no network.
const QString kHost = QStringLiteral("127.0.0.1");
// The account credentials come from the test server itself, so a client login and the server's
// accounts stay in step.
const QString kUser = md::test::TestFtpServer::kUser;
const QString kPassword = md::test::TestFtpServer::kPassword;

// The test server prints only what the options ask for: a test waits for those lines alone.
using FtpServer = md::test::TestFtpServer;

// Creates any missing parent folders, writes all of `data`, and optionally sets the modification
// time; it returns false if any of these steps fails. A short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &data, const QDateTime &modified = QDateTime())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    file.flush(); // or the close would write again and move the time
    // An invalid `modified`, the default, leaves the time the write gave the file.
    if (modified.isValid() && !file.setFileTime(modified, QFileDevice::FileModificationTime))
        return false;
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A marker is returned rather than an empty array, so an unreadable file never compares equal
    // to expected empty or short content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray randomBytes(qsizetype size)
{
    // Uninitialized is enough because the loop overwrites every byte.
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = char(QRandomGenerator::global()->bounded(256));
    return data;
}

// Sorted so a comparison does not depend on the order the server lists entries in. The sort is
// case-sensitive, so upper-case letters come first: "B.TXT" sorts before "a.txt".
QStringList names(const QList<FtpEntry> &entries)
{
    QStringList result;
    for (const FtpEntry &entry : entries)
        result.append(entry.name);
    result.sort();
    return result;
}

// The returned pointer points into `entries` and is valid only while that list lives; it is null
// when no entry has exactly that name (case-sensitive).
const FtpEntry *entryNamed(const QList<FtpEntry> &entries, const QString &name)
{
    for (const FtpEntry &entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// Unspecified time parts default to 0, so `utc(2019, 1, 1)` is midnight UTC.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

} // namespace

// Each test gets a temporary run folder holding "server" (the FTP root) and "local" (download
// targets). Tests that need a server start it themselves, after writing the files it should serve.
class TestFtpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void connectChecksTheLogin_data();
    void connectChecksTheLogin();
    void connectToNothingFails();
    void operationsWithoutConnection();
    void fileExists_data();
    void fileExists();
    void fileExistsIsFalseWhenTheServerIsGone();
    void downloadReplacesTheLocalFile();
    void downloadInTextMode();
    void downloadOverTheSizeCap_data();
    void downloadOverTheSizeCap();
    void downloadOfAMissingFileLeavesNoFile();
    void stalledDownloadFails();
    void closeCutsAStalledDownloadShort();
    void listing_data();
    void listing();
    void nonAsciiPaths_data();
    void nonAsciiPaths();
    void editRemoteFiles();
    void currentDirectory();
    void directoryTrees();
    void sizesAttributesAndTimes();
    void controlCharactersInPathsAreRefused();

    void parseListLine_data();
    void parseListLine();
    void parseMlsdLine_data();
    void parseMlsdLine();
    void matchesPattern_data();
    void matchesPattern();

private:
    // `remoteFile` joins by plain concatenation, so its argument must start with "/" to land
    // inside the server root.
    QString serverRoot() const { return m_run->file(QStringLiteral("server")); }
    QString localDir() const { return m_run->file(QStringLiteral("local")); }
    QString remoteFile(const QString &path) const { return serverRoot() + path; }
    // Replaces any server started earlier in the same test, which destroys the old one first.
    void startServer(const QStringList &options = {});
    void connectClient(FtpClient &client);
    // Lists plain files only, not hidden ones, so a test that must also rule out hidden
    // temporaries uses its own listing.
    QStringList localFiles() const { return QDir(localDir()).entryList(QDir::Files); }

    // Owns the temporary folder; resetting it removes the folder tree.
    std::unique_ptr<md::test::TempRunDir> m_run;
    // Null until a test calls `startServer`.
    std::unique_ptr<FtpServer> m_server;
};

// The run folder must be valid and both subfolders must exist before any test writes a file or
// starts a server.
void TestFtpClient::init()
{
    m_run = std::make_unique<md::test::TempRunDir>();
    QVERIFY(m_run->isValid());
    QVERIFY(QDir().mkpath(serverRoot()));
    QVERIFY(QDir().mkpath(localDir()));
}

void TestFtpClient::cleanup()
{
    // The server goes first so it no longer serves a folder that is about to be deleted.
    m_server.reset();
    m_run.reset();
}

void TestFtpClient::startServer(const QStringList &options)
{
    m_server = std::make_unique<FtpServer>(FtpServer::Logins::NotPrinted);
    QVERIFY2(m_server->start(serverRoot(), options), "the test FTP server did not start");
}

void TestFtpClient::connectClient(FtpClient &client)
{
    // On failure the client's error text becomes the test's failure message.
    const md::Status connected = client.connect(kHost, kUser, kPassword, m_server->port());
    QVERIFY2(connected.ok(), qPrintable(connected.error()));
}

// ---------------------------------------------------------------------------------------------

void TestFtpClient::connectChecksTheLogin_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("anonymousAllowed");
    QTest::addColumn<FtpError>("error");

    // Only two rows succeed: the real account, and the anonymous login when the server allows it.
    // Each other row must fail with LoginRefused.
    QTest::newRow("account") << kUser << kPassword << false << FtpError::None;
    QTest::newRow("anonymous") << QStringLiteral("anonymous") << QString() << true
                               << FtpError::None;
    QTest::newRow("wrong password")
        << kUser << QStringLiteral("guess") << false << FtpError::LoginRefused;
    QTest::newRow("unknown user") << QStringLiteral("nobody") << kPassword << false
                                  << FtpError::LoginRefused;
    QTest::newRow("anonymous refused")
        << QStringLiteral("anonymous") << QString() << false << FtpError::LoginRefused;
}

void TestFtpClient::connectChecksTheLogin()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, anonymousAllowed);
    QFETCH(FtpError, error);
    // Without "--anonymous" the server refuses the anonymous user, which the last row checks.
    startServer(anonymousAllowed ? QStringList{QStringLiteral("--anonymous")} : QStringList{});

    FtpClient client;
    QVERIFY(!client.isConnected());
    const md::Status connected = client.connect(kHost, user, password, m_server->port());
    // The status and `lastError()` must agree: None on success, the row's error on failure.
    QCOMPARE(connected.ok(), error == FtpError::None);
    QCOMPARE(client.lastError(), error);
    QCOMPARE(client.isConnected(), error == FtpError::None);
    if (!connected.ok()) {
        QVERIFY(!connected.error().isEmpty());
        // A failed login leaves no current folder, like a client that never connected.
        QVERIFY(client.currentDirectory().isEmpty());
        return;
    }
    // A fresh login starts at the server root.
    QCOMPARE(client.currentDirectory(), QStringLiteral("/"));

    client.close();
    QVERIFY(!client.isConnected());
    QVERIFY(client.currentDirectory().isEmpty());
    client.close(); // a second close is harmless
    QVERIFY(!client.isConnected());

    // The first check after a close connects anew.
    QVERIFY(client.connect(kHost, user, password, m_server->port()).ok());
    // The client object is reusable: a close followed by a connect gives a working connection
    // again.
    QVERIFY(client.isConnected());
}

void TestFtpClient::connectToNothingFails()
{
    startServer();
    // A port the server just held is one that is very likely to be free and unused right after the
    // stop.
    const quint16 port = m_server->port();
    m_server->stop(); // the port is free now and nobody listens there

    FtpClient client;
    // A refused TCP connection is reported as Unreachable, not as a login failure.
    const md::Status connected = client.connect(kHost, kUser, kPassword, port);
    QVERIFY(!connected.ok());
    QCOMPARE(client.lastError(), FtpError::Unreachable);
    QVERIFY(!client.isConnected());

    // An empty host and a host holding a slash fail as InvalidArgument rather than Unreachable.
    QVERIFY(!client.connect(QString(), kUser, kPassword, port).ok());
    QCOMPARE(client.lastError(), FtpError::InvalidArgument);
    QVERIFY(!client.connect(QStringLiteral("host/path"), kUser, kPassword, port).ok());
    QCOMPARE(client.lastError(), FtpError::InvalidArgument);
}

void TestFtpClient::operationsWithoutConnection()
{
    // A client that never connected must fail each call without throwing or crashing; the bool
    // queries answer false and the path query answers empty.
    FtpClient client;
    client.close(); // never connected: harmless
    client.close();
    QVERIFY(!client.isConnected());
    QVERIFY(!client.fileExists(QStringLiteral("/a.txt")));
    QVERIFY(!client.directoryExists(QStringLiteral("/a")));
    QVERIFY(client.currentDirectory().isEmpty());

    const QString target = m_run->file(QStringLiteral("local/a.txt"));
    // The failed download must not create the target, even as an empty file.
    QVERIFY(!client.downloadFile(QStringLiteral("/a.txt"), target).ok());
    QCOMPARE(client.lastError(), FtpError::NotConnected);
    QVERIFY(!QFile::exists(target));
    QVERIFY(!client.list(QString()).ok());
    QVERIFY(!client.createDirectory(QStringLiteral("/d")).ok());
    QVERIFY(!client.removeDirectory(QStringLiteral("/d")).ok());
    QVERIFY(!client.deleteFile(QStringLiteral("/a.txt")).ok());
    QVERIFY(!client.renameFile(QStringLiteral("/a"), QStringLiteral("/b")).ok());
    QVERIFY(!client.setCurrentDirectory(QStringLiteral("/")).ok());
    QVERIFY(!client.fileSize(QStringLiteral("/a.txt")).ok());
    QVERIFY(!client.fileTime(QStringLiteral("/a.txt")).ok());
    // `lastError()` is checked again after a run of different calls, so each of them set
    // NotConnected rather than leaving an older error.
    QCOMPARE(client.lastError(), FtpError::NotConnected);
}

// ---------------------------------------------------------------------------------------------

void TestFtpClient::fileExists_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("exists");

    // The client resolves paths without regard to case, accepts backslashes as separators, and
    // resolves a relative path against the current folder, which is "/" after login.
    QTest::newRow("exact") << QStringLiteral("/update/gx.ini") << true;
    QTest::newRow("other case") << QStringLiteral("/update/GX.INI") << true;
    QTest::newRow("backslashes") << QStringLiteral("\\update\\gx.ini") << true;
    QTest::newRow("relative") << QStringLiteral("update/gx.ini") << true;
    QTest::newRow("missing file") << QStringLiteral("/update/none.ini") << false;
    QTest::newRow("missing directory") << QStringLiteral("/nowhere/gx.ini") << false;
    // A folder with the name does not count as a file.
    QTest::newRow("directory, not a file") << QStringLiteral("/update") << false;
    // "/other" exists but holds only "readme.txt", so the folder is there while the file is not.
    QTest::newRow("file in another directory") << QStringLiteral("/other/gx.ini") << false;
    // An empty path names no file.
    QTest::newRow("empty") << QString() << false;
}

void TestFtpClient::fileExists()
{
    QFETCH(QString, path);
    QFETCH(bool, exists);
    // The files exist before the server starts, which is the order each test here uses.
    QVERIFY(writeFile(remoteFile(QStringLiteral("/update/gx.ini")), "[x]\n"));
    QVERIFY(writeFile(remoteFile(QStringLiteral("/other/readme.txt")), "x"));
    startServer();
    FtpClient client;
    connectClient(client);
    QCOMPARE(client.fileExists(path), exists);
}

void TestFtpClient::fileExistsIsFalseWhenTheServerIsGone()
{
    QVERIFY(writeFile(remoteFile(QStringLiteral("/update/gx.ini")), "[x]\n"));
    startServer();
    FtpClient client;
    connectClient(client);
    QVERIFY(client.fileExists(QStringLiteral("/update/gx.ini")));

    // With the server stopped, the open control connection goes dead without the client being
    // told.
    m_server->stop();
    QVERIFY(!client.fileExists(QStringLiteral("/update/gx.ini")));
    // `fileExists` reports false instead of failing, and the client keeps its connected state
    // until `close` is called.
    QVERIFY(client.isConnected()); // a dropped connection still counts until close
    QVERIFY(!client
                 .downloadFile(QStringLiteral("/update/gx.ini"),
                               m_run->file(QStringLiteral("local/gx.ini")))
                 .ok());
    // The failed download must leave no partial file or temporary behind.
    QVERIFY(localFiles().isEmpty());
}

// ---------------------------------------------------------------------------------------------

void TestFtpClient::downloadReplacesTheLocalFile()
{
    // Line breaks and NULs must come through untouched in binary mode.
    const QByteArray content = QByteArray("a\r\nb\nc\0d\r", 9) + randomBytes(200 * 1024);
    // 9 fixed bytes plus 200 KiB of random bytes gives 204809 bytes, enough to take many reads on
    // the data connection.
    QVERIFY(writeFile(remoteFile(QStringLiteral("/gx.ini")), content));
    startServer();
    FtpClient client;
    connectClient(client);

    const QString target = m_run->file(QStringLiteral("local/gx.ini"));
    // At 307200 bytes the old file is longer than the 204809-byte download, so any bytes the
    // client failed to truncate would show in the comparison.
    QVERIFY(writeFile(target, QByteArray(300 * 1024, 'o'))); // longer than the new content
    const md::Status done = client.downloadFile(QStringLiteral("/gx.ini"), target);
    QVERIFY2(done.ok(), qPrintable(done.error()));
    QCOMPARE(readFile(target), content);
    QCOMPARE(localFiles(), QStringList{QStringLiteral("gx.ini")}); // no temporary left over

    // The connection serves the next call too.
    QVERIFY(client.downloadFile(QStringLiteral("/gx.ini"), target).ok());
    QCOMPARE(readFile(target), content);
}

void TestFtpClient::downloadInTextMode()
{
    // The server's copy uses CR LF line breaks, so text mode has something to convert.
    QVERIFY(writeFile(remoteFile(QStringLiteral("/notes.txt")), "one\r\ntwo\r\n"));
    startServer();
    FtpClient client;
    connectClient(client);
    const QString target = m_run->file(QStringLiteral("local/notes.txt"));
    // FtpTransfer::Ascii asks for the local platform's line breaks: CR LF is kept on Windows and
    // becomes LF elsewhere.
    QVERIFY(client.downloadFile(QStringLiteral("/notes.txt"), target, FtpTransfer::Ascii).ok());
#ifdef Q_OS_WIN
    QCOMPARE(readFile(target), QByteArray("one\r\ntwo\r\n"));
#else
    QCOMPARE(readFile(target), QByteArray("one\ntwo\n")); // this platform's line breaks
#endif
}

void TestFtpClient::downloadOverTheSizeCap_data()
{
    QTest::addColumn<FtpTransfer>("mode");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<bool>("hadTarget");

    // In binary mode the server announces the size; in text mode it does not, and the bytes
    // are counted as they arrive.
    QTest::newRow("binary") << FtpTransfer::Binary << qint64(5000) << qint64(4096) << false;
    QTest::newRow("text") << FtpTransfer::Ascii << qint64(5000) << qint64(4096) << false;
    // A cap of 0 means "use the client's default", which the test reads back as 1048576 bytes; 3
    // << 20 is 3145728 bytes, three times that default.
    QTest::newRow("text, default cap")
        << FtpTransfer::Ascii << qint64(3 << 20) << qint64(0) << false;
    // These rows start with an existing target holding "previous" and check that a refused
    // download leaves it as it was.
    QTest::newRow("binary, old file kept")
        << FtpTransfer::Binary << qint64(5000) << qint64(4096) << true;
    QTest::newRow("text, old file kept")
        << FtpTransfer::Ascii << qint64(5000) << qint64(4096) << true;
    // A file exactly at the cap must download, so the limit is reached only when the size exceeds
    // the cap.
    QTest::newRow("binary, exactly the cap")
        << FtpTransfer::Binary << qint64(4096) << qint64(4096) << false;
    QTest::newRow("text, exactly the cap")
        << FtpTransfer::Ascii << qint64(4096) << qint64(4096) << false;
}

void TestFtpClient::downloadOverTheSizeCap()
{
    QFETCH(FtpTransfer, mode);
    QFETCH(qint64, size);
    QFETCH(qint64, cap);
    QFETCH(bool, hadTarget);
    QVERIFY(writeFile(remoteFile(QStringLiteral("/big.bin")), QByteArray(size, 'x')));
    startServer();
    FtpClient client;
    // Limits are set before the connection is made, and the new limits replace all defaults for
    // that client.
    if (cap > 0) {
        FtpLimits limits;
        limits.maxDownloadBytes = cap;
        client.setLimits(limits);
    } else {
        // `cap` is replaced by the real default so the `size <= cap` test below uses the limit the
        // client actually applies.
        cap = client.limits().maxDownloadBytes;
        QCOMPARE(cap, qint64(1024 * 1024));
    }
    connectClient(client);

    const QString target = m_run->file(QStringLiteral("local/big.bin"));
    if (hadTarget)
        QVERIFY(writeFile(target, "previous"));
    const md::Status done = client.downloadFile(QStringLiteral("/big.bin"), target, mode);
    // 4096 <= 4096 takes this branch; 5000 and 3145728 go on to the failure checks.
    if (size <= cap) {
        QVERIFY2(done.ok(), qPrintable(done.error()));
        QCOMPARE(readFile(target), QByteArray(size, 'x'));
        return;
    }
    QVERIFY(!done.ok());
    QCOMPARE(client.lastError(), FtpError::TooLarge);
    // The old target must keep its content, and no temporary file may sit beside it.
    if (hadTarget) {
        QCOMPARE(readFile(target), QByteArray("previous"));
        QCOMPARE(localFiles(), QStringList{QStringLiteral("big.bin")});
    } else {
        QVERIFY(localFiles().isEmpty());
    }
    // The client stays usable after an aborted transfer.
    QVERIFY(client.fileExists(QStringLiteral("/big.bin")));
}

void TestFtpClient::downloadOfAMissingFileLeavesNoFile()
{
    startServer();
    FtpClient client;
    connectClient(client);
    // A missing remote file must not create the local target.
    QVERIFY(!client
                 .downloadFile(QStringLiteral("/none.ini"),
                               m_run->file(QStringLiteral("local/none.ini")))
                 .ok());
    // The server's rejection of the transfer shows up as Refused.
    QCOMPARE(client.lastError(), FtpError::Refused);
    QVERIFY(localFiles().isEmpty());

    // A local folder that does not exist is the local side's fault.
    QVERIFY(writeFile(remoteFile(QStringLiteral("/gx.ini")), "x"));
    // The folder "missing" does not exist, and `downloadFile` does not create it.
    QVERIFY(
        !client
             .downloadFile(QStringLiteral("/gx.ini"), m_run->file(QStringLiteral("missing/gx.ini")))
             .ok());
    // LocalFile separates local failures from the server's refusals.
    QCOMPARE(client.lastError(), FtpError::LocalFile);
}

void TestFtpClient::stalledDownloadFails()
{
    QVERIFY(writeFile(remoteFile(QStringLiteral("/gx.ini")), randomBytes(200 * 1024)));
    // The server option "--stall" makes the data connection stop after the first bytes.
    startServer({QStringLiteral("--stall")});
    FtpClient client;
    FtpLimits limits;
    // With these settings the client fails a transfer once fewer than 1024 bytes arrive within 1
    // second.
    limits.stallBytesPerSecond = 1024; // the server sends 64 bytes and then nothing
    limits.stallTime = std::chrono::seconds(1);
    limits.overallTimeout = std::chrono::minutes(10); // only the stall limit may end it
    client.setLimits(limits);
    connectClient(client);

    const md::Status done =
        client.downloadFile(QStringLiteral("/gx.ini"), m_run->file(QStringLiteral("local/gx.ini")));
    QVERIFY(!done.ok());
    // Stalled is reported rather than a timeout, because the overall limit is far away.
    QCOMPARE(client.lastError(), FtpError::Stalled);
    QVERIFY(localFiles().isEmpty());
}

// A `close` from another thread must cancel a blocked download.
void TestFtpClient::closeCutsAStalledDownloadShort()
{
    QVERIFY(writeFile(remoteFile(QStringLiteral("/gx.ini")), randomBytes(200 * 1024)));
    startServer({QStringLiteral("--stall")});
    FtpClient client;
    FtpLimits limits;
    // No stall speed is set here, and stall time and the overall timeout are both 10 minutes, so
    // the download would block far longer than the test.
    limits.stallTime = std::chrono::minutes(10); // only the close may end it
    limits.overallTimeout = std::chrono::minutes(10);
    client.setLimits(limits);
    connectClient(client);

    // Starts as success, so a failure seen afterwards can only come from the download itself.
    md::Status result = md::Status::success();
    // The worker captures the client by reference, so `close` below acts on the same object the
    // blocked download uses.
    std::thread worker([&] {
        result = client.downloadFile(QStringLiteral("/gx.ini"),
                                     m_run->file(QStringLiteral("local/gx.ini")));
    });
    // If the QCOMPARE below fails, the test function returns early; the guard then closes the
    // client and joins the thread, since destroying a joinable std::thread calls std::terminate.
    auto joinWorker = qScopeGuard([&] {
        client.close();
        worker.join();
    });
    QCOMPARE(m_server->nextLine(), QByteArray("STALLED")); // the transfer is under way
    // On the normal path the guard is dismissed and the same close-and-join runs explicitly, so
    // the checks below see the finished result.
    joinWorker.dismiss();
    client.close();
    worker.join();
    QVERIFY(!result.ok());
    // A close during a transfer reports Cancelled, not Stalled or a network error.
    QCOMPARE(client.lastError(), FtpError::Cancelled);
    QVERIFY(!client.isConnected());
    // Hidden files are included, so a hidden temporary from the cancelled transfer would also fail
    // this check.
    QVERIFY(QDir(localDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// ---------------------------------------------------------------------------------------------

void TestFtpClient::listing_data()
{
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<bool>("exactTimes"); // LIST shows minutes for recent files, days for old
    // The server offers MLSD by default; "--no-mlsd" makes the client fall back to LIST.
    QTest::newRow("MLSD") << QStringList{} << true;
    QTest::newRow("LIST") << QStringList{QStringLiteral("--no-mlsd")} << false;
}

void TestFtpClient::listing()
{
    QFETCH(QStringList, serverOptions);
    QFETCH(bool, exactTimes);
    // The old file's date falls outside LIST's "recent" window, so LIST shows its year and no time
    // of day.
    const QDateTime old = utc(2020, 3, 4, 5, 6, 7);
    // Two hours ago is recent, so LIST shows hour and minute for it; it stays in the past to avoid
    // future times.
    const QDateTime recent = QDateTime::currentDateTimeUtc().addSecs(-7200);
    QVERIFY(writeFile(remoteFile(QStringLiteral("/a.txt")), "abc", old));
    QVERIFY(writeFile(remoteFile(QStringLiteral("/B.TXT")), "hello", recent));
    QVERIFY(writeFile(remoteFile(QStringLiteral("/c.ini")), "1"));
    QVERIFY(writeFile(remoteFile(QStringLiteral("/with space.txt")), "12"));
    // A dot file is kept out of every listing result below.
    QVERIFY(writeFile(remoteFile(QStringLiteral("/.hidden")), "h"));
    QVERIFY(writeFile(remoteFile(QStringLiteral("/sub/inner.txt")), "inner"));
    startServer(serverOptions);
    FtpClient client;
    connectClient(client);

    // The pattern matches without regard to case and looks only at the top folder, so
    // "sub/inner.txt" is not included.
    const auto texts = client.list(QStringLiteral("*.TXT"));
    QVERIFY2(texts.ok(), qPrintable(texts.error()));
    QCOMPARE(names(*texts), (QStringList{QStringLiteral("B.TXT"), QStringLiteral("a.txt"),
                                         QStringLiteral("with space.txt")}));
    const FtpEntry *a = entryNamed(*texts, QStringLiteral("a.txt"));
    QCOMPARE(a->size, qint64(3));
    QCOMPARE(a->attributes, ftpattr::Normal);
    const FtpEntry *b = entryNamed(*texts, QStringLiteral("B.TXT"));
    QCOMPARE(b->size, qint64(5));
    if (exactTimes) {
        QCOMPARE(a->lastWrite, old);
        // MLSD gives whole seconds, so the milliseconds of `recent` are dropped before comparing.
        QCOMPARE(b->lastWrite, recent.addMSecs(-recent.time().msec()));
    } else {
        // LIST gives only a date for old files, so only the date is compared.
        QCOMPARE(a->lastWrite.date(), old.date());
        // For recent files LIST gives the minute, so seconds and milliseconds are cut off.
        QCOMPARE(
            b->lastWrite,
            QDateTime(recent.date(), QTime(recent.time().hour(), recent.time().minute()), Qt::UTC));
    }

    // An empty pattern lists everything in the current folder, folders included, but not the dot
    // file.
    const auto all = client.list(QString());
    QVERIFY(all.ok());
    QCOMPARE(names(*all),
             (QStringList{QStringLiteral("B.TXT"), QStringLiteral("a.txt"), QStringLiteral("c.ini"),
                          QStringLiteral("sub"), QStringLiteral("with space.txt")}));
    QCOMPARE(entryNamed(*all, QStringLiteral("sub"))->attributes, ftpattr::Directory);
    // "*.*" also matches names without a dot, such as "sub", so it equals the full listing.
    QCOMPARE(names(*client.list(QStringLiteral("/*.*"))), names(*all));

    // The attribute argument filters entries: Directory leaves only "sub", and Normal leaves the
    // four visible files.
    QCOMPARE(names(*client.list(QStringLiteral("/"), ftpattr::Directory)),
             QStringList{QStringLiteral("sub")});
    QCOMPARE(client.list(QStringLiteral("/"), ftpattr::Normal)->size(), qsizetype(4));
    QCOMPARE(names(*client.list(QStringLiteral("c.?ni"))), QStringList{QStringLiteral("c.ini")});
    // A path naming a folder lists that folder's contents; the name matches in any case and a
    // trailing slash is accepted.
    QCOMPARE(names(*client.list(QStringLiteral("/SUB"))), QStringList{QStringLiteral("inner.txt")});
    QCOMPARE(names(*client.list(QStringLiteral("/sub/"))),
             QStringList{QStringLiteral("inner.txt")});
    // A pattern that matches nothing gives a successful empty list, while a missing folder makes
    // the call fail.
    QVERIFY(client.list(QStringLiteral("/nothing*"))->isEmpty());
    QVERIFY(!client.list(QStringLiteral("/nowhere/*")).ok());
}

void TestFtpClient::nonAsciiPaths_data()
{
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<FtpPathEncoding>("encoding");
    QTest::addColumn<bool>("setEncoding"); // false: the client's own default
    QTest::newRow("UTF-8") << QStringList{} << FtpPathEncoding::Utf8 << true;
    QTest::newRow("UTF-8, LIST") << QStringList{QStringLiteral("--no-mlsd")}
                                 << FtpPathEncoding::Utf8 << true;
    // The server stores names as "gbk", and the client is told to use FtpPathEncoding::Gb18030 for
    // them.
    QTest::newRow("GBK") << QStringList{QStringLiteral("--encoding"), QStringLiteral("gbk")}
                         << FtpPathEncoding::Gb18030 << true;
    QTest::newRow("GBK, LIST") << QStringList{QStringLiteral("--encoding"), QStringLiteral("gbk"),
                                              QStringLiteral("--no-mlsd")}
                               << FtpPathEncoding::Gb18030 << true;
    // The update servers keep GBK names: a client speaks GBK unless told otherwise.
    QTest::newRow("GBK, client default")
        << QStringList{QStringLiteral("--encoding"), QStringLiteral("gbk")}
        << FtpPathEncoding::Gb18030 << false;
}

void TestFtpClient::nonAsciiPaths()
{
    QFETCH(QStringList, serverOptions);
    QFETCH(FtpPathEncoding, encoding);
    QFETCH(bool, setEncoding);
    // The file is written locally under its Unicode name; the server encodes the name in its own
    // encoding on the wire.
    const QString remote = QStringLiteral("/软件更新/gx.ini");
    const QByteArray content = QStringLiteral("[更新内容]\n版本号=2.5\n").toUtf8();
    QVERIFY(writeFile(remoteFile(remote), content));
    QVERIFY(writeFile(remoteFile(QStringLiteral("/软件更新/说明 文件.txt")), "notes"));
    startServer(serverOptions);
    FtpClient client;
    // When `setEncoding` is false, the client keeps its default, which the last row relies on.
    if (setEncoding)
        client.setPathEncoding(encoding);
    connectClient(client);

    QVERIFY(client.fileExists(remote));
    QVERIFY(client.directoryExists(QStringLiteral("/软件更新")));
    const QString target = m_run->file(QStringLiteral("local/gx.ini"));
    const md::Status done = client.downloadFile(remote, target);
    QVERIFY2(done.ok(), qPrintable(done.error()));
    QCOMPARE(readFile(target), content);

    QCOMPARE(names(*client.list(QStringLiteral("/"))), QStringList{QStringLiteral("软件更新")});
    QCOMPARE(names(*client.list(QStringLiteral("/软件更新/*"))),
             (QStringList{QStringLiteral("gx.ini"), QStringLiteral("说明 文件.txt")}));
    // After the folder change, the relative name below resolves inside it.
    QVERIFY(client.setCurrentDirectory(QStringLiteral("/软件更新")).ok());
    QCOMPARE(client.currentDirectory(), QStringLiteral("/软件更新"));
    QVERIFY(client
                .downloadFile(QStringLiteral("说明 文件.txt"),
                              m_run->file(QStringLiteral("local/说明 文件.txt")))
                .ok());
    QCOMPARE(readFile(m_run->file(QStringLiteral("local/说明 文件.txt"))), QByteArray("notes"));

    // The other encoding names other bytes: the server does not know the file under them.
    client.close();
    // The client is closed before the switch and connected again after it, so the whole session
    // runs in the other encoding.
    client.setPathEncoding(encoding == FtpPathEncoding::Utf8 ? FtpPathEncoding::Gb18030
                                                             : FtpPathEncoding::Utf8);
    connectClient(client);
    QVERIFY(!client.fileExists(remote));
}

// ---------------------------------------------------------------------------------------------

void TestFtpClient::editRemoteFiles()
{
    startServer();
    FtpClient client;
    connectClient(client);
    const QString local = m_run->file(QStringLiteral("local/up.bin"));
    const QByteArray content = QByteArray("x\r\ny\n") + randomBytes(70 * 1024);
    QVERIFY(writeFile(local, content));

    // The new folder must really exist under the server root, not only in the client's view.
    QVERIFY(client.createDirectory(QStringLiteral("/box")).ok());
    QVERIFY(QFileInfo(remoteFile(QStringLiteral("/box"))).isDir());
    // A second create of the same folder fails with Refused.
    QVERIFY(!client.createDirectory(QStringLiteral("/box")).ok()); // exists already
    QCOMPARE(client.lastError(), FtpError::Refused);
    // Folder checks also ignore case, and the root always exists.
    QVERIFY(client.directoryExists(QStringLiteral("/BOX")));
    QVERIFY(client.directoryExists(QStringLiteral("/")));
    QVERIFY(!client.directoryExists(QStringLiteral("/nobox")));

    // Uploaded content is compared byte for byte, and it holds both CR LF and a lone LF.
    const md::Status uploaded = client.uploadFile(local, QStringLiteral("/box/up.bin"));
    QVERIFY2(uploaded.ok(), qPrintable(uploaded.error()));
    QCOMPARE(readFile(remoteFile(QStringLiteral("/box/up.bin"))), content);
    // A missing local source fails as LocalFile, so the server was never asked.
    QVERIFY(
        !client.uploadFile(m_run->file(QStringLiteral("local/none")), QStringLiteral("/x")).ok());
    QCOMPARE(client.lastError(), FtpError::LocalFile);

    // After the rename only the new name exists; renaming the old name again fails.
    QVERIFY(
        client.renameFile(QStringLiteral("/box/up.bin"), QStringLiteral("/box/moved.bin")).ok());
    QVERIFY(!client.fileExists(QStringLiteral("/box/up.bin")));
    QVERIFY(client.fileExists(QStringLiteral("/box/moved.bin")));
    QVERIFY(!client.renameFile(QStringLiteral("/box/up.bin"), QStringLiteral("/box/z")).ok());

    // A folder that still holds a file cannot be removed; once the file is deleted, the remove
    // succeeds.
    QVERIFY(!client.removeDirectory(QStringLiteral("/box")).ok()); // not empty
    QVERIFY(client.deleteFile(QStringLiteral("/box/moved.bin")).ok());
    QVERIFY(!QFile::exists(remoteFile(QStringLiteral("/box/moved.bin"))));
    // Deleting a file that is already gone fails.
    QVERIFY(!client.deleteFile(QStringLiteral("/box/moved.bin")).ok());
    QVERIFY(client.removeDirectory(QStringLiteral("/box")).ok());
    QVERIFY(!QFile::exists(remoteFile(QStringLiteral("/box"))));
}

void TestFtpClient::currentDirectory()
{
    QVERIFY(writeFile(remoteFile(QStringLiteral("/a/b/f.txt")), "f"));
    startServer();
    FtpClient client;
    connectClient(client);
    QCOMPARE(client.currentDirectory(), QStringLiteral("/"));
    // Relative changes build on each other: "a" then "b" gives "/a/b".
    QVERIFY(client.setCurrentDirectory(QStringLiteral("a")).ok());
    QVERIFY(client.setCurrentDirectory(QStringLiteral("b")).ok());
    QCOMPARE(client.currentDirectory(), QStringLiteral("/a/b"));
    QVERIFY(client.fileExists(QStringLiteral("f.txt")));
    QCOMPARE(names(*client.list(QString())), QStringList{QStringLiteral("f.txt")});
    // ".." moves up one level.
    QVERIFY(client.setCurrentDirectory(QStringLiteral("..")).ok());
    QCOMPARE(client.currentDirectory(), QStringLiteral("/a"));
    // A failed change leaves the current folder as it was.
    QVERIFY(!client.setCurrentDirectory(QStringLiteral("/missing")).ok());
    QCOMPARE(client.currentDirectory(), QStringLiteral("/a"));
    QVERIFY(client.fileExists(QStringLiteral("/a/b/f.txt"))); // absolute paths are not affected
}

void TestFtpClient::directoryTrees()
{
    const QString source = m_run->file(QStringLiteral("local/tree"));
    QVERIFY(writeFile(source + QStringLiteral("/one.txt"), "1"));
    QVERIFY(writeFile(source + QStringLiteral("/deep/two.bin"), randomBytes(2000)));
    QVERIFY(writeFile(source + QStringLiteral("/deep/deeper/three.txt"), "333"));
    startServer();
    FtpClient client;
    connectClient(client);

    // The upload copies the whole tree and creates remote folders at every depth.
    const md::Status up = client.uploadDirectory(source, QStringLiteral("/copy"));
    QVERIFY2(up.ok(), qPrintable(up.error()));
    QCOMPARE(readFile(remoteFile(QStringLiteral("/copy/deep/two.bin"))),
             readFile(source + QStringLiteral("/deep/two.bin")));
    // The directory size is the sum of all file sizes in the tree: 1 + 2000 + 3 = 2004 bytes.
    QCOMPARE(*client.directorySize(QStringLiteral("/copy")), qint64(1 + 2000 + 3));

    // `back` does not exist yet, so the directory download must create the local folders itself.
    const QString back = m_run->file(QStringLiteral("back"));
    const md::Status down = client.downloadDirectory(QStringLiteral("/copy"), back);
    QVERIFY2(down.ok(), qPrintable(down.error()));
    for (const QString &name : {QStringLiteral("/one.txt"), QStringLiteral("/deep/two.bin"),
                                QStringLiteral("/deep/deeper/three.txt")})
        QCOMPARE(readFile(back + name), readFile(source + name));
    // A missing remote folder makes the directory download fail.
    QVERIFY(!client.downloadDirectory(QStringLiteral("/none"), back).ok());
}

void TestFtpClient::sizesAttributesAndTimes()
{
    const QDateTime stamp = utc(2021, 11, 12, 13, 14, 15);
    QVERIFY(writeFile(remoteFile(QStringLiteral("/d/file.bin")), QByteArray(1234, 'z'), stamp));
    startServer();
    FtpClient client;
    connectClient(client);

    // A missing file makes the size query fail.
    QCOMPARE(*client.fileSize(QStringLiteral("/d/file.bin")), qint64(1234));
    QVERIFY(!client.fileSize(QStringLiteral("/d/none.bin")).ok());
    // The file attribute query ignores case in the path.
    QCOMPARE(*client.fileAttributes(QStringLiteral("/d/FILE.bin")), ftpattr::Normal);
    QCOMPARE(*client.directoryAttributes(QStringLiteral("/d")), ftpattr::Directory);
    // File queries fail on a folder, and folder queries fail on a file.
    QVERIFY(!client.directoryAttributes(QStringLiteral("/d/file.bin")).ok());
    QVERIFY(!client.fileAttributes(QStringLiteral("/d")).ok());
    // The time comes back to the second as it was set.
    QCOMPARE(*client.fileTime(QStringLiteral("/d/file.bin")), stamp);
    // Only validity is checked for the folder, since its time depends on when the files were
    // written into it.
    QVERIFY(client.directoryTime(QStringLiteral("/d"))->isValid());
    QVERIFY(!client.fileTime(QStringLiteral("/d/none.bin")).ok());
}

void TestFtpClient::controlCharactersInPathsAreRefused()
{
    QVERIFY(writeFile(remoteFile(QStringLiteral("/keep.txt")), "k"));
    startServer();
    FtpClient client;
    connectClient(client);
    // A line break would end the command and start one of the path's own.
    QVERIFY(!client.deleteFile(QStringLiteral("x\r\nDELE /keep.txt")).ok());
    // The client rejects the path itself as InvalidArgument.
    QCOMPARE(client.lastError(), FtpError::InvalidArgument);
    QVERIFY(
        !client.renameFile(QStringLiteral("/keep.txt"), QStringLiteral("y\nDELE /keep.txt")).ok());
    // The attempts above must not have reached the server: "/keep.txt" still exists on disk and on
    // the server.
    QVERIFY(!client.fileExists(QStringLiteral("/keep.txt\r\nDELE /keep.txt")));
    QVERIFY(QFile::exists(remoteFile(QStringLiteral("/keep.txt"))));
    QVERIFY(client.fileExists(QStringLiteral("/keep.txt")));
}

// ---------------------------------------------------------------------------------------------

void TestFtpClient::parseListLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QDateTime>("time");

    // "Now" is 2024-06-15 12:00 UTC. A UNIX line without a year gets the current year, but "Dec
    // 30" would be in the future then, so the row expects 2023.
    QTest::newRow("unix, recent")
        << QStringLiteral("-rw-r--r--   1 owner    group        1234 Mar 04 05:06 gx.ini") << true
        << QStringLiteral("gx.ini") << ftpattr::Normal << qint64(1234) << utc(2024, 3, 4, 5, 6);
    QTest::newRow("unix, recent, last year")
        << QStringLiteral("-rw-r--r--   1 owner    group           9 Dec 30 23:59 a") << true
        << QStringLiteral("a") << ftpattr::Normal << qint64(9) << utc(2023, 12, 30, 23, 59);
    // A year in place of the time gives midnight on that day.
    QTest::newRow("unix, old")
        << QStringLiteral("-rw-r--r--   1 1000     1000            3 Jan 01  2019 old.txt") << true
        << QStringLiteral("old.txt") << ftpattr::Normal << qint64(3) << utc(2019, 1, 1);
    // A folder's size is 0 whatever size the line shows.
    QTest::newRow("unix, directory")
        << QStringLiteral("drwxr-xr-x   2 owner    group        4096 Jun 10 08:00 软件更新") << true
        << QStringLiteral("软件更新") << ftpattr::Directory << qint64(0) << utc(2024, 6, 10, 8, 0);
    // The name is everything after the time field, inner spaces included, even text that looks
    // like more fields.
    QTest::newRow("unix, spaces in name")
        << QStringLiteral("-rw-r--r-- 1 o g 12 Feb  2 10:00 a  b 5 Jan 01 12:00 c") << true
        << QStringLiteral("a  b 5 Jan 01 12:00 c") << ftpattr::Normal << qint64(12)
        << utc(2024, 2, 2, 10, 0);
    // The line has one owner column and no group column, and the size 77 is still found.
    QTest::newRow("unix, no group")
        << QStringLiteral("-rw-r--r-- 1 owner 77 Feb 02 10:00 x") << true << QStringLiteral("x")
        << ftpattr::Normal << qint64(77) << utc(2024, 2, 2, 10, 0);
    // The " -> target" part is cut off, and the link is reported as a normal file.
    QTest::newRow("unix, link") << QStringLiteral(
                                       "lrwxrwxrwx 1 o g 7 Feb 02 10:00 latest -> gx.ini")
                                << true << QStringLiteral("latest") << ftpattr::Normal << qint64(7)
                                << utc(2024, 2, 2, 10, 0);
    // A DOS line uses MM-DD-YY; "05:06PM" becomes 17:06.
    QTest::newRow("dos, file") << QStringLiteral("03-04-24  05:06PM               1234 gx.ini")
                               << true << QStringLiteral("gx.ini") << ftpattr::Normal
                               << qint64(1234) << utc(2024, 3, 4, 17, 6);
    // "12:01AM" is 00:01, a four-digit year is accepted, <DIR> marks a folder with size 0, and the
    // name keeps its space.
    QTest::newRow("dos, directory, midnight")
        << QStringLiteral("12-31-2023  12:01AM       <DIR>          软件 更新") << true
        << QStringLiteral("软件 更新") << ftpattr::Directory << qint64(0)
        << utc(2023, 12, 31, 0, 1);
    // Summary and unknown lines give no entry.
    QTest::newRow("total") << QStringLiteral("total 12") << false << QString() << quint32(0)
                           << qint64(0) << QDateTime();
    QTest::newRow("garbage") << QStringLiteral("hello world") << false << QString() << quint32(0)
                             << qint64(0) << QDateTime();
}

void TestFtpClient::parseListLine()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    // A fixed "now" keeps the year inference the same whatever day the tests run.
    const QDateTime now = utc(2024, 6, 15, 12, 0);
    const auto entry = ftplisting::parseListLine(line, now);
    QCOMPARE(entry.has_value(), valid);
    if (!valid)
        return;
    QTEST(entry->name, "name");
    QTEST(entry->attributes, "attributes");
    QTEST(entry->size, "size");
    QTEST(entry->lastWrite, "time");
}

void TestFtpClient::parseMlsdLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QDateTime>("time");

    // The fractional seconds in "modify" are dropped, leaving 05:06:07.
    QTest::newRow("file") << QStringLiteral("type=file;size=42;modify=20240304050607.123; gx.ini")
                          << true << QStringLiteral("gx.ini") << ftpattr::Normal << qint64(42)
                          << utc(2024, 3, 4, 5, 6, 7);
    // Fact names are matched without regard to case, and a folder's size is 0.
    QTest::newRow("directory, upper-case facts")
        << QStringLiteral("Type=dir;Sizd=4096;Modify=20200101000000; 软件更新") << true
        << QStringLiteral("软件更新") << ftpattr::Directory << qint64(0) << utc(2020, 1, 1);
    // The name starts after the first "; ", so later semicolons and spaces belong to it; with no
    // "modify" fact the time stays invalid.
    QTest::newRow("name with spaces and semicolons")
        << QStringLiteral("type=file;size=1; a b;c.txt") << true << QStringLiteral("a b;c.txt")
        << ftpattr::Normal << qint64(1) << QDateTime();
    // Entries for the folder itself ("cdir") and its parent ("pdir") are skipped.
    QTest::newRow("this directory") << QStringLiteral("type=cdir;modify=20200101000000; .") << false
                                    << QString() << quint32(0) << qint64(0) << QDateTime();
    QTest::newRow("parent") << QStringLiteral("type=pdir; ..") << false << QString() << quint32(0)
                            << qint64(0) << QDateTime();
    // A line without the facts part gives no entry.
    QTest::newRow("no facts") << QStringLiteral("gx.ini") << false << QString() << quint32(0)
                              << qint64(0) << QDateTime();
}

void TestFtpClient::parseMlsdLine()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    const auto entry = ftplisting::parseMlsdLine(line);
    QCOMPARE(entry.has_value(), valid);
    if (!valid)
        return;
    QTEST(entry->name, "name");
    QTEST(entry->attributes, "attributes");
    QTEST(entry->size, "size");
    QTEST(entry->lastWrite, "time");
}

void TestFtpClient::matchesPattern_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    // "*.*" matches a name with no dot at all.
    QTest::newRow("star dot star, no dot")
        << QStringLiteral("README") << QStringLiteral("*.*") << true;
    QTest::newRow("case") << QStringLiteral("GX.INI") << QStringLiteral("gx.ini") << true;
    QTest::newRow("suffix") << QStringLiteral("a.txt") << QStringLiteral("*.TXT") << true;
    // The pattern must match the whole name, so a trailing ".bak" makes it fail.
    QTest::newRow("suffix, other")
        << QStringLiteral("a.txt.bak") << QStringLiteral("*.txt") << false;
    QTest::newRow("question mark") << QStringLiteral("c.ini") << QStringLiteral("c.?ni") << true;
    // "?" matches exactly one character, never none.
    QTest::newRow("question mark needs one")
        << QStringLiteral("c.ni") << QStringLiteral("c.?ni") << false;
    // The first "*" must give back characters: stopping at the first "b" would leave "XbXbc" for
    // "b*c", so the matcher has to try longer spans.
    QTest::newRow("backtracking") << QStringLiteral("aXbXbc") << QStringLiteral("a*b*c") << true;
    // Brackets have no special meaning in these patterns.
    QTest::newRow("brackets are plain")
        << QStringLiteral("[1].txt") << QStringLiteral("[1]*") << true;
    QTest::newRow("chinese") << QStringLiteral("软件更新.ini") << QStringLiteral("软件*") << true;
    QTest::newRow("different") << QStringLiteral("a") << QStringLiteral("b") << false;
}

void TestFtpClient::matchesPattern()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QTEST(ftplisting::matchesPattern(name, pattern), "matches");
}

// Starts a QCoreApplication without GUI and runs every private slot as a test.
QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
