/*
 * Tests the shared record store through its public calls: creating files with a fixed three-field
 * layout, opening them with or without a key, reading and writing fields, purging, transactions,
 * raw SQL statements and snapshot reads. Every test works in its own temporary directory but uses
 * the one store instance, so the cleanup slot closes all files and drops kept connections after
 * each test. The helpers build an encrypted file holding one record per given name and read back
 * the first field of every record in order, so most tests compare whole name lists. The last test
 * checks the SQL number functions against the program's own text conversions for a fixed set of
 * inputs.
 */
#include "core/texts.h"
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <sqlite3.h>

using namespace md;
using namespace md::store;

namespace {

// Key for every encrypted file made here; the damaged-file test uses a second, different key to
// make a file this one must not open.
const QString kKey = QStringLiteral("%!+8");

// Field order matters: tests address fields by number as well as name, so 1 and 2 are the two text
// fields, 3 is the logical one, and 0 and 4 are out of range.
FieldList sampleFields()
{
    return {{QStringLiteral("名称"), FieldType::Text, 50},
            {QStringLiteral("密码"), FieldType::Text, 50},
            {QStringLiteral("权限"), FieldType::Logical, 20}};
}

// Every test mutates this same singleton, which is why cleanup must reset it between tests.
RecordStore &rs()
{
    return RecordStore::instance();
}

// Returns the file's SHA-256, or the fixed text "missing" when it cannot be opened, so a file that
// vanished compares unequal to one that existed.
QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("missing");
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A new encrypted file with the given names, one record each.
void makeEncrypted(const QString &path, const QStringList &names)
{
    // A failed check here returns from this helper only, but QtTest still records the failure
    // against the calling test.
    QVERIFY(rs().create(path, sampleFields()));
    QVERIFY(rs().open(path));
    // setPassword acts on the file just opened, so open must come first; the status's error text
    // is printed if it fails.
    const Status s = rs().setPassword(kKey);
    QVERIFY2(s.ok(), qPrintable(s.error()));
    for (const QString &n : names) {
        // The new blank record becomes current, so the write below lands in it.
        QVERIFY(rs().addBlankRecord());
        QVERIFY(rs().writeField(QStringLiteral("名称"), n));
    }
    // The file ends closed, so each test opens it itself; a kept connection may remain until
    // dropConnections.
    rs().closeAll();
}

QStringList names()
{
    QStringList out;
    // An error yields -1 and so an empty loop; records are numbered from 1.
    const int n = rs().recordCount().valueOr(-1);
    for (int i = 1; i <= n; ++i) {
        // A single marker entry makes any comparison with the expected names fail visibly.
        if (!rs().goTo(i))
            return {QStringLiteral("goTo failed")};
        out.append(rs().readText(QStringLiteral("名称")).valueOr(QStringLiteral("?")));
    }
    return out;
}

} // namespace

class TestRecordStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this after every test function and every data row, so no open file or kept
    // connection carries into the next test.
    void cleanup()
    {
        rs().closeAll();
        rs().dropConnections();
    }

    // Opening needs the key, a wrong key or no key fails, and a failed open leaves no current
    // file.
    void encryptedFileOpensOnlyWithItsKey()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("gly.dat"));
        makeEncrypted(path, {QStringLiteral("甲"), QStringLiteral("乙")});
        QVERIFY(rs().isEncrypted(path));

        rs().dropConnections(); // a fresh process's view: the key must be derived again
        // Both the wrong key and a keyless open must fail, and neither may leave a file current.
        QVERIFY(!rs().openWithPassword(path, QStringLiteral("wrong")));
        QVERIFY(!rs().open(path));
        QVERIFY(rs().currentPath().isEmpty());
        QVERIFY(rs().openWithPassword(path, kKey));
        QCOMPARE(names(), QStringList({QStringLiteral("甲"), QStringLiteral("乙")}));

        // A kept connection must not let another key in either.
        rs().closeAll();
        QVERIFY(!rs().openWithPassword(path, QStringLiteral("wrong")));
        QVERIFY(rs().openWithPassword(path, kKey));
    }

    // A file made without a key opens without one, and a blank record reads as an empty text and a
    // false logical.
    void plainFileOpensWithoutKey()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("plain.dat"));
        QVERIFY(rs().create(path, sampleFields()));
        QVERIFY(!rs().isEncrypted(path));
        QVERIFY(rs().open(path));
        QCOMPARE(rs().recordCount().valueOr(-1), 0);
        QVERIFY(rs().addBlankRecord());
        QCOMPARE(rs().readText(QStringLiteral("名称")).valueOr(QStringLiteral("?")), QString());
        QCOMPARE(rs().readLogical(QStringLiteral("权限")).valueOr(true), false);
        // Adding a record must not turn the file into an encrypted one.
        QVERIFY(!rs().isEncrypted(path));
    }

    // create over an encrypted file with records yields an unencrypted, empty file.
    void createReplacesAnExistingFile()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("gly.dat"));
        makeEncrypted(path, {QStringLiteral("甲")});
        QVERIFY(rs().create(path, sampleFields()));
        QVERIFY(!rs().isEncrypted(path));
        QVERIFY(rs().open(path));
        QCOMPARE(rs().recordCount().valueOr(-1), 0);
    }

    // Both files stay open at once; the last one opened is current.
    void openingAnOpenPathFailsAndKeepsTheCurrentFile()
    {
        test::TempRunDir dir;
        const QString a = dir.file(QStringLiteral("a.dat")), b = dir.file(QStringLiteral("b.dat"));
        makeEncrypted(a, {QStringLiteral("A")});
        makeEncrypted(b, {QStringLiteral("B")});
        QVERIFY(rs().openWithPassword(a, kKey));
        QVERIFY(rs().openWithPassword(b, kKey));
        QCOMPARE(rs().currentPath(), b);
        // A path already open cannot be opened again, whether or not the open replaces the current
        // file.
        QVERIFY(!rs().openWithPassword(a, kKey));
        // Uppercasing the whole path and then restoring the directory part leaves only the file
        // name in upper case, e.g. dir/a.dat becomes dir/A.DAT, so this checks the open-path
        // comparison ignores case.
        QVERIFY(!rs().openWithPasswordReplacing(
            a.toUpper().replace(dir.path().toUpper(), dir.path()), kKey));
        QCOMPARE(rs().currentPath(), b);
        // "is open" ignores case and leaves the current file alone.
        QVERIFY(rs().isOpen(dir.path() + QStringLiteral("/A.DAT")));
        QCOMPARE(rs().currentPath(), b);
        // A path never opened reports not open.
        QVERIFY(!rs().isOpen(dir.file(QStringLiteral("c.dat"))));
    }

    // The replacing open closes the previous current file and makes the new one current.
    void replacingOpenClosesTheCurrentFile()
    {
        test::TempRunDir dir;
        const QString a = dir.file(QStringLiteral("a.dat")), b = dir.file(QStringLiteral("b.dat"));
        makeEncrypted(a, {QStringLiteral("A")});
        makeEncrypted(b, {QStringLiteral("B")});
        QVERIFY(rs().openWithPassword(a, kKey));
        QVERIFY(rs().openWithPasswordReplacing(b, kKey));
        QVERIFY(!rs().isOpen(a));
        QVERIFY(rs().isOpen(b));
        QCOMPARE(names(), QStringList{QStringLiteral("B")});
    }

    // Rows: whether a file is open, the field name to look up, and the error both reads and writes
    // must report.
    void fieldErrors_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("error");
        QTest::newRow("no current file") << false << QStringLiteral("名称") << kNoCurrentFile;
        QTest::newRow("missing field") << true << QStringLiteral("姓名") << kNoSuchField;
        // The real field name plus a trailing space, so lookup matches names exactly rather than
        // trimming them.
        QTest::newRow("name differs in case") << true << QStringLiteral("名称 ") << kNoSuchField;
    }

    void fieldErrors()
    {
        QFETCH(bool, withFile);
        QFETCH(QString, field);
        QFETCH(QString, error);
        test::TempRunDir dir;
        if (withFile) {
            const QString path = dir.file(QStringLiteral("a.dat"));
            makeEncrypted(path, {QStringLiteral("A")});
            QVERIFY(rs().openWithPassword(path, kKey));
            QVERIFY(rs().goTo(1));
        }
        // Reads and writes of the same bad field fail with the same error text.
        QCOMPARE(rs().readField(field).error(), error);
        QCOMPARE(rs().writeField(field, QStringLiteral("x")).error(), error);
        if (withFile) {
            // Field numbers run 1 to 3 for the sample layout, so 0 and 4 both fail.
            QCOMPARE(rs().readField(0).error(), kNoSuchField);
            QCOMPARE(rs().readField(4).error(), kNoSuchField);
        } else {
            // With no file open, counting records fails the same way field access does.
            QCOMPARE(rs().recordCount().error(), kNoCurrentFile);
        }
    }

    void purgeRenumbersDensely()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("a.dat"));
        makeEncrypted(path, {"r1", "r2", "r3", "r4", "r5"});
        QVERIFY(rs().openWithPassword(path, kKey));
        // deleteCurrent only marks, so numbers do not shift between the two deletions and goTo(4)
        // still reaches r4.
        for (int n : {2, 4}) {
            QVERIFY(rs().goTo(n));
            QVERIFY(rs().deleteCurrent());
        }
        // Marked records stay until the purge.
        QCOMPARE(rs().recordCount().valueOr(-1), 5);
        QVERIFY(rs().goTo(2));
        QCOMPARE(rs().isDeleted().valueOr(false), true);
        // Purging removes the marked r2 and r4 and renumbers the rest 1 to 3 with no gaps.
        QVERIFY(rs().purgeDeleted());
        QCOMPARE(names(), QStringList({"r1", "r3", "r5"}));
        QVERIFY(rs().addBlankRecord());
        // The new record takes number 4, one past the purged count, and becomes current.
        QCOMPARE(rs().currentRecord(), 4);
        // Reopening from scratch shows the purge and the added record were written to the file: 3
        // + 1 = 4.
        rs().dropConnections();
        QVERIFY(rs().openWithPassword(path, kKey));
        QCOMPARE(rs().recordCount().valueOr(-1), 4);
    }

    void valuesSurviveAndLongTextsStayWhole()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("a.dat"));
        makeEncrypted(path, {QStringLiteral("A")});
        QVERIFY(rs().openWithPassword(path, kKey));
        QVERIFY(rs().goTo(1));
        // 200 characters against a declared width of 50; the test expects the whole text back, so
        // the width does not truncate.
        const QString longText = QString(200, QChar(u'长'));
        QVERIFY(rs().writeField(QStringLiteral("密码"), longText));
        QVERIFY(rs().writeField(QStringLiteral("权限"), true));
        // modify takes field-number and value pairs; field 1 is the first text field.
        QVERIFY(rs().modify({{1, QStringLiteral("B")}}));
        // Dropping connections forces the values to be read back from the file rather than from
        // anything kept in memory.
        rs().dropConnections();
        QVERIFY(rs().openWithPassword(path, kKey));
        QVERIFY(rs().goTo(1));
        QCOMPARE(rs().readText(QStringLiteral("密码")).valueOr({}), longText);
        QCOMPARE(rs().readLogical(QStringLiteral("权限")).valueOr(false), true);
        // readField by number returns a variant whose held type follows the field type: QString
        // for text, bool for logical.
        QCOMPARE(std::get<QString>(rs().readField(1).value()), QStringLiteral("B"));
        QCOMPARE(std::get<bool>(rs().readField(3).value()), true);
    }

    void failedTransactionWritesNothing()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("a.dat"));
        makeEncrypted(path, {QStringLiteral("A")});
        QVERIFY(rs().openWithPassword(path, kKey));
        QVERIFY(rs().goTo(1));
        // inTransaction returns the lambda's status; a failing status must undo both the field
        // write and the added record, so the inner statuses are ignored on purpose.
        const Status s = rs().inTransaction([] {
            (void)rs().writeField(QStringLiteral("名称"), QStringLiteral("changed"));
            (void)rs().addBlankRecord();
            return Status::failure(QStringLiteral("stop"));
        });
        QCOMPARE(s.error(), QStringLiteral("stop"));
        // Both the live view and a fresh open (below) show only the original record.
        QCOMPARE(names(), QStringList{QStringLiteral("A")});
        rs().dropConnections();
        QVERIFY(rs().openWithPassword(path, kKey));
        QCOMPARE(names(), QStringList{QStringLiteral("A")});
    }

    void writesToARemovedOrReplacedFileFail()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("a.dat"));
        makeEncrypted(path, {QStringLiteral("A")});
        QVERIFY(rs().openWithPassword(path, kKey));
        QVERIFY(rs().goTo(1));
        // Made read-only: refused, even for an account that could write anyway.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        QVERIFY(!rs().writeField(QStringLiteral("名称"), QStringLiteral("refused")));
        // With write permission restored, the same write succeeds again.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(rs().writeField(QStringLiteral("名称"), QStringLiteral("A")));

        // Once the file is removed, writes and even an empty transaction fail instead of going to
        // the vanished file.
        QVERIFY(QFile::remove(path));
        QVERIFY(!rs().writeField(QStringLiteral("名称"), QStringLiteral("lost")));
        QVERIFY(!rs().inTransaction([] { return Status::success(); }));

        // Another program creates the file anew: the next open reads the new file, not the old.
        rs().closeAll();
        // The file is recreated at the same path with different contents and a new record.
        makeEncrypted(path, {QStringLiteral("新")});
        QVERIFY(rs().ensureOpen(path, kKey));
        QCOMPARE(names(), QStringList{QStringLiteral("新")});
    }

    void ensureOpenSeesAFileReplacedWhileOpen()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("a.dat"));
        const QString other = dir.file(QStringLiteral("other.dat"));
        makeEncrypted(path, {QStringLiteral("old")});
        makeEncrypted(other, {QStringLiteral("new")});
        QVERIFY(rs().ensureOpen(path, kKey));
        QCOMPARE(names(), QStringList{QStringLiteral("old")});
        // Closes the second file by path before it is moved over the first.
        rs().close(other);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(other, path));
        // ensureOpen on a path already open notices the file underneath changed and reads the new
        // one.
        QVERIFY(rs().ensureOpen(path, kKey));
        QCOMPARE(names(), QStringList{QStringLiteral("new")});
    }

    void walksAndLookupsAgreeWithTheFile()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("a.dat"));
        QStringList many;
        // Names cycle 0 to 299, so record i+1 holds i % 300: "5" sits at records 6, 306 and 606,
        // and "299" at 300 and 600.
        for (int i = 0; i < 700; ++i) // several read batches
            many.append(QString::number(i % 300));
        makeEncrypted(path, many);
        QVERIFY(rs().openWithPassword(path, kKey));
        QCOMPARE(names(), many);
        QCOMPARE(rs().findFirst(QStringLiteral("名称"), QStringLiteral("5")).valueOr(-1), 6);
        QCOMPARE(rs().findAll(QStringLiteral("名称"), QStringLiteral("5")).valueOr({}),
                 QList<int>({6, 306, 606}));
        // No record holds "05", since matching is on text rather than number; a miss yields 0, not
        // an error.
        QCOMPARE(rs().findFirst(QStringLiteral("名称"), QStringLiteral("05")).valueOr(-1), 0);
        QVERIFY(rs().ensureIndex(QStringLiteral("名称")));
        // With the index built, the first match for "299" is still record 300, the lower of 300
        // and 600.
        QCOMPARE(rs().findFirst(QStringLiteral("名称"), QStringLiteral("299")).valueOr(-1), 300);

        // A write in the middle of a walk is seen by the walk.
        QVERIFY(rs().goTo(300));
        QVERIFY(rs().writeField(QStringLiteral("名称"), QStringLiteral("x")));
        QVERIFY(rs().goTo(299));
        QVERIFY(rs().goTo(300));
        QCOMPARE(rs().readText(QStringLiteral("名称")).valueOr({}), QStringLiteral("x"));

        QStringList all;
        // readAll visits every record in order and leaves the last one current, here 700.
        QVERIFY(rs().readAll({QStringLiteral("名称")},
                             [&](int, const QStringList &v) { all.append(v.first()); }));
        QCOMPARE(all.size(), 700);
        QCOMPARE(rs().currentRecord(), 700);

        QStringList snap;
        // The snapshot opens its own view from path and key; returning n < 10 stops after the
        // tenth record, and the main view's current record stays 700.
        QVERIFY(rs().readSnapshot(path, kKey, {QStringLiteral("名称")},
                                  [&](int n, const QStringList &v) {
                                      snap.append(v.first());
                                      return n < 10;
                                  }));
        QCOMPARE(snap.size(), 10);
        QCOMPARE(rs().currentRecord(), 700);
    }

    // Six ways a file at the path can be unusable by this store with this key.
    void damagedFilesFailCleanlyAndStayUnchanged_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("random bytes") << "random";
        QTest::newRow("plain SQLite where a key is expected") << "plain";
        QTest::newRow("another key") << "otherkey";
        QTest::newRow("empty") << "empty";
        QTest::newRow("plain SQLite of another shape") << "foreign";
    }

    void damagedFilesFailCleanlyAndStayUnchanged()
    {
        QFETCH(QString, kind);
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        if (kind == "truncated") {
            makeEncrypted(path, QStringList(50, QStringLiteral("x")));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Cuts the encrypted file to its first 1500 bytes.
            QVERIFY(f.resize(1500));
        } else if (kind == "random") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray bytes(8192, '\0');
            for (char &c : bytes)
                c = char(QRandomGenerator::global()->bounded(256));
            f.write(bytes);
        } else if (kind == "plain") {
            // A valid store file, but unencrypted where a key is expected.
            QVERIFY(rs().create(path, sampleFields()));
        } else if (kind == "otherkey") {
            QVERIFY(rs().create(path, sampleFields()));
            QVERIFY(rs().open(path));
            QVERIFY(rs().setPassword(QStringLiteral("another")));
            // Drops the connection so nothing opened with the other key is kept for the path.
            rs().dropConnections();
        } else if (kind == "empty") {
            // Opening for writing creates a zero-byte file that is closed at scope end.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == "foreign") {
            // A valid SQLite file whose only table is not the store's layout.
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
            sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr,
                         nullptr);
            sqlite3_close(db);
        }
        // Each failing open must leave no file open or current and must not change a single byte
        // of the file.
        const QByteArray before = digest(path);
        QVERIFY(!rs().ensureOpen(path, kKey));
        QVERIFY(!rs().openWithPasswordReplacing(path, kKey));
        QVERIFY(!rs().isOpen(path));
        QCOMPARE(rs().recordCount().error(), kNoCurrentFile);
        QCOMPARE(digest(path), before);
    }

    // Journals beside the records: values travel as binds of every type and come back typed; a
    // write joins the handler's transaction, so a failure later in it takes the row back too.
    void rawStatementsBindValuesAndJoinTransactions()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeEncrypted(path, {QStringLiteral("甲")});
        QVERIFY(rs().openWithPassword(path, kKey));
        QVERIFY(rs().executeScript(
            QStringLiteral("CREATE TABLE j (n INTEGER, r REAL, t TEXT, b BLOB, z TEXT);")));
        // Text that would break a spliced statement; bound as a value it must come back verbatim
        // and leave the records table intact.
        const QString hostile = QStringLiteral("x'); DROP TABLE records; --");
        QVERIFY(rs().execute(QStringLiteral("INSERT INTO j VALUES (?, ?, ?, ?, ?)"),
                             {qint64(1) << 40, 2.5, hostile, QByteArray("\0\1", 2), QVariant()}));
        QList<QVariantList> rows;
        // The callback returns true to keep receiving rows.
        QVERIFY(rs().query(QStringLiteral("SELECT n, r, t, b, z FROM j"), {},
                           [&rows](const QVariantList &row) {
                               rows.append(row);
                               return true;
                           }));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][0].toLongLong(), qint64(1) << 40);
        QCOMPARE(rows[0][1].toDouble(), 2.5);
        QCOMPARE(rows[0][2].toString(), hostile);
        QCOMPARE(rows[0][3].toByteArray(), QByteArray("\0\1", 2));
        QVERIFY(rows[0][4].isNull());
        QCOMPARE(rs().recordCount().valueOr(-1), 1);

        // A record write and a journal row fail together.
        QVERIFY(rs().goTo(1));
        // The record write and the row insert both succeed and the transaction is then failed on
        // purpose, so both must be undone: the field keeps its first value and j still has one
        // row.
        const Status failed = rs().inTransaction([] {
            Status s = rs().writeField(QStringLiteral("名称"), QStringLiteral("乙"));
            if (s)
                s = rs().execute(QStringLiteral("INSERT INTO j (n) VALUES (?)"), {7});
            // A real failure earlier in the chain is returned unchanged; either way the whole
            // transaction fails.
            return s ? Status::failure(QStringLiteral("forced")) : s;
        });
        QVERIFY(!failed);
        QCOMPARE(rs().readText(QStringLiteral("名称")).valueOr(QString()), QStringLiteral("甲"));
        int count = -1;
        QVERIFY(
            rs().query(QStringLiteral("SELECT count(*) FROM j"), {}, [&](const QVariantList &r) {
                count = r[0].toInt();
                return true;
            }));
        QCOMPARE(count, 1);

        // A snapshot reader sees the committed rows on its own connection.
        QVERIFY(rs().execute(QStringLiteral("INSERT INTO j (n) VALUES (?)"), {8}));
        QList<qint64> seen;
        QVERIFY(rs().querySnapshot(path, kKey,
                                   QStringLiteral("SELECT n FROM j WHERE n < ? ORDER BY n"), {100},
                                   [&seen](const QVariantList &r) {
                                       seen.append(r[0].toLongLong());
                                       return true;
                                   }));
        // Of 2 to the 40th, the rolled-back 7 and the committed 8, only 8 is both present and
        // below the bound of 100.
        QCOMPARE(seen, QList<qint64>({8}));
    }

    void rawStatementsRefuseWhatTheyCannotRunAsAsked_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("binds");
        // Two statements in one text, which must be refused whole so the second never runs.
        QTest::newRow("two statements in one") << "SELECT 1; DROP TABLE records" << 0;
        QTest::newRow("too few binds") << "SELECT ?, ?" << 1;
        QTest::newRow("too many binds") << "SELECT ?" << 2;
        QTest::newRow("syntax") << "SELEC 1" << 0;
    }

    void rawStatementsRefuseWhatTheyCannotRunAsAsked()
    {
        QFETCH(QString, sql);
        QFETCH(int, binds);
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeEncrypted(path, {QStringLiteral("甲")});
        QVERIFY(rs().openWithPassword(path, kKey));
        QVariantList values;
        for (int i = 0; i < binds; ++i)
            values.append(i);
        // Both the write call and the query call refuse, and the single record remains, so nothing
        // from the text ran.
        QVERIFY(!rs().execute(sql, values));
        QVERIFY(!rs().query(sql, values, [](const QVariantList &) { return true; }));
        QCOMPARE(rs().recordCount().valueOr(-1), 1);
    }

    void rawWritesGoOnlyToTheFileThePathNames()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeEncrypted(path, {QStringLiteral("甲")});
        QVERIFY(rs().openWithPassword(path, kKey));
        // Made read-only while open, so raw scripts and statements must be refused like field
        // writes.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        QVERIFY(!rs().executeScript(QStringLiteral("CREATE TABLE j (n INTEGER);")));
        QVERIFY(!rs().execute(QStringLiteral("DELETE FROM records")));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // Write permission is restored before cleanup; the refused delete removed nothing.
        QCOMPARE(rs().recordCount().valueOr(-1), 1);
    }

    // Sums in SQL (the ledger's check, the reports) read stored texts exactly as the program
    // does, whichever way the text is written.
    void sqlReadsNumberTextsAsTheProgramDoes()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeEncrypted(path, {});
        QVERIFY(rs().openWithPassword(path, kKey));
        // Inputs cover empty text, leading and trailing zeros, bare points, negatives, exponents,
        // non-numbers, full-width digits, surrounding spaces, and values at and past the stored
        // limit.
        const QStringList texts{"",
                                "0",
                                "00",
                                "12",
                                "012",
                                "12.5",
                                "12.50",
                                "12.",
                                ".5",
                                "0.05",
                                "10.005",
                                "2.5",
                                "-3",
                                "1e3",
                                "abc",
                                "３０",
                                " 7",
                                "7 ",
                                "1.234",
                                "99999999999.99",
                                "1234567890123",
                                "12345678901234",
                                "999999999999999999999"};
        for (const QString &t : texts) {
            QVariantList row;
            // One bind is reused through ?1 in all four calls; the second argument of md_exact, 1
            // or 100, pairs with reading wholes or hundredths, as the isStoredForm flag below
            // does.
            QVERIFY(rs().query(QStringLiteral("SELECT md_whole(?1), md_hundredths(?1), "
                                              "md_exact(?1, 1), md_exact(?1, 100)"),
                               {t}, [&row](const QVariantList &r) {
                                   // The statement yields one row; returning false stops after it.
                                   row = r;
                                   return false;
                               }));
            // The SQL readings must equal the program's own conversions for every input.
            QCOMPARE(row.value(0).toLongLong(), texts::toWhole(t));
            QCOMPARE(row.value(1).toLongLong(), texts::toHundredths(t));
            // Exact: what the program stores for that reading, within what it stores at all
            // (1234567890123 in money is beyond it, though it reads back the same).
            const bool exactWhole = t.isEmpty() || (t == QString::number(texts::toWhole(t)) &&
                                                    qAbs(texts::toWhole(t)) <= texts::kMaxStored);
            const bool exactHundredths =
                t.isEmpty() || (t == texts::fromHundredths(texts::toHundredths(t)) &&
                                qAbs(texts::toHundredths(t)) <= texts::kMaxStored);
            QCOMPARE(row.value(2).toBool(), texts::isStoredForm(t, false));
            QCOMPARE(row.value(3).toBool(), texts::isStoredForm(t, true));
            // md_exact must agree with both isStoredForm and this round-trip rule; the input text
            // is printed on failure.
            QVERIFY2(row.value(2).toBool() == exactWhole, qPrintable(t));
            QVERIFY2(row.value(3).toBool() == exactHundredths, qPrintable(t));
        }
    }
};

// Builds a main that runs every test slot without a GUI application.
QTEST_GUILESS_MAIN(TestRecordStore)
#include "tst_recordstore.moc"
