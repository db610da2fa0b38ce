// The period's splits by stylist and by service on the report page, in its exports, its printout
// and the command line's export, against figures worked out by hand; the takings beside them
// count sales and leave top-up bonuses out.
#include "reportfixture.h"

#include "desk/reports/reportpage.h"
#include "desk/reports/reportprint.h"
#include "shop/bookings.h"
#include "shop/catalogue.h"
#include "shop/exports.h"
#include "shop/reports.h"
#include "store/rekey.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

using namespace md;
using namespace reporttest;
using desk::ReportPage;

namespace {

const memberbook::Actor kDesk{QStringLiteral("店长"), QStringLiteral("前台")};

// Fixes the book's clock at a "yyyy-MM-dd HH:mm" stamp, so each entry written after it carries
// that time and lands on the day the tests expect; the lambda captures the parsed time by value,
// so it outlives the call.
void at(const char *stamp)
{
    const QDateTime t =
        QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyy-MM-dd HH:mm"));
    memberbook::setClock([t] { return t; });
}

// writeLedger(), then the counter's rows around the month's end (the period is 01-31 to 02-01):
//   services 剪发 38.00 (10% commission), 护理 12.34 (2 visits, 5.00 a unit; made inactive
//   afterwards); stylists 阿明, 阿杰 and 小红 (no lines); 贵宾卡 pays 85%.
//   01-30 23:59 sale 剪发 by 阿杰 (outside)              38.00, commission 3.80
//   01-31 23:30 swipe 1002 (贵宾卡): 剪发 by 阿明          32.30, commission 3.23
//                                    护理 by 阿杰          10.489 -> 10.49, commission 5.00
//   02-01 00:10 sale 剪发 × 2 by 阿明                     76.00, commission 7.60
//   02-01 09:00 swipe 1001 (次数卡): 护理 by 阿明, 2 visits, worth 12.34, commission 5.00
//   02-01 12:00 top-up of 1003: 100 paid, 20 given
//   02-02 00:00 sale 护理 by 阿杰 (outside)               12.34, commission 5.00
void writeCounter()
{
    using namespace memberbook;
    // writeLedger() fails through QVERIFY, which only returns from writeLedger itself, so the
    // failure flag has to be checked here before any more rows are written.
    writeLedger();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(catalogue::ensureTables().ok());
    // One writer, acting as the desk's actor, saves every catalogue row; the argument lists follow
    // the order name, price, visits, commission kind, commission value, active.
    const catalogue::Writer w{memberDatabasePath(), adminDatabasePath(), databaseKey(), kDesk};
    QVERIFY(w.saveService(0, {QStringLiteral("剪发"), QStringLiteral("38"), QStringLiteral("1"),
                              catalogue::Commission::Rate, QStringLiteral("10"), true})
                ->ok());
    // Fixed commission: 5.00 per line whatever the price, so both lines of this service below add
    // 5.00 each.
    QVERIFY(w.saveService(0, {QStringLiteral("护理"), QStringLiteral("12.34"), QStringLiteral("2"),
                              catalogue::Commission::Fixed, QStringLiteral("5"), true})
                ->ok());
    for (const char *name : {"阿明", "阿杰", "小红"})
        QVERIFY(w.saveStylist(0, QString::fromUtf8(name), true)->ok());
    // At 85% the VIP card pays 38.00 × 0.85 = 32.30 for a cut and 12.34 × 0.85 = 10.489 for care,
    // which the lines round to 10.49.
    QVERIFY(w.setDiscount(memberdb::kVipCard, QStringLiteral("85"))->ok());
    // Reloaded after the saves so that the services carry their stored ids and the discount is in
    // effect when priceLine works out the lines.
    const catalogue::Catalogue c = catalogue::load().value();
    const catalogue::Service cut = c.services.at(0); // 剪发 sorts first
    const catalogue::Service care = c.services.at(1);
    const QString ming = QStringLiteral("阿明"), jie = QStringLiteral("阿杰");
    // QVERIFY2 inside a lambda returns only from the lambda, so a refused entry records the
    // failure and lets writeCounter go on; every caller checks currentTestFailed() afterwards.
    const auto ok = [](const Result &r) { QVERIFY2(r.ok(), qPrintable(r.error)); };
    const QString walkIn = QStringLiteral("散客");

    // A minute before the period starts, so this sale must stay out of every split and out of the
    // takings.
    at("2026-01-30 23:59");
    ok(sale({catalogue::priceLine(cut, jie, 1, walkIn, c)}, kDesk));
    at("2026-01-31 23:30");
    // The two VIP lines come to 32.30 + 10.49 = 42.79, the amount charged to the card here, which
    // is also the takings' spent figure.
    ok(swipeWithLines(2, QStringLiteral("1002"), false, QStringLiteral("42.79"),
                      QStringLiteral("1"),
                      {catalogue::priceLine(cut, ming, 1, memberdb::kVipCard, c),
                       catalogue::priceLine(care, jie, 1, memberdb::kVipCard, c)},
                      kDesk));
    // Just after midnight on the period's last day, which checks that the end date is counted as a
    // whole day: 2 × 38.00 = 76.00, commission 7.60.
    at("2026-02-01 00:10");
    ok(sale({catalogue::priceLine(cut, ming, 2, walkIn, c)}, kDesk));
    at("2026-02-01 09:00");
    // The count card pays in visits: the care service is worth 2 visits a unit, and the line is
    // valued at the full 12.34, with no discount.
    ok(swipeWithLines(1, QStringLiteral("1001"), true, QStringLiteral("2"), QStringLiteral("1"),
                      {catalogue::priceLine(care, ming, 1, memberdb::kCountCard, c)}, kDesk));
    at("2026-02-01 12:00");
    // 2000 is the bonus in cents, the 20.00 that the takings must leave out while they count the
    // 100.00 paid.
    ok(topUpWithBonus(3, QStringLiteral("1003"), false, QString(), QStringLiteral("100"), 2000, 0,
                      kDesk));
    // Midnight opening the day after the period, the other edge that has to stay out.
    at("2026-02-02 00:00");
    ok(sale({catalogue::priceLine(care, jie, 1, walkIn, c)}, kDesk));
    // Puts the shared clock back before the removal; the service already has lines, so removing it
    // only deactivates it, and the splits must still list it.
    memberbook::setClock([] { return kNow; });
    QCOMPARE(w.removeService(care.id)->done, catalogue::Done::Deactivated);
}

// Both ends are inclusive: the expected rows take in 01-31 23:30 and 02-01 00:10 but neither 01-30
// 23:59 nor 02-02 00:00.
const reports::Period kPeriod{QDate(2026, 1, 31), QDate(2026, 2, 1)};

// The splits of kPeriod worked out by hand, as the page shows them (by name: 小红, 阿明, 阿杰).
const QList<QStringList> kStylistRows{{"小红", "0", "0.00", "0.00"},
                                      {"阿明", "3", "120.64", "15.83"},
                                      {"阿杰", "1", "10.49", "5.00"},
                                      {"合计", "4", "131.13", "20.83"}};
// Cut: 32.30 + 76.00 = 108.30 over quantities 1 + 2 = 3; care: 10.49 + 12.34 = 22.83 over two
// lines. So this table sums quantities, while the stylist table's count of 3 for a stylist with
// quantities 1, 2 and 1 counts lines.
QList<QStringList> serviceRows()
{
    return {{"剪发", "3", "108.30"}, {"护理", "2", "22.83"}, {"合计", "5", "131.13"}};
}

// The first sheet of an .xlsx file as a spreadsheet program reads it: its title, then each row's
// cells tab-separated (numbers as numbers, those under 金额 and 提成 with two decimals).
QStringList readXlsx(const QString &path)
{
    // The workbook is read by an outside Python with openpyxl; the assert makes the script exit
    // non-zero when a cell after the first column is not a number, so stored text fails the test.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, openpyxl\n"
                            "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                            "print(ws.title)\n"
                            "rows = list(ws.iter_rows(values_only=True))\n"
                            "money = [i for i, h in enumerate(rows[0]) if h in ('金额', '提成')]\n"
                            "print('\\t'.join(rows[0]))\n"
                            "for row in rows[1:]:\n"
                            "    assert all(isinstance(v, (int, float)) for v in row[1:]), row\n"
                            "    print('\\t'.join('%.2f' % v if i in money else str(v) "
                            "for i, v in enumerate(row)))\n"),
             path});
    // On a timeout or a failing script it logs stderr and returns an empty list, which then fails
    // the caller's QCOMPARE with a visible difference rather than crashing.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u'\n');
}

