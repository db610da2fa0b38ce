// The command line both programs share.
#include "cli/commandline.h"
#include "core/runlock.h"
#include "core/runpaths.h"
#include "keys/shopkey.h"
#include "shop/admindb.h"
#include "shop/backup.h"
#include "shop/handover.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QtTest>

using namespace md;

namespace {

// The business administrator that initTestCase adds with the password 2468; the Who::Business rows
// log in as this name and are refused with exit 3.
const QString kClerk = QStringLiteral("前台");

// A login file as a nightly job keeps it: name, password, readable by the owner alone.
QString writeCredentials(const QString &path, const QString &name, const QString &password,
                         QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    // The file is rewritten from the start on each call, so one login.txt path can be reused
    // between runs within a test.
    QFile f(path);
    // If the file cannot be opened, the empty string comes back in place of the path, and most
    // callers append that to the arguments as it is.
    if (!f.open(QIODevice::WriteOnly))
        return {};
    // Two lines, the name then the password, each ending in a newline. An empty password writes
    // "name\n\n", the short.txt case that the "name only" row expects to be refused with "the
    // password on the second".
    f.write((name + QLatin1Char('\n') + password + QLatin1Char('\n')).toUtf8());
    f.close();
    // Permissions are set after the file is written and closed. The default of owner read and
    // write alone is the mode the program accepts; adding ReadGroup or ReadOther gives the "chmod
    // 600" refusals.
    f.setPermissions(permissions);
    return path;
}

// One finished run of the program: its exit code and everything it printed.
struct Run
{
    // Stays -1 when the run did not finish within the two-minute wait, and becomes -2 when the
    // process ended abnormally, so neither can be mistaken for a real exit code.
    int code = -1;
    QString out;
};

// What the operator types back when a new key is shown: its last six digits, or something else.
enum class KeyAnswer { None, Tail, Wrong };

// The real program, without a display; its input is no terminal. A new key it shows is answered
// as told once it is on the output.
Run memberdesk(const QStringList &arguments, KeyAnswer answer = KeyAnswer::None)
{
    // QProcess::systemEnvironment reads the environment at call time, so a qputenv made just
    // before the call, as in aMissingDataFolderIsTold, reaches the child.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With every display variable removed, any console work that tried to open a window would fail
    // here instead of passing on the test machine's display.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    // Merged channels send stderr into stdout, so the output checked below holds error messages as
    // well as normal ones.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(test::binaryDir() + QStringLiteral("/memberdesk"), arguments);
    Run r;
    // Only runs that have to confirm a new key take this path. Output is collected chunk by chunk
    // until the key and the prompt are both seen, then the answer is written once.
    if (answer != KeyAnswer::None) {
        QByteArray seen;
        // The key is recognised as x'…' around exactly 64 lowercase hex digits. With
        // KeyAnswer::Tail the answer is right(6) of the capture, the six hex digits at its end
        // followed by a newline.
        static const QRegularExpression shownKey(QStringLiteral("x'([0-9a-f]{64})'"));
        while (p.state() != QProcess::NotRunning) {
            // Waits at most one second per pass. If the program exits without ever showing a key,
            // as a refused login does, the loop ends on the state check and nothing is written.
            p.waitForReadyRead(1000);
            seen += p.readAll();
            // The whole output so far is matched each time, because the key and the prompt can
            // arrive in different chunks.
            const QRegularExpressionMatch m = shownKey.match(QString::fromUtf8(seen));
            // The prompt text must also be present, so the answer is never written before the
            // program has begun asking for it.
            if (m.hasMatch() && seen.contains(QStringLiteral("最后 6 位").toUtf8())) {
                // A wrong answer is always the fixed "000000", whatever the key was.
                p.write(answer == KeyAnswer::Tail ? m.captured(1).right(6).toUtf8() + "\n"
                                                  : QByteArray("000000\n"));
                // Closing the write channel gives the program end of input after the single
                // answer, so a second read on its side ends rather than waiting.
                p.closeWriteChannel();
                break;
            }
        }
        // A run still going two minutes later returns a Run with code -1 and no output.
        if (p.state() != QProcess::NotRunning && !p.waitForFinished(120'000))
            return r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        // readAll already consumed the earlier chunks, so the output is what was collected in the
        // loop plus whatever remains.
        r.out = QString::fromUtf8(seen + p.readAll());
        return r;
    }
    // Without an answer, the program is simply waited on; its input is never written, so any
    // prompt it makes finds no terminal.
    if (!p.waitForFinished(120'000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    // Under MergedChannels, standard output already holds stderr, so this is the full output.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

// Each ledger row as "kind|operator|card" in seq order; an import of card 2001 logged in as the
// default account gives "import|QMX7软件|2001".
QStringList ledgerRows()
{
    QStringList rows;
    (void)store::RecordStore::instance().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT kind, operator, card FROM ledger ORDER BY seq"), {},
        [&rows](const QVariantList &row) {
            // The three columns are joined with '|', so the tests compare whole rows as single
            // strings.
            rows.append(row.value(0).toString() + QLatin1Char('|') + row.value(1).toString() +
                        QLatin1Char('|') + row.value(2).toString());
            // Returning true asks for every row; failuresOf below returns false to stop after the
            // first.
            return true;
        });
    // The connections the snapshot opened are dropped before returning, so none stays open on the
    // file as the test goes on.
    store::RecordStore::instance().dropConnections();
    return rows;
}

// Wrong passwords counted for the account in the account file.
int failuresOf(const QString &name)
{
    // Stays 0 when the account has no row, so an account never mistyped and one whose count was
    // reset read the same.
    int n = 0;
    (void)store::RecordStore::instance().querySnapshot(
        adminDatabasePath(), databaseKey(),
        QStringLiteral("SELECT failures FROM login_failures WHERE account = ?"), {name},
        [&n](const QVariantList &row) {
            n = row.value(0).toInt();
            return false;
        });
    store::RecordStore::instance().dropConnections();
    return n;
}

// The four logins a guarded option is tried with: none at all, the default account with a wrong
// password, the business administrator, and the default account with its right password.
enum class Who { Nobody, WrongPassword, Business, Super };

} // namespace

// Declared as a metatype so Who can be a QTest data column via addColumn<Who> and QFETCH.
Q_DECLARE_METATYPE(Who)

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The shop every login test starts from: the default super administrator, the business
    // administrator 前台 / 2468, and one member enrolled (made once: key derivation is slow).
    void initTestCase()
    {
        // m_template is a temporary directory kept for the whole test object. The shop is built
        // here once, and the tests copy gly.dat and thy.dat out of it.
        QVERIFY(m_template.isValid());
        const QString accounts = m_template.filePath(QStringLiteral("gly.dat"));
        const QString members = m_template.filePath(QStringLiteral("thy.dat"));
        // The four-field account layout, which the other account files in this test are also
        // created with.
        QVERIFY(admindb::create(accounts, admindb::Layout::FourFields));
        // valueOr(NameTaken) turns an error result into NameTaken, so the compare fails on a
        // refusal and on an error alike; only None passes.
        QCOMPARE(admindb::addAccount(accounts,
                                     {kClerk, admindb::hashPassword(QStringLiteral("2468")), false},
                                     {admindb::kDefaultName, QStringLiteral("opsadmin")})
                     .valueOr(admindb::Refusal::NameTaken),
                 admindb::Refusal::None);
        // The member file is initialised before it is opened and a member is enrolled into it.
        QVERIFY(memberdb::initialise(members).status);
        QVERIFY(memberdb::open(members).ok());
        // One count card, 1001, enrolled through memberbook, which leaves one ledger row. That is
        // why an allowed import expects two rows and a refused one expects one.
        QVERIFY(
            memberbook::enrol({QStringLiteral("1001"), QStringLiteral("甲"), QStringLiteral("男"),
                               QStringLiteral("1"), memberdb::kCountCard, QStringLiteral("5"),
                               QStringLiteral("20"), QStringLiteral("2026年1月1日")},
                              {QStringLiteral("店长"), QStringLiteral("desk")})
                .ok());
        // Everything is closed and dropped so the template files are complete on disk before
        // QFile::copy duplicates them.
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
    }

    // Each row gives arguments and whether the program must treat the run as console work. "prefix
    // only" shows that --helpful is not taken for --help, and "backup=" shows that the "=" form is
    // recognised.
    void consoleOnlyOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("console");
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("data dir") << QStringList{"--data-dir", "/tmp/x"} << false;
        QTest::newRow("help") << QStringList{"--help"} << true;
        QTest::newRow("version") << QStringList{"-v"} << true;
        QTest::newRow("backup=") << QStringList{"--backup=/tmp/b"} << true;
        QTest::newRow("restore") << QStringList{"--data-dir", "d", "--restore", "r"} << true;
        QTest::newRow("prefix only") << QStringList{"--helpful"} << false;
        QTest::newRow("credentials")
            << QStringList{"--export", "members", "--credentials", "/tmp/c"} << true;
    }

    void consoleOnlyOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, console);
        // argv[0] is "prog"; the QByteArrays in bytes must outlive argv, whose pointers point into
        // them.
        QList<QByteArray> bytes{"prog"};
        for (const QString &a : args)
            bytes.append(a.toUtf8());
        QList<char *> argv;
        // A non-const reference is needed because data() on a const QByteArray would give a const
        // char pointer.
        for (QByteArray &b : bytes)
            argv.append(b.data());
        // Only the count and the pointers are passed; no terminating null pointer is appended to
        // argv.
        QCOMPARE(cli::isConsoleOnly(int(argv.size()), argv.data()), console);
    }

