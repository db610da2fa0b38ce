// The account file and the member file: layouts, creation, lookups, open failures.
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/rekey.h"
#include "support/shopfiles.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <cstdio>

using namespace md;
using namespace md::store;

namespace {

RecordStore &rs() { return RecordStore::instance(); }

// Hashes the whole file with SHA-256 so a test can show that a failed open or a repeated
// initialise left the bytes exactly as they were. A file that cannot be opened yields a fixed
// marker instead of a hash, so two unreadable states compare equal.
QByteArray digest(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                       : QByteArray("missing");
}

// Appends an account straight through the store, as opsadmin writes one.
void addAccount(const QString &path, const QString &name, const QString &password, bool isSuper)
{
    // The account file is opened first so that it is the store's current file when the account is
    // written. QVERIFY returns from this helper only, so the calling test keeps running after a
    // failure here, though the failure is still recorded.
    QVERIFY(admindb::open(path));
    QVERIFY(test::writeAccount(name, password, isSuper));
}

} // namespace

class TestDatabases : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function and every data row. Closing all files and then dropping
    // connections keeps one test's open file or cached connection from reaching into the next
    // test's temporary directory.
    void cleanup()
    {
        rs().closeAll();
        rs().dropConnections();
    }

    // Each row pairs a layout with the field names it must produce. The four-field layout puts an
    // ID column first, and the three-field layout leaves it out.
    void accountFileIsCreatedWithTheDefaultAccount_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("four fields") << int(admindb::Layout::FourFields)
                                     << QStringList{"ID", "管理员名称", "管理员密码", "管理员权限"};
        QTest::newRow("three fields") << int(admindb::Layout::ThreeFields)
                                      << QStringList{"管理员名称", "管理员密码", "管理员权限"};
    }

    void accountFileIsCreatedWithTheDefaultAccount()
    {
        QFETCH(int, layout);
        QFETCH(QStringList, fields);
        test::TempRunDir dir;
        const QString path = adminDatabasePath();
        // While the temporary run directory lives, the account path resolves to a file inside it.
        // Checking this first means create() below cannot write to a real account file.
        QCOMPARE(path, dir.file(QStringLiteral("gly.dat")));
        QVERIFY(admindb::create(path, admindb::Layout(layout)));
        QVERIFY(rs().isEncrypted(path));
        // A successful create leaves the file encrypted and removes its ".init" side file.
        QVERIFY(!QFile::exists(path + QStringLiteral(".init")));

        // Dropping connections makes list() read the file back from disk rather than reuse a
        // connection that create() left behind.
        rs().dropConnections();
        const auto accounts = admindb::list(path);
        QVERIFY(accounts.ok());
        QCOMPARE(accounts->size(), 1);
        QCOMPARE(accounts->first().name, QStringLiteral("QMX7软件"));
        QCOMPARE(accounts->first().recordNumber, 1);

        QStringList names;
        // This relies on list() leaving the account file current, so fields() describes that file.
        // With either layout, the last field is the logical permission flag, and the first field
        // is 50 wide.
        const auto defs = rs().fields().value();
        for (const FieldDef &f : defs)
            names.append(f.name);
        QCOMPARE(names, fields);
        QCOMPARE(defs.last().type, FieldType::Logical);
        QCOMPARE(defs.first().maxLength, 50);

        // The password is never stored as typed.
        QVERIFY(rs().goTo(1));
        const QString stored = rs().readText(admindb::kFieldPassword).value();
        QVERIFY(!stored.contains(QStringLiteral("908070")));
        // valueOr maps a failed lookup to NameNotFound, so a read error fails this comparison
        // against Super instead of stopping the test.
        QCOMPARE(admindb::checkFirstByName(path, "QMX7软件", "908070").valueOr(admindb::Check::NameNotFound),
                 admindb::Check::Super);
    }

    void defaultPasswordIsASetting()
    {
        test::TempRunDir dir;
        // The variable is set only around create() and unset before the checks. That shows the
        // password was fixed when the file was made, not read when it is checked. Afterwards the
        // built-in default no longer opens the account.
        qputenv("MEMBERDESK_DEFAULT_ADMIN_PASSWORD", "shop-secret");
        const Status s = admindb::create(adminDatabasePath(), admindb::Layout::FourFields);
        qunsetenv("MEMBERDESK_DEFAULT_ADMIN_PASSWORD");
        QVERIFY(s);
        QCOMPARE(admindb::checkFirstByName(adminDatabasePath(), "QMX7软件", "shop-secret").value(),
                 admindb::Check::Super);
        QCOMPARE(admindb::checkFirstByName(adminDatabasePath(), "QMX7软件", "908070").value(),
                 admindb::Check::WrongPassword);
    }

    // Three accounts follow the default record. Record 2 has the duplicated name with password 111
    // and is not super. Record 3 has the same name with password 222 and is super. Record 4 has a
    // unique name and is super. checkFirstByName judges only the first record carrying the name.
    // So 222 is WrongPassword, even though record 3 matches. Names must match exactly, so case and
    // a trailing space both give NameNotFound.
    void firstRecordWithTheNameDecidesInTheDesk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("expected");
        QTest::newRow("first of two, its password") << "张三" << "111" << int(admindb::Check::Business);
        QTest::newRow("first of two, second's password") << "张三" << "222" << int(admindb::Check::WrongPassword);
        QTest::newRow("only the last record") << "末位" << "999" << int(admindb::Check::Super);
        QTest::newRow("case differs") << "qmx7软件" << "908070" << int(admindb::Check::NameNotFound);
        QTest::newRow("trailing space") << "张三 " << "111" << int(admindb::Check::NameNotFound);
        QTest::newRow("empty password") << "张三" << "" << int(admindb::Check::WrongPassword);
    }

    void firstRecordWithTheNameDecidesInTheDesk()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, expected);
        test::TempRunDir dir;
        const QString path = adminDatabasePath();
        QVERIFY(admindb::create(path, admindb::Layout::FourFields));
        addAccount(path, "张三", "111", false);
        addAccount(path, "张三", "222", true);
        addAccount(path, "末位", "999", true);
        QCOMPARE(int(admindb::checkFirstByName(path, name, password).value()), expected);
    }

    // findByNameAndPassword needs both values to match, so it reaches past the first duplicate.
    // Password 222 finds record 3 and 111 finds record 2. When nothing matches it reports record
    // number 0 rather than an error.
    void nameAndPasswordMatchInTheTool()
    {
        test::TempRunDir dir;
        const QString path = adminDatabasePath();
        QVERIFY(admindb::create(path, admindb::Layout::ThreeFields));
        addAccount(path, "张三", "111", false);
        addAccount(path, "张三", "222", true);
        QCOMPARE(admindb::findByNameAndPassword(path, "张三", "222").value().recordNumber, 3);
        QCOMPARE(admindb::findByNameAndPassword(path, "张三", "222").value().isSuper, true);
        QCOMPARE(admindb::findByNameAndPassword(path, "张三", "111").value().recordNumber, 2);
        QCOMPARE(admindb::findByNameAndPassword(path, "张三", "333").value().recordNumber, 0);

        // A record left blank: an empty name with an empty password matches it.
        QVERIFY(admindb::open(path));
        // The appended blank record is number 4, with every field empty. So an empty name with an
        // empty password finds it, and list() shows it with an empty name.
        QVERIFY(rs().addBlankRecord());
        QCOMPARE(admindb::findByNameAndPassword(path, "", "").value().recordNumber, 4);
        QCOMPARE(admindb::list(path).value().last().name, QString());
    }

    void memberFileOpenFailures()
    {
        test::TempRunDir dir;
        const QString path = memberDatabasePath();
        QCOMPARE(path, dir.file(QStringLiteral("thy.dat")));
        memberdb::OpenResult r = memberdb::open(path);
        // A missing file gives the missing-file message, and the open creates nothing.
        QCOMPARE(r.message(), QStringLiteral("数据库文件已丢失"));

        QFile junk(path);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // 4096 bytes of junk stand in for a file that is not a readable database. Open reports it
        // as damaged, and the unchanged digest shows it did not repair or rewrite the file.
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        const QByteArray before = digest(path);
        r = memberdb::open(path);
        QCOMPARE(r.message(), QStringLiteral("数据库文件已损坏"));
        QCOMPARE(digest(path), before);
    }

    void memberFileInitialisation()
    {
        test::TempRunDir dir;
        const QString path = memberDatabasePath();
        memberdb::InitResult r = memberdb::initialise(path);
        QVERIFY(r.created);
        QVERIFY(r.status);
        // initialise closes whatever it opened, so the test must open the file itself before
        // reading it.
        QVERIFY(rs().currentPath().isEmpty()); // everything closed afterwards
        QVERIFY(rs().isEncrypted(path));

        QVERIFY(memberdb::open(path).ok());
        QCOMPARE(rs().recordCount().value(), 0);
        const auto defs = rs().fields().value();
        // The member layout has exactly 12 fields, all text and 30 wide, in the order fieldNames()
        // gives. Index 1 is the card number and index 11 the swipe count.
        QCOMPARE(defs.size(), 12);
        QStringList names;
        for (const FieldDef &f : defs) {
            names.append(f.name);
            QCOMPARE(f.type, FieldType::Text);
            QCOMPARE(f.maxLength, 30);
        }
        QCOMPARE(names, memberdb::fieldNames());
        QCOMPARE(names.at(1), QStringLiteral("会员卡号"));
        QCOMPARE(names.at(11), QStringLiteral("刷卡次数"));

        // An existing file is opened, never touched.
        QVERIFY(rs().addBlankRecord());
        QVERIFY(rs().writeField(memberdb::kCardNumber, QStringLiteral("1001")));
        rs().closeAll();
        rs().dropConnections();
        const QByteArray before = digest(path);
        // A file that already exists is only opened. created is false, the status is still
        // success, the digest is unchanged, and the one record written above remains.
        r = memberdb::initialise(path);
        QVERIFY(!r.created);
        QVERIFY(r.status);
        QCOMPARE(digest(path), before);
        QCOMPARE(rs().recordCount().value(), 1);
    }

    // The member file logs ahead for fast commits; shortly after the writes stop, the main file
    // alone (what a copy taken by hand gets) holds them too.
    void memberFileCatchesUpAfterWrites()
    {
        test::TempRunDir dir;
        const QString path = memberDatabasePath();
        QVERIFY(memberdb::initialise(path).created);
        QVERIFY(memberdb::open(path).ok());
        // The lambda's Status decides whether the transaction commits. The card number is written
        // only if the blank record was added.
        QVERIFY(rs().inTransaction([] {
            Status s = rs().addBlankRecord();
            if (s)
                s = rs().writeField(memberdb::kCardNumber, QStringLiteral("7001"));
            return s;
        }));
        // After the commit the data sits in the write-ahead log beside the main file.
        QVERIFY(QFileInfo::exists(path + QStringLiteral("-wal")));
        const QString copy = dir.file(QStringLiteral("copy.dat"));
        // Copies only the main file, without its log, then opens the copy with the database key
        // and counts records. -1, -2 and -3 tell apart a failed copy, a failed open and a failed
        // count. Closing the copy before opening it drops any connection left by an earlier
        // attempt.
        auto copiedCount = [&] {
            QFile::remove(copy);
            if (!QFile::copy(path, copy))
                return -1;
            rs().close(copy);
            if (!rs().openWithPassword(copy, databaseKey()))
                return -2;
            const int n = rs().recordCount().valueOr(-3);
            rs().close(copy);
            return n;
        };
        // The copy is retried for up to 20 seconds until the main file alone holds the committed
        // record.
        QTRY_COMPARE_WITH_TIMEOUT(copiedCount(), 1, 20000);
    }

    void accessPasswordIsASetting()
    {
        test::TempRunDir dir;
        // The key comes from this variable when the file is created. Once it is unset, open uses a
        // different key and reports Damaged, so a wrong key reads the same as a damaged file.
        qputenv("MEMBERDESK_DB_KEY", "another key");
        QVERIFY(memberdb::initialise(memberDatabasePath()).created);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        rs().closeAll();
        rs().dropConnections();
        qunsetenv("MEMBERDESK_DB_KEY");
        QCOMPARE(memberdb::open(memberDatabasePath()).error, memberdb::OpenError::Damaged);
    }

    // The member file is replaced by another one while the desk holds it, and the old file's
    // write-ahead log and shared-memory index stay behind: none of the old pages may land in the
    // new file.
    void replacedMemberFileNeverTakesTheOldLog()
    {
        test::TempRunDir dir;
        const QString path = memberDatabasePath();
        const memberbook::Actor who{QStringLiteral("店长"), QStringLiteral("desk")};
        // Enrols a stored-value member paying 50 under the given card number, and returns whether
        // enrolment succeeded.
        auto enrolOne = [&who](const char *card) {
            return memberbook::enrol({QString::fromUtf8(card), QStringLiteral("甲"),
                                      QStringLiteral("男"), QStringLiteral("1"),
                                      memberdb::kStoredValueCard, QString(), QStringLiteral("50"),
                                      QStringLiteral("2026年1月1日")},
                                     who)
                .ok();
        };
        // The other file, made elsewhere with a member of its own.
        const QString other = dir.file(QStringLiteral("other.dat"));
        QVERIFY(memberdb::initialise(other).created);
        QVERIFY(memberdb::open(other).ok());
        QVERIFY(enrolOne("2001"));
        // The checkpoint moves the log into the main file. Removing the -wal and -shm files then
        // leaves other.dat complete on its own.
        QVERIFY(rs().checkpoint(other));
        rs().closeAll();
        rs().dropConnections();
        QFile::remove(other + QStringLiteral("-wal"));
        QFile::remove(other + QStringLiteral("-shm"));

        // The desk's file, written to and held open, with pages still in its log.
        QVERIFY(memberdb::initialise(path).created);
        QVERIFY(memberdb::open(path).ok());
        QVERIFY(enrolOne("1001"));
        QVERIFY(enrolOne("1002"));
        const QString wal = path + QStringLiteral("-wal");
        // Both enrolments are still in the desk file's log. Its bytes are kept so they can be put
        // back after the swap.
        QVERIFY(QFileInfo(wal).size() > 0);
        QFile saved(wal);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray oldLog = saved.readAll();
        saved.close();

        // Replaced by a rename, the old log put back in place as a crash would leave it.
        QVERIFY(std::rename(QFile::encodeName(other).constData(),
                            QFile::encodeName(path).constData()) == 0);
        QFile back(wal);
        QVERIFY(back.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(back.write(oldLog), qint64(oldLog.size()));
        back.close();

        // The desk's next operation reads the new file only, and writes to it.
        { const memberdb::OpenResult o = memberdb::open(path); QVERIFY2(o.ok(), qPrintable(o.detail)); }
        // Only the other file's single member is visible. Neither card enrolled in the old log
        // shows up.
        QCOMPARE(rs().recordCount().valueOr(-1), 1);
        QVERIFY(rs().goTo(1));
        QCOMPARE(rs().readText(memberdb::kCardNumber).valueOr(QString()), QStringLiteral("2001"));
        QVERIFY(enrolOne("2002"));
        QVERIFY(rs().checkpoint(path));
        rs().closeAll();
        rs().dropConnections();

        // A fresh reader agrees, and the file is whole.
        QStringList cards;
        QString integrity;
        // querySnapshot opens a separate reader with the key. integrity_check returns the single
        // row "ok" for a sound file.
        QVERIFY(rs().querySnapshot(path, databaseKey(), QStringLiteral("PRAGMA integrity_check"),
                                   {}, [&integrity](const QVariantList &r) {
                                       integrity += r[0].toString();
                                       return true;
                                   }));
        QCOMPARE(integrity, QStringLiteral("ok"));
        // Reading in record-number order must give the other file's member followed by the one
        // enrolled after the swap.
        QVERIFY(rs().querySnapshot(path, databaseKey(),
                                   QStringLiteral("SELECT \"会员卡号\" FROM records ORDER BY _recno"),
                                   {}, [&cards](const QVariantList &r) {
                                       cards.append(r[0].toString());
                                       return true;
                                   }));
        QCOMPARE(cards, (QStringList{"2001", "2002"}));
        QVERIFY(memberbook::verify(path, databaseKey()).ok());
    }
};

QTEST_GUILESS_MAIN(TestDatabases)
#include "tst_databases.moc"