// Builds the expected text of a sheet: the headings line, then one tab-joined line per row,
// matching readXlsx and readSheet line for line.
QStringList tabbed(const QStringList &headings, const QList<QStringList> &rows)
{
    QStringList out{headings.join(u'\t')};
    for (const QStringList &row : rows)
        out.append(row.join(u'\t'));
    return out;
}

struct Page
{
    test::StandInDesk desk{kManager};
    ReportPage page{desk};

    Page()
    {
        QSignalSpy period(&page, &ReportPage::periodShown);
        page.resize(1120, 720);
        page.show();
        page.showPage();
        // A failed QVERIFY here only leaves the constructor; the test is marked failed, and later
        // checks on the page fail in turn.
        QVERIFY(period.wait(10000));
    }

    template <typename T = QWidget> T *control(const char *name) const
    {
        // Controls are found by their object names; a missing one returns null after a warning,
        // and the caller's next use of it fails.
        T *w = page.findChild<T *>(QString::fromUtf8(name));
        if (!w)
            qWarning("no control %s", name);
        return w;
    }

    template <typename F> bool reread(F change)
    {
        // The spy exists before change() runs, but wait() counts only signals that come after it
        // starts, so this needs the page to re-read in the background; a periodShown sent during
        // change() itself would not count.
        QSignalSpy shown(&page, &ReportPage::periodShown);
        change();
        return shown.wait(10000);
    }

