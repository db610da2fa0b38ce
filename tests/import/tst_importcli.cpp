// memberdesk --import FILE [--mapping FILE] [--dry-run] behind a super administrator's login
// (--credentials FILE), run as a process without any display.
#include "core/runpaths.h"
#include "import/importfixtures.h"
#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "shop/memberimport.h"
#include "store/recordstore.h"
#include "store/rekey.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace md;

namespace {

// The process-wide record store through which the test reads the member database the child process
// wrote.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// The outcome of one memberdesk run; code stays -1 when the process did not finish in time or did
// not exit normally.
struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// The login file an import names: the default super administrator, or `name` (password 1).
QString credentialsFile(const QString &name = admindb::kDefaultName)
{
    // The file is written once per name under the run directory and reused on later calls. Its
    // permissions are narrowed to the owner before the name and password lines go in: 908070 for
    // the default account and 1 for any other name, matching the password given to 小王 in
    // initTestCase.
    const QString path = runDirectory() + QStringLiteral("/login-") + name + QStringLiteral(".txt");
    QFile f(path);
    if (!f.exists() && f.open(QIODevice::WriteOnly)) {
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        f.write((name + (name == admindb::kDefaultName ? QStringLiteral("\n908070\n")
                                                       : QStringLiteral("\n1\n")))
                    .toUtf8());
    }
    return path;
}

Run memberdesk(QStringList arguments, const QString &operatorName = admindb::kDefaultName)
{
    // Only runs with --import get --credentials appended, so the argument refusals without
    // --import reach memberdesk exactly as written.
    if (arguments.contains(QStringLiteral("--import")))
        arguments << QStringLiteral("--credentials") << credentialsFile(operatorName);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display of any kind: the import is console work.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(test::binaryDir() + QStringLiteral("/memberdesk"), arguments);
    Run r;
    // After a 120-second timeout, code stays -1 and both outputs stay empty.
    if (!p.waitForFinished(120'000))
        return r;
    // A crash also gives -1, so it can never match an expected exit code of 0, 1 or 2.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// The money the ledger took in, in hundredths.
qint64 ledgerCents()
{
    // Stays -1 if the query yields no row, a value no expected total equals. coalesce turns an
    // empty ledger into 0, and the callback stops after the single row that sum returns.
    qint64 cents = -1;
    (void)rs().querySnapshot(memberDatabasePath(), databaseKey(),
                             QStringLiteral("SELECT coalesce(sum(cents), 0) FROM ledger"), {},
                             [&cents](const QVariantList &row) {
                                 cents = row.value(0).toLongLong();
                                 return false;
                             });
    // Connections are dropped after each read, so the test holds none open while the next
    // memberdesk process runs.
    rs().dropConnections();
    return cents;
}

QStringList ledger()
{
    QStringList rows;
    (void)rs().querySnapshot(memberDatabasePath(), databaseKey(),
                             QStringLiteral("SELECT kind, operator, card FROM ledger ORDER BY seq"),
                             {}, [&rows](const QVariantList &row) {
                                 // Each entry reads kind|operator|card, in ledger sequence order.
                                 rows.append(row.value(0).toString() + QLatin1Char('|') +
                                             row.value(1).toString() + QLatin1Char('|') +
                                             row.value(2).toString());
                                 return true;
                             });
    rs().dropConnections();
    return rows;
}

} // namespace

class ImportCliTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Builds the member and account databases once in m_template; init copies them fresh for each
    // test, so no test sees another test's imports.
    void initTestCase()
    {
        QVERIFY2(!test::fixtureDir().isEmpty(), "fixtures were not written");
        // created must be true, meaning thy.dat was made new here.
        QVERIFY(memberdb::initialise(m_template.filePath(QStringLiteral("thy.dat"))).created);
        // The accounts the imports log in with: the default one and 小王, both super
        // administrators.
        const QString accounts = m_template.filePath(QStringLiteral("gly.dat"));
        QVERIFY(admindb::create(accounts, admindb::Layout::FourFields));
        // valueOr turns a failed call into NameTaken, so any failure makes the compare with None
        // fail. The password "1" is the one credentialsFile writes for names other than the
        // default.
        QCOMPARE(admindb::addAccount(
                     accounts,
                     {QStringLiteral("小王"), admindb::hashPassword(QStringLiteral("1")), true},
                     {admindb::kDefaultName, QStringLiteral("opsadmin")})
                     .valueOr(admindb::Refusal::NameTaken),
                 admindb::Refusal::None);
        // Closes everything so that the template files are not held open while init copies them.
        rs().closeAll();
        rs().dropConnections();
    }

    void init()
    {
        // A new run directory for each test; the copies land at memberDatabasePath and
        // adminDatabasePath, which are resolved after it exists.
        m_dir = std::make_unique<test::TempRunDir>();
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        // A private copy of the workbook, because imports from it leave a report at reportPathFor
        // of the source.
        m_source = m_dir->file(QStringLiteral("shop.xlsx"));
        QVERIFY(QFile::copy(test::fixture(QStringLiteral("openpyxl_members.xlsx")), m_source));
    }
    void cleanup()
    {
        rs().closeAll();
        rs().dropConnections();
        m_dir.reset();
    }

    void dryRunWritesNothing()
    {
        // Uses the GB18030 CSV with --dry-run: exit code 0, the summary lines on stdout, and
        // nothing in the ledger.
        const Run r = memberdesk({QStringLiteral("--import"),
                                  test::fixture(QStringLiteral("members_gb18030.csv")),
                                  QStringLiteral("--dry-run")});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        // The output names the format and the detected encoding, the row counts, and each field's
        // source as "field <- column letter and header".
        QVERIFY2(r.out.contains(QStringLiteral("csv, GB18030")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("3 rows to import, 0 in trouble")),
                 qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("会员卡号 <- A 卡号")));
        QVERIFY(ledger().isEmpty());
    }

    // Rows in trouble stop the import unless the mapping file says to skip them.
    void stopsOnTroubleByDefault()
    {
        // Without a mapping, any row in trouble makes the run exit with 1 and import nothing, yet
        // the report file is still written.
        const Run r = memberdesk({QStringLiteral("--import"), m_source});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains(QStringLiteral("row 5: 卡号的位数已丢失")), qPrintable(r.out));
        QVERIFY2(r.err.contains(QStringLiteral("没有导入任何会员")), qPrintable(r.err));
        QVERIFY(ledger().isEmpty());
        QVERIFY(QFile::exists(memberimport::reportPathFor(m_source)));
    }

