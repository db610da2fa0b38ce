/*
 * Tests the per-directory key store and the re-keying of a shop's two SQLite files. makeShop
 * writes both files with raw sqlite3 calls under a chosen key, and summary reduces a file to a
 * string that is empty when the key cannot open it, so contents before and after a change compare
 * as lists. Re-keying runs in process and through the shopkeychild helper, which is either stopped
 * at a named step through MEMBERDESK_REKEY_ABORT_AT or killed at random times. After each run
 * rekey::shopKey must name a key under which both files open with their old contents, with no
 * "*.rekey*" files and no pending key left. init() forgets the cached database key before every
 * test.
 */
#include "core/runpaths.h"
#include "keys/shopkey.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <thread>

using namespace md;

namespace {

// The operator shown the new key, and having it.
const rekey::ConfirmKey kShown = [](const QString &) { return true; };

// Both files are made, summarised and re-keyed together, in this order.
const QStringList kFiles = {QStringLiteral("gly.dat"), QStringLiteral("thy.dat")};

// Return codes go unchecked: with SQLCipher a wrong key does not fail at sqlite3_key, only at the
// first read, which is what summary relies on.
sqlite3 *openKeyed(const QString &path, const QString &key, int flags)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    const QByteArray k = key.toUtf8();
    sqlite3_key(db, k.constData(), int(k.size()));
    return db;
}