    bool choose(const reports::Period &period)
    {
        auto *box = control<QComboBox>("组合框_报表期间");
        // Two steps, each waiting for the page: switching the period box to a custom range
        // re-reads once, then the two dates are set together and re-read again.
        return reread([&] { box->setCurrentIndex(box->findText(QStringLiteral("时间段"))); }) &&
               reread([&] {
                   control<QDateEdit>("日期框_报表起始")->setDate(period.from);
                   control<QDateEdit>("日期框_报表截止")->setDate(period.to);
               });
    }
};

// A chart's categories and, per bar set, its bars.
QStringList bars(const QChartView *view)
{
    QStringList out;
    // An empty chart gives an empty list; otherwise the first series is taken to be the bar
    // series, and the list holds the category line, then one "label=v1,v2" line per set with two
    // decimals.
    const auto series = view->chart()->series();
    if (series.isEmpty())
        return out;
    auto *bars = qobject_cast<QBarSeries *>(series.first());
    for (QAbstractAxis *axis : view->chart()->axes(Qt::Horizontal))
        if (auto *x = qobject_cast<QBarCategoryAxis *>(axis))
            out.append(x->categories().join(u','));
    for (QBarSet *set : bars->barSets()) {
        QStringList values;
        for (int i = 0; i < set->count(); ++i)
            values.append(QString::number(set->at(i), 'f', 2));
        out.append(set->label() + QLatin1Char('=') + values.join(u','));
    }
    return out;
}