    void mappingFileAndOperator()
    {
        const QString mapping = m_dir->file(QStringLiteral("mapping.ini"));
        QFile f(mapping);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A mapping with a '#' comment line, on-trouble = skip, phone = #D to name column D by
        // letter, and points = with nothing after it, which leaves points out and shows "累计积分 <-
        // -".
        f.write("# the old system's export\non-trouble = skip\nphone = #D\npoints =\n");
        f.close();
        // The rows carry the operator who logged in.
        const Run r =
            memberdesk({QStringLiteral("--import"), m_source, QStringLiteral("--mapping"), mapping},
                       QStringLiteral("小王"));
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        // 2 imported plus 8 skipped is the ten member rows the wizard lists for the same file.
        QVERIFY2(r.out.contains(QStringLiteral("imported 2 members, skipped 8 rows")),
                 qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("累计积分 <- -")));
        // The operator in the ledger is the account that logged in (小王), and card 01003 keeps its
        // leading zero.
        QCOMPARE(ledger(), (QStringList{"import|小王|1002", "import|小王|01003"}));
    }

    // The command line refuses what the wizard asks about, naming the columns, and goes on
    // once the mapping file says which column (or to leave one out).
    void columnsOnlyTheOperatorCanTell_data()
    {
        // Each row gives a fixture, the mapping text (empty for none), the expected exit code, a
        // message looked for in stdout or stderr, and the total cents expected when the import
        // goes through.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("mapping");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("cents"); // taken in, when imported
        QTest::newRow("two balances")
            << "two_balances.csv"
            << "" << 1 << "有 2 列都像充值金额（D 充值金额、E 余额）" << qint64(0);
        // Column E (余额) as money yields 12050 cents. Points and visits are named as well, the same
        // three choices the wizard test makes on this file.
        QTest::newRow("two balances, chosen") << "two_balances.csv"
                                              << "money = 余额\npoints = 可用积分\nvisits = #I" << 0
                                              << "imported 1 members" << qint64(12050);
        QTest::newRow("balance under an unknown name")
            << "unknown_balance.csv"
            << "" << 1 << "“leave-out = 旧系统数值”" << qint64(0);
        QTest::newRow("left out") << "unknown_balance.csv"
                                  << "leave-out = 旧系统数值" << 0 << "（不导入） <- D 旧系统数值"
                                  << qint64(0);
        // Reading the unknown column as money imports 12050 + 130000 = 142050 cents, the two rows
        // the wizard test shows for this file.
        QTest::newRow("read as the money")
            << "unknown_balance.csv"
            << "money = 旧系统数值" << 0 << "imported 2 members" << qint64(142050);
        // The points read do not make up for the money left in the file.
        for (const char *file :
             {"points_beside_unknown_money.csv", "gnumeric_points_beside_unknown_money.xlsx"}) {
            // The same cases run for a CSV and for a Gnumeric-made workbook, and both must give
            // the same messages and totals.
            QTest::addRow("%s: money unknown beside the points", file)
                << file << "" << 1
                << "第 D 旧系统数值 列是数字，不对应任何一项；也没有一列读作充值金额" << qint64(0);
            QTest::addRow("%s: read as the money", file)
                << file << "money = #D" << 0 << "imported 2 members" << qint64(130050);
        }
        // A 储值金额 header is taken as the money without any mapping.
        for (const char *file : {"stored_value.csv", "gnumeric_stored_value.xlsx"})
            QTest::addRow("%s: 储值金额 is the money", file)
                << file << "" << 0 << "充值金额 <- D 储值金额" << qint64(123450);
    }
    void columnsOnlyTheOperatorCanTell()
    {
        QFETCH(QString, file);
        QFETCH(QString, mapping);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(qint64, cents);
        // A missing Gnumeric workbook skips the row rather than failing it.
        if (!QFile::exists(test::fixture(file)))
            QSKIP("ssconvert (Gnumeric) is not installed");
        QStringList arguments{QStringLiteral("--import"), test::fixture(file)};
        if (!mapping.isEmpty()) {
            const QString path = m_dir->file(QStringLiteral("mapping.ini"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(mapping.toUtf8());
            f.close();
            arguments << QStringLiteral("--mapping") << path;
        }
        const Run r = memberdesk(arguments);
        QVERIFY2(r.code == code, qPrintable(r.out + r.err));
        QVERIFY2((r.out + r.err).contains(message), qPrintable(r.out + r.err));
        // A refusal must point to leave-out in stderr and write nothing; a success must write
        // ledger rows whose cents add up to the expected total.
        if (code != 0) {
            QVERIFY2(r.err.contains(QStringLiteral("leave-out")), qPrintable(r.err));
            QVERIFY(ledger().isEmpty());
        } else {
            QVERIFY(!ledger().isEmpty());
            QCOMPARE(ledgerCents(), cents);
        }
    }

    // The sheet read is named, hidden ones marked; --sheet reads another; a message about a
    // missing column names the sheet once.
    void sheets()
    {
        // The workbook lists the hidden sheet 备份 before 会员, and without --sheet the import reads
        // 会员.
        const QString source = test::fixture(QStringLiteral("formats.xlsx"));
        // Card numbers as shown: 1-234 and NO0007 are not digits.
        Run r = memberdesk({QStringLiteral("--import"), source, QStringLiteral("--dry-run")});
        QVERIFY2(r.code == 1, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("xlsx, sheet 会员 (of 备份（隐藏）、会员")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("6 rows to import, 2 in trouble")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("row 3: 卡号不是纯数字：1-234")), qPrintable(r.out));

        // --sheet takes the plain sheet name, without the hidden mark shown in listings.
        r = memberdesk({QStringLiteral("--import"), source, QStringLiteral("--sheet"),
                        QStringLiteral("备份"), QStringLiteral("--dry-run")});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("xlsx, sheet 备份")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("1 rows to import, 0 in trouble")),
                 qPrintable(r.out));

        // An unknown sheet name fails with exit code 1, and the message lists the sheets that do
        // exist.
        r = memberdesk(
            {QStringLiteral("--import"), source, QStringLiteral("--sheet"), QStringLiteral("无")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(
                     QStringLiteral("工作簿中没有名为“无”的工作表（有：备份（隐藏）、会员）")),
                 qPrintable(r.err));

        // A sheet without the columns: the sheet is named once, for both of them.
        r = memberdesk({QStringLiteral("--import"), test::fixture(QStringLiteral("escaped.xlsx")),
                        QStringLiteral("--dry-run")});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        // A renamed copy of the member workbook, read through its sheet 备用, which lacks both the
        // card number and name columns.
        const QString noColumns = m_dir->file(QStringLiteral("nocolumns.xlsx"));
        QVERIFY(QFile::copy(test::fixture(QStringLiteral("openpyxl_members.xlsx")), noColumns));
        r = memberdesk({QStringLiteral("--import"), noColumns, QStringLiteral("--sheet"),
                        QStringLiteral("备用"), QStringLiteral("--dry-run")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("请指定会员卡号和会员姓名所在的列（工作表“备用”）")),
                 qPrintable(r.err));
        // Although both columns are missing, stderr contains the sheet name exactly once.
        QCOMPARE(r.err.count(QStringLiteral("备用")), 1);
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // "@" stands for the fixture folder and is replaced in refusals. Files that cannot be read
        // exit with 1, and argument or mapping errors exit with 2.
        QTest::newRow("not a workbook")
            << QStringList{"--import", "@/text_renamed.xlsx"} << 1 << "不是 zip";
        QTest::newRow("no such file") << QStringList{"--import", "@/none.xlsx"} << 1 << "无法打开";
        QTest::newRow("bad mapping file")
            << QStringList{"--import", "@/members_utf8.csv", "--mapping", "@/members_utf8.csv"} << 2
            << "映射文件第 1 行";
        // Without --import no credentials are appended, and the error names --import.
        QTest::newRow("dry run alone") << QStringList{"--dry-run"} << 2 << "--import";
        // The login names the operator; nobody else can be named.
        QTest::newRow("operator named")
            << QStringList{"--import", "@/members_utf8.csv", "--operator", "小王"} << 2
            << "--operator is gone";
        QTest::newRow("sheet alone") << QStringList{"--sheet", "会员"} << 2 << "--sheet";
    }
    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);
        for (QString &a : arguments)
            a.replace(QStringLiteral("@"), test::fixtureDir());
        const Run r = memberdesk(arguments);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // No refusal may leave a ledger row.
        QVERIFY(ledger().isEmpty());
    }

private:
    // Holds the template databases for the whole run; m_dir is recreated for each test.
    QTemporaryDir m_template;
    std::unique_ptr<test::TempRunDir> m_dir;
    QString m_source;
};

QTEST_GUILESS_MAIN(ImportCliTest)
#include "tst_importcli.moc"