// A shop's two files under `key`, in WAL mode as the store keeps them.
void makeShop(const QString &dir, const QString &key, int rows)
{
    for (const QString &name : kFiles) {
        sqlite3 *db = openKeyed(dir + QLatin1Char('/') + name, key,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // WAL mode, a records table and user_version 7, then BEGIN so every insert lands in one
        // transaction committed at once.
        QCOMPARE(sqlite3_exec(db,
                              "PRAGMA journal_mode=WAL; CREATE TABLE records(id INTEGER PRIMARY "
                              "KEY, body TEXT); PRAGMA user_version=7; BEGIN;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO records(body) VALUES(?)", -1, &st, nullptr);
        for (int i = 0; i < rows; ++i) {
            // For "gly.dat" and i = 3 this is "gly.dat" followed by twelve "3"s, 19 bytes; for i =
            // 10, "10" twelve times gives 24 more. The name prefix makes the two files differ.
            const QByteArray body = name.toUtf8() + QByteArray::number(i).repeated(12);
            // SQLITE_TRANSIENT has SQLite copy the text, since body is destroyed at the end of
            // each pass.
            sqlite3_bind_text(st, 1, body.constData(), int(body.size()), SQLITE_TRANSIENT);
            sqlite3_step(st);
            // Reset lets the same statement run again with the next binding.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        QCOMPARE(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close_v2(db);
    }
}

// "rows:sum of lengths:user_version" of one file, or an empty string when `key` does not open it.
QString summary(const QString &path, const QString &key)
{
    // Opened read-only so summarising never changes the file it checks.
    sqlite3 *db = openKeyed(path, key, SQLITE_OPEN_READONLY);
    sqlite3_stmt *st = nullptr;
    QString out;
    // With the right key, e.g. 300 rows gives "300:<total body length>:7". With a wrong key
    // prepare fails, out stays empty and st stays null, which sqlite3_finalize accepts.
    if (sqlite3_prepare_v2(db,
                           "SELECT count(*) || ':' || sum(length(body)) || ':' || "
                           "(SELECT user_version FROM pragma_user_version) FROM records",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return out;
}

QStringList summaries(const QString &dir, const QString &key)
{
    QStringList out;
    for (const QString &name : kFiles)
        out << summary(dir + QLatin1Char('/') + name, key);
    return out;
}

// Any file whose name holds ".rekey" counts; a settled shop must have none.
QStringList leftovers(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.rekey*")}, QDir::Files);
}

QString child()
{
    return test::binaryDir() + QStringLiteral("/shopkeychild");
}

} // namespace

class TstShopKey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function, so databaseKey() reads the stored key again instead of an
    // earlier one.
    void init() { forgetDatabaseKey(); }

    void keyFileKeepsOneKeyPerDirectoryForTheUserAlone()
    {
        test::TempRunDir a;
        QTemporaryDir b;
        // A fresh shop with no stored key gets the default key.
        QCOMPARE(databaseKey(), QStringLiteral("%!+8")); // a shop without a key of its own

        QVERIFY(shopkey::save(a.path(), QStringLiteral("key-a")));
        QVERIFY(shopkey::save(b.path(), QStringLiteral("key-b")));
        QVERIFY(shopkey::save(b.path(), QStringLiteral("next-b"), shopkey::Slot::Pending));
        QCOMPARE(shopkey::load(a.path()).value(), QStringLiteral("key-a"));
        QCOMPARE(shopkey::load(b.path()).value(), QStringLiteral("key-b"));
        // An empty slot loads as an empty string, not as an error.
        QCOMPARE(shopkey::load(a.path(), shopkey::Slot::Pending).value(), QString());
        // The same folder named another way is the same shop.
        QCOMPARE(shopkey::load(a.path() + QStringLiteral("/./")).value(), QStringLiteral("key-a"));

        const QFileInfo file(shopkey::keyFilePath());
        QVERIFY(file.isFile());
        QCOMPARE(shopkey::whereKept(a.path()), file.filePath());
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // Neither the key file nor its folder may grant anything to group or others.
        QCOMPARE(int(file.permissions() & others), 0);
        QCOMPARE(int(QFileInfo(file.absolutePath()).permissions() & others), 0);

        // The stored key is the files' key; the environment still overrides it.
        forgetDatabaseKey();
        QCOMPARE(databaseKey(), QStringLiteral("key-a"));
        // The environment overrides the stored key; it is unset again right after so later tests
        // do not see it.
        qputenv("MEMBERDESK_DB_KEY", "from-env");
        QCOMPARE(databaseKey(), QStringLiteral("from-env"));
        qunsetenv("MEMBERDESK_DB_KEY");

        QVERIFY(shopkey::remove(a.path()));
        QVERIFY(shopkey::remove(b.path()));
        QVERIFY(shopkey::remove(b.path(), shopkey::Slot::Pending));
        QCOMPARE(shopkey::load(a.path()).value(), QString());
        forgetDatabaseKey();
        // Once the key is removed, databaseKey() falls back to the default again.
        QCOMPARE(databaseKey(), QStringLiteral("%!+8"));
    }

    void newKeyIsRandomAndLong()
    {
        const QString k1 = shopkey::newRandomKey();
        const QString k2 = shopkey::newRandomKey();
        // 67 characters: x', 64 characters between, and the closing quote.
        QCOMPARE(k1.size(), 67);
        QVERIFY(k1.startsWith(QLatin1String("x'")) && k1.endsWith(QLatin1Char('\'')));
        QVERIFY(k1 != k2);
    }

    void rekeyedShopOpensWithTheNewKeyOnly()
    {
        test::TempRunDir dir;
        makeShop(dir.path(), QStringLiteral("%!+8"), 300);
        const QStringList before = summaries(dir.path(), QStringLiteral("%!+8"));
        QVERIFY(!before.contains(QString()));

        const Expected<QString> key = rekey::rekeyShop(dir.path(), kShown);
        QVERIFY2(key, qPrintable(key.error()));
        // The new key opens both files with the same contents, while the old default key opens
        // neither.
        QCOMPARE(summaries(dir.path(), *key), before);
        QCOMPARE(summaries(dir.path(), QStringLiteral("%!+8")),
                 QStringList({QString(), QString()}));
        QCOMPARE(leftovers(dir.path()), QStringList());
        QCOMPARE(shopkey::load(dir.path(), shopkey::Slot::Pending).value(), QString());
        forgetDatabaseKey();
        QCOMPARE(databaseKey(), *key);

        // Again, from the shop's own key.
        const Expected<QString> again = rekey::rekeyShop(dir.path(), kShown);
        QVERIFY2(again, qPrintable(again.error()));
        QVERIFY(*again != *key);
        QCOMPARE(summaries(dir.path(), *again), before);
        QCOMPARE(summary(dir.file(QStringLiteral("thy.dat")), *key), QString());
    }

    // The operator who does not confirm the new key keeps the shop as it was.
    void unconfirmedKeyChangesNothing()
    {
        test::TempRunDir dir;
        makeShop(dir.path(), QStringLiteral("%!+8"), 30);
        const QStringList before = summaries(dir.path(), QStringLiteral("%!+8"));
        QString offered;
        // The callback gets the offered key; returning false makes rekeyShop fail, and nothing is
        // stored or left behind.
        const Expected<QString> key = rekey::rekeyShop(dir.path(), [&offered](const QString &k) {
            offered = k;
            return false;
        });
        QVERIFY(!key);
        QVERIFY(!offered.isEmpty());
        QCOMPARE(summaries(dir.path(), QStringLiteral("%!+8")), before);
        QCOMPARE(shopkey::load(dir.path()).value(), QString());
        QCOMPARE(shopkey::load(dir.path(), shopkey::Slot::Pending).value(), QString());
        QCOMPARE(leftovers(dir.path()), QStringList());
    }

    void rekeyOfFilesUnderAnotherKeyChangesNothing()
    {
        test::TempRunDir dir;
        // The files are under a key the shop does not know, so re-keying fails while the files
        // still open under their own key.
        makeShop(dir.path(), QStringLiteral("someone else's"), 10);
        const Expected<QString> key = rekey::rekeyShop(dir.path(), kShown);
        QVERIFY(!key);
        QCOMPARE(shopkey::load(dir.path()).value(), QString());
        QCOMPARE(leftovers(dir.path()), QStringList());
        QVERIFY(!summaries(dir.path(), QStringLiteral("someone else's")).contains(QString()));
    }

    // Steps in the order the child passes them: stopped before a file has moved in, the shop stays
    // under its old key; from the first move on, it ends under the new one.
    void killedAtAStepLeavesAShopThatOpens_data()
    {
        QTest::addColumn<QByteArray>("step");
        QTest::addColumn<bool>("newKey"); // whether the shop ends under the new key
        QTest::newRow("after a copy") << QByteArray("copied") << false;
        QTest::newRow("copies checked") << QByteArray("checked") << false;
        QTest::newRow("sheet confirmed") << QByteArray("confirmed") << false;
        QTest::newRow("pending key kept") << QByteArray("pending") << false;
        QTest::newRow("one file moved in") << QByteArray("moved-gly") << true;
        QTest::newRow("both moved in") << QByteArray("moved-thy") << true;
        QTest::newRow("key promoted") << QByteArray("promoted") << true;
    }

    void killedAtAStepLeavesAShopThatOpens()
    {
        QFETCH(QByteArray, step);
        QFETCH(bool, newKey);
        test::TempRunDir dir;
        // A shop that has its own key already (a raw key: no slow derivation at each open).
        const QString start = shopkey::newRandomKey();
        QVERIFY(shopkey::save(dir.path(), start));
        makeShop(dir.path(), start, 200);
        const QStringList before = summaries(dir.path(), start);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child stops at that step, and the test expects it to die (CrashExit) rather than
        // return.
        env.insert(QStringLiteral("MEMBERDESK_REKEY_ABORT_AT"), QString::fromLatin1(step));
        p.setProcessEnvironment(env);
        p.start(child(), {QStringLiteral("rekey"), dir.path()});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        const QString shown = QString::fromUtf8(p.readAllStandardOutput());

        // shopKey settles whatever the stopped child left and gives the key that now opens both
        // files.
        const Expected<QString> key = rekey::shopKey(dir.path());
        QVERIFY2(key, qPrintable(key.error()));
        QCOMPARE(*key != start, newKey);
        // A shop that ends under a new key: the operator was shown that key before it was kept,
        // and the start that finished the change hands it on to be shown again.
        if (newKey) {
            // The child's confirm callback printed "sheet <key>" before that key was kept.
            // takeAdoptedKey hands the key over once and is empty on the next call, and empty at
            // once when the shop kept its old key.
            QVERIFY2(shown.contains(QStringLiteral("sheet ") + *key), qPrintable(shown));
            QCOMPARE(rekey::takeAdoptedKey(), *key);
        }
        QCOMPARE(rekey::takeAdoptedKey(), QString());
        QCOMPARE(summaries(dir.path(), *key), before);
        QCOMPARE(leftovers(dir.path()), QStringList());
        QCOMPARE(shopkey::load(dir.path(), shopkey::Slot::Pending).value(), QString());
        // Settled once, the shop re-keys as any other.
        QVERIFY(rekey::rekeyShop(dir.path(), kShown));
    }

    void killedAtRandomMomentsLeavesAShopThatOpens()
    {
        test::TempRunDir dir;
        const QString start = shopkey::newRandomKey();
        QVERIFY(shopkey::save(dir.path(), start));
        // 20000 rows, so a run lasts long enough for kills to land inside it.
        makeShop(dir.path(), start, 20000);
        const QStringList before = summaries(dir.path(), start);
        // How long a whole run takes here, to aim the kills inside it.
        QElapsedTimer clock;
        clock.start();
        {
            QProcess p;
            p.start(child(), {QStringLiteral("rekey"), dir.path()});
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitCode(), 0);
        }
        // At least 5 ms; bounded(whole + 1) then sleeps 0 to whole ms inclusive, e.g. 0–800 ms for
        // an 800 ms run.
        const qint64 whole = qMax<qint64>(clock.elapsed(), 5);
        // A fixed seed, so the kill times repeat from run to run.
        QRandomGenerator rng(20261213);
        int cut = 0;
        for (int round = 0; round < 10; ++round) {
            QProcess p;
            p.start(child(), {QStringLiteral("rekey"), dir.path()});
            QVERIFY(p.waitForStarted());
            std::this_thread::sleep_for(std::chrono::milliseconds(rng.bounded(int(whole) + 1)));
            // The kill may come after the child has finished, so cut counts only CrashExit runs.
            // The checks run either way, and since each finished run changes the key, before is
            // compared under whichever key shopKey settles.
            p.kill();
            QVERIFY(p.waitForFinished(30000));
            if (p.exitStatus() == QProcess::CrashExit)
                ++cut;
            const Expected<QString> key = rekey::shopKey(dir.path());
            QVERIFY2(key, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(key.error())));
            QCOMPARE(summaries(dir.path(), *key), before);
            QCOMPARE(leftovers(dir.path()), QStringList());
        }
        qInfo("%d of 10 runs were cut short", cut);
    }

    // The keyring path against a real Secret Service: gnome-keyring in a private session bus,
    // with its own home, so that the user's own keyring is never touched. (An empty keyring
    // password would have the daemon ask for one on a display.) Asked from the main thread and
    // from a worker thread (the desk's re-keying at login runs on one).
    void keyringKeepsTheKey_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("main thread") << QStringLiteral("keyring");
        QTest::newRow("worker thread") << QStringLiteral("keyring-worker");
    }

    void keyringKeepsTheKey()
    {
        QFETCH(QString, mode);
        const QString runSession =
            QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        const QString daemon =
            QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        // Skips when the tools are missing.
        if (runSession.isEmpty() || daemon.isEmpty())
            QSKIP("needs dbus-run-session and gnome-keyring-daemon (dbus, gnome-keyring)");
        QTemporaryDir home;
        QTemporaryDir shop;
        // The runtime directory for XDG_RUNTIME_DIR must be the owner's alone.
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/run")));
        QFile::setPermissions(home.path() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed so the caller's setting cannot steer this run.
        env.remove(QStringLiteral("MEMBERDESK_KEYRING"));
        // Keeps the fallback key file under the temporary home, where the last check looks.
        env.insert(QStringLiteral("MEMBERDESK_KEY_DIR"), home.path() + QStringLiteral("/keys"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
        // With no inherited bus address, the child can only reach the private bus dbus-run-session
        // starts.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        p.setProcessEnvironment(env);
        // Unlocks a secrets-only daemon with a fixed password fed on stdin, then execs the child.
        // Under "sh -c script child mode shop", $0 is the child path, $1 the mode and $2 the shop
        // folder.
        const QString script = QStringLiteral(
            "printf memberdesk-test | gnome-keyring-daemon --unlock --components=secrets "
            ">/dev/null 2>&1; exec \"$0\" \"$1\" \"$2\"");
        p.start(runSession, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                             script, child(), mode, shop.path()});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // A "kept-in" line naming anything but the keyring means the child fell back, so the test
        // skips rather than fails.
        if (out.contains(QLatin1String("kept-in ")) &&
            !out.contains(QLatin1String("kept-in keyring")))
            QSKIP(qPrintable(QStringLiteral("the Secret Service did not answer here: ") + err));
        QVERIFY2(p.exitCode() == 0, qPrintable(out + err));
        QVERIFY2(out.contains(QLatin1String("read-back same")), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("kept-in keyring")), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("pending none")), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("after-remove none")), qPrintable(out));
        // Nothing of the key went into the fallback file.
        QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/keys/shopkeys.json")) ||
                !QFile(home.path() + QStringLiteral("/keys/shopkeys.json")).size());
    }
};

QTEST_GUILESS_MAIN(TstShopKey)
#include "tst_shopkey.moc"
