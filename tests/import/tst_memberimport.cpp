// Planning an import (which column holds what, what each row becomes or why it cannot) and
// carrying it out: all accepted rows in one transaction with their ledger rows, or none.
#include "core/runpaths.h"
#include "core/texts.h"
#include "import/importfixtures.h"
#include "shop/admindb.h"
#include "shop/exports.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "shop/memberimport.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QFile>
#include <QtTest>

using namespace md;
using namespace md::memberimport;

namespace {

// Every helper and test reaches the store through this one shared instance. That is why cleanup
// and the tests that swap the member file must close its connections and drop them first.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// The fixed day handed to every plan. A row whose date cell is empty is stored with this day, as
// rowChecks expects with 2024年1月2日.
const QDate kToday(2024, 1, 2);
// The member file's own nine column names, in the order the guess maps to columns A to I.
// rowChecks joins them into the CSV header, so each comma position in a test row lands on the
// field named here.
const QStringList kCanonical{"会员卡号", "会员姓名", "性别",     "会员通讯", "会员类型",
                             "充值次数", "充值金额", "累计积分", "注册时间"};

// "card=A name=B …" for the fields read.
QString describe(const Mapping &m)
{
    // Walks every field index and skips those whose column is -1 (not read). An empty mapping
    // therefore gives an empty string. With card in column 0 and name in column 1 the text is
    // "card=A name=B", since columnName turns index 0 into A.
    QStringList parts;
    for (int f = 0; f < kFieldCount; ++f)
        if (m.columns[size_t(f)] >= 0)
            parts.append(fieldKey(fieldAt(f)) + QLatin1Char('=') +
                         sheet::columnName(m.columns[size_t(f)]));
    return parts.join(QLatin1Char(' '));
}

// Only rowNumber and names are set, which is enough for guessMapping, mappingProblems and
// applyMappingFile to work without reading any sheet.
Header headerNamed(const QStringList &names)
{
    Header h;
    h.rowNumber = 1;
    h.names = names;
    return h;
}

// A CSV that cannot be parsed ends the whole run through qFatal, not just the current test row.
// The test data is therefore expected to be well-formed.
sheet::Sheet csvSheet(const QString &text)
{
    const Expected<sheet::Sheet> s = sheet::readCsv(text.toUtf8());
    if (!s)
        qFatal("csv: %s", qPrintable(s.error()));
    return s.value();
}

// Keeps the part of each problem before the full-width colon, so "卡号已有会员使用：00881 王五" becomes
// "卡号已有会员使用". A problem with no colon is kept whole. The kinds are joined by '|' in the order the
// plan lists them.
QString categories(const PlannedRow &row)
{
    QStringList kinds;
    for (const QString &p : row.problems)
        kinds.append(p.section(QStringLiteral("："), 0, 0));
    return kinds.join(QLatin1Char('|'));
}

// Nine fields in header order, joined by '|'. Points come from the ImportedMember, while
// everything else comes from its NewMember. An empty visits count stays empty, so
// "1002|李四|女|139|储蓄卡||1234.50|…" shows the gap.
QString stored(const PlannedRow &row)
{
    const memberbook::NewMember &m = row.member.member;
    return QStringList{m.cardNumber, m.name,   m.sex,    m.phone,
                       m.cardType,   m.visits, m.amount, row.member.points,
                       m.enrolDate}
        .join(QLatin1Char('|'));
}

// Uses the guessed mapping as it stands. With no held cards given, no card counts as already
// taken, and kToday fills empty dates.
Plan planOf(const sheet::Sheet &s, const HeldCards &held = {})
{
    return plan(s, guessMapping(headerOf(s)).mapping, held, kToday);
}

// The callback stores the first column of the first row and returns false to stop reading. If the
// query fails or returns no row, n stays -1 and the failure is only warned about, so the
// comparison that follows fails instead.
qint64 count(const QString &sql)
{
    qint64 n = -1;
    const Status s = rs().querySnapshot(memberDatabasePath(), databaseKey(), sql, {},
                                        [&n](const QVariantList &row) {
                                            n = row.value(0).toLongLong();
                                            return false;
                                        });
    if (!s)
        qWarning("%s", qPrintable(s.error()));
    return n;
}

// Counts every row in records with no _deleted filter, unlike storedMembers.
qint64 members()
{
    return count(QStringLiteral("SELECT count(*) FROM records"));
}

qint64 ledgerRows()
{
    return count(QStringLiteral("SELECT count(*) FROM ledger"));
}

// The operator and desk each run and enrol act as. They come back in the ledger's operator and
// desk columns and in each member's operator field.
const memberbook::Actor kWho{QStringLiteral("店长"), QStringLiteral("desk1")};

// An amount as the desk shows it ("120.5" and "120.50" alike), or the text that is none.
QString amount(const QString &text)
{
    // parseAmount gives hundredths and fromHundredths writes them back in one form. Two spellings
    // of the same sum then compare equal, and text that is not an amount passes through unchanged
    // so the comparison shows it.
    const std::optional<qint64> hundredths = texts::parseAmount(text);
    return hundredths ? texts::fromHundredths(*hundredths) : text;
}

// The plan of a file with the guess overridden by a mapping file's text.
Plan planWith(const sheet::Sheet &s, const QString &mappingText, const HeldCards &held = {})
{
    // The mapping file is applied on top of the guess for this header. The "comments only" case in
    // mappingFiles shows that the guess stands wherever the file says nothing.
    const Header header = headerOf(s);
    const Expected<MappingFile> file = parseMappingFile(mappingText);
    // A mapping text that fails to parse or apply ends the run, so test data must name columns
    // that exist.
    if (!file)
        qFatal("mapping: %s", qPrintable(file.error()));
    const Expected<Mapping> m =
        applyMappingFile(file.value(), header, guessMapping(header).mapping);
    if (!m)
        qFatal("mapping: %s", qPrintable(m.error()));
    return plan(s, m.value(), held, kToday);
}

// Every member of the member file, field by field as the desk reads them: the texts, the
// amounts in hundredths, an empty count empty.
QStringList storedMembers()
{
    // Only live rows (_deleted = 0) are read, ordered by card, so two imports can be compared list
    // to list. md_hundredths is applied to money and points so the stored text form does not
    // matter.
    QStringList rows;
    const Status s = rs().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT \"会员卡号\", \"会员姓名\", \"性别\", \"会员通讯\", \"会员类型\", "
                       "\"充值次数\", md_hundredths(\"充值金额\"), md_hundredths(\"累计积分\"), "
                       "\"注册时间\" FROM records WHERE _deleted = 0 ORDER BY \"会员卡号\""),
        {}, [&rows](const QVariantList &row) {
            QStringList cells;
            for (const QVariant &v : row)
                cells.append(v.toString());
            rows.append(cells.join(QLatin1Char('|')));
            // Returning true keeps the snapshot reading until every row has been seen.
            return true;
        });
    if (!s)
        qWarning("%s", qPrintable(s.error()));
    return rows;
}

} // namespace