// Bookings around kPeriod (stylists 阿明 and 阿杰), each taken to the state it ends in:
//   01-31 10:00 阿明 1002 done; 11:00 阿明 walk-in no-show; 10:00 阿杰 walk-in cancelled
//   02-01 09:00 阿明 walk-in still booked; 09:00 阿杰 walk-in arrived
//   02-02 09:00 阿杰 walk-in (outside)
void writeBookings()
{
    QVERIFY(memberdb::open(memberDatabasePath()).ok());
    QVERIFY(bookings::ensureTables().ok());
    const bookings::Book book{kDesk};
    const auto add = [&](const char *start, const char *stylist, const char *card,
                         std::optional<bookings::State> state) {
        // Every booking is for a cut and a named customer, so only the start, stylist, card and
        // final state vary between rows.
        bookings::Booking b;
        b.stylist = QString::fromUtf8(stylist);
        b.start =
            QDateTime::fromString(QString::fromLatin1(start), QStringLiteral("yyyy-MM-dd HH:mm"));
        b.services = {QStringLiteral("剪发")};
        b.card = QString::fromUtf8(card);
        b.name = QStringLiteral("顾客");
        const Expected<bookings::Outcome> added = book.add(b);
        // A booking can fail as a call or be refused by the book; the message shows whichever of
        // the two happened.
        QVERIFY2(added && added->ok(),
                 added ? qPrintable(bookings::refusalText(*added)) : qPrintable(added.error()));
        // With no state given the booking stays as first added, the still-booked case.
        if (state) {
            const Expected<bookings::Outcome> set = book.setState(added->id, *state);
            QVERIFY(set && set->ok());
        }
    };
    // On 01-31 the first stylist has two bookings: one done (made 2, kept 1) and one no-show
    // (no-shows 1).
    add("2026-01-31 10:00", "阿明", "1002", bookings::State::Done);
    add("2026-01-31 11:00", "阿明", "", bookings::State::NoShow);
    // A cancelled booking still counts as made, so the second stylist's row for 01-31 reads made
    // 1, cancelled 1.
    add("2026-01-31 10:00", "阿杰", "", bookings::State::Cancelled);
    add("2026-02-01 09:00", "阿明", "", std::nullopt);
    // Arrived is not counted as kept: this row expects made 1 and kept 0, like the booking left
    // untouched.
    add("2026-02-01 09:00", "阿杰", "", bookings::State::Arrived);
    // The day after the period; it must not reach the totals of 5 made, 1 kept, 1 no-show and 1
    // cancelled.
    add("2026-02-02 09:00", "阿杰", "", std::nullopt);
}

// kPeriod's bookings by day and stylist: made, kept, no-shows, cancelled.
const QList<QStringList> kBookingRows{{"2026-01-31", "阿明", "2", "1", "1", "0"},
                                      {"2026-01-31", "阿杰", "1", "0", "0", "1"},
                                      {"2026-02-01", "阿明", "1", "0", "0", "0"},
                                      {"2026-02-01", "阿杰", "1", "0", "0", "0"},
                                      {"合计", "", "5", "1", "1", "1"}};

// One sheet of an .xlsx file by name, each row's cells tab-separated (empty cells empty).
QStringList readSheet(const QString &path, const QString &sheet)
{
    // Reads one sheet by its name rather than the first, since the report's export holds several;
    // empty cells come out as empty text instead of None.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, openpyxl\n"
                            "ws = openpyxl.load_workbook(sys.argv[1])[sys.argv[2]]\n"
                            "for row in ws.iter_rows(values_only=True):\n"
                            "    print('\\t'.join('' if v is None else str(v) for v in row))\n"),
             path, sheet});
    // Same failure handling as readXlsx: log stderr and return an empty list.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u'\n');
}

} // namespace

// Each test installs a fresh member file from the template into a temporary run directory and
// writes the counter's rows before checking one view of the splits.
class TestReportSplits : public QObject
{
    Q_OBJECT

    std::unique_ptr<MemberFileTemplate> m_template;

private Q_SLOTS:
    void initTestCase()
    {
        // The template is built once for the whole run; install() copies it in again for each
        // test.
        m_template = std::make_unique<MemberFileTemplate>();
        QVERIFY(m_template->isValid());
    }

    void cleanup()
    {
        // Clears any fixed clock and closes every open connection, so the next test's fresh files
        // are not read through stale handles.
        memberbook::setClock({});
        rs().closeAll();
    }

