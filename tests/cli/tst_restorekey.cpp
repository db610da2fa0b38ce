// A restore of a backup whose key this machine does not keep (a new machine, or a shop that
// changed its key since): the backup's access password is asked (a key file, or the terminal
// without echo), checked against the backup, and kept as the shop's key once the backup is back.
#include "core/runpaths.h"
#include "keys/shopkey.h"
#include "shop/admindb.h"
#include "shop/backup.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace md;

namespace {

struct Run
{
    int code = -1;
    QString out;
};

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("MEMBERDESK_HOME"));
    return env;
}

// The real program; its input is no terminal.
Run memberdesk(const QStringList &arguments, const QString &dbKey = {})
{
    QProcess p;
    QProcessEnvironment env = programEnvironment();
    if (!dbKey.isEmpty())
        env.insert(QStringLiteral("MEMBERDESK_DB_KEY"), dbKey);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(test::binaryDir() + QStringLiteral("/memberdesk"), arguments);
    Run r;
    if (!p.waitForFinished(120'000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

QString writeFile(const QString &path, const QByteArray &bytes,
                  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(bytes);
    f.close();
    f.setPermissions(permissions);
    return path;
}

int memberCount(const QString &path, const QString &key)
{
    int n = -1;
    (void)store::RecordStore::instance().querySnapshot(
        path, key, QStringLiteral("SELECT count(*) FROM records WHERE _deleted = 0"), {},
        [&n](const QVariantList &row) {
            n = row.value(0).toInt();
            return false;
        });
    store::RecordStore::instance().dropConnections();
    return n;
}

} // namespace

class TestRestoreKey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One shop with a key of its own, one member, and its backup, made once.
    void initTestCase()
    {
        m_shop = std::make_unique<test::TempRunDir>();
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        QVERIFY(memberdb::initialise(memberDatabasePath()).status);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(store::RecordStore::instance().addBlankRecord().ok());
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
        const Expected<QString> key =
            rekey::rekeyShop(m_shop->path(), [](const QString &) { return true; });
        QVERIFY2(key, qPrintable(key.error()));
        m_key = *key;
        forgetDatabaseKey();
        m_backup = m_shop->file(QStringLiteral("backup"));
        QVERIFY(backup::create(m_shop->path(), m_backup).ok());
        QVERIFY(rekey::opensWith(m_backup + QStringLiteral("/thy.dat"), m_key));
        QVERIFY(!rekey::opensWith(m_backup + QStringLiteral("/thy.dat"), rekey::defaultKey()));
    }

    void cleanupTestCase() { m_shop.reset(); }

    // Onto an empty folder (a new machine) or a shop with another key, the key comes from a
    // file; a wrong or missing key, or a file others may read, restores nothing.
    void restoreAsksForTheBackupsKey_data()
    {
        QTest::addColumn<QString>("keyFileText");
        QTest::addColumn<bool>("othersMayRead");
        QTest::addColumn<bool>("targetHasAShop");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("key file, new machine") << "@" << false << false << 0 << "";
        QTest::newRow("hex digits only") << "#" << false << false << 0 << "";
        QTest::newRow("onto a shop with its own key") << "@" << false << true << 0 << "";
        QTest::newRow("wrong key") << "x'00'" << false << false << 1 << "打不开备份";
        QTest::newRow("wrong key, onto a shop") << "x'00'" << false << true << 1 << "打不开备份";
        QTest::newRow("no key, no terminal") << QString() << false << false << 1 << "--key-file";
        QTest::newRow("others may read it") << "@" << true << false << 1 << "chmod 600";
    }

    void restoreAsksForTheBackupsKey()
    {
        QFETCH(QString, keyFileText);
        QFETCH(bool, othersMayRead);
        QFETCH(bool, targetHasAShop);
        QFETCH(int, code);
        QFETCH(QString, message);
        test::TempRunDir target;
        QTemporaryDir secrets;
        QString ownKey;
        if (targetHasAShop) {
            // A shop made here at the first start, under a key of its own.
            const Expected<QString> made = rekey::startWithNewKey(target.path());
            QVERIFY(made);
            ownKey = *made;
            forgetDatabaseKey();
            QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
            QVERIFY(memberdb::initialise(memberDatabasePath()).status);
            store::RecordStore::instance().closeAll();
            store::RecordStore::instance().dropConnections();
        }
        QStringList args{QStringLiteral("--data-dir"),    target.path(),
                         QStringLiteral("--restore"),     m_backup,
                         QStringLiteral("--credentials"), test::writeLoginFile(secrets.path())};
        if (!keyFileText.isNull()) {
            QString text = keyFileText;
            text.replace(QLatin1Char('@'), m_key);
            text.replace(QLatin1Char('#'), m_key.mid(2, 64).toUpper());
            auto permissions = QFile::ReadOwner | QFile::WriteOwner;
            if (othersMayRead)
                permissions |= QFile::ReadOther;
            args << QStringLiteral("--key-file")
                 << writeFile(secrets.filePath(QStringLiteral("key.txt")), text.toUtf8() + "\n",
                              permissions);
        }
        const Run r = memberdesk(args);
        QVERIFY2(r.code == code, qPrintable(r.out));
        QVERIFY2(r.out.contains(message), qPrintable(r.out));
        QVERIFY2(!r.out.contains(m_key.mid(2, 64)), qPrintable(r.out));
        // A key tried that does not fit is an answer, not the crypto library's lines.
        QVERIFY2(!r.out.contains(QStringLiteral("hmac check failed")), qPrintable(r.out));

        forgetDatabaseKey();
        const QString kept = shopkey::load(target.path()).valueOr(QStringLiteral("?"));
        QCOMPARE(shopkey::load(target.path(), shopkey::Slot::Pending).valueOr(QStringLiteral("?")),
                 QString());
        if (code == 0) {
            QCOMPARE(kept, m_key);
            QCOMPARE(databaseKey(), m_key);
            QCOMPARE(memberCount(memberDatabasePath(), m_key), 1);
            QVERIFY(rekey::opensWith(adminDatabasePath(), m_key));
        } else if (targetHasAShop) {
            QCOMPARE(kept, ownKey);
            QCOMPARE(memberCount(memberDatabasePath(), ownKey), 0);
        } else {
            QCOMPARE(kept, QString());
            QVERIFY(!QFileInfo::exists(memberDatabasePath()));
        }
    }

    // A backup from before the shop had its own key opens with the old default: nothing is
    // asked, and the shop is back on the default (so that the login offers it its own again).
    void backupOnTheOldDefaultIsNotAsked()
    {
        test::TempRunDir old;
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        QVERIFY(memberdb::initialise(memberDatabasePath()).status);
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
        const QString oldBackup = old.file(QStringLiteral("backup"));
        QVERIFY(backup::create(old.path(), oldBackup).ok());

        test::TempRunDir target;
        QVERIFY(rekey::startWithNewKey(target.path()));
        forgetDatabaseKey();
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
        QTemporaryDir secrets;
        const Run r = memberdesk(
            {QStringLiteral("--data-dir"), target.path(), QStringLiteral("--restore"), oldBackup,
             QStringLiteral("--credentials"), test::writeLoginFile(secrets.path())});
        QVERIFY2(r.code == 0, qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("初始访问密码")), qPrintable(r.out));
        forgetDatabaseKey();
        QCOMPARE(databaseKey(), rekey::defaultKey());
        QVERIFY(rekey::opensWith(memberDatabasePath(), rekey::defaultKey()));
        QVERIFY(rekey::opensWith(adminDatabasePath(), rekey::defaultKey()));
    }

    // MEMBERDESK_DB_KEY still sets the key: nothing is asked, and nothing is kept.
    void environmentKeyIsNotAsked()
    {
        test::TempRunDir target;
        QTemporaryDir secrets;
        const Run r = memberdesk(
            {QStringLiteral("--data-dir"), target.path(), QStringLiteral("--restore"), m_backup,
             QStringLiteral("--credentials"), test::writeLoginFile(secrets.path())},
            m_key);
        QVERIFY2(r.code == 0, qPrintable(r.out));
        QCOMPARE(shopkey::load(target.path()).valueOr(QStringLiteral("?")), QString());
        QVERIFY(rekey::opensWith(memberDatabasePath(), m_key));
    }

    // --key-file belongs to a restore.
    void keyFileGoesWithRestore()
    {
        test::TempRunDir target;
        const Run r = memberdesk({QStringLiteral("--data-dir"), target.path(),
                                  QStringLiteral("--key-file"), target.file(QStringLiteral("k"))});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.contains(QStringLiteral("--key-file goes with --restore")),
                 qPrintable(r.out));
    }

    // On a terminal the key is asked first and never shown, then the login; script(1) gives
    // the program its terminal.
    void keyTypedOnATerminal()
    {
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            QSKIP("no script(1) here to give the program a terminal");
        test::TempRunDir target;
        const QString command = QStringLiteral("'%1/memberdesk' --data-dir '%2' --restore '%3'")
                                    .arg(test::binaryDir(), target.path(), m_backup);
        QProcess p;
        p.setProcessEnvironment(programEnvironment());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(script, {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
        QByteArray out;
        const auto waitFor = [&p, &out](const QString &text) {
            QElapsedTimer t;
            t.start();
            while (!QString::fromUtf8(out).contains(text) && t.elapsed() < 60000) {
                p.waitForReadyRead(1000);
                out += p.readAll();
            }
            return QString::fromUtf8(out).contains(text);
        };
        QVERIFY2(waitFor(QStringLiteral("备份的访问密码")), out.constData());
        p.write(m_key.toUtf8() + "\n");
        QVERIFY2(waitFor(QStringLiteral("管理员名称:")), out.constData());
        p.write(admindb::kDefaultName.toUtf8() + "\n");
        QVERIFY2(waitFor(QStringLiteral("密码:")), out.constData());
        p.write("908070\n");
        QVERIFY(p.waitForFinished(60000));
        out += p.readAll();
        QVERIFY2(p.exitCode() == 0, out.constData());
        QVERIFY2(!out.contains(m_key.mid(2, 64).toUtf8()), out.constData());
        QVERIFY2(!out.contains("908070"), out.constData());
        forgetDatabaseKey();
        QCOMPARE(shopkey::load(target.path()).valueOr(QString()), m_key);
        QCOMPARE(memberCount(memberDatabasePath(), m_key), 1);
    }

private:
    std::unique_ptr<test::TempRunDir> m_shop;
    QString m_key;
    QString m_backup;
};

QTEST_MAIN(TestRestoreKey)
#include "tst_restorekey.moc"
