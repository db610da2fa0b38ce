// The report page driven through its controls: the figures it shows are the core's for the period
// and operator chosen, the position now and the ledger check beside them, exports and printouts
// through scripted dialogs (written, cancelled, refused).
#include "reportfixture.h"

#include "desk/reports/backgroundjob.h"
#include "desk/reports/reportpage.h"
#include "desk/reports/reportprint.h"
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
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTableView>
#include <QtTest>

using namespace md;
using namespace reporttest;
using desk::ReportPage;

namespace {

// Looks a control up by object name among all descendants of root and warns with that name when
// none is found, so a failing check points at the missing control; the null result is returned as
// it is.
template <typename T = QWidget> T *child(const QWidget *root, const char *name)
{
    T *w = root->findChild<T *>(QString::fromUtf8(name));
    if (!w)
        qWarning("no control %s", name);
    return w;
}

// The page on the fixture's file, shown and read once.
struct Page
{
    test::StandInDesk desk{kManager};
    ReportPage page{desk};

    Page()
    {
        // Both spies exist before showPage, so signals emitted during it are not missed; the
        // constructor returns only after the first period's figures and the first state are up,
        // each within 10 s.
        QSignalSpy period(&page, &ReportPage::periodShown);
        QSignalSpy state(&page, &ReportPage::stateShown);
        page.resize(1120, 720);
        page.show();
        page.showPage();
        QVERIFY(period.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(state.size(), 1, 10000);
    }

    template <typename T = QWidget> T *control(const char *name) const
    {
        return child<T>(&page, name);
    }

    // Runs change() and waits for the figures it brings.
    template <typename F> bool reread(F change)
    {
        // The spy is made before change() runs, so a periodShown emitted synchronously by the
        // change still counts; false if no figures come within 10 s.
        QSignalSpy shown(&page, &ReportPage::periodShown);
        change();
        return shown.wait(10000);
    }

    bool click(const char *button)
    {
        // A missing or disabled button gives false instead of a click, so callers wrap this in
        // QVERIFY.
        QPushButton *b = control<QPushButton>(button);
        if (!b || !b->isEnabled())
            return false;
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
    }

    // Clicks the button and waits for the job it starts.
    bool runJob(const char *button)
    {
        QSignalSpy ended(&page, &ReportPage::jobEnded);
        // A job that already ended during the click has been counted, so the wait is skipped then;
        // otherwise jobEnded is awaited for up to 30 s.
        return click(button) && (ended.size() > 0 || ended.wait(30000));
    }

    QStringList shownTotals() const
    {
        QStringList texts;
        // Each total label is named 标签_报表 followed by a column title, read in figureColumns()
        // order so the list lines up item for item with totalsOf().
        for (const desk::report::FigureColumn &c : desk::report::figureColumns())
            texts.append(page.findChild<QLabel *>(QStringLiteral("标签_报表") + c.title)->text());
        return texts;
    }
};

// The page's own column order and formatting applied to the core's figures, giving strings
// comparable one for one with shownTotals().
QStringList totalsOf(const reports::Figures &f)
{
    QStringList texts;
    for (const desk::report::FigureColumn &c : desk::report::figureColumns())
        texts.append(desk::report::figureText(c, f));
    return texts;
}

reports::Takings coreTakings(const reports::Period &period, const QString &operatorName = {})
{
    const Expected<reports::Takings> t =
        reports::takings(memberDatabasePath(), databaseKey(), period, operatorName);
    // A failing query is logged and an empty Takings returned, so the comparison that follows
    // fails against any page that shows figures.
    if (!t)
        qWarning() << t.error();
    return t.valueOr({});
}

// The bars of a chart: label of each set -> sum of its bars, and the categories.
struct Bars
{
    QMap<QString, double> sums;
    QStringList categories;
};
Bars barsOf(const QChartView *view)
{
    Bars bars;
    // Only the chart's first series and first horizontal axis are read; a chart without a bar
    // series gives empty sums and categories.
    const auto *series = qobject_cast<const QBarSeries *>(view->chart()->series().value(0));
    if (!series)
        return bars;
    for (const QBarSet *set : series->barSets()) {
        double sum = 0;
        for (int i = 0; i < set->count(); ++i)
            sum += set->at(i);
        // Sums are keyed by set label, so two sets with one label would keep only the later sum.
        bars.sums.insert(set->label(), sum);
    }
    auto *axis = qobject_cast<QBarCategoryAxis *>(view->chart()->axes(Qt::Horizontal).value(0));
    if (axis)
        bars.categories = axis->categories();
    return bars;
}

int comboIndex(const QComboBox *box, const QString &text)
{
    return box->findText(text);
}

// What a spreadsheet program would find in the file: sheet count and the first sheet's rows.
QPair<int, int> openXlsx(const QString &path)
{
    // Runs python3 with openpyxl to load the workbook as a spreadsheet program would; the script
    // prints the sheet count and the first sheet's max_row, separated by a space.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, openpyxl\n"
                            "wb = openpyxl.load_workbook(sys.argv[1])\n"
                            "print(len(wb.sheetnames), wb.worksheets[0].max_row)"),
             path});
    // A timeout after 60 s or a non-zero exit gives {0, 0}, which fails the caller's sheets >= 1
    // check.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {0, 0};
    }
    const QStringList parts = QString::fromLatin1(p.readAllStandardOutput()).split(u' ');
    // trimmed() drops the line break that print leaves after the row count.
    return {parts.value(0).toInt(), parts.value(1).trimmed().toInt()};
}