    // The core's figures: the splits as worked out by hand, takings with the sales and without
    // the bonus, and the ledger's check content with the lines.
    void figuresOfThePeriod()
    {
        test::TempRunDir dir;
        QVERIFY(m_template->install());
        writeCounter();
        if (QTest::currentTestFailed())
            return;
        // The core's queries are checked against the same hand-worked tables the page shows, by
        // passing them through the page's own table builders.
        const auto stylists =
            catalogue::byStylist(memberDatabasePath(), databaseKey(), kPeriod.from, kPeriod.to);
        QVERIFY2(stylists, qPrintable(stylists.error()));
        QCOMPARE(desk::report::stylistTable(stylists.value()).rows, kStylistRows);
        const auto services =
            catalogue::byService(memberDatabasePath(), databaseKey(), kPeriod.from, kPeriod.to);
        QVERIFY2(services, qPrintable(services.error()));
        QCOMPARE(desk::report::serviceTable(services.value()).rows, serviceRows());

        // Cash in: 01-31 enrolment 200.50, 02-01 top-up 0.75, the sale 76.00, the top-up's
        // 100.00 paid (its 20.00 given left out); spent: the swipe's 42.79.
        const Expected<reports::Takings> t =
            reports::takings(memberDatabasePath(), databaseKey(), kPeriod);
        QVERIFY2(t, qPrintable(t.error()));
        // In cents: 20050 + 75 + 7600 + 10000 = 37725; the 2000 bonus is missing from this sum,
        // and the two out-of-period sales are too.
        QCOMPARE(t->total.cashIn, qint64(20050 + 75 + 7600 + 10000));
        QCOMPARE(t->total.spent, qint64(4279));
        // Everything but the enrolment falls on 02-01: 75 + 7600 + 10000 = 17675.
        QCOMPARE(t->byDay.value(QDate(2026, 2, 1)).cashIn, qint64(75 + 7600 + 10000));
        // The walk-in's sale under 散客, not under a cancelled member.
        QCOMPARE(t->byCardType.value(reports::kWalkInType).cashIn, qint64(7600));
        QVERIFY(!t->byCardType.contains(reports::kCancelledType));

        // The ledger's own check must still pass once the catalogue lines are in; on failure it
        // reports the first problem, or else the status error.
        const memberbook::Verification v = memberbook::verify(memberDatabasePath(), databaseKey());
        QVERIFY2(v.ok(), qPrintable(v.problems.isEmpty() ? v.status.error()
                                                         : memberbook::problemLine(v.problems[0])));
    }

    // The page's two tabs: tables and charts of the period chosen.
    void pageShowsTheSplits()
    {
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeCounter();
        if (QTest::currentTestFailed())
            return;
        Page p;
        // Collects every message box shown from here on; the test ends by requiring that none came
        // unexpected.
        ui::MessageScript messages;
        QVERIFY(p.choose(kPeriod));
        auto *tabs = p.control<QTabWidget>("选择夹_报表");
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles.append(tabs->tabText(i));
        QVERIFY(titles.contains(QStringLiteral("按发型师")));
        QVERIFY(titles.contains(QStringLiteral("按项目")));
        // The stylist tab is made current before its table and chart are read.
        tabs->setCurrentIndex(titles.indexOf(QStringLiteral("按发型师")));

        QCOMPARE(shownRows(p.control<QTableView>("表格_报表按发型师")->model()), kStylistRows);
        QCOMPARE(shownRows(p.control<QTableView>("表格_报表按项目")->model()), serviceRows());
        // Stylists appear in name order even with no lines, so the stylist with no work shows zero
        // bars in both the amount and the commission set.
        QCOMPARE(bars(p.control<QChartView>("图表_发型师")),
                 (QStringList{"小红,阿明,阿杰", "金额=0.00,120.64,10.49", "提成=0.00,15.83,5.00"}));
        QCOMPARE(bars(p.control<QChartView>("图表_项目")),
                 (QStringList{"剪发,护理", "金额=108.30,22.83"}));

        // A period without lines: every stylist with nothing, no service.
        QVERIFY(
            p.reread([&] { p.control<QDateEdit>("日期框_报表起始")->setDate(QDate(2026, 2, 3)); }));
        QVERIFY(
            p.reread([&] { p.control<QDateEdit>("日期框_报表截止")->setDate(QDate(2026, 2, 5)); }));
        QCOMPARE(shownRows(p.control<QTableView>("表格_报表按发型师")->model()).size(), 3 + 1);
        QCOMPARE(shownRows(p.control<QTableView>("表格_报表按项目")->model()),
                 (QList<QStringList>{{"合计", "0", "0.00"}}));
        QVERIFY(messages.unexpected().isEmpty());
    }