    void dataDirSetsTheRunDirectory()
    {
        test::TempRunDir dir;
        const QString other = dir.file(QStringLiteral("elsewhere"));
        // Given only --data-dir, handle returns no exit code at all, unlike the 2 for unknown
        // options, and it sets the run directory and creates it.
        QCOMPARE(cli::handle({"memberdesk", "--data-dir", other}, cli::Program::Desk),
                 std::nullopt);
        QCOMPARE(runDirectory(), other);
        QVERIFY(QDir(other).exists());
    }

    void unknownOptionsAndAdminOnlyOptions()
    {
        test::TempRunDir dir;
        // An unknown option is refused with 2, and so is --backup given to opsadmin, which is not
        // offered there.
        QCOMPARE(cli::handle({"memberdesk", "--no-such-thing"}, cli::Program::Desk),
                 std::optional<int>(2));
        QCOMPARE(cli::handle({"opsadmin", "--backup", "x"}, cli::Program::Admin),
                 std::optional<int>(2));
    }

    // The built programs answer on the console without any display.
    void realProgramsNeedNoDisplayForConsoleWork_data()
    {
        // The args may contain '@', which is replaced with the temporary directory, so "@/b"
        // becomes a backup target inside it.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("memberdesk version")
            << "memberdesk" << QStringList{"--version"} << 0 << "memberdesk 0.1.0";
        QTest::newRow("opsadmin version")
            << "opsadmin" << QStringList{"--version"} << 0 << "opsadmin 0.1.0";
        QTest::newRow("memberdesk help")
            << "memberdesk" << QStringList{"--help"} << 0 << "--backup <DIR>";
        QTest::newRow("opsadmin help")
            << "opsadmin" << QStringList{"--help"} << 0 << "--data-dir <DIR>";
        // No account file to log in against: refused before anything.
        QTest::newRow("backup of nothing")
            << "memberdesk" << QStringList{"--backup", "@/b"} << 3 << "";
    }

