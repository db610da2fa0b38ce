// Keys derived once per file: a file keyed that way is the same file a passphrase makes, and a
// file made with other settings or a wrong password still gets SQLCipher's own answer.
#include "store/recordstore.h"
#include "store/sqlcipherkey.h"
#include "support/testenv.h"

#include <QScopeGuard>
#include <QtTest>

#include <sqlite3.h>

using namespace md;
using namespace md::store;

namespace {

const QString kKey = QStringLiteral("%!+8");

RecordStore &rs()
{
    return RecordStore::instance();
}

// Runs sql on path keyed with password through plain SQLCipher; the first column of the last
// row, or "error: …".
QString plainSqlCipher(const QString &path, const QByteArray &password, const QByteArray &before,
                       const char *sql)
{
    sqlite3 *db = nullptr;
    QString answer;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        answer = QStringLiteral("error: open");
    else if (!password.isEmpty() &&
             sqlite3_key(db, password.constData(), int(password.size())) != SQLITE_OK)
        answer = QStringLiteral("error: key");
    else if (!before.isEmpty() &&
             sqlite3_exec(db, before.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        answer = QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
    else if (sqlite3_exec(
                 db, sql,
                 [](void *out, int, char **values, char **) {
                     *static_cast<QString *>(out) = QString::fromUtf8(values[0]);
                     return 0;
                 },
                 &answer, nullptr) != SQLITE_OK)
        answer = QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    return answer;
}

FieldList oneField()
{
    return {{QStringLiteral("名称"), FieldType::Text, 50}};
}

QString firstName()
{
    if (!rs().goTo(1))
        return QStringLiteral("goTo failed");
    return rs().readText(QStringLiteral("名称")).valueOr(QStringLiteral("?"));
}

} // namespace

class TestSqlCipherKey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        rs().closeAll();
        rs().dropConnections();
    }

    // What the store writes is read by SQLCipher with the password alone (the shell, backups,
    // another program), and read again by the store once its connections are gone.
    void aFileTheStoreEncryptsOpensWithThePassphrase()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("a.dat"));
        QVERIFY(rs().create(path, oneField()));
        QVERIFY(rs().open(path));
        QVERIFY(rs().setPassword(kKey));
        QVERIFY(rs().addBlankRecord());
        QVERIFY(rs().writeField(QStringLiteral("名称"), QStringLiteral("张三")));
        rs().closeAll();
        rs().dropConnections();

        QCOMPARE(plainSqlCipher(path, kKey.toUtf8(), {}, "SELECT \"名称\" FROM records"),
                 QStringLiteral("张三"));
        QVERIFY(plainSqlCipher(path, "wrong", {}, "SELECT count(*) FROM records")
                    .startsWith(QStringLiteral("error")));
        for (int round = 0; round < 2; ++round) { // the second round takes the kept key
            QVERIFY(rs().openWithPassword(path, kKey));
            QCOMPARE(firstName(), QStringLiteral("张三"));
            rs().closeAll();
            rs().dropConnections();
        }
    }

    // Files made elsewhere: with SQLCipher's defaults, or under other defaults (a later SQLCipher:
    // the kept key cannot open it, the password does); a wrong password is refused every time.
    void filesMadeElsewhereOpenWithTheirPasswordOnly_data()
    {
        QTest::addColumn<int>("iterations");
        QTest::newRow("defaults") << 0;
        QTest::newRow("other defaults") << 64000;
    }
    void filesMadeElsewhereOpenWithTheirPasswordOnly()
    {
        QFETCH(int, iterations);
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("b.dat"));
        const QByteArray defaults = iterations ? QByteArray("PRAGMA cipher_default_kdf_iter = ") +
                                                     QByteArray::number(iterations)
                                               : QByteArray();
        const auto restoreDefaults = qScopeGuard([&] {
            if (iterations)
                plainSqlCipher(dir.file(QStringLiteral("c.dat")), {},
                               "PRAGMA cipher_default_kdf_iter = 256000", "SELECT 1");
        });
        if (iterations)
            QCOMPARE(plainSqlCipher(dir.file(QStringLiteral("c.dat")), {}, defaults, "SELECT 1"),
                     QStringLiteral("1"));
        const char *made =
            "CREATE TABLE fields (position INTEGER PRIMARY KEY, name TEXT NOT NULL, type_code "
            "INTEGER NOT NULL, max_length INTEGER NOT NULL);"
            "INSERT INTO fields VALUES (1, '名称', 0, 50);"
            "CREATE TABLE records (_recno INTEGER PRIMARY KEY, _deleted INTEGER NOT NULL DEFAULT 0,"
            " \"名称\" TEXT);"
            "INSERT INTO records VALUES (1, 0, '李四');"
            "SELECT count(*) FROM records;";
        QCOMPARE(plainSqlCipher(path, kKey.toUtf8(), {}, made), QStringLiteral("1"));

        for (int round = 0; round < 2; ++round) {
            QVERIFY(!rs().openWithPassword(path, QStringLiteral("wrong")));
            rs().dropConnections();
            const Status opened = rs().openWithPassword(path, kKey);
            QVERIFY2(opened.ok(), qPrintable(opened.error()));
            QCOMPARE(firstName(), QStringLiteral("李四"));
            rs().closeAll();
            rs().dropConnections();
        }
    }

    // Keys derived ahead for files about to be made: each file made with one gets a salt of its
    // own and opens with the passphrase alone; a file made under another password takes none.
    void keysDerivedAheadMakeOrdinaryFiles()
    {
        test::TempRunDir dir;
        sqlcipherkey::prepareNewFileKeys(kKey.toUtf8(), 2);
        QStringList salts;
        for (const char *name : {"d.dat", "e.dat", "f.dat"}) {
            const QString path = dir.file(QLatin1String(name));
            QVERIFY(rs().create(path, oneField()));
            QVERIFY(rs().open(path));
            QVERIFY(rs().setPassword(kKey));
            QVERIFY(rs().addBlankRecord());
            QVERIFY(rs().writeField(QStringLiteral("名称"), QLatin1String(name)));
            rs().closeAll();
            rs().dropConnections();
            QCOMPARE(plainSqlCipher(path, kKey.toUtf8(), {}, "SELECT \"名称\" FROM records"),
                     QLatin1String(name));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            salts.append(QString::fromLatin1(f.read(16).toHex()));
        }
        salts.removeDuplicates();
        QCOMPARE(salts.size(), 3);

        sqlcipherkey::prepareNewFileKeys("another", 1);
        const QString path = dir.file(QStringLiteral("g.dat"));
        QVERIFY(rs().create(path, oneField()));
        QVERIFY(rs().open(path));
        QVERIFY(rs().setPassword(kKey));
        rs().closeAll();
        rs().dropConnections();
        QCOMPARE(plainSqlCipher(path, kKey.toUtf8(), {}, "SELECT count(*) FROM records"),
                 QStringLiteral("0"));
        QVERIFY(plainSqlCipher(path, "another", {}, "SELECT count(*) FROM records")
                    .startsWith(QStringLiteral("error")));
    }
};

QTEST_GUILESS_MAIN(TestSqlCipherKey)
#include "tst_sqlcipherkey.moc"