    // The bookings by day and stylist: the page's 预约 tab, the report's export (a sheet of its
    // own) and its printout (a PDF, no printer attached), all from the page's buttons.
    void bookingsByStylistAndDay()
    {
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeCounter();
        writeBookings();
        if (QTest::currentTestFailed())
            return;
        // With no printer reported, the print button writes a PDF through the file dialog, which
        // the dialog script answers.
        ReportPage::setPrinterCheck([] { return false; });
        // Puts the default printer check back even when a check fails early, so later tests see
        // the normal behaviour.
        const auto restore = qScopeGuard([] { ReportPage::setPrinterCheck({}); });
        Page p;
        ui::MessageScript messages;
        ui::DialogScript dialogs;
        QVERIFY(p.choose(kPeriod));
        auto *tabs = p.control<QTabWidget>("选择夹_报表");
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles.append(tabs->tabText(i));
        QVERIFY(titles.contains(QStringLiteral("预约")));
        tabs->setCurrentIndex(titles.indexOf(QStringLiteral("预约")));
        auto *table = p.control<QTableView>("表格_报表预约");
        QVERIFY(table && table->isVisible());
        // Column 2 is the made count, headed by the same word as the tab.
        QCOMPARE(table->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("预约"));
        QCOMPARE(shownRows(table->model()), kBookingRows);

        const QString xlsx = dir.file(QStringLiteral("report.xlsx"));
        dialogs.confirmFile(xlsx);
        // The job may end before the click returns, so each wait below accepts a signal already
        // caught as well as one still to come.
        QSignalSpy ended(&p.page, &ReportPage::jobEnded);
        QTest::mouseClick(p.control<QPushButton>("按钮_导出报表"), Qt::LeftButton);
        QVERIFY(ended.size() > 0 || ended.wait(30000));
        QVERIFY2(messages.shown().isEmpty(), qPrintable(messages.texts().join(u'|')));
        // The bookings get a sheet of their own in the report workbook, and readSheet picks it out
        // by name.
        QCOMPARE(readSheet(xlsx, QStringLiteral("预约按发型师")),
                 tabbed({"日期", "发型师", "预约", "已完成", "未到店", "已取消"}, kBookingRows));

        const QString pdf = dir.file(QStringLiteral("report.pdf"));
        dialogs.confirmFile(pdf);
        // Cleared so that the print job's end is not mistaken for the export's.
        ended.clear();
        QTest::mouseClick(p.control<QPushButton>("按钮_打印报表"), Qt::LeftButton);
        QVERIFY(ended.size() > 0 || ended.wait(30000));
        QVERIFY2(messages.shown().isEmpty(), qPrintable(messages.texts().join(u'|')));
        QProcess text;
        // pdftotext with -layout keeps a row's cells on one line, so the regular expression below
        // can match a whole table row.
        text.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(60000));
        const QString printed = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY(printed.contains(QStringLiteral("预约（按日、按发型师）")));
        // The first day's line of 阿明: made 2, kept 1, one no-show, none cancelled.
        static const QRegularExpression line(
            QStringLiteral("2026-01-31\\s+阿明\\s+2\\s+1\\s+1\\s+0"));
        // On a miss the last 1500 characters of the text are shown to help find where the row
        // went.
        QVERIFY2(line.match(printed).hasMatch(), qPrintable(printed.right(1500)));
    }

    // The README's picture of the page on the 按发型师 tab, with the 按项目 tab's table and chart
    // under it: only when MD_SCREENSHOT_DIR names where to put it (run under xvfb-run, platform
    // xcb, for the desk's real fonts).
    void screenshot()
    {
        // Skipped unless the variable names an output directory, so normal runs never write an
        // image.
        const QString out = qEnvironmentVariable("MD_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("MD_SCREENSHOT_DIR not set");
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeCounter();
        if (QTest::currentTestFailed())
            return;
        Page p;
        QVERIFY(p.choose(kPeriod));
        auto *tabs = p.control<QTabWidget>("选择夹_报表");
        const auto tabNamed = [tabs](const QString &title) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == title)
                    return i;
            return -1;
        };
        tabs->setCurrentIndex(tabNamed(QStringLiteral("按项目")));
        // Processing events lets the tab that just became current lay out and paint before it is
        // grabbed.
        QApplication::processEvents();
        const QPixmap services = tabs->currentWidget()->grab();
        tabs->setCurrentIndex(tabNamed(QStringLiteral("按发型师")));
        QApplication::processEvents();
        const QPixmap page = p.page.grab();
        // The whole page on top, then the service tab's grab centred below it after an 8-pixel
        // gap, on the window colour.
        QPixmap both(page.width(), page.height() + services.height() + 8);
        both.fill(p.page.palette().color(QPalette::Window));
        QPainter painter(&both);
        painter.drawPixmap(0, 0, page);
        painter.drawPixmap((page.width() - services.width()) / 2, page.height() + 8, services);
        painter.end();
        QVERIFY(both.save(out + QStringLiteral("/report-splits.png")));
    }

    // Each split's export button writes the file (xlsx read back by openpyxl, csv as text).
    void exportsReadBack_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        // Three rows: both splits as xlsx, and the stylist split as csv; the button's name decides
        // which split is expected.
        QTest::newRow("stylists, xlsx") << "按钮_导出发型师"
                                        << "stylists.xlsx";
        QTest::newRow("services, xlsx") << "按钮_导出项目"
                                        << "services.xlsx";
        QTest::newRow("stylists, csv") << "按钮_导出发型师"
                                       << "stylists.csv";
    }

    void exportsReadBack()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeCounter();
        if (QTest::currentTestFailed())
            return;
        Page p;
        QVERIFY(p.choose(kPeriod));
        ui::MessageScript messages;
        ui::DialogScript dialogs;
        const QString out = dir.file(file);
        dialogs.confirmFile(out);
        QSignalSpy ended(&p.page, &ReportPage::jobEnded);
        auto *b = p.control<QPushButton>(button.toUtf8().constData());
        QVERIFY(b && b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(ended.size() > 0 || ended.wait(30000));
        QVERIFY2(messages.shown().isEmpty(), qPrintable(messages.texts().join(u'|')));
        // Exactly one file dialog must be opened, and the name it suggests must hold the split and
        // the period as yyyyMMdd-yyyyMMdd.
        QCOMPARE(dialogs.requests().size(), 1);
        QVERIFY(dialogs.requests().first().directory.contains(
            button.contains(QStringLiteral("发型师"))
                ? QStringLiteral("发型师业绩_20260131-20260201")
                : QStringLiteral("项目统计_20260131-20260201")));

        const bool stylists = button.contains(QStringLiteral("发型师"));
        const QStringList headings = stylists ? QStringList{"发型师", "项目数", "金额", "提成"}
                                              : QStringList{"项目", "数量", "金额"};
        const QList<QStringList> expected = stylists ? kStylistRows : serviceRows();
        if (file.endsWith(QStringLiteral(".xlsx"))) {
            // The sheet's title names the split, followed by the headings and the same rows the
            // page shows.
            QCOMPARE(readXlsx(out),
                     QStringList{stylists ? QStringLiteral("按发型师") : QStringLiteral("按项目")} +
                         tabbed(headings, expected));
        } else {
            QFile f(out);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The file starts with the 3-byte UTF-8 byte-order mark, and its lines end in CRLF.
            const QString text = QString::fromUtf8(f.readAll().mid(3)); // after the byte-order mark
            QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            QStringList want{headings.join(u',')};
            // Names are quoted (kept as text), numbers not.
            for (QStringList row : expected) {
                // Only the first cell is quoted, which includes the total row's label.
                row[0] = QLatin1Char('"') + row[0] + QLatin1Char('"');
                want.append(row.join(u','));
            }
            QCOMPARE(lines, want);
        }
    }

    // memberdesk --export stylists|services of a period, as a nightly job runs it.
    void commandLineExport_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("stylists") << "stylists";
        QTest::newRow("services") << "services";
    }

    void commandLineExport()
    {
        QFETCH(QString, what);
        test::TempRunDir dir;
        QVERIFY(m_template->install());
        writeCounter();
        if (QTest::currentTestFailed())
            return;
        // Closes and drops this process's connections so the child program can open the data
        // directory on its own.
        rs().closeAll();
        rs().dropConnections();
        const QString login = dir.file(QStringLiteral("login.txt"));
        {
            QFile f(login);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The credentials file holds the login lines, one per line, and is made readable by
            // its owner only.
            f.write("店长\n1\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        const QString out = dir.file(what + QStringLiteral(".xlsx"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without a display and without a forced platform the program has to export without
        // showing any window, as an unattended job would.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        // Merged channels put any error text into the single output that the exit-code check
        // prints.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export"), what,
                 QStringLiteral("--from"), QStringLiteral("2026-01-31"), QStringLiteral("--to"),
                 QStringLiteral("2026-02-01"), QStringLiteral("--output"), out,
                 QStringLiteral("--credentials"), login});
        QVERIFY(p.waitForFinished(120000));
        // A non-zero exit fails the test and shows the program's own output.
        QVERIFY2(p.exitCode() == 0, p.readAll().constData());
        const bool stylists = what == QLatin1String("stylists");
        QCOMPARE(readXlsx(out),
                 QStringList{stylists ? QStringLiteral("按发型师") : QStringLiteral("按项目")} +
                     tabbed(stylists ? QStringList{"发型师", "项目数", "金额", "提成"}
                                     : QStringList{"项目", "数量", "金额"},
                            stylists ? kStylistRows : serviceRows()));
    }

    // The printout carries both splits (its text, as a PDF reader finds it).
    void printoutHasTheSplits()
    {
        test::TempRunDir dir;
        QVERIFY(m_template->install());
        writeCounter();
        if (QTest::currentTestFailed())
            return;
        desk::report::ReportDocument d;
        d.shopTitle = QStringLiteral("美发店");
        // valueOr({}) turns a failed query into empty figures, so the text checks below fail
        // instead of the test crashing.
        d.figures.takings =
            reports::takings(memberDatabasePath(), databaseKey(), kPeriod).valueOr({});
        d.figures.stylists =
            catalogue::byStylist(memberDatabasePath(), databaseKey(), kPeriod.from, kPeriod.to)
                .valueOr({});
        d.figures.services =
            catalogue::byService(memberDatabasePath(), databaseKey(), kPeriod.from, kPeriod.to)
                .valueOr({});
        const QString pdf = dir.file(QStringLiteral("report.pdf"));
        {
            // The writer is scoped so that it is destroyed, finishing the PDF, before pdftotext
            // reads it.
            QPdfWriter writer(pdf);
            desk::report::setUpReportPage(writer);
            QVERIFY(desk::report::paintReport(writer, d).ok());
        }
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(p.waitForFinished(60000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        // Both split titles, a stylist, that stylist's amount and commission, and the cut's total
        // have to appear in the printed text.
        for (const char *needle : {"按发型师", "按项目", "阿明", "120.64", "15.83", "108.30"})
            QVERIFY2(text.contains(QString::fromUtf8(needle)), needle);
    }
};

QTEST_MAIN(TestReportSplits)
#include "tst_reportsplits.moc"