// Each test runs against its own copy of one template member file made in initTestCase. Tests that
// write therefore start from an empty file with its ledger, and cannot see each other's members or
// reports.
class MemberImportTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The fixtures are written before the run starts. An empty fixture directory means none
        // exist, and almost every test below would fail on missing files.
        QVERIFY2(!test::fixtureDir().isEmpty(), "fixtures were not written");
        // One empty member file with its ledger, copied for every test (making one derives keys).
        QVERIFY(m_template.isValid());
        // The template lives in its own temporary directory, outside any test's run directory, so
        // resetting m_dir never removes it.
        const QString path = m_template.filePath(QStringLiteral("thy.dat"));
        // created must be true. The directory is new, so initialise has to make the file rather
        // than find one.
        QVERIFY(memberdb::initialise(path).created);
        QVERIFY(memberdb::open(path).ok()); // the ledger comes with the first open
        // Checkpointing, then closing and dropping every connection, leaves the template as a
        // single file that init can copy while the store holds nothing open on it.
        QVERIFY(rs().checkpoint(path));
        rs().closeAll();
        rs().dropConnections();
    }

    void init()
    {
        // A fresh run directory for each test. The copy below writes to memberDatabasePath(), and
        // the reports and sources made by the tests go into this directory too.
        m_dir = std::make_unique<test::TempRunDir>();
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
    }
    void cleanup()
    {
        // Connections are closed and dropped before the directory is deleted, so the store is not
        // left holding files in a removed directory.
        rs().closeAll();
        rs().dropConnections();
        m_dir.reset();
    }

    // Each row gives a header, the describe() text of the guessed mapping, and how many notes the
    // guess raised. Note wording is not checked here, only the count.
    void headerGuess_data()
    {
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<QString>("mapping");
        QTest::addColumn<int>("notes");
        QTest::newRow("the member file's names")
            << kCanonical << "card=A name=B sex=C phone=D type=E visits=F money=G points=H date=I"
            << 0;
        QTest::newRow("other systems' names")
            << QStringList{"卡号", "姓名", "手机号", "卡类型", "余额", "积分", "开卡日期"}
            << "card=A name=B phone=C type=D money=E points=F date=G" << 0;
        // The columns are not in the member file's order. Join Date is G, Visits H and Points I,
        // and the expected text follows them.
        QTest::newRow("English, any case and punctuation")
            << QStringList{"Card No.",      "NAME",      "Gender", "Mobile Phone", "Card_Type",
                           "Balance (RMB)", "Join Date", "Visits", "Points"}
            << "card=A name=B sex=C phone=D type=E visits=H money=F points=I date=G" << 0;
        QTest::newRow("full width, colons, units")
            << QStringList{"卡号：", "姓　名", "余额（元）"} << "card=A name=B money=C" << 0;
        // 卡号 and 会员卡号 both claim the card, so the card is left unread (nothing for A or B) with
        // one note, and 姓名 in C is still read.
        QTest::newRow("two columns claim the card")
            << QStringList{"卡号", "会员卡号", "姓名"} << "name=C" << 1;
        // 备注 appears twice but no field reads it. The repeat still costs one note, while card and
        // name are unaffected.
        QTest::newRow("a name twice, not read")
            << QStringList{"卡号", "姓名", "备注", "备注"} << "card=A name=B" << 1;
        // 卡号 in A and C is a repeat of a name that would be read, so the card stays unread and two
        // notes are raised.
        QTest::newRow("a read name twice") << QStringList{"卡号", "姓名", "卡号"} << "name=B" << 2;
        // Nothing is recognised, so the mapping is empty and no notes are raised; the empty third
        // name adds none.
        QTest::newRow("nothing known") << QStringList{"编号", "客户代码", ""} << "" << 0;
    }
    void headerGuess()
    {
        QFETCH(QStringList, header);
        QFETCH(QString, mapping);
        QFETCH(int, notes);
        const Guess g = guessMapping(headerNamed(header));
        QCOMPARE(describe(g.mapping), mapping);
        QCOMPARE(g.notes.size(), notes);
    }

    // Each spelling must land on one of three stored card types. ＶＩＰ in full width and " 贵宾 " with
    // spaces show that width and surrounding blanks are not counted. 金卡, an empty cell and a bare
    // 卡 give the empty string.
    void cardTypes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type");
        for (const char *t : {"次数卡", "计次卡", "次卡", "记次卡", "count card"})
            QTest::newRow(t) << QString::fromUtf8(t) << "次数卡";
        for (const char *t : {"储蓄卡", "储值卡", "充值卡", "Stored Value"})
            QTest::newRow(t) << QString::fromUtf8(t) << "储蓄卡";
        for (const char *t : {"贵宾卡", "VIP卡", "vip", "ＶＩＰ", "VIP会员", " 贵宾 "})
            QTest::newRow(t) << QString::fromUtf8(t) << "贵宾卡";
        for (const char *t : {"金卡", "", "卡"})
            QTest::newRow(t) << QString::fromUtf8(t) << "";
    }
    void cardTypes()
    {
        QFETCH(QString, text);
        QFETCH(QString, type);
        QCOMPARE(cardTypeFor(text), type);
    }

    // Here "" means recognised as no sex given (empty, 未知, 保密). "?" means sexFor returned no
    // value, as for X.
    void sexes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sex"); // "?" when unknown
        for (const char *t : {"男", "男性", "M", "male", "先生"})
            QTest::newRow(t) << QString::fromUtf8(t) << "男";
        for (const char *t : {"女", "女性", "f", "Female", "女士", "小姐"})
            QTest::newRow(t) << QString::fromUtf8(t) << "女";
        for (const char *t : {"", "未知", "保密"})
            QTest::newRow(t) << QString::fromUtf8(t) << "";
        QTest::newRow("X") << "X"
                           << "?";
    }
    void sexes()
    {
        QFETCH(QString, text);
        QFETCH(QString, sex);
        // value_or turns an empty optional into "?", so one column of the table can hold both the
        // empty result and the refusal.
        QCOMPARE(sexFor(text).value_or(QStringLiteral("?")), sex);
    }

    // An invalid QDate in the table means dateFor refuses the cell. dateCell marks a cell read as
    // a date rather than as text.
    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dateCell");
        QTest::addColumn<QDate>("date"); // invalid: not a date
        const QDate d(2016, 5, 3);
        QTest::newRow("ISO") << "2016-05-03" << false << d;
        QTest::newRow("slashes") << "2016/5/3" << false << d;
        QTest::newRow("dots") << "2016.5.3" << false << d;
        QTest::newRow("Chinese") << "2016年5月3日" << false << d;
        QTest::newRow("Chinese with time") << "2016年5月3日14时5分" << false << d;
        QTest::newRow("with time") << "2016-05-03 14:05:09" << false << d;
        QTest::newRow("ISO with time") << "2016-05-03T14:05" << false << d;
        QTest::newRow("compact") << "20160503" << false << d;
        QTest::newRow("full width") << "２０１６－０５－０３" << false << d;
        QTest::newRow("date cell") << "2016-05-03" << true << d;
        QTest::newRow("month 13") << "2016-13-01" << false << QDate();
        QTest::newRow("30 February") << "2016-02-30" << false << QDate();
        // 3/5/2016 is refused instead of being read day first or month first.
        QTest::newRow("day first") << "3/5/2016" << false << QDate();
        QTest::newRow("too early") << "1899-12-31" << false << QDate();
        QTest::newRow("trailing text") << "2016-05-03abc" << false << QDate();
        // A bare number such as 42493 in a text cell is refused, not taken as a day count.
        QTest::newRow("a number") << "42493" << false << QDate();
        QTest::newRow("words") << "去年" << false << QDate();
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(bool, dateCell);
        QFETCH(QDate, date);
        // Only text and kind are set, so the result depends on nothing else a sheet reader might
        // fill in.
        sheet::Cell cell;
        cell.text = text;
        cell.kind = dateCell ? sheet::Cell::Kind::Date : sheet::Cell::Kind::Text;
        QCOMPARE(dateFor(cell), date);
    }

    // One data row under the member file's own header: what it becomes, or why it cannot.
    void rowChecks_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("problems");
        QTest::addColumn<QString>("stored"); // for a row without problems
        // An empty points cell becomes 0, the slashed date becomes 2016年5月3日, and 计次卡 is stored as
        // 次数卡.
        QTest::newRow("count card") << "1001,张三,男,138,计次卡,10,0,,2016/5/3"
                                    << ""
                                    << "1001|张三|男|138|次数卡|10|0|0|2016年5月3日";
        // F is read as 女 and the quoted "¥1,234.50" as 1234.50. Visits stay empty for a money
        // card, and the empty date takes kToday.
        QTest::newRow("money card, amount as people write it")
            << "1002,李四,F,139,储值卡,,\"¥1,234.50\",12.5,"
            << ""
            << "1002|李四|女|139|储蓄卡||1234.50|12.5|2024年1月2日";
        // The units 次, 元 and 分 after the numbers are dropped. The compact 20200229 is a valid leap
        // day.
        QTest::newRow("units written after numbers") << "1003,王五,,,VIP卡,5次,300元,8分,20200229"
                                                     << ""
                                                     << "1003|王五|||贵宾卡|5|300|8|2020年2月29日";
        // Full-width digits in the card are stored as ordinary digits.
        QTest::newRow("full-width card digits") << "１００４,赵六,男,1,储值卡,,1,,"
                                                << ""
                                                << "1004|赵六|男|1|储蓄卡||1|0|2024年1月2日";
        // Extra columns past the header are accepted when they are empty; compare "content beyond
        // the header" below.
        QTest::newRow("trailing empty fields") << "1005,孙,男,1,储值卡,,1,,,,"
                                               << ""
                                               << "1005|孙|男|1|储蓄卡||1|0|2024年1月2日";
        // From here on the rows have problems, so only their kinds are compared and the stored
        // text is left empty.
        QTest::newRow("no card") << ",张三,男,138,计次卡,10,0,,"
                                 << "缺少卡号"
                                 << "";
        QTest::newRow("card with letters") << "A01,张三,男,138,计次卡,10,0,,"
                                           << "卡号不是纯数字"
                                           << "";
        QTest::newRow("card in scientific notation") << "6.22848E+15,张三,男,138,计次卡,10,0,,"
                                                     << "卡号的位数已丢失"
                                                     << "";
        // 9999 is the one held card that rowChecks passes to the plan.
        QTest::newRow("card already held") << "9999,张三,男,138,计次卡,10,0,,"
                                           << "卡号已有会员使用"
                                           << "";
        // A name made only of a full-width space and a space counts as missing.
        QTest::newRow("no name") << "1006,　 ,男,138,计次卡,10,0,,"
                                 << "缺少姓名"
                                 << "";
        QTest::newRow("unknown sex") << "1007,王,X,138,计次卡,10,0,,"
                                     << "性别无法识别"
                                     << "";
        QTest::newRow("no card type") << "1008,王,男,138,,10,0,,"
                                      << "缺少卡类型"
                                      << "";
        QTest::newRow("unknown card type") << "1009,王,男,138,金卡,10,0,,"
                                           << "卡类型无法识别"
                                           << "";
        QTest::newRow("visits in words") << "1010,王,男,138,计次卡,十,0,,"
                                         << "次数不是整数"
                                         << "";
        QTest::newRow("visits not whole") << "1011,王,男,138,计次卡,5.5,0,,"
                                          << "次数不是整数"
                                          << "";
        QTest::newRow("amount not a number") << "1012,王,男,138,储值卡,,abc,,"
                                             << "金额不是有效金额"
                                             << "";
        QTest::newRow("negative amount") << "1013,王,男,138,储值卡,,-5,,"
                                         << "金额不是有效金额"
                                         << "";
        QTest::newRow("three decimals") << "1014,王,男,138,储值卡,,1.234,,"
                                        << "金额不是有效金额"
                                        << "";
        QTest::newRow("amount too long") << "1015,王,男,138,储值卡,,1234567890,,"
                                         << "金额不是有效金额"
                                         << "";
        QTest::newRow("points not a number") << "1016,王,男,138,储值卡,,1,x,"
                                             << "积分不是有效数字"
                                             << "";
        QTest::newRow("date not a date") << "1017,王,男,138,储值卡,,1,,2016-13-01"
                                         << "注册时间不是日期"
                                         << "";
        // All problems of one row are listed, in field order: card, name, then card type.
        QTest::newRow("several at once") << ",,男,138,金卡,10,0,,"
                                         << "缺少卡号|缺少姓名|卡类型无法识别"
                                         << "";
        // A record with two cells is both short of the header and missing its card type.
        QTest::newRow("record cut short") << "1018,赵"
                                          << "列数与标题行不同|缺少卡类型"
                                          << "";
        // The non-empty cell past the last header column is its own problem, and the rest of the
        // row is fine.
        QTest::newRow("content beyond the header") << "1019,钱,男,1,储值卡,,1,,,extra"
                                                   << "标题行之外还有内容"
                                                   << "";
    }
    // One header line and one data line with CRLF endings, planned with 9999 held. troubleCount
    // counts rows with problems, so it is 1 or 0 here.
    void rowChecks()
    {
        QFETCH(QString, row);
        QFETCH(QString, problems);
        QFETCH(QString, stored);
        const sheet::Sheet s = csvSheet(kCanonical.join(QLatin1Char(',')) + "\r\n" + row + "\r\n");
        const Plan p = planOf(s, {{QStringLiteral("9999"), QStringLiteral("老会员")}});
        QVERIFY(p.mappingProblems.isEmpty());
        QCOMPARE(p.rows.size(), 1);
        QCOMPARE(categories(p.rows.first()), problems);
        QCOMPARE(p.troubleCount, problems.isEmpty() ? 0 : 1);
        if (problems.isEmpty())
            QCOMPARE(::stored(p.rows.first()), stored);
    }

    // Every row holding a card number that occurs more than once is in trouble, with the rows.
    void repeatedCards()
    {
        // Card 1 is on source rows 2, 4 and 6, counting the header as row 1. Each of the three is
        // flagged and the message lists all of them, while cards 2 and 3 pass.
        const sheet::Sheet s = csvSheet(QStringLiteral(
            "卡号,姓名,类型\r\n1,甲,储值卡\r\n2,乙,储值卡\r\n1,丙,储值卡\r\n3,丁,储值卡\r\n"
            "1,戊,储值卡\r\n"));
        const Plan p = planOf(s);
        QStringList flagged;
        for (const PlannedRow &r : p.rows)
            if (!r.ok())
                flagged.append(QString::number(r.sourceRow));
        QCOMPARE(flagged, (QStringList{"2", "4", "6"}));
        QVERIFY2(p.rows.first().problems.first().contains(QStringLiteral("第 2、4、6 行")),
                 qPrintable(p.rows.first().problems.first()));
        // The summary counts rows per kind of problem: three rows under one kind.
        QCOMPARE(problemSummary(p), QStringList{QStringLiteral("卡号在文件中重复：3 行")});
    }

    // A title and the export's date above the header are not members.
    void headerBelowATitle()
    {
        // A title, a date line and a blank line sit above the header. The header is found on row
        // 4, and the one member keeps its file row number, 5.
        const sheet::Sheet s = csvSheet(QStringLiteral(
            "某某美容院会员资料\r\n导出日期：2024-01-01\r\n\r\n卡号,姓名,类型\r\n1,甲,储值卡\r\n"));
        const Plan p = planOf(s);
        QCOMPARE(p.header.rowNumber, 4);
        QCOMPARE(p.rows.size(), 1);
        QCOMPARE(p.rows.first().sourceRow, 5);
        QCOMPARE(p.troubleCount, 0);
        // Without a recognisable header the first row is taken, and the columns are chosen by hand.
        const Plan unknown = planOf(csvSheet(QStringLiteral("甲,乙\r\n1,张\r\n")));
        QCOMPARE(unknown.header.rowNumber, 1);
        QCOMPARE(unknown.rows.size(), 1);
        QVERIFY(!unknown.mappingProblems.isEmpty());
    }

    // The fixtures end to end: which rows of each file can come in.
    void workbookPlans_data()
    {
        // problems has one entry per data row, in file order, holding that row's problem kinds as
        // categories() joins them.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("problems"); // per data row, "" for a good one
        // Ten rows, two of them good. The last is a formula cell the workbook saved without its
        // calculated value.
        QTest::newRow("openpyxl") << "openpyxl_members.xlsx"
                                  << QStringList{"卡号在文件中重复",
                                                 "",
                                                 "",
                                                 "卡号的位数已丢失",
                                                 "卡类型无法识别",
                                                 "卡号在文件中重复",
                                                 "缺少姓名",
                                                 "次数不是整数",
                                                 "注册时间不是日期",
                                                 "公式没有保存计算结果"};
        QTest::newRow("xlsxwriter") << "xlsxwriter_members.xlsx" << QStringList{"", "", ""};
        QTest::newRow("csv utf-8") << "members_utf8bom.csv" << QStringList{"", "", ""};
        QTest::newRow("csv gb18030") << "members_gb18030.csv" << QStringList{"", "", ""};
        QTest::newRow("english") << "openpyxl_english.xlsx" << QStringList{"", ""};
    }
    void workbookPlans()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, problems);
        const Expected<sheet::Sheet> s = sheet::read(test::fixture(file));
        QVERIFY2(s.ok(), qPrintable(s.error()));
        const Plan p = planOf(s.value());
        // Every fixture must map cleanly by the guess alone, so only row-level problems differ
        // between them.
        QVERIFY2(p.mappingProblems.isEmpty(), qPrintable(p.mappingProblems.join(';')));
        QStringList found;
        for (const PlannedRow &r : p.rows)
            found.append(categories(r));
        QCOMPARE(found, problems);
    }

    void storedValuesFromWorkbooks()
    {
        const Expected<sheet::Sheet> s =
            sheet::read(test::fixture(QStringLiteral("xlsxwriter_members.xlsx")));
        QVERIFY2(s.ok(), qPrintable(s.error()));
        const Plan p = planOf(s.value());
        QStringList rows;
        for (const PlannedRow &r : p.rows)
            rows.append(stored(r));
        // Money and VIP cards keep empty visits, points missing from the file become 0, and 66.66
        // keeps both decimals.
        QCOMPARE(rows, (QStringList{"7001|陈一|男|13700000001|次数卡|8|0|0|2016年5月3日",
                                    "7002|褚二|女|13700000002|储蓄卡||201|0|2018年2月3日",
                                    "7003|卫三|男|13700000003|贵宾卡||66.66|7|2020年1月1日"}));
    }

    // result is either describe() followed by the encoding and on-trouble choice, or a fragment of
    // the error text. mappingFiles decides which by whether it contains '='.
    void mappingFiles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result"); // mapping, or the error's words
        // The card is named by a column name, the name by the letter #B. "points=" with nothing
        // after it drops the points column the guess had chosen, and lines starting with # are
        // comments.
        QTest::newRow("names, letters, none")
            << "# shop export\ncard = 会员编号\nname=#B\npoints=\nencoding=gb18030\n"
               "on-trouble = skip\n"
            << "card=A name=B gb18030 skip";
        // Chinese keys are accepted, #b in lower case works as a letter, and 停止 gives stop.
        QTest::newRow("Chinese keys") << "会员卡号 = 会员编号\n会员姓名 = #b\n问题行 = 停止"
                                      << "card=A name=B points=C stop";
        // With only comments and blanks the guess stands: 会员编号 as card, 积分 in C as points, 姓名 in D
        // as name.
        QTest::newRow("comments only") << "; nothing\n\n# nothing\n"
                                       << "card=A name=D points=C";
        QTest::newRow("no equals sign") << "card 会员编号"
                                        << "应为";
        QTest::newRow("unknown field") << "colour = red"
                                       << "不认识的字段";
        QTest::newRow("unknown encoding") << "encoding = latin1"
                                          << "不认识的编码";
        QTest::newRow("unknown choice") << "on-trouble = maybe"
                                        << "问题行只能是";
        QTest::newRow("no such column") << "card = 不存在"
                                        << "找不到";
        QTest::newRow("no such letter") << "card = #1A"
                                        << "不是列字母";
        // 备注 occurs twice in the header, so naming it cannot choose a column.
        QTest::newRow("name twice in the header") << "card = 备注"
                                                  << "重复出现";
    }
    void mappingFiles()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        // The header the whole table is applied to: two 备注 columns, an unknown X, and names the
        // guess reads.
        const Header header = headerNamed({"会员编号", "X", "积分", "姓名", "备注", "备注"});
        const Expected<MappingFile> file = parseMappingFile(text);
        QString got;
        if (!file) {
            got = file.error();
        } else {
            const Expected<Mapping> m =
                applyMappingFile(file.value(), header, guessMapping(header).mapping);
            if (!m) {
                got = m.error();
            } else {
                got = describe(m.value());
                // The encoding and on-trouble choice are appended only when the file set them, so
                // a file without them gives a bare mapping.
                if (file->encoding)
                    got += QLatin1Char(' ') + sheet::encodingName(*file->encoding).toLower();
                if (file->onTrouble)
                    got += *file->onTrouble == OnTrouble::Skip ? QStringLiteral(" skip")
                                                               : QStringLiteral(" stop");
            }
        }
        // A result with '=' must match exactly. An error fragment, which has none, only needs to
        // appear in the error.
        QVERIFY2(got == result || (!result.contains('=') && got.contains(result)), qPrintable(got));
    }

    void mappingsThatCannotImport()
    {
        // Guessed as card 0, name 1, phone 2, with no problems.
        const Header header = headerNamed({"卡号", "姓名", "电话"});
        Mapping m = guessMapping(header).mapping;
        QVERIFY(mappingProblems(m, header).isEmpty());
        // Without a card column the single problem asks for it.
        m[Field::Card] = -1;
        QCOMPARE(mappingProblems(m, header), QStringList{QStringLiteral("请指定会员卡号所在的列")});
        m[Field::Card] = 0;
        // Phone now shares column 1 with the guessed name, and the problem says two fields map to
        // one column.
        m[Field::Phone] = 1;
        QVERIFY(mappingProblems(m, header).join(';').contains(QStringLiteral("同时对应了")));

        const Expected<sheet::Sheet> only =
            sheet::read(test::fixture(QStringLiteral("header_only.csv")));
        QVERIFY2(only.ok(), qPrintable(only.error()));
        // A file with only a header is a mapping problem, and it cannot be imported even when rows
        // in trouble would be skipped.
        const Plan p = planOf(only.value());
        QVERIFY(p.mappingProblems.join(';').contains(QStringLiteral("只有标题行")));
        QVERIFY(!p.importable(OnTrouble::Skip));
    }

    // Skip: the good rows come in with one import row each in the ledger, carrying their
    // balances; the others are listed beside the source, in a file that imports again once fixed.
    void skipImportsTheRestAndListsTheOthers()
    {
        const QString source = m_dir->file(QStringLiteral("shop.xlsx"));
        QVERIFY(QFile::copy(test::fixture(QStringLiteral("openpyxl_members.xlsx")), source));
        const Expected<sheet::Sheet> s = sheet::read(source);
        QVERIFY2(s.ok(), qPrintable(s.error()));
        const Plan p = planOf(s.value());
        // Skip writes the good rows and reports the rest: 2 imported and 8 skipped, out of the
        // fixture's ten data rows.
        const Outcome o = run(s.value(), p, OnTrouble::Skip, kWho, memberDatabasePath(), source);
        QCOMPARE(int(o.kind), int(Outcome::Kind::Imported));
        QCOMPARE(o.imported, 2);
        QCOMPARE(o.skipped, 8);
        QCOMPARE(members(), 2);

        QStringList ledger;
        QVERIFY(rs().querySnapshot(memberDatabasePath(), databaseKey(),
                                   QStringLiteral("SELECT kind, operator, desk, card, name, "
                                                  "visits, cents, points, visits_after, "
                                                  "cents_after, points_after FROM ledger "
                                                  "ORDER BY seq"),
                                   {}, [&ledger](const QVariantList &row) {
                                       QStringList cells;
                                       for (const QVariant &v : row)
                                           cells.append(v.toString());
                                       ledger.append(cells.join(QLatin1Char('|')));
                                       return true;
                                   }));
        // The members start empty, so each import row's change equals its balance afterwards.
        // Money 0.30 is 30 and 12.5 points are 1250, both in hundredths. 01003 keeps its leading
        // zero.
        QCOMPARE(ledger, (QStringList{"import|店长|desk1|1002|李四|0|30|1250|0|30|1250",
                                      "import|店长|desk1|01003|王五|0|100000|0|0|100000|0"}));
        QVERIFY(memberbook::verify(memberDatabasePath(), databaseKey()).ok());
        QStringList operators;
        // Each imported member's operator field holds the actor's name.
        QVERIFY(rs().readSnapshot(memberDatabasePath(), databaseKey(), {memberdb::kOperator},
                                  [&operators](int, const QStringList &v) {
                                      operators.append(v.value(0));
                                      return true;
                                  }));
        QCOMPARE(operators, (QStringList{"店长", "店长"}));
        // These are the cards a later plan against this file would treat as taken, with their
        // holders' names.
        const Expected<HeldCards> held = heldCards(memberDatabasePath(), databaseKey());
        QVERIFY2(held.ok(), qPrintable(held.error()));
        QCOMPARE(held.value(), (HeldCards{{"1002", "李四"}, {"01003", "王五"}}));

        // The list: the source's columns, then the row number and the problems.
        QCOMPARE(o.reportPath, reportPathFor(source));
        const Expected<sheet::Sheet> report = sheet::read(o.reportPath);
        QVERIFY2(report.ok(), qPrintable(report.error()));
        const Header header = headerOf(report.value());
        // The first ten report columns repeat the source header, and two columns are added after
        // them.
        QCOMPARE(header.names.mid(0, 10), headerOf(s.value()).names);
        QCOMPARE(header.names.mid(10), (QStringList{"原行号", "问题"}));
        QStringList rows;
        // Row 0 of the report is its header. Column 10 holds each listed row's number in the
        // source: the eight rows that were skipped.
        for (int i = 1; i < report->rows.size(); ++i)
            rows.append(report->rows.at(i).cells.value(10).text);
        QCOMPARE(rows, (QStringList{"2", "5", "6", "7", "8", "9", "10", "11"}));
        // The card numbers kept their digits (and their leading zeros) on the way; one read from
        // a number cell of more than 15 digits stays in the exponent form that is refused again.
        QCOMPARE(report->rows.at(2).cells.value(0).text, QStringLiteral("6.228480012345678E+15"));
        QVERIFY(report->rows.at(2).cells.value(0).digitsLost);

        // Fixed by the operator (here: every problem cell replaced), the list imports again.
        QByteArray fixed("\xEF\xBB\xBF");
        // The list is rewritten as CSV under the report's own header, extra columns included.
        fixed += sheet::csvRecord(header.names);
        for (int i = 1; i < report->rows.size(); ++i) {
            QStringList cells;
            for (const sheet::Cell &c : report->rows.at(i).cells)
                cells.append(c.text);
            // Short rows are padded to the header's width, so the column count matches and every
            // index written below exists.
            cells.resize(header.names.size());
            // Each cell a listed row might fail on is overwritten. Cards 8001 upward are held by
            // nobody, each row gets a name, a count card takes visits 1 and amount 0, and the
            // ninth column is emptied.
            cells[0] = QString::number(8000 + i);
            cells[1] = QStringLiteral("会员") + QString::number(i);
            cells[4] = QStringLiteral("次数卡");
            cells[5] = QStringLiteral("1");
            cells[6] = QStringLiteral("0");
            cells[8] = QString();
            fixed += sheet::csvRecord(cells);
        }
        const QString fixedPath = m_dir->file(QStringLiteral("fixed.csv"));
        QFile f(fixedPath);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(fixed) == fixed.size());
        f.close();
        const Expected<sheet::Sheet> again = sheet::read(fixedPath);
        QVERIFY2(again.ok(), qPrintable(again.error()));
        // The plan sees the two members already imported as held, and none of the new cards
        // clashes with them.
        const Plan p2 =
            planOf(again.value(), heldCards(memberDatabasePath(), databaseKey()).value());
        QCOMPARE(p2.troubleCount, 0);
        // With no rows in trouble, Stop imports all eight, making ten members, and writes no
        // report.
        const Outcome o2 =
            run(again.value(), p2, OnTrouble::Stop, kWho, memberDatabasePath(), fixedPath);
        QCOMPARE(int(o2.kind), int(Outcome::Kind::Imported));
        QCOMPARE(members(), 10);
        QVERIFY(o2.reportPath.isEmpty());
    }

    // Stop: nothing is written to the member file, and the list of what to fix is.
    void stopWritesNothingButTheList()
    {
        const QString source = m_dir->file(QStringLiteral("shop.xlsx"));
        QVERIFY(QFile::copy(test::fixture(QStringLiteral("openpyxl_members.xlsx")), source));
        const Expected<sheet::Sheet> s = sheet::read(source);
        const Plan p = planOf(s.value());
        // The fixture has rows in trouble, so Stop refuses before writing anything. The list of
        // what to fix is still written next to the source.
        const Outcome o = run(s.value(), p, OnTrouble::Stop, kWho, memberDatabasePath(), source);
        QCOMPARE(int(o.kind), int(Outcome::Kind::Refused));
        QCOMPARE(o.imported, 0);
        QCOMPARE(members(), 0);
        QCOMPARE(ledgerRows(), 0);
        QVERIFY(QFile::exists(reportPathFor(source)));
    }

    // A write that fails half-way takes every member and ledger row before it back.
    void allOrNothingUnderAFailureHalfWay()
    {
        const Expected<sheet::Sheet> s = sheet::read(test::fixture(QStringLiteral("rows150.xlsx")));
        QVERIFY2(s.ok(), qPrintable(s.error()));
        const Plan p = planOf(s.value());
        // All 150 rows are accepted, so any failure can only come from the write.
        QCOMPARE(p.acceptedCount(), 150);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        // The trigger rejects the ledger insert for one card in the middle of the file. Rows
        // written before it must disappear along with it.
        QVERIFY(rs().executeScript(QStringLiteral(
            "CREATE TRIGGER fail_half_way BEFORE INSERT ON ledger WHEN NEW.card = '500075' "
            "BEGIN SELECT RAISE(ABORT, 'forced'); END;")));
        const Outcome o = run(s.value(), p, OnTrouble::Stop, kWho, memberDatabasePath(),
                              m_dir->file(QStringLiteral("x.xlsx")));
        QCOMPARE(int(o.kind), int(Outcome::Kind::Failed));
        // The outcome carries the database's own message, so the trigger's text shows through.
        QVERIFY2(o.error.contains(QStringLiteral("forced")), qPrintable(o.error));
        QCOMPARE(members(), 0);
        QCOMPARE(ledgerRows(), 0);
    }

    void cancelHalfWayWritesNothing()
    {
        const Expected<sheet::Sheet> s = sheet::read(test::fixture(QStringLiteral("rows150.xlsx")));
        const Plan p = planOf(s.value());
        QList<int> seen;
        // The progress callback returns false once done reaches half of total, so the run is
        // cancelled part-way.
        const Outcome o = run(s.value(), p, OnTrouble::Stop, kWho, memberDatabasePath(),
                              m_dir->file(QStringLiteral("x.xlsx")), [&seen](int done, int total) {
                                  seen.append(done);
                                  return done < total / 2;
                              });
        QCOMPARE(int(o.kind), int(Outcome::Kind::Cancelled));
        // The last progress seen is below 150, showing the run stopped before the end. No member
        // or ledger row may remain.
        QVERIFY(!seen.isEmpty() && seen.last() < 150);
        QCOMPARE(members(), 0);
        QCOMPARE(ledgerRows(), 0);
    }

    // A card enrolled at the desk between the check and the import: nothing comes in.
    void cardTakenMeanwhileRefusesAll()
    {
        // The plan is made before the enrolment with no held cards, so it accepts 500010. Only the
        // write can find the clash.
        const Expected<sheet::Sheet> s = sheet::read(test::fixture(QStringLiteral("rows150.xlsx")));
        const Plan p = planOf(s.value());
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        memberbook::NewMember m;
        m.cardNumber = QStringLiteral("500010");
        m.name = QStringLiteral("先来的");
        m.cardType = memberdb::kStoredValueCard;
        m.amount = QStringLiteral("1");
        QVERIFY(memberbook::enrol(m, kWho).ok());
        const Outcome o = run(s.value(), p, OnTrouble::Stop, kWho, memberDatabasePath(),
                              m_dir->file(QStringLiteral("x.xlsx")));
        QCOMPARE(int(o.kind), int(Outcome::Kind::Failed));
        // The error names the member who took the card and the file row, 12, where the card
        // appears.
        QVERIFY2(o.error.contains(QStringLiteral("先来的")) &&
                     o.error.contains(QStringLiteral("第 12 行")),
                 qPrintable(o.error));
        // Only the desk's own enrolment and its one ledger row remain.
        QCOMPARE(members(), 1);
        QCOMPARE(ledgerRows(), 1);
    }

    // A field two columns claim (充值金额 and 余额 …) is never guessed: nothing can be imported
    // until the mapping says which column, or none; the problem names both columns.
    void twoColumnsForOneField_data()
    {
        // mapping is the mapping file's text, problems the mapping problems joined by ';', and
        // stored the first row's visits, money and points when it imports.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("mapping");
        QTest::addColumn<QString>("problems");
        QTest::addColumn<QString>("stored"); // visits|money|points when importable
        for (const char *file : {"two_balances.csv", "gnumeric_two_balances.xlsx"}) {
            // Adds a row named after the file and the case and fills in the file column; the other
            // columns are chained on by the caller.
            auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", file, name) << QString::fromLatin1(file);
            };
            row("guessed") << ""
                           << "有 2 列都像充值次数（H 次数、I 剩余次数），请选定一列;"
                              "有 2 列都像充值金额（D 充值金额、E 余额），请选定一列;"
                              "有 2 列都像累计积分（F 累计积分、G 可用积分），请选定一列"
                           << "";
            // Each field is pinned to one column: money by name, points by letter G, visits by
            // name. The first row then reads 4 visits, 120.5 and 300 points.
            row("one column each") << "money = 余额\npoints = #G\nvisits = 剩余次数"
                                   << ""
                                   << "4|120.5|300";
            row("one chosen, two still open")
                << "money = #E"
                << "有 2 列都像充值次数（H 次数、I 剩余次数），请选定一列;"
                   "有 2 列都像累计积分（F 累计积分、G 可用积分），请选定一列"
                << "";
            // None read: then the columns of numbers would be balances left behind.
            row("none of them")
                << "money =\npoints =\nvisits ="
                << "第 D 充值金额、E 余额、F 累计积分、G 可用积分、H 次数、I 剩余次数 列是数字，"
                   "不对应任何一项；也没有一列读作充值次数、充值金额或累计积分，余额会全部成为 0。"
                   "请指定这一列是哪一项，或确认不导入"
                << "";
        }
    }
    void twoColumnsForOneField()
    {
        QFETCH(QString, file);
        QFETCH(QString, mapping);
        QFETCH(QString, problems);
        QFETCH(QString, stored);
        // The Gnumeric workbooks exist only where ssconvert could make them. Without one the row
        // is skipped, not failed.
        if (!QFile::exists(test::fixture(file)))
            QSKIP("ssconvert (Gnumeric) is not installed");
        const Expected<sheet::Sheet> s = sheet::read(test::fixture(file));
        QVERIFY2(s.ok(), qPrintable(s.error()));
        const Plan p = planWith(s.value(), mapping);
        QCOMPARE(p.mappingProblems.join(QLatin1Char(';')), problems);
        // Importability follows the mapping problems exactly: any problem means no import even
        // under Stop.
        QCOMPARE(p.importable(OnTrouble::Stop), problems.isEmpty());
        if (!stored.isEmpty()) {
            const PlannedRow &row = p.rows.at(0);
            QVERIFY2(row.ok(), qPrintable(row.problems.join(';')));
            // amount() puts money and points in one written form, so 120.5 matches however the
            // reader spelled it.
            QCOMPARE(row.member.member.visits + '|' + amount(row.member.member.amount) + '|' +
                         amount(row.member.points),
                     stored);
        }
    }

    // A column of numbers that no field reads is named as not imported; with no column for the
    // balance the file's cards hold it stops the import until the mapping reads it or leaves it
    // out (the points read do not make up for the money).
    void numbersReadAsNothing_data()
    {
        // unread is unreadNumbersText(), the letter and name of each number column no field reads.
        // money holds the two rows' amounts, joined by ';'.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("mapping");
        QTest::addColumn<bool>("importable");
        QTest::addColumn<QString>("unread");
        QTest::addColumn<QString>("money"); // of the two rows, when importable
        for (const char *file : {"unknown_balance.csv", "gnumeric_unknown_balance.xlsx"}) {
            auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", file, name) << QString::fromLatin1(file);
            };
            row("guessed") << "" << false << "D 旧系统数值"
                           << "";
            // Leaving the column out makes the file importable with both balances 0, yet the
            // column is still named as not read.
            row("left out") << "leave-out = 旧系统数值" << true << "D 旧系统数值"
                            << "0;0";
            // 不导入 is the Chinese key for leave-out, here given a column letter.
            row("left out by letter") << "不导入 = #D" << true << "D 旧系统数值"
                                      << "0;0";
            // Read as money, the column is no longer unread and its values come in.
            row("read as the money") << "money = 旧系统数值" << true << ""
                                     << "120.5;1300";
        }
        // Here a points column is read, but the money column is still unknown, so the import stays
        // blocked until D is read or left out.
        for (const char *file :
             {"points_beside_unknown_money.csv", "gnumeric_points_beside_unknown_money.xlsx"}) {
            auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", file, name) << QString::fromLatin1(file);
            };
            row("guessed") << "" << false << "D 旧系统数值"
                           << "";
            row("left out") << "leave-out = #D" << true << "D 旧系统数值"
                            << "0;0";
            row("read as the money") << "money = #D" << true << ""
                                     << "1234.5;66";
        }
    }
    void numbersReadAsNothing()
    {
        QFETCH(QString, file);
        QFETCH(QString, mapping);
        QFETCH(bool, importable);
        QFETCH(QString, unread);
        QFETCH(QString, money);
        if (!QFile::exists(test::fixture(file)))
            QSKIP("ssconvert (Gnumeric) is not installed");
        const Expected<sheet::Sheet> s = sheet::read(test::fixture(file));
        QVERIFY2(s.ok(), qPrintable(s.error()));
        const Plan p = planWith(s.value(), mapping);
        QCOMPARE(p.unreadNumbersText(), unread);
        QCOMPARE(p.importable(OnTrouble::Stop), importable);
        // In these files balanceUnread is exactly what blocks the import.
        QCOMPARE(p.balanceUnread, !importable);
        if (!importable) {
            QCOMPARE(p.mappingProblems.size(), 1);
            QVERIFY2(
                p.mappingProblems.first().startsWith(QStringLiteral("第 D 旧系统数值 列是数字")),
                qPrintable(p.mappingProblems.first()));
        } else {
            QStringList amounts;
            for (const PlannedRow &row : p.rows)
                amounts.append(amount(row.member.member.amount));
            QCOMPARE(amounts.join(';'), money);
        }
        // With a column read as a balance, another column of numbers is only named.
        const Plan exported = planOf(csvSheet(
            QStringLiteral("会员卡号,会员姓名,会员类型,充值金额,刷卡次数\n1,甲,储值卡,5,12\n")));
        QCOMPARE(exported.unreadNumbersText(), QStringLiteral("E 刷卡次数"));
        QVERIFY(exported.mappingProblems.isEmpty());
    }

    // The names shops' systems give the balances: each read as its field, and the balance in it
    // comes in.
    void balanceHeaders_data()
    {
        // The field is kept as an int because it is a QTest column. fieldAt turns it back into a
        // Field.
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("field");
        const auto rows = [](Field field, std::initializer_list<const char *> names) {
            for (const char *name : names)
                QTest::addRow("%s", name) << QString::fromUtf8(name) << int(field);
        };
        rows(Field::Money, {"储值金额", "卡内余额", "余额(元)", "余额（元）", "剩余金额",
                            "可用余额", "储值余额", "账户余额", "卡余额", "储蓄余额", "卡内金额",
                            "当前余额", "会员余额", "剩余储值", "Balance", "Card Balance"});
        rows(Field::Visits, {"剩余次数", "可用次数", "卡内次数", "卡内剩余次数", "次数余额",
                             "剩余服务次数", "Visits Left"});
        rows(Field::Points, {"剩余积分", "可用积分", "积分余额", "会员积分", "当前积分", "Points"});
    }
    void balanceHeaders()
    {
        QFETCH(QString, header);
        QFETCH(int, field);
        const Field f = fieldAt(field);
        // Each name alone must be guessed as its field.
        QCOMPARE(fieldForHeader(header), std::optional<Field>(f));
        // A money card for money and points, a count card for visits; another column of numbers
        // beside it that reads as nothing.
        const QString type = f == Field::Visits ? memberdb::kCountCard : memberdb::kStoredValueCard;
        // Columns: card A, name B, type C, the balance column D (index 3), and 刷卡次数 in E, which no
        // field reads.
        const Plan p = planOf(csvSheet(QStringLiteral("卡号,姓名,卡类型,%1,刷卡次数\n"
                                                      "9001,甲,%2,12,3\n")
                                           .arg(header, type)));
        QCOMPARE(p.mapping[f], 3);
        QCOMPARE(p.unreadNumbersText(), QStringLiteral("E 刷卡次数"));
        // A money card with only points read still has its money unread, and the number column
        // beside it may be that money.
        if (f == Field::Points) {
            // The money card's money is not read: the column of numbers may be it.
            QVERIFY(p.balanceUnread);
            return;
        }
        QVERIFY2(p.mappingProblems.isEmpty(), qPrintable(p.mappingProblems.join(';')));
        QVERIFY2(p.rows.at(0).ok(), qPrintable(p.rows.at(0).problems.join(';')));
        const memberbook::NewMember &m = p.rows.at(0).member.member;
        // The 12 in column D arrives as visits for a count card and as money otherwise.
        QCOMPARE(f == Field::Visits ? m.visits : amount(m.amount), QStringLiteral("12"));
    }

    // Which balance a column of numbers beside it may be: the one the file's cards hold and no
    // column reads.
    void balanceLeftBehind_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("mapping");
        QTest::addColumn<QString>("problem"); // empty: importable
        // The message names the field no column reads and which card types would lose their
        // balance, so each case below picks its own wording.
        const QString moneyLost = QStringLiteral(
            "第 D 旧系统数值 列是数字，不对应任何一项；也没有一列读作充值金额，储蓄卡、贵宾卡的余额"
            "会全部成为 0。请指定这一列是哪一项，或确认不导入");
        const QString visitsLost = QStringLiteral(
            "第 E 旧次数 列是数字，不对应任何一项；也没有一列读作充值次数，次数卡的次数会全部成为 "
            "0。请指定这一列是哪一项，或确认不导入");
        QTest::newRow("money card, points read")
            << "卡号,姓名,卡类型,旧系统数值,积分\n1,甲,储值卡,10,2\n"
            << "" << moneyLost;
        QTest::newRow("VIP card, points read")
            << "卡号,姓名,卡类型,旧系统数值,积分\n1,甲,贵宾卡,10,2\n"
            << "" << moneyLost;
        QTest::newRow("count card, money read")
            << "卡号,姓名,卡类型,余额,旧次数\n1,甲,次数卡,0,10\n"
            << "" << visitsLost;
        QTest::newRow("both kinds, points read")
            << "卡号,姓名,卡类型,积分,旧值\n1,甲,次数卡,0,10\n2,乙,储值卡,0,5\n"
            << ""
            << "第 E 旧值 "
               "列是数字，不对应任何一项；也没有一列读作充值金额或充值次数，储蓄卡、贵宾卡"
               "的余额和次数卡的次数会全部成为 0。请指定这一列是哪一项，或确认不导入";
        // With visits read for count cards, the 消费次数 numbers beside them take nothing away and
        // raise no problem.
        QTest::newRow("count cards only, visits read")
            << "卡号,姓名,卡类型,剩余次数,消费次数\n1,甲,次数卡,10,3\n"
            << ""
            << "";
        QTest::newRow("money card, money read")
            << "卡号,姓名,卡类型,余额,刷卡次数\n1,甲,储值卡,10,3\n"
            << ""
            << "";
        QTest::newRow("money card, left out")
            << "卡号,姓名,卡类型,旧系统数值,积分\n1,甲,储值卡,10,2\n"
            << "leave-out = 旧系统数值"
            << "";
        // 备注 holds text, not numbers, so nothing can be a lost balance even though no money column
        // is read.
        QTest::newRow("money card, no number beside")
            << "卡号,姓名,卡类型,积分,备注\n1,甲,储值卡,2,老客户\n"
            << ""
            << "";
    }
    void balanceLeftBehind()
    {
        QFETCH(QString, csv);
        QFETCH(QString, mapping);
        QFETCH(QString, problem);
        // An empty mapping text leaves the guess as it is.
        const Plan p = planWith(csvSheet(csv), mapping);
        QCOMPARE(p.mappingProblems.join(';'), problem);
        QCOMPARE(p.balanceUnread, !problem.isEmpty());
        QCOMPARE(p.importable(OnTrouble::Stop), problem.isEmpty());
    }

    // Card and phone numbers as the sheet shows them; a card that differs from a held one, or
    // from another row's, only by its leading zeros is in trouble.
    void leadingZeros()
    {
        // One held card keeps leading zeros and one has none, so matches can be tested in both
        // directions.
        const HeldCards held{{QStringLiteral("00881"), QStringLiteral("王五")},
                             {QStringLiteral("1234"), QStringLiteral("赵六")}};
        const Expected<sheet::Sheet> shown =
            sheet::read(test::fixture(QStringLiteral("formats.xlsx")));
        QVERIFY2(shown.ok(), qPrintable(shown.error()));
        const Plan p = planOf(shown.value(), held);
        // Card and phone are taken as the sheet shows them, with leading zeros kept. Card 00881
        // equals a held card exactly, so it is reported as taken, not as differing by zeros.
        QCOMPARE(p.rows.at(0).shown[size_t(Field::Card)], QStringLiteral("00881"));
        QCOMPARE(p.rows.at(0).member.member.phone, QStringLiteral("01380000001"));
        QCOMPARE(p.rows.at(0).problems,
                 QStringList{QStringLiteral("卡号已有会员使用：00881 王五")});

        // 881 differs from the held 00881 only by zeros. 0990 and 990 on rows 3 and 4 each name
        // the other row. 01234 differs from the held 1234.
        const Plan typed =
            planOf(csvSheet(QStringLiteral("卡号,姓名,会员类型\n881,甲,储值卡\n0990,乙,储值卡\n"
                                           "990,丙,储值卡\n01234,丁,储值卡\n")),
                   held);
        QStringList problems;
        for (const PlannedRow &row : typed.rows)
            problems.append(row.problems.join(';'));
        QCOMPARE(problems, (QStringList{QStringLiteral("卡号与会员 王五 的 00881 仅差前导零"),
                                        QStringLiteral("卡号与第 4 行的 990 仅差前导零"),
                                        QStringLiteral("卡号与第 3 行的 0990 仅差前导零"),
                                        QStringLiteral("卡号与会员 赵六 的 1234 仅差前导零")}));
        // The two kinds of leading-zero trouble are counted apart, two rows each.
        QCOMPARE(problemSummary(typed),
                 (QStringList{QStringLiteral("卡号与会员的卡号仅差前导零：2 行"),
                              QStringLiteral("卡号与文件中另一行仅差前导零：2 行")}));
    }

    // The list of rows left out, imported again as it is, refuses what was refused: a number
    // that lost its digits, an error value.
    void listReadBackRefusesAgain()
    {
        const QString source = m_dir->file(QStringLiteral("shop.xlsx"));
        QVERIFY(QFile::copy(test::fixture(QStringLiteral("openpyxl_members.xlsx")), source));
        const Expected<sheet::Sheet> s = sheet::read(source);
        QVERIFY2(s.ok(), qPrintable(s.error()));
        const Plan p = planOf(s.value());
        // The report is written straight from the plan, without a run, beside the source.
        QVERIFY(writeReport(s.value(), p, reportPathFor(source)));
        const Expected<sheet::Sheet> again = sheet::read(reportPathFor(source));
        QVERIFY2(again.ok(), qPrintable(again.error()));
        const Plan p2 = planOf(again.value());
        // Each listed row comes back as a row of the new plan, and every one is still in trouble.
        // The report's extra columns do not let any through.
        QCOMPARE(p2.rows.size(), p.troubleCount);
        for (const PlannedRow &row : p2.rows)
            QVERIFY2(!row.ok(), qPrintable(row.shown[0]));
        QVERIFY(p2.rows.at(1).problems.join(';').contains(QStringLiteral("卡号的位数已丢失")));

        // The name cell holds #N/A. Only that row is listed, so the list read back has a single
        // row.
        const sheet::Sheet errors =
            csvSheet(QStringLiteral("卡号,姓名,会员类型\n1,#N/A,储值卡\n2,乙,储值卡\n"));
        const Plan p3 = planOf(errors);
        const QString report = m_dir->file(QStringLiteral("errors.导入报告.csv"));
        QVERIFY(writeReport(errors, p3, report));
        const Plan p4 = planOf(sheet::read(report).value());
        QCOMPARE(p4.rows.size(), 1);
        // Read back from the list, the cell counts as an error value and is refused for that.
        QVERIFY(p4.rows.at(0).problems.join(';').contains(QStringLiteral("单元格是错误值")));
    }

    // At most the first 10,000 rows in trouble, and above them a line that counts the others,
    // passed over as a title when the list is imported again.
    void listHoldsTheFirstTenThousand()
    {
        QString text = QStringLiteral("卡号,姓名,会员类型\n");
        // Every row lacks a name, so all kReportRows + 5 rows are in trouble.
        for (int i = 0; i < kReportRows + 5; ++i)
            text += QString::number(100000 + i) + QStringLiteral(",,储值卡\n");
        const sheet::Sheet s = csvSheet(text);
        const Plan p = planOf(s);
        QCOMPARE(p.troubleCount, kReportRows + 5);
        const QString report = m_dir->file(QStringLiteral("many.导入报告.csv"));
        QVERIFY(writeReport(s, p, report));
        const Expected<sheet::Sheet> back = sheet::read(report);
        QVERIFY2(back.ok(), qPrintable(back.error()));
        // One counting line, the header, then kReportRows listed rows.
        QCOMPARE(back->rows.size(), 1 + 1 + kReportRows);
        QVERIFY2(back->rows.first().cells.value(0).text.startsWith(
                     QStringLiteral("另有 5 行有问题，没有列出")),
                 qPrintable(back->rows.first().cells.value(0).text));
        // Cards 100000 upward in file order, so the last one listed shows exactly where the list
        // stopped.
        QCOMPARE(back->rows.last().cells.value(0).text, QStringLiteral("109999"));
        const Plan again = planOf(back.value());
        // The counting line is passed over like a title, so the header is found at index 1.
        QCOMPARE(again.header.index, 1);
        QCOMPARE(again.rows.size(), kReportRows);
    }

    // A CSV read in passes (as the command line and the wizard open one) plans, lists and
    // imports as the same file held whole: its rows in trouble beyond the preview, card numbers
    // repeated or differing by leading zeros far apart, held cards, a card too long for a number.
    void passesAgreeWithTheWholeFile()
    {
        // Cards 600000 + i on source row i + 2. The changes below make exactly nine rows fail: the
        // repeat pair (2), the two that differ by zeros (2), the held 007001 and 9999 cases (2),
        // the two long cards (2) and the abc amount (1).
        const int n = 3000;
        QString text = QStringLiteral("卡号,姓名,会员类型,余额,旧系统数值\r\n");
        for (int i = 0; i < n; ++i) {
            QString card = QString::number(600000 + i);
            QString money = QString::number(i % 500) + QStringLiteral(".5");
            if (i == 2500)
                card = QStringLiteral("600004"); // repeats row 6
            if (i == 1500)
                card = QStringLiteral("0881");
            if (i == 2800)
                card = QStringLiteral("881");
            if (i == 2000)
                card = QStringLiteral("7001"); // the member file holds 007001
            if (i == 1200)
                card = QStringLiteral("9999"); // held as it is
            if (i == 1700 || i == 2900)
                card = QStringLiteral("123456789012345678901234");
            if (i == 2200)
                money = QStringLiteral("abc");
            text += card + QStringLiteral(",会员") + QString::number(i) +
                    QStringLiteral(",储值卡,") + money + QStringLiteral(",1\r\n");
        }
        const QString source = m_dir->file(QStringLiteral("many.csv"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        f.close();
        // The whole sheet is parsed from memory in one go. sheet::open reads the same bytes from
        // disk, and passes->csv shows it came back in the CSV form that is read in passes.
        const sheet::Sheet whole = csvSheet(text);
        const Expected<sheet::Sheet> passes = sheet::open(source);
        QVERIFY2(passes.ok(), qPrintable(passes.error()));
        QVERIFY(passes->csv);
        const HeldCards held{{QStringLiteral("007001"), QStringLiteral("老会员")},
                             {QStringLiteral("9999"), QStringLiteral("")}};
        // Both plans get the same mapping, so any difference between them comes from reading in
        // passes.
        const QString mapping = QStringLiteral("leave-out = 旧系统数值\n");
        const Plan pw = planWith(whole, mapping, held);
        const Plan pp = planWith(passes.value(), mapping, held);
        QCOMPARE(pp.rowCount, n);
        QCOMPARE(pp.troubleCount, pw.troubleCount);
        QCOMPARE(pp.troubleCount, 9);
        QCOMPARE(pp.acceptedCount(), pw.acceptedCount());
        QCOMPARE(problemSummary(pp), problemSummary(pw));
        QCOMPARE(pp.unreadNumbers, pw.unreadNumbers);
        QCOMPARE(pp.mappingProblems, pw.mappingProblems);
        // partial() is true because the plan made in passes keeps only the preview rows and those
        // in trouble, which is what the expected list below rebuilds.
        QVERIFY(pp.partial());
        // The preview's rows, then those in trouble, each as the whole file's plan has it.
        QStringList expected;
        for (int i = 0; i < pw.rows.size(); ++i)
            if (i < kPreviewRows || !pw.rows.at(i).ok())
                expected.append(QString::number(pw.rows.at(i).sourceRow) + QLatin1Char(' ') +
                                stored(pw.rows.at(i)) + QLatin1Char(' ') +
                                pw.rows.at(i).problems.join(QLatin1Char(';')));
        QStringList got;
        for (const PlannedRow &r : pp.rows)
            got.append(QString::number(r.sourceRow) + QLatin1Char(' ') + stored(r) +
                       QLatin1Char(' ') + r.problems.join(QLatin1Char(';')));
        QCOMPARE(got, expected);
        // Row 1502 holds 0881 (i = 1500). Its partner 881 is 1300 rows later, beyond the preview,
        // and is still found.
        QVERIFY2(got.join('\n').contains(QStringLiteral("卡号与第 1502 行的 0881 仅差前导零")),
                 qPrintable(got.join('\n')));

        // The lists of rows left out are the same bytes.
        const QString listWhole = m_dir->file(QStringLiteral("whole.csv"));
        const QString listPasses = m_dir->file(QStringLiteral("passes.csv"));
        QVERIFY(writeReport(whole, pw, listWhole));
        QVERIFY(writeReport(passes.value(), pp, listPasses));
        QFile a(listWhole), b(listPasses);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // The reports must match byte for byte, not just in content.
        QCOMPARE(b.readAll(), a.readAll());

        // Imported, the same members with their ledger rows.
        Outcome o = run(whole, pw, OnTrouble::Skip, kWho, memberDatabasePath(), source);
        QCOMPARE(int(o.kind), int(Outcome::Kind::Imported));
        const QStringList fromWhole = storedMembers();
        QCOMPARE(fromWhole.size(), n - 9);
        rs().closeAll();
        rs().dropConnections();
        QVERIFY(QFile::remove(memberDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));
        QList<int> seen;
        // The callback only records progress and always continues; its last value must equal the
        // count imported.
        o = run(passes.value(), pp, OnTrouble::Skip, kWho, memberDatabasePath(), source,
                [&seen](int done, int) {
                    seen.append(done);
                    return true;
                });
        QCOMPARE(int(o.kind), int(Outcome::Kind::Imported));
        QCOMPARE(o.imported, n - 9);
        QCOMPARE(o.skipped, 9);
        QCOMPARE(seen.last(), n - 9);
        QCOMPARE(storedMembers(), fromWhole);
        QCOMPARE(ledgerRows(), qint64(n - 9));
    }

    // Written in batches, still all or none: a failure in a later batch, or a card enrolled
    // meanwhile, takes the earlier batches back; the row named is the file's.
    void passesWriteAllOrNothing_data()
    {
        QTest::addColumn<bool>("enrolMeanwhile");
        QTest::newRow("write fails in the third batch") << false;
        QTest::newRow("card taken meanwhile") << true;
    }
    void passesWriteAllOrNothing()
    {
        QFETCH(bool, enrolMeanwhile);
        // Ten thousand good rows. Card 700000 + i sits on source row i + 2, so 705000 is row 5002.
        QByteArray text = "卡号,姓名,会员类型,余额\n";
        for (int i = 0; i < 10000; ++i)
            text += QByteArray::number(700000 + i) + ",会员,储值卡,1\n";
        const QString source = m_dir->file(QStringLiteral("batches.csv"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        const Expected<sheet::Sheet> s = sheet::open(source);
        QVERIFY2(s.ok(), qPrintable(s.error()));
        const Plan p = planOf(s.value());
        QCOMPARE(p.acceptedCount(), 10000);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        // The enrolment comes after planning, so the plan accepted 705000 and only the write meets
        // the clash.
        if (enrolMeanwhile) {
            memberbook::NewMember m;
            m.cardNumber = QStringLiteral("705000");
            m.name = QStringLiteral("先来的");
            m.cardType = memberdb::kStoredValueCard;
            m.amount = QStringLiteral("1");
            QVERIFY(memberbook::enrol(m, kWho).ok());
        } else {
            // The trigger rejects the ledger insert for card 709000, late in the file.
            QVERIFY(rs().executeScript(QStringLiteral(
                "CREATE TRIGGER fail_late BEFORE INSERT ON ledger WHEN NEW.card = '709000' "
                "BEGIN SELECT RAISE(ABORT, 'forced'); END;")));
        }
        const Outcome o = run(s.value(), p, OnTrouble::Stop, kWho, memberDatabasePath(), source);
        QCOMPARE(int(o.kind), int(Outcome::Kind::Failed));
        if (enrolMeanwhile)
            QVERIFY2(o.error.contains(QStringLiteral("先来的")) &&
                         o.error.contains(QStringLiteral("第 5002 行")) &&
                         o.error.contains(QStringLiteral("705000")),
                     qPrintable(o.error));
        else
            QVERIFY2(o.error.contains(QStringLiteral("forced")), qPrintable(o.error));
        // Nothing from the file remains: only the desk's enrolment and its ledger row when that
        // case ran.
        QCOMPARE(members(), enrolMeanwhile ? 1 : 0);
        QCOMPARE(ledgerRows(), enrolMeanwhile ? 1 : 0);
    }

    // Members exported and the export imported into an empty member file: the same members,
    // field by field (an empty count stays empty; a vertical tab in a name survives the
    // workbook's escape).
    void exportImportsBackTheSame_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("file");
        // The format is kept as an int for QTest and cast back to tableexport::Format.
        QTest::newRow("xlsx") << int(tableexport::Format::Xlsx) << "members.xlsx";
        QTest::newRow("csv UTF-8") << int(tableexport::Format::CsvUtf8) << "members.csv";
        QTest::newRow("csv GB18030") << int(tableexport::Format::CsvGb18030) << "members.csv";
    }
    void exportImportsBackTheSame()
    {
        QFETCH(int, format);
        QFETCH(QString, file);
        // Fields go into NewMember in order: card, name, sex, phone, type, visits, amount, date.
        // Points are set on ImportedMember apart from them.
        auto member = [](const char *card, const char *name, const char *sex, const char *phone,
                         const QString &type, const char *visits, const char *money,
                         const char *points, const char *date) {
            memberbook::ImportedMember m;
            m.member = {QString::fromUtf8(card),
                        QString::fromUtf8(name),
                        QString::fromUtf8(sex),
                        QString::fromUtf8(phone),
                        type,
                        QString::fromUtf8(visits),
                        QString::fromUtf8(money),
                        QString::fromUtf8(date)};
            m.points = QString::fromUtf8(points);
            return m;
        };
        // The members cover: leading zeros in card and phone, a vertical tab in a name, an
        // 18-digit card, a comma and quotes for CSV quoting, empty sex and phone, a spaced phone,
        // visits "0" against "", and a leap day.
        const QList<memberbook::ImportedMember> originals{
            member("00881", "张\v三", "男", "01380000001", memberdb::kCountCard, "12", "0", "0",
                   "2016年5月3日"),
            member("123456789012345678", "李四", "女", "13800000002", memberdb::kStoredValueCard,
                   "", "1234.5", "99.5", "2019年12月31日"),
            member("3", "Wang, \"Five\"", "", "", memberdb::kVipCard, "", "0.3", "0",
                   "2020年2月29日"),
            member("4", "赵六", "女", "138 0000 0004", memberdb::kCountCard, "0", "0", "0",
                   "2024年1月2日"),
        };
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        // importMembers writes these members directly, without a plan, so the export starts from
        // known rows.
        QVERIFY(memberbook::importMembers(originals, kWho).ok());
        const QStringList before = storedMembers();
        QCOMPARE(before.size(), originals.size());

        const QString exported = m_dir->file(file);
        QVERIFY(exports::members({memberDatabasePath(), databaseKey()}, exported,
                                 tableexport::Format(format)));
        // The member file is reset to the empty template so the re-import cannot meet the
        // originals.
        rs().closeAll();
        rs().dropConnections();
        QVERIFY(QFile::remove(memberDatabasePath()));
        QVERIFY(QFile::copy(m_template.filePath(QStringLiteral("thy.dat")), memberDatabasePath()));

        const Expected<sheet::Sheet> s = sheet::read(exported);
        QVERIFY2(s.ok(), qPrintable(s.error()));
        const Plan p = planOf(s.value());
        QVERIFY2(p.mappingProblems.isEmpty(), qPrintable(p.mappingProblems.join(';')));
        // The export carries a 刷卡次数 column in K that no field reads. It is only named, so the file
        // still imports.
        QCOMPARE(p.unreadNumbersText(), QStringLiteral("K 刷卡次数"));
        for (const PlannedRow &row : p.rows)
            QVERIFY2(row.ok(), qPrintable(row.problems.join(';')));
        const Outcome o = run(s.value(), p, OnTrouble::Stop, kWho, memberDatabasePath(), exported);
        QCOMPARE(int(o.kind), int(Outcome::Kind::Imported));
        // Field for field, the live rows must equal those written before the export.
        QCOMPARE(storedMembers(), before);
    }

    void superAdministrators()
    {
        // An admin file with one added record, 店员, whose super flag is false.
        const QString path = adminDatabasePath();
        QVERIFY(admindb::create(path, admindb::Layout::FourFields));
        QVERIFY(admindb::open(path));
        // Each write runs only if the step before it succeeded. The lambda returns the first
        // failure, or success.
        QVERIFY(rs().inTransaction([] {
            Status s = rs().addBlankRecord();
            if (s)
                s = rs().writeField(admindb::kFieldName, QStringLiteral("店员"));
            if (s)
                s = rs().writeField(admindb::kFieldSuper, false);
            return s;
        }));
        rs().closeAll();
        // Each valueOr default is the opposite of the expected answer, so a lookup that fails
        // cannot pass the comparison.
        QCOMPARE(admindb::isSuperAdministrator(path, databaseKey(), admindb::kDefaultName)
                     .valueOr(false),
                 true);
        QCOMPARE(admindb::isSuperAdministrator(path, databaseKey(), QStringLiteral("店员"))
                     .valueOr(true),
                 false);
        // A name with no record is not a super administrator.
        QCOMPARE(
            admindb::isSuperAdministrator(path, databaseKey(), QStringLiteral("谁")).valueOr(true),
            false);
        // A file that does not exist gives a failed result, not a plain false.
        QVERIFY(!admindb::isSuperAdministrator(m_dir->file(QStringLiteral("none.dat")),
                                               databaseKey(), admindb::kDefaultName)
                     .ok());
    }

private:
    // Holds thy.dat, built once and copied into every test's run directory. It lives for the whole
    // run.
    QTemporaryDir m_template;
    // The current test's run directory, made in init and released in cleanup.
    std::unique_ptr<test::TempRunDir> m_dir;
};

QTEST_GUILESS_MAIN(MemberImportTest)
#include "tst_memberimport.moc"