    void realProgramsNeedNoDisplayForConsoleWork()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        test::TempRunDir dir;
        for (QString &a : args)
            a.replace(QLatin1Char('@'), dir.path());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // MEMBERDESK_HOME points at the empty temporary directory, which is why the backup row
        // finds no account file to log in against.
        env.insert(QStringLiteral("MEMBERDESK_HOME"), dir.path());
        p.setProcessEnvironment(env);
        p.start(test::binaryDir() + QLatin1Char('/') + program, args);
        // Thirty seconds; a program waiting for a display that never comes would fail here.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(QString::fromUtf8(p.readAllStandardOutput()).contains(output), qPrintable(output));
    }

    void backupAndRestore()
    {
        test::TempRunDir dir;
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        // The credentials are for the default account with the password that logs in successfully
        // throughout these tests, checked against an account file freshly created by
        // admindb::create.
        const QString login = writeCredentials(dir.file(QStringLiteral("login.txt")),
                                               admindb::kDefaultName, QStringLiteral("908070"));
        const QString target = dir.file(QStringLiteral("copy"));
        // Runs in this process through cli::handle. The first backup into a new target returns 0
        // and writes gly.dat there.
        QCOMPARE(cli::handle({"memberdesk", "--backup", target, "--credentials", login},
                             cli::Program::Desk),
                 std::optional<int>(0));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/gly.dat")));
        // The same target a second time gives 1.
        QCOMPARE(cli::handle({"memberdesk", "--backup", target, "--credentials", login},
                             cli::Program::Desk),
                 std::optional<int>(1));
        // Connections are dropped before the account file is removed, so no connection is left on
        // it.
        store::RecordStore::instance().dropConnections();
        QVERIFY(QFile::remove(adminDatabasePath()));
        // No account file left: the backup's own accounts say who may put it back.
        QCOMPARE(cli::handle({"memberdesk", "--restore", target, "--credentials", login},
                             cli::Program::Desk),
                 std::optional<int>(0));
        // The restored account file holds the single account that admindb::create made, so it came
        // back from the backup.
        QCOMPARE(admindb::list(adminDatabasePath()).value().size(), 1);
    }

    // Every option that reads the members or the ledger, changes them or puts a backup back asks
    // a super administrator's login before anything: none given (the input is no terminal), a
    // wrong password, a business administrator are refused (exit 3) with nothing done.
    void guardedOptionsAskForALogin_data()
    {
        // Six options times four logins gives 24 rows. Each row starts from fresh copies of the
        // template.
        QTest::addColumn<QString>("option");
        QTest::addColumn<Who>("who");
        for (const char *option :
             {"export", "import", "backup", "restore", "push-to-server", "rekey"}) {
            QTest::addRow("%s, no login", option) << QString::fromUtf8(option) << Who::Nobody;
            QTest::addRow("%s, wrong password", option)
                << QString::fromUtf8(option) << Who::WrongPassword;
            QTest::addRow("%s, business administrator", option)
                << QString::fromUtf8(option) << Who::Business;
            QTest::addRow("%s, super administrator", option)
                << QString::fromUtf8(option) << Who::Super;
        }
    }

    void guardedOptionsAskForALogin()
    {
        QFETCH(QString, option);
        QFETCH(Who, who);
        test::TempRunDir dir;
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));

        const QString output = dir.file(QStringLiteral("members.xlsx"));
        const QString backupDir = dir.file(QStringLiteral("copy"));
        QStringList args{QStringLiteral("--data-dir"), dir.path()};
        if (option == QLatin1String("export")) {
            args << "--export"
                 << "members"
                 << "--output" << output;
        } else if (option == QLatin1String("import")) {
            const QString source = dir.file(QStringLiteral("new.csv"));
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A UTF-8 byte order mark, then a header line and one count-card member, 2001, with
            // CRLF line ends.
            f.write("\xEF\xBB\xBF会员卡号,会员姓名,会员通讯,会员类型,充值次数\r\n"
                    "2001,张三,13900000000,次数卡,3\r\n");
            f.close();
            args << "--import" << source;
        } else if (option == QLatin1String("backup")) {
            args << "--backup" << backupDir;
        } else if (option == QLatin1String("restore")) {
            // Put back the copy of a member file that is gone since.
            QVERIFY(backup::create(dir.path(), backupDir));
            // Everything is closed before the remove, so no open connection is left holding the
            // file.
            store::RecordStore::instance().closeAll();
            store::RecordStore::instance().dropConnections();
            QVERIFY(QFile::remove(memberDatabasePath()));
            args << "--restore" << backupDir;
        } else if (option == QLatin1String("rekey")) {
            args << "--rekey";
        } else {
            args << "--push-to-server";
        }
        // Nobody adds no --credentials. Since the input is no terminal, the program cannot ask and
        // refuses with "needs a super administrator's login".
        const QString login = dir.file(QStringLiteral("login.txt"));
        switch (who) {
        case Who::Nobody:
            break;
        case Who::WrongPassword:
            args << "--credentials"
                 << writeCredentials(login, admindb::kDefaultName, QStringLiteral("908071"));
            break;
        case Who::Business:
            args << "--credentials" << writeCredentials(login, kClerk, QStringLiteral("2468"));
            break;
        case Who::Super:
            args << "--credentials"
                 << writeCredentials(login, admindb::kDefaultName, QStringLiteral("908070"));
            break;
        }

        const Run r =
            memberdesk(args, option == QLatin1String("rekey") ? KeyAnswer::Tail : KeyAnswer::None);
        const bool allowed = who == Who::Super;
        if (!allowed) {
            QVERIFY2(r.code == 3, qPrintable(r.out));
            // The refusal text expected for each case: no login, a wrong password, or an account
            // without the right to do this.
            const char *why = who == Who::Nobody          ? "needs a super administrator's login"
                              : who == Who::WrongPassword ? "密码不正确"
                                                          : "没有权限执行此操作";
            QVERIFY2(r.out.contains(QString::fromUtf8(why)), qPrintable(r.out));
        } else {
            // Without a server named, the push stops at that, after the login.
            const int code = option == QLatin1String("push-to-server") ? 2 : 0;
            QVERIFY2(r.code == code, qPrintable(r.out));
        }
        if (option == QLatin1String("push-to-server"))
            QCOMPARE(r.out.contains(QStringLiteral("[数据库服务器]")), allowed);

        // What the work would have left behind, only after a good login.
        if (option == QLatin1String("export"))
            QCOMPARE(QFileInfo::exists(output), allowed);
        if (option == QLatin1String("import")) {
            // The template's enrol row plus, after a good login, exactly one import row for card
            // 2001.
            const QStringList rows = ledgerRows();
            // The new member's rows carry the operator who logged in.
            QCOMPARE(rows.contains(QStringLiteral("import|QMX7软件|2001")), allowed);
            QCOMPARE(rows.size(), allowed ? 2 : 1);
        }
        if (option == QLatin1String("backup"))
            QCOMPARE(QFileInfo::exists(backupDir), allowed);
        if (option == QLatin1String("restore"))
            QCOMPARE(QFileInfo::exists(memberDatabasePath()), allowed);
        // A new key of the shop's own, printed once for the recovery sheet.
        forgetDatabaseKey();
        if (option == QLatin1String("rekey")) {
            const QString key = shopkey::load(dir.path()).value();
            QCOMPARE(!key.isEmpty(), allowed);
            if (allowed) {
                QVERIFY2(r.out.contains(key), qPrintable(r.out));
                // The store opens the re-keyed files with the shop's new key.
                const auto accounts = admindb::list(adminDatabasePath());
                // Two accounts, the default one and the business administrator, show the re-keyed
                // account file opens and is intact.
                QVERIFY2(accounts && accounts->size() == 2, qPrintable(accounts.error()));
                store::RecordStore::instance().dropConnections();
            }
        }
        // A wrong password counts toward the account's wait, as at the desk; a right one starts
        // afresh.
        QCOMPARE(failuresOf(admindb::kDefaultName), who == Who::WrongPassword ? 1 : 0);
    }

    // On a terminal the name is asked and shown, the password asked and never shown; the work
    // goes on once the login holds. script(1) gives the program its terminal.
    void loginTypedOnATerminal()
    {
        // script is looked up on PATH; without it the test is skipped rather than failed.
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            QSKIP("no script(1) here to give the program a terminal");
        test::TempRunDir dir;
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
        const QString target = dir.file(QStringLiteral("copy"));
        // The paths are single-quoted because the command string is run by a shell inside script.
        const QString command = QStringLiteral("'%1/memberdesk' --data-dir '%2' --backup '%3'")
                                    .arg(test::binaryDir(), dir.path(), target);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // With -q script prints no start or end notices, -e returns the child's exit code, -c
        // gives the command, and /dev/null discards the typescript.
        p.start(script, {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
        QByteArray out;
        // Collects output until the text appears or 60 seconds pass, and returns whether it
        // appeared. The name is written only after its prompt, and the password only after its
        // own.
        const auto waitFor = [&p, &out](const QString &text) {
            QElapsedTimer t;
            t.start();
            while (!QString::fromUtf8(out).contains(text) && t.elapsed() < 60000) {
                p.waitForReadyRead(1000);
                out += p.readAll();
            }
            return QString::fromUtf8(out).contains(text);
        };
        QVERIFY2(waitFor(QStringLiteral("管理员名称:")), out.constData());
        p.write(admindb::kDefaultName.toUtf8() + "\n");
        QVERIFY2(waitFor(QStringLiteral("密码:")), out.constData());
        p.write("908070\n");
        QVERIFY(p.waitForFinished(60000));
        out += p.readAll();
        QVERIFY2(p.exitCode() == 0, out.constData());
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/thy.dat")));
        // The name typed is echoed back on the terminal, so it is in the output; the password is
        // not, so "908070" must be absent.
        QVERIFY2(out.contains(admindb::kDefaultName.toUtf8()), out.constData());
        QVERIFY2(!out.contains("908070"), out.constData());
    }

    // Wrong passwords typed at the desk cost the command line the same wait: it says so, waits
    // it out, then logs in, and the right password starts the account afresh.
    void aLoginWaitsTheAccountsWaitOut()
    {
        test::TempRunDir dir;
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
        // Four failures are recorded beforehand. As wrongLoginsStartedTogetherWaitInTurn shows, a
        // login made after three or more failures already waits, so this run prints the wait
        // message, logs in, and leaves the count at 0.
        for (int i = 0; i < 4; ++i)
            QVERIFY(admindb::recordFailure(adminDatabasePath(), admindb::kDefaultName));
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
        // The login file goes into its own temporary directory, written by test::writeLoginFile,
        // outside the data folder.
        QTemporaryDir keys;
        const QString target = dir.file(QStringLiteral("copy"));
        // Exit 0 together with the message shows the run waited and then did the backup, rather
        // than refusing it.
        const Run r = memberdesk(
            {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--backup"), target,
             QStringLiteral("--credentials"), test::writeLoginFile(keys.path())});
        QVERIFY2(r.code == 0, qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("密码错误次数过多")), qPrintable(r.out));
        QVERIFY(QFileInfo::exists(target));
        QCOMPARE(failuresOf(admindb::kDefaultName), 0);
    }

    // The login file of a nightly job: anyone else able to read it, or a file that says less
    // than a name and a password, is refused; --operator cannot name anybody any more;
    // --credentials without work to log in for is a mistake.
    void credentialsFileAndOperator_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("readable by the group")
            << QStringList{"--backup", "@/copy", "--credentials", "%/group.txt"} << 3
            << "chmod 600";
        QTest::newRow("readable by all")
            << QStringList{"--backup", "@/copy", "--credentials", "%/all.txt"} << 3 << "chmod 600";
        QTest::newRow("name only")
            << QStringList{"--backup", "@/copy", "--credentials", "%/short.txt"} << 3
            << "the password on the second";
        QTest::newRow("no such file")
            << QStringList{"--backup", "@/copy", "--credentials", "%/none.txt"} << 3 << "none.txt";
        // --operator is refused with 2 even alongside valid credentials; "--credentials alone" is
        // also 2, since there is no work to log in for.
        QTest::newRow("operator") << QStringList{"--import", "@/x.csv",       "--operator",
                                                 "QMX7软件", "--credentials", "%/good.txt"}
                                  << 2 << "--operator is gone";
        QTest::newRow("credentials alone")
            << QStringList{"--credentials", "%/good.txt"} << 2 << "--credentials goes with";
        // --verify needs no login and exits 0 with "gly.dat: ok", so this row also gets a check
        // that no copy folder appears.
        QTest::newRow("verify stays open") << QStringList{"--verify"} << 0 << "gly.dat: ok";
    }

    void credentialsFileAndOperator()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        test::TempRunDir dir;
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
        // Outside the data directory, whose files the program makes its owner's alone.
        QTemporaryDir keys;
        const QString name = admindb::kDefaultName;
        const QString password = QStringLiteral("908070");
        const auto owner = QFile::ReadOwner | QFile::WriteOwner;
        // Four login files: good, group-readable, world-readable, and name only. none.txt is never
        // written, for the "no such file" row.
        writeCredentials(keys.filePath(QStringLiteral("good.txt")), name, password);
        writeCredentials(keys.filePath(QStringLiteral("group.txt")), name, password,
                         owner | QFile::ReadGroup);
        writeCredentials(keys.filePath(QStringLiteral("all.txt")), name, password,
                         owner | QFile::ReadOther);
        writeCredentials(keys.filePath(QStringLiteral("short.txt")), name, QString());
        // '@' stands for the data folder and '%' for the folder holding the login files.
        for (QString &a : args) {
            a.replace(QLatin1Char('@'), dir.path());
            a.replace(QLatin1Char('%'), keys.path());
        }
        // --data-dir and its path are prepended as the first two arguments, the path first so it
        // ends up second.
        args.prepend(dir.path());
        args.prepend(QStringLiteral("--data-dir"));
        const Run r = memberdesk(args);
        QVERIFY2(r.code == code, qPrintable(r.out));
        QVERIFY2(r.out.contains(message), qPrintable(r.out));
        // No row makes the copy: the refused ones stop before any work, and the rest do no backup.
        QVERIFY(!QFileInfo::exists(dir.file(QStringLiteral("copy"))));
    }

    // A restore onto a machine without the shop's accounts logs in against the backup's own,
    // and leaves the backup as it was, a wrong password included.
    void restoreOntoAnEmptyFolderAsksTheBackupsAccounts_data()
    {
        // No Nobody row here; each case logs in through a login file.
        QTest::addColumn<Who>("who");
        QTest::newRow("wrong password") << Who::WrongPassword;
        QTest::newRow("business administrator") << Who::Business;
        QTest::newRow("super administrator") << Who::Super;
    }

    void restoreOntoAnEmptyFolderAsksTheBackupsAccounts()
    {
        QFETCH(Who, who);
        test::TempRunDir dir;
        const QString backupDir = dir.file(QStringLiteral("copy"));
        // The backup folder is built by hand from the template's two files, so its accounts are
        // the template's: the default account and the business administrator.
        QVERIFY(QDir().mkpath(backupDir));
        for (const char *file : {"gly.dat", "thy.dat"})
            QVERIFY(QFile::copy(m_template.filePath(QString::fromUtf8(file)),
                                backupDir + QLatin1Char('/') + QString::fromUtf8(file)));
        // The backup's account file bytes are kept to check, at the end, that no login, a wrong
        // one included, wrote to it.
        QFile accounts(backupDir + QStringLiteral("/gly.dat"));
        QVERIFY(accounts.open(QIODevice::ReadOnly));
        const QByteArray before = accounts.readAll();
        accounts.close();
        // shop does not exist before the run; --data-dir pointing at it is enough for the program
        // to use it.
        const QString shop = dir.file(QStringLiteral("shop"));
        const QString login = dir.file(QStringLiteral("login.txt"));
        if (who == Who::Business)
            writeCredentials(login, kClerk, QStringLiteral("2468"));
        else
            writeCredentials(login, admindb::kDefaultName,
                             who == Who::Super ? QStringLiteral("908070") : QStringLiteral("x"));
        const Run r = memberdesk({QStringLiteral("--data-dir"), shop, QStringLiteral("--restore"),
                                  backupDir, QStringLiteral("--credentials"), login});
        // Only the super administrator restores (0 and thy.dat in shop); the others get 3 and
        // nothing restored.
        QVERIFY2(r.code == (who == Who::Super ? 0 : 3), qPrintable(r.out));
        QCOMPARE(QFileInfo::exists(shop + QStringLiteral("/thy.dat")), who == Who::Super);
        QVERIFY(accounts.open(QIODevice::ReadOnly));
        QVERIFY(accounts.readAll() == before);
    }

    // With the data on a server, a copy of the local files is no backup: refused, nothing made.
    void backupRefusedWhenTheDataIsOnAServer()
    {
        test::TempRunDir dir;
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        // The ini is written GB18030-encoded with a database server section and a connection line,
        // so handle sees the data as held on a server.
        QFile ini(dir.file(QStringLiteral("配置文件.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        QStringEncoder gb18030("GB18030");
        ini.write(gb18030.encode(
            QStringLiteral("[数据库服务器]\r\n连接=host=127.0.0.1 port=1 dbname=shop\r\n")));
        ini.close();
        const QString target = dir.file(QStringLiteral("copy"));
        QCOMPARE(cli::handle({"memberdesk", "--backup", target}, cli::Program::Desk),
                 std::optional<int>(1));
        QCOMPARE(cli::handle({"memberdesk", "--restore", target}, cli::Program::Desk),
                 std::optional<int>(1));
        store::RecordStore::choose(QString());
        QVERIFY(!QFileInfo::exists(target));
    }

    // The check recomputes each desk's chain of handovers: a difference edited afterwards is
    // named, with exit code 1.
    void verifyChecksTheHandovers()
    {
        test::TempRunDir dir;
        auto &rs = store::RecordStore::instance();
        QVERIFY(memberdb::initialise(memberDatabasePath()).status);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        const memberbook::Actor who{QStringLiteral("店长"), QStringLiteral("desk")};
        // Two handovers, counting 0 and then 500; the second is seq 2, the row edited below.
        for (const qint64 counted : {qint64(0), qint64(500)}) {
            const Expected<handover::Shift> shift = handover::currentShift(
                memberDatabasePath(), databaseKey(), who, QDate::currentDate());
            QVERIFY(shift);
            QVERIFY(memberdb::open(memberDatabasePath()).ok());
            QVERIFY(handover::handOver(*shift, counted, QString()));
        }
        rs.closeAll();
        rs.dropConnections();
        // Returns -1 when the check does not finish within a minute, -2 on an abnormal exit,
        // otherwise the exit code; out gets stdout followed by stderr.
        const auto run = [&dir](QString &out) {
            QProcess p;
            p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                    {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--verify")});
            if (!p.waitForFinished(60000))
                return -1;
            out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        };
        QString out;
        QCOMPARE(run(out), 0);
        // A clean run prints nothing containing "handover", so a problem line is the only thing
        // that would.
        QVERIFY2(!out.contains(QStringLiteral("handover")), qPrintable(out));

        QVERIFY(rs.openWithPassword(memberDatabasePath(), databaseKey()));
        // Overwriting the stored difference of handover 2 makes it disagree with what the chain
        // recomputes. The run then exits 1 and names that handover with its desk, "desk", from the
        // actor that handed over.
        QVERIFY(
            rs.execute(QStringLiteral("UPDATE handovers SET cash_difference = 0 WHERE seq = 2")));
        rs.closeAll();
        rs.dropConnections();
        QCOMPARE(run(out), 1);
        QVERIFY2(out.contains(QStringLiteral("handover 2 (desk \"desk\"")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral(": 1 handover problems\n")), qPrintable(out));
    }

    // The check runs without a display, names the card and row of each problem and says so in its
    // exit code: 0 all holds, 1 problems, 2 the file could not be read.
    void verifyChecksTheLedgerAgainstTheBalances()
    {
        test::TempRunDir dir;
        auto &rs = store::RecordStore::instance();
        QVERIFY(memberdb::initialise(memberDatabasePath()).status);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        const memberbook::Actor who{QStringLiteral("店长"), QStringLiteral("desk")};
        // Two count cards, one ledger row each, which gives the "2 members, 2 ledger rows" of the
        // clean run.
        for (const char *card : {"1001", "1002"})
            QVERIFY(memberbook::enrol({QString::fromUtf8(card), QStringLiteral("甲"),
                                       QStringLiteral("男"), QStringLiteral("1"),
                                       memberdb::kCountCard, QStringLiteral("5"),
                                       QStringLiteral("20"), QStringLiteral("2026年1月1日")},
                                      who)
                        .ok());
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        rs.closeAll();
        rs.dropConnections();

        auto run = [&dir](QString &out) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("DISPLAY"));
            // Unlike the other runs, WAYLAND_DISPLAY is left in the environment here; only DISPLAY
            // and the platform choice are removed.
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            p.setProcessEnvironment(env);
            p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                    {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--verify")});
            if (!p.waitForFinished(60000))
                return -1;
            out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        };
        QString out;
        QCOMPARE(run(out), 0);
        QVERIFY2(
            out.contains(QStringLiteral("2 members, 2 ledger rows, 0 cards disagree, 0 problems")),
            qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("gly.dat: ok")), qPrintable(out));

        // A balance changed behind the ledger's back.
        QVERIFY(rs.openWithPassword(memberDatabasePath(), databaseKey()));
        // Record 2 is card 1002, enrolled with 20 in the field the check reports as money. Setting
        // it to 25 gives "members … money=25" against "ledger … money=20" at row 2, and one card
        // disagreeing.
        QVERIFY(rs.goTo(2));
        QVERIFY(rs.writeField(memberdb::kMoney, QStringLiteral("25")));
        rs.closeAll();
        rs.dropConnections();
        QCOMPARE(run(out), 1);
        QVERIFY2(out.contains(QStringLiteral("card 1002: members visits=5 money=25 points=20 "
                                             "swipes=0; ledger visits=5 money=20 points=20 "
                                             "swipes=0 (row 2)\n")),
                 qPrintable(out));
        // The untouched card is not named, so only disagreeing cards are listed.
        QVERIFY(!out.contains(QStringLiteral("card 1001")));
        QVERIFY2(
            out.contains(QStringLiteral("2 members, 2 ledger rows, 1 cards disagree, 1 problems")),
            qPrintable(out));

        // A file that cannot be read is told apart from one that disagrees.
        QVERIFY(QFile::remove(memberDatabasePath()));
        QCOMPARE(run(out), 2);
    }

    // The new key is shown and typed back before any file is moved: a wrong answer leaves the
    // shop as it was.
    void rekeyNeedsTheKeyTypedBack()
    {
        test::TempRunDir dir;
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
        const QString login = writeCredentials(dir.file(QStringLiteral("login.txt")),
                                               admindb::kDefaultName, QStringLiteral("908070"));
        const Run r =
            memberdesk({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--rekey"),
                        QStringLiteral("--credentials"), login},
                       KeyAnswer::Wrong);
        // A wrong typed-back tail gives exit 1 and "没有确认". No shop key is saved, and both files
        // still open with rekey::defaultKey.
        QVERIFY2(r.code == 1, qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("没有确认")), qPrintable(r.out));
        forgetDatabaseKey();
        QCOMPARE(shopkey::load(dir.path()).value(), QString());
        QVERIFY(rekey::opensWith(memberDatabasePath(), rekey::defaultKey()));
        QVERIFY(rekey::opensWith(adminDatabasePath(), rekey::defaultKey()));
    }

    // What --verify is given or finds that is no ledger or no closing: told, never a hang.
    void verifyOfWhatIsNoLedgerOrNoClosing_data()
    {
        QTest::addColumn<QString>("against"); // "fifo", "folder", "missing", or none
        QTest::addColumn<bool>("opened");     // the shop was opened for work (it has a ledger)
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        // initialise alone gives a member file with no ledger, reported as "no ledger yet" with
        // exit 0.
        QTest::newRow("a shop never opened for work") << QString() << false << 0 << "no ledger yet";
        // Without --against and with no backup folder to look in, the run still exits 0 and says
        // no closing was found.
        QTest::newRow("no backup folder") << QString() << true << 0 << "no closing in";
        QTest::newRow("--against a pipe") << "fifo" << true << 2 << "not a regular file";
        QTest::newRow("--against a folder without closings")
            << "folder" << true << 2 << "no closing (日结.txt) in the folder";
        QTest::newRow("--against neither a code nor a file")
            << "missing" << true << 2 << "neither a closing's code";
    }

    void verifyOfWhatIsNoLedgerOrNoClosing()
    {
        QFETCH(QString, against);
        QFETCH(bool, opened);
        QFETCH(int, code);
        QFETCH(QString, says);
        test::TempRunDir dir;
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        if (opened)
            QVERIFY(
                QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
        else
            QVERIFY(memberdb::initialise(memberDatabasePath()).status);
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
        QStringList args{QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--verify")};
        if (against == QLatin1String("fifo")) {
            // A FIFO named like a closing file. Opening a FIFO to read waits for a writer, so the
            // check must refuse it as not a regular file (exit 2) rather than hang.
            const QString fifo = dir.file(QStringLiteral("日结.txt"));
            QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);
            args << QStringLiteral("--against") << fifo;
        } else if (against == QLatin1String("folder")) {
            // An existing but empty folder gives 2 and the closing file name it looked for.
            QVERIFY(QDir().mkpath(dir.file(QStringLiteral("usb"))));
            args << QStringLiteral("--against") << dir.file(QStringLiteral("usb"));
        } else if (against == QLatin1String("missing")) {
            // A path that does not exist is taken for neither a code nor a file, giving 2.
            args << QStringLiteral("--against") << dir.file(QStringLiteral("gone.txt"));
        }
        const Run r = memberdesk(args);
        QVERIFY2(r.code == code, qPrintable(r.out));
        QVERIFY2(r.out.contains(says), qPrintable(r.out));
    }

    // Wrong logins started together take turns: each waits what the ones before it left, so
    // five at once cost as much as five one after the other (the fourth and fifth wait).
    void wrongLoginsStartedTogetherWaitInTurn()
    {
        test::TempRunDir dir;
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
        // One shared login file with a wrong password for the default account, used by all five
        // runs.
        const QString login = writeCredentials(dir.file(QStringLiteral("login.txt")),
                                               admindb::kDefaultName, QStringLiteral("908071"));
        QList<QProcess *> runs;
        for (int i = 0; i < 5; ++i) {
            // Each process is parented to the test object and deleted once read. All five start
            // before any is waited on, so they run at the same time.
            auto *p = new QProcess(this);
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(test::binaryDir() + QStringLiteral("/memberdesk"),
                     {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export"),
                      QStringLiteral("members"), QStringLiteral("--output"),
                      dir.file(QStringLiteral("m%1.csv").arg(i)), QStringLiteral("--credentials"),
                      login});
            runs.append(p);
        }
        int waited = 0;
        for (QProcess *p : std::as_const(runs)) {
            // Waited on in start order. The whole merged output is read only after exit, and every
            // run is refused with 3.
            QVERIFY(p->waitForFinished(120'000));
            QCOMPARE(p->exitCode(), 3);
            if (QString::fromUtf8(p->readAll()).contains(QStringLiteral("密码错误次数过多")))
                ++waited;
            delete p;
        }
        // Five failures are counted. Whichever runs take the fourth and fifth turns find three and
        // four failures already there and print the wait message, so waited is 2.
        QCOMPARE(failuresOf(admindb::kDefaultName), 5);
        QCOMPARE(waited, 2);
    }

    // A restore onto a folder without accounts logs in against the backup's: its wrong passwords
    // are counted too (in the data folder), and waited for, the backup left as it was.
    void wrongLoginsAgainstABackupAreCounted()
    {
        test::TempRunDir dir;
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
        const QString backupDir = dir.file(QStringLiteral("copy"));
        QVERIFY(backup::create(dir.path(), backupDir));
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
        // An empty data folder without accounts, so each restore logs in against the backup's own
        // account file.
        QTemporaryDir shop;
        const QString wrong = writeCredentials(dir.file(QStringLiteral("wrong.txt")),
                                               admindb::kDefaultName, QStringLiteral("908071"));
        QFile accounts(backupDir + QStringLiteral("/gly.dat"));
        QVERIFY(accounts.open(QIODevice::ReadOnly));
        const QByteArray before = accounts.readAll();
        accounts.close();
        // Five at once, in turn: the fourth and fifth wait what the ones before them left.
        QList<QProcess *> runs;
        for (int i = 0; i < 5; ++i) {
            auto *p = new QProcess(this);
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(test::binaryDir() + QStringLiteral("/memberdesk"),
                     {QStringLiteral("--data-dir"), shop.path(), QStringLiteral("--restore"),
                      backupDir, QStringLiteral("--credentials"), wrong});
            runs.append(p);
        }
        int waited = 0;
        for (QProcess *p : std::as_const(runs)) {
            QVERIFY(p->waitForFinished(120'000));
            const QString out = QString::fromUtf8(p->readAll());
            QVERIFY2(p->exitCode() == 3, qPrintable(out));
            if (out.contains(QStringLiteral("密码错误次数过多")))
                ++waited;
            delete p;
        }
        // The same two waits as with the data folder's own accounts, while the backup's account
        // file is byte for byte unchanged and nothing was restored into shop.
        QCOMPARE(waited, 2);
        QVERIFY(accounts.open(QIODevice::ReadOnly));
        QVERIFY(accounts.readAll() == before);
        QVERIFY(!QFileInfo::exists(shop.path() + QStringLiteral("/thy.dat")));
    }

    // Re-keying and a restore replace the files: refused while a desk or opsadmin (here: this
    // process, as they do while they run) holds the folder, nothing changed.
    void rekeyAndRestoreRefusedWhileTheFolderIsOpen()
    {
        test::TempRunDir dir;
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
        const QString backupDir = dir.file(QStringLiteral("copy"));
        QVERIFY(backup::create(dir.path(), backupDir));
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
        const QString login = writeCredentials(dir.file(QStringLiteral("login.txt")),
                                               admindb::kDefaultName, QStringLiteral("908070"));
        // This process holds the folder shared, as a running desk or opsadmin does.
        QVERIFY(runlock::holdShared(dir.path()));
        for (const QStringList &work : {QStringList{QStringLiteral("--rekey")},
                                        QStringList{QStringLiteral("--restore"), backupDir}}) {
            const Run r = memberdesk(QStringList{QStringLiteral("--data-dir"), dir.path()} + work +
                                         QStringList{QStringLiteral("--credentials"), login},
                                     KeyAnswer::Tail);
            QVERIFY2(r.code == 1, qPrintable(r.out));
            QVERIFY2(r.out.contains(QStringLiteral("正在使用这个数据文件夹")), qPrintable(r.out));
        }
        forgetDatabaseKey();
        // No shop key was saved, and the member file still opens with the default key, so nothing
        // was changed.
        QCOMPARE(shopkey::load(dir.path()).value(), QString());
        QVERIFY(rekey::opensWith(memberDatabasePath(), rekey::defaultKey()));
    }

    // A data folder named by MEMBERDESK_HOME that is not there is told, not taken for a shop.
    void aMissingDataFolderIsTold()
    {
        test::TempRunDir dir;
        // The old value is kept, and the scope guard puts it back on every exit from the test,
        // including an early return from a failed QVERIFY2.
        const QByteArray home = qgetenv("MEMBERDESK_HOME");
        // A subfolder of the temporary directory that is never created, so the folder named does
        // not exist.
        qputenv("MEMBERDESK_HOME", QFile::encodeName(dir.file(QStringLiteral("不在"))));
        const auto back = qScopeGuard([&home] { qputenv("MEMBERDESK_HOME", home); });
        const Run r = memberdesk({QStringLiteral("--verify")});
        QVERIFY2(r.code == 2, qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("数据文件夹不存在")), qPrintable(r.out));
    }

private:
    // Holds the shop built once in initTestCase; most tests copy its two files into their own
    // folder.
    QTemporaryDir m_template;
};

// Runs with a QCoreApplication only: nothing here needs a display, and the programs started are
// run without one.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