QStringList csvLines(const QString &path, bool gb18030)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    // A UTF-8 export must begin with the byte-order mark, which is cut off before decoding; a
    // GB18030 export is decoded as it stands.
    if (!gb18030) {
        if (!bytes.startsWith("\xEF\xBB\xBF"))
            return {QStringLiteral("no byte-order mark")};
        bytes.remove(0, 3);
    }
    QStringDecoder decode(gb18030 ? QStringDecoder("GB18030")
                                  : QStringDecoder(QStringDecoder::Utf8));
    QString text = decode(bytes);
    if (decode.hasError())
        return {QStringLiteral("not decodable")};
    // Lines are split on CRLF with empty ones dropped, so a final line break adds no line.
    return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

qint64 ledgerRows(const reports::Period &p, const QString &operatorName)
{
    // Counts the operator's ledger rows in the half-open span from the first day's midnight to the
    // midnight after the last day, so all of the last day counts: for 甲 over 02-01 to 02-05 that
    // is 4 (top-up, swipe, top-up, enrolment). It stays -1 if the query fails.
    qint64 n = -1;
    const Status s = rs().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT count(*) FROM ledger WHERE at >= ? AND at < ? AND operator = ?"),
        {p.from.toString(Qt::ISODate) + QStringLiteral(" 00:00:00"),
         p.to.addDays(1).toString(Qt::ISODate) + QStringLiteral(" 00:00:00"), operatorName},
        [&n](const QVariantList &row) {
            n = row.value(0).toLongLong();
            // Returning false ends the snapshot after the one row that count(*) gives.
            return false;
        });
    if (!s)
        qWarning() << s.error();
    return n;
}

// Pages of a PDF as Qt writes them (page objects are not compressed).
int pdfPages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("%PDF-"))
        return 0;
    // The four following characters leave out "/Type /Pages", the page tree, which would otherwise
    // be counted as one more page.
    return int(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") +
               bytes.count("/Type /Page>") + bytes.count("/Type /Page "));
}

} // namespace

class TestReportPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<MemberFileTemplate> m_template;

private Q_SLOTS:
    void initTestCase()
    {
        // Built once for the class; each test copies its member and account files with install().
        m_template = std::make_unique<MemberFileTemplate>();
        QVERIFY(m_template->isValid());
        // Printouts go to PDF files through a scripted save dialog while the printer check reports
        // no printer.
        ReportPage::setPrinterCheck([] { return false; });
    }

    void cleanupTestCase()
    {
        ReportPage::setPrinterCheck({});
        // The progress hook is cleared too, in case a cancel test stopped before clearing it.
        desk::BackgroundJob::setProgressHook({});
    }

    // --- the figures ---------------------------------------------------------------------------

    void figuresAreTheCoresForThePeriodAndOperator_data()
    {
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        const QDate today = kNow.date();
        // Last month runs over all of January, 01-01 to 01-31; the named periods end today,
        // 2026-02-05.
        QTest::newRow("today") << "今天" << QString() << today << today;
        QTest::newRow("this week") << "本周" << QString() << QDate(2026, 2, 2) << today;
        QTest::newRow("this month") << "本月" << QString() << QDate(2026, 2, 1) << today;
        QTest::newRow("last month")
            << "上月" << QString() << QDate(2026, 1, 1) << QDate(2026, 1, 31);
        // These rows narrow a period to one operator's ledger entries.
        QTest::newRow("this month, 甲") << "本月"
                                        << "甲" << QDate(2026, 2, 1) << today;
        QTest::newRow("this week, 乙") << "本周"
                                       << "乙" << QDate(2026, 2, 2) << today;
    }

    void figuresAreTheCoresForThePeriodAndOperator()
    {
        QFETCH(QString, period);
        QFETCH(QString, operatorName);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        if (QTest::currentTestFailed())
            return;
        Page p;
        ui::MessageScript messages;

        auto *periodBox = p.control<QComboBox>("组合框_报表期间");
        auto *operatorBox = p.control<QComboBox>("组合框_报表操作员");
        // Every operator of the month is on the list once the page has read it.
        QCOMPARE(periodBox->currentText(), QStringLiteral("本月"));
        // Three entries: 甲 and 乙, who both write February entries, and one entry besides them.
        QCOMPARE(operatorBox->count(), 3);
        // Changed only when different: setting the current index again emits no change, so no
        // periodShown would come to wait for.
        if (periodBox->currentText() != period)
            QVERIFY(p.reread([&] { periodBox->setCurrentIndex(comboIndex(periodBox, period)); }));
        if (!operatorName.isEmpty())
            QVERIFY(p.reread(
                [&] { operatorBox->setCurrentIndex(comboIndex(operatorBox, operatorName)); }));

        // The named period's dates are shown, and not to be edited.
        QCOMPARE(p.control<QDateEdit>("日期框_报表起始")->date(), from);
        QCOMPARE(p.control<QDateEdit>("日期框_报表截止")->date(), to);
        QVERIFY(!p.control<QDateEdit>("日期框_报表起始")->isEnabled());

        // The core is asked directly for the same span and operator; an empty name asks for all
        // operators.
        const reports::Takings core = coreTakings({from, to}, operatorName);
        QCOMPARE(p.shownTotals(), totalsOf(core.total));

        // One line per day and a total line; the splits as the core has them.
        const QAbstractItemModel *days = p.control<QTableView>("表格_报表按日")->model();
        // One row per day, both ends included, plus the total: this week, 02-02 to 02-05, has
        // daysTo 3, so 4 day rows and 5 in all.
        QCOMPARE(days->rowCount(), int(from.daysTo(to)) + 2);
        QCOMPARE(shownRows(days).last(),
                 QStringList{QStringLiteral("合计")} + totalsOf(core.total));
        // The loop stops before the last row, the total checked above.
        for (int r = 0; r + 1 < days->rowCount(); ++r) {
            const QDate day = from.addDays(r);
            QCOMPARE(shownRows(days).at(r),
                     QStringList{day.toString(Qt::ISODate)} + totalsOf(core.byDay.value(day)));
        }
        const QAbstractItemModel *operators = p.control<QTableView>("表格_报表按操作员")->model();
        // Operator and card-type rows follow the keys of the core's maps in their sorted order,
        // with 合计 last.
        QCOMPARE(shownColumn(operators, 0), core.byOperator.keys() + QStringList{"合计"});
        for (int r = 0; r + 1 < operators->rowCount(); ++r)
            QCOMPARE(shownRows(operators).at(r).mid(1),
                     totalsOf(core.byOperator.value(shownColumn(operators, 0).at(r))));
        const QAbstractItemModel *types = p.control<QTableView>("表格_报表按会员类型")->model();
        QCOMPARE(shownColumn(types, 0), core.byCardType.keys() + QStringList{"合计"});
        for (int r = 0; r + 1 < types->rowCount(); ++r)
            QCOMPARE(shownRows(types).at(r).mid(1),
                     totalsOf(core.byCardType.value(shownColumn(types, 0).at(r))));

        // The charts draw the same money and visits.
        const Bars takings = barsOf(p.control<QChartView>("图表_每日收支"));
        // One category per day, daysTo + 1, with no total.
        QCOMPARE(takings.categories.size(), int(from.daysTo(to)) + 1);
        // Bars hold yuan as doubles while the core counts cents; multiplying by 100 and rounding
        // turns 62.75 into exactly 6275 before comparing.
        QCOMPARE(qRound64(takings.sums.value(QStringLiteral("收款金额")) * 100), core.total.cashIn);
        QCOMPARE(qRound64(takings.sums.value(QStringLiteral("消费金额")) * 100), core.total.spent);
        const Bars visits = barsOf(p.control<QChartView>("图表_每日次数"));
        QCOMPARE(qRound64(visits.sums.value(QStringLiteral("使用次数"))), core.total.visitsUsed);
        const Bars byOperator = barsOf(p.control<QChartView>("图表_操作员"));
        QCOMPARE(byOperator.categories, core.byOperator.keys());
        QCOMPARE(qRound64(byOperator.sums.value(QStringLiteral("收款金额")) * 100),
                 core.total.cashIn);
        // The message script must have recorded nothing unexpected during the whole check.
        QVERIFY(messages.unexpected().isEmpty());
    }

    // The hand-counted figures of one period, so the comparison above cannot pass on an empty
    // page that agrees with an empty core.
    void thisWeekByHand()
    {
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        if (QTest::currentTestFailed())
            return;
        Page p;
        auto *periodBox = p.control<QComboBox>("组合框_报表期间");
        QVERIFY(p.reread([&] { periodBox->setCurrentIndex(comboIndex(periodBox, "本周")); }));
        // new members, cash in, spent, visits sold, used, points earned, exchanged; money given,
        // spent of it, visits given, refunded
        QCOMPARE(p.shownTotals(), (QStringList{"1", "90.00", "62.75", "5", "3", "90", "100", "0.00",
                                               "0.00", "0", "0.00"}));
    }

    void aRangeOfTwoDates()
    {
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        if (QTest::currentTestFailed())
            return;
        Page p;
        ui::MessageScript messages;
        auto *periodBox = p.control<QComboBox>("组合框_报表期间");
        auto *first = p.control<QDateEdit>("日期框_报表起始");
        auto *last = p.control<QDateEdit>("日期框_报表截止");
        // 时间段 unlocks both date boxes for a range chosen by hand.
        QVERIFY(p.reread([&] { periodBox->setCurrentIndex(comboIndex(periodBox, "时间段")); }));
        QVERIFY(first->isEnabled());
        QVERIFY(last->isEnabled());
        // Given the wrong way round: the page reads from the earlier to the later.
        QVERIFY(p.reread([&] {
            first->setDate(QDate(2026, 2, 2));
            last->setDate(QDate(2026, 1, 31));
        }));
        // The span 01-31 to 02-02 covers three days, so the day table has three rows and the
        // total.
        const reports::Takings core = coreTakings({QDate(2026, 1, 31), QDate(2026, 2, 2)});
        QCOMPARE(p.shownTotals(), totalsOf(core.total));
        QCOMPARE(p.page.period().from, QDate(2026, 1, 31));
        QCOMPARE(p.control<QTableView>("表格_报表按日")->model()->rowCount(), 3 + 1);
        // The status label shows the span in its corrected order.
        QCOMPARE(p.control<QLabel>("标签_报表状态")->text(),
                 QStringLiteral("2026-01-31 至 2026-02-02"));

        // Back to a named period: the dates follow it and are locked again.
        QVERIFY(p.reread([&] { periodBox->setCurrentIndex(comboIndex(periodBox, "今天")); }));
        // The start date follows 今天 back to 2026-02-05 and is locked again.
        QCOMPARE(first->date(), kNow.date());
        QVERIFY(!first->isEnabled());
        QVERIFY(messages.unexpected().isEmpty());
    }

    void liabilitiesAndTheLedgerCheck()
    {
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        if (QTest::currentTestFailed())
            return;
        Page p;
        ui::MessageScript messages;
        const Expected<reports::Liabilities> core =
            reports::liabilities(memberDatabasePath(), databaseKey());
        QVERIFY(core);
        // 168.50 in stored value: 1002 holds 200.50 + 0.75 − 50.25 = 151.00 and 1003 holds 30 −
        // 12.50 = 17.50; the 12 unused visits are 1001's 10 − 3 + 5.
        QCOMPARE(p.control<QLabel>("标签_储值余额")->text(),
                 desk::report::moneyText(core->storedValue));
        QCOMPARE(p.control<QLabel>("标签_储值余额")->text(), QStringLiteral("168.50"));
        QCOMPARE(p.control<QLabel>("标签_未用次数")->text(), QStringLiteral("12"));
        QCOMPARE(p.control<QLabel>("标签_未用积分")->text(),
                 desk::report::pointsText(core->pointsOutstanding));
        // Three members, one per card type, so the type table has three rows whose counts must
        // match the core's.
        QCOMPARE(p.control<QLabel>("标签_会员总数")->text(), QStringLiteral("3"));
        const QAbstractItemModel *types = p.control<QTableView>("表格_会员类型")->model();
        QCOMPARE(types->rowCount(), 3);
        for (int r = 0; r < types->rowCount(); ++r)
            QCOMPARE(types->index(r, 1).data().toString(),
                     QString::number(core->members.value(types->index(r, 0).data().toString())));
        QVERIFY(p.control<QLabel>("标签_账目核对")->text().contains(QStringLiteral("一致")));

        // A ledger row that no balance carries: the check names the card after a refresh.
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        // A raw row topping 1002 up by 500 cents with zero after-balances, by an operator outside
        // the fixture, so the card's balance does not carry it.
        QVERIFY(rs().execute(
            QStringLiteral("INSERT INTO ledger (at, operator, desk, kind, card, name, visits, "
                           "cents, points, swipes, visits_after, cents_after, points_after, note) "
                           "VALUES ('2026-02-05 11:00:00', '丙', 'x', 'topup', '1002', 'x', 0, "
                           "500, 0, 0, 0, 0, 0, '')")));
        QSignalSpy state(&p.page, &ReportPage::stateShown);
        // The check is read again on the refresh button; stateShown marks when its new text is up.
        QVERIFY(p.click("按钮_刷新报表"));
        QVERIFY(state.wait(10000));
        const QString check = p.control<QLabel>("标签_账目核对")->text();
        QVERIFY2(check.contains(QStringLiteral("不符")) && check.contains(QStringLiteral("1002")),
                 qPrintable(check));
        QVERIFY(messages.unexpected().isEmpty());
    }

    // --- exports -------------------------------------------------------------------------------

    void exportsThroughTheButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("gb18030");
        QTest::addColumn<QString>("firstHeading");
        // An empty first heading marks the xlsx rows, which are read through openpyxl instead; the
        // csv rows expect 会员卡号, 序号 or 日期 first.
        QTest::newRow("members, xlsx") << "按钮_导出会员"
                                       << "m.xlsx" << false << "";
        QTest::newRow("members, csv") << "按钮_导出会员"
                                      << "m.csv" << false << "会员卡号";
        QTest::newRow("members, csv in GB18030") << "按钮_导出会员"
                                                 << "m.csv" << true << "会员卡号";
        QTest::newRow("ledger, xlsx") << "按钮_导出账目"
                                      << "l.xlsx" << false << "";
        QTest::newRow("ledger, csv") << "按钮_导出账目"
                                     << "l.csv" << false << "序号";
        QTest::newRow("report, xlsx") << "按钮_导出报表"
                                      << "r.xlsx" << false << "";
        QTest::newRow("report, csv in GB18030") << "按钮_导出报表"
                                                << "r.csv" << true << "日期";
    }

    void exportsThroughTheButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        QFETCH(bool, gb18030);
        QFETCH(QString, firstHeading);
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        if (QTest::currentTestFailed())
            return;
        Page p;
        ui::MessageScript messages;
        ui::DialogScript dialogs;
        // The ledger of this month by 甲 only.
        auto *operatorBox = p.control<QComboBox>("组合框_报表操作员");
        QVERIFY(p.reread([&] { operatorBox->setCurrentIndex(comboIndex(operatorBox, "甲")); }));
        // Index 1 of the encoding box is taken as GB18030 and index 0 as UTF-8, matching how
        // csvLines decodes the file.
        p.control<QComboBox>("组合框_导出编码")->setCurrentIndex(gb18030 ? 1 : 0);

        // A folder of its own, so the final listing sees only what the export left behind.
        QDir(dir.path()).mkdir(QStringLiteral("out"));
        const QString out = dir.file(QStringLiteral("out/") + file);
        dialogs.confirmFile(out);
        QVERIFY(p.runJob(button.toUtf8().constData()));
        QCOMPARE(dialogs.requests().size(), 1);
        QCOMPARE(dialogs.requests().first().kind, ui::DialogKind::SaveFile);
        // The dialog's proposed path ends in .xlsx for every button here, the csv rows included.
        QVERIFY(dialogs.requests().first().directory.endsWith(QStringLiteral(".xlsx")));
        QVERIFY2(messages.shown().isEmpty(), qPrintable(messages.texts().join(u'|')));
        QVERIFY(QFileInfo(out).size() > 0);
        QVERIFY(p.control<QLabel>("标签_导出结果")->text().contains(QDir::toNativeSeparators(out)));
        // The progress bar is hidden again once the job has ended.
        QVERIFY(!p.control<QProgressBar>("进度条_导出")->isVisible());

        // This month, the default period; with 甲 chosen, the ledger export holds 甲's 4 entries
        // plus the heading, 5 rows.
        const reports::Period month{QDate(2026, 2, 1), kNow.date()};
        const bool ledger = button.contains(QStringLiteral("账目"));
        if (file.endsWith(QStringLiteral(".xlsx"))) {
            const auto [sheets, firstSheetRows] = openXlsx(out);
            QVERIFY(sheets >= 1);
            if (ledger) // the heading and 甲's rows of the month
                QCOMPARE(firstSheetRows, int(ledgerRows(month, QStringLiteral("甲"))) + 1);
            else
                QVERIFY(firstSheetRows > 1);
        } else {
            const QStringList lines = csvLines(out, gb18030);
            QVERIFY(!lines.isEmpty());
            QVERIFY2(lines.first().startsWith(firstHeading), qPrintable(lines.first()));
            // The same count for csv: one heading line and one line per entry.
            if (ledger)
                QCOMPARE(lines.size(), int(ledgerRows(month, QStringLiteral("甲"))) + 1);
        }
        // Nothing else was left in the folder.
        QCOMPARE(QDir(dir.file(QStringLiteral("out"))).entryList(QDir::Files), QStringList{file});
    }

    // Cancelled while it writes: no file, or the earlier file of that name as it was.
    void cancelLeavesNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("earlierFile");
        QTest::newRow("members, xlsx") << "按钮_导出会员"
                                       << "m.xlsx" << false;
        QTest::newRow("members, csv over an earlier file") << "按钮_导出会员"
                                                           << "m.csv" << true;
        QTest::newRow("ledger, xlsx over an earlier file") << "按钮_导出账目"
                                                           << "l.xlsx" << true;
        QTest::newRow("member list as PDF") << "按钮_打印会员"
                                            << "m.pdf" << false;
    }

    void cancelLeavesNothing()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        QFETCH(bool, earlierFile);
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        if (QTest::currentTestFailed())
            return;
        QDir(dir.path()).mkdir(QStringLiteral("out"));
        const QString out = dir.file(QStringLiteral("out/") + file);
        // The earlier file is closed when it leaves scope, so its bytes are on disk before the
        // page tries to write over it.
        if (earlierFile) {
            QFile earlier(out);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        Page p;
        ui::MessageScript messages;
        ui::DialogScript dialogs;
        dialogs.confirmFile(out);

        // The work waits at its first progress report until the cancel has been clicked.
        QSemaphore reached, proceed;
        // The hook runs at each progress report of the background work: it signals reached, then
        // blocks until proceed is released, holding the job mid-write while the page is inspected.
        desk::BackgroundJob::setProgressHook([&] {
            reached.release();
            proceed.acquire();
        });
        // Whatever fails below, the work goes on, and the page's end does not wait for ever.
        const auto release = qScopeGuard([&] { proceed.release(100); });
        QSignalSpy ended(&p.page, &ReportPage::jobEnded);
        QVERIFY(p.click(button.toUtf8().constData()));
        // Waits until the work is parked at its first report.
        QTRY_VERIFY_WITH_TIMEOUT(reached.available() > 0, 10000);
        auto *cancel = p.control<QPushButton>("按钮_取消导出");
        QVERIFY(cancel->isVisible());
        QVERIFY(p.control<QProgressBar>("进度条_导出")->isVisible());
        // While a job runs the export buttons are disabled; they must be enabled again after it
        // ends.
        QVERIFY(!p.control<QPushButton>("按钮_导出会员")->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        proceed.release(100); // for this report and any after it
        QVERIFY(ended.wait(30000));
        // Cleared so later jobs are not held at their progress reports.
        desk::BackgroundJob::setProgressHook({});
        // The second argument of jobEnded is true for this cancelled job.
        QCOMPARE(ended.first().at(1).toBool(), true);
        QCOMPARE(p.control<QLabel>("标签_导出结果")->text(), QStringLiteral("已取消"));
        QVERIFY(messages.shown().isEmpty());

        const QStringList left = QDir(dir.file(QStringLiteral("out"))).entryList(QDir::Files);
        if (earlierFile) {
            QCOMPARE(left, QStringList{file});
            QFile earlier(out);
            QVERIFY(earlier.open(QIODevice::ReadOnly));
            QCOMPARE(earlier.readAll(), QByteArray("earlier"));
        } else {
            // No partial file remains for a name that had no earlier file.
            QCOMPARE(left, QStringList());
        }
        QVERIFY(p.control<QPushButton>("按钮_导出会员")->isEnabled());
    }

    void unwritableFileIsReported_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("members, xlsx") << "按钮_导出会员"
                                       << "m.xlsx"
                                       << "导出失败";
        QTest::newRow("members, csv") << "按钮_导出会员"
                                      << "m.csv"
                                      << "导出失败";
        QTest::newRow("ledger, csv") << "按钮_导出账目"
                                     << "l.csv"
                                     << "导出失败";
        QTest::newRow("report, xlsx") << "按钮_导出报表"
                                      << "r.xlsx"
                                      << "导出失败";
        // Printouts report 打印失败, exports 导出失败.
        QTest::newRow("report as PDF") << "按钮_打印报表"
                                       << "r.pdf"
                                       << "打印失败";
        QTest::newRow("member list as PDF") << "按钮_打印会员"
                                            << "m.pdf"
                                            << "打印失败";
    }

    void unwritableFileIsReported()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        QFETCH(QString, message);
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        if (QTest::currentTestFailed())
            return;
        // A folder that is a file: nothing can be written below it, not even by root.
        QFile blocker(dir.file(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Page p;
        ui::MessageScript messages;
        messages.answerOk();
        ui::DialogScript dialogs;
        // The chosen path lies under the blocker file, so writing must fail with an error box that
        // starts with the row's prefix and names the path, while the result label stays empty and
        // the buttons come back enabled.
        dialogs.confirmFile(dir.file(QStringLiteral("blocker/") + file));
        QVERIFY(p.runJob(button.toUtf8().constData()));
        QCOMPARE(messages.shown().size(), 1);
        QCOMPARE(messages.shown().first().kind, ui::MessageKind::OkError);
        QVERIFY2(messages.shown().first().text.startsWith(message),
                 qPrintable(messages.shown().first().text));
        QVERIFY(messages.shown().first().text.contains(QStringLiteral("blocker")));
        QVERIFY(p.control<QLabel>("标签_导出结果")->text().isEmpty());
        QVERIFY(p.control<QPushButton>("按钮_导出会员")->isEnabled());
    }

    void noFileChosenOrAnEndingOfNoSpreadsheet()
    {
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        // No ledger is written: neither click starts a job, so the member file's contents do not
        // matter.
        Page p;
        ui::MessageScript messages;
        messages.answerOk();
        ui::DialogScript dialogs;
        // Cancelling the file dialog ends the action quietly, with no message.
        dialogs.cancelFile();
        QSignalSpy ended(&p.page, &ReportPage::jobEnded);
        QVERIFY(p.click("按钮_导出会员"));
        QVERIFY(messages.shown().isEmpty());

        // A .txt ending is no spreadsheet ending, so the second click is refused with an
        // exclamation box before any file is made; no job ends in either case.
        dialogs.confirmFile(dir.file(QStringLiteral("members.txt")));
        QVERIFY(p.click("按钮_导出会员"));
        QCOMPARE(messages.shown().size(), 1);
        QCOMPARE(messages.shown().first().kind, ui::MessageKind::OkExclamation);
        QCOMPARE(dialogs.requests().size(), 2);
        QVERIFY(!QFileInfo::exists(dir.file(QStringLiteral("members.txt"))));
        QVERIFY(!p.control<QProgressBar>("进度条_导出")->isVisible());
        QCOMPARE(ended.size(), 0);
    }

    // --- printouts -----------------------------------------------------------------------------

    void printoutsAsPdfWithoutAPrinter_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::newRow("report") << "按钮_打印报表"
                                << "report";
        // One name without an ending and one with ".pdf", so both naming paths are taken.
        QTest::newRow("member list") << "按钮_打印会员"
                                     << "members.pdf";
    }

    void printoutsAsPdfWithoutAPrinter()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        if (QTest::currentTestFailed())
            return;
        Page p;
        ui::MessageScript messages;
        ui::DialogScript dialogs;
        // The dialog answers with the row's name, which may lack the ending the page adds.
        dialogs.confirmFile(dir.file(file));
        QVERIFY(p.runJob(button.toUtf8().constData()));
        QVERIFY2(messages.shown().isEmpty(), qPrintable(messages.texts().join(u'|')));
        QCOMPARE(dialogs.requests().first().kind, ui::DialogKind::SaveFile);
        QCOMPARE(dialogs.requests().first().filter, QStringLiteral("PDF 文件|*.pdf"));
        // A name without an ending gets ".pdf".
        const QString pdf = file.endsWith(QStringLiteral(".pdf"))
                                ? dir.file(file)
                                : dir.file(file + QStringLiteral(".pdf"));
        QVERIFY(QFileInfo(pdf).size() > 1000);
        QVERIFY(pdfPages(pdf) >= 1);
    }

    // Straight onto a printer that writes a PDF file, as a printer driver would take it; a list
    // longer than a page goes on as many pages as it needs.
    void printerPdf_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("minPages");
        QTest::addColumn<int>("maxPages");
        QTest::newRow("one page") << 3 << 1 << 1;
        QTest::newRow("many pages") << 400 << 8 << 30;
    }

    void printerPdf()
    {
        QFETCH(int, members);
        QFETCH(int, minPages);
        QFETCH(int, maxPages);
        QTemporaryDir dir;
        // The document is built in memory, apart from the page: shop name, operator, printing time
        // and no rows yet.
        desk::report::MemberListDocument list{QStringLiteral("青柠美发"),
                                              QStringLiteral("店长"),
                                              QStringLiteral("2026-02-05 18:00:00"),
                                              {}};
        // Each row is one string of cells joined by kCellSeparator: number, card, name, sex,
        // phone, card type and five more cells.
        for (int i = 1; i <= members; ++i)
            list.rows.append(QStringList{
                QString::number(i), QString::number(100000 + i), QStringLiteral("会员%1").arg(i),
                QStringLiteral("女"), QStringLiteral("13800000000"), QStringLiteral("储蓄卡"),
                QStringLiteral("0"), QStringLiteral("12.5"), QStringLiteral("甲"),
                QStringLiteral("12.5"), QStringLiteral("2026年1月20日")}
                                 .join(desk::report::kCellSeparator));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        const QString out = dir.filePath(QStringLiteral("members.pdf"));
        printer.setOutputFileName(out);
        desk::report::setUpMemberListPage(printer);
        qint64 lastDone = 0;
        // The callback records the last count and lets painting go on only while the reported
        // total is the row count; lastDone must end at members, so every row was reported.
        QVERIFY(desk::report::paintMemberList(printer, list, [&](qint64 done, qint64 total) {
            lastDone = done;
            return total == members;
        }));
        QCOMPARE(lastDone, qint64(members));
        const int pages = pdfPages(out);
        // 3 rows must fit on exactly one page, and 400 rows must spread over 8 to 30 pages.
        QVERIFY2(pages >= minPages && pages <= maxPages, qPrintable(QString::number(pages)));

        // Stopped half-way, the painting says so.
        QPrinter stopped(QPrinter::HighResolution);
        stopped.setOutputFormat(QPrinter::PdfFormat);
        stopped.setOutputFileName(dir.filePath(QStringLiteral("stopped.pdf")));
        desk::report::setUpMemberListPage(stopped);
        // A callback that answers false at once stops the painting, and the result is not ok.
        QCOMPARE(
            desk::report::paintMemberList(stopped, list, [](qint64, qint64) { return false; }).ok(),
            false);
    }

    void reportOntoAPrinterPdf()
    {
        test::TempRunDir dir;
        FixedClock clock;
        QVERIFY(m_template->install());
        writeLedger();
        if (QTest::currentTestFailed())
            return;
        const reports::Period month{QDate(2026, 2, 1), kNow.date()};
        // A report document holding only the month's core takings, with every other part empty or
        // nullopt.
        desk::report::ReportDocument document{
            QStringLiteral("青柠美发"),
            QStringLiteral("店长"),
            QStringLiteral("2026-02-05 18:00:00"),
            {coreTakings(month), QString(), {}, {}, std::nullopt, {}, {}},
            std::nullopt,
            {}};
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.file(QStringLiteral("report.pdf")));
        desk::report::setUpReportPage(printer);
        // paintReport must succeed and leave a PDF of over 1000 bytes with at least one page.
        QVERIFY(desk::report::paintReport(printer, document));
        QVERIFY(QFileInfo(dir.file(QStringLiteral("report.pdf"))).size() > 1000);
        QVERIFY(pdfPages(dir.file(QStringLiteral("report.pdf"))) >= 1);
    }
};

QTEST_MAIN(TestReportPage)
#include "tst_reportpage.moc"
