/*
 * Reads a chosen period's figures and the present state of the member books through a
 * ReportLoader, and shows them as totals, tabs of tables and charts, a reconciliation page, a
 * liabilities box and a box of outputs. The constructor's builders share one vertical layout, and
 * later builders place widgets that earlier ones made, so their order is fixed. A change of period
 * or operator, or a pause after typing a date, calls readPeriod, and the loader's periodRead
 * answer goes to showPeriod. refresh first asks for super-administrator rights, then also reads
 * the state, whose stateRead answer goes to showState. The last figures and state are kept in
 * m_figures and m_state for the outputs box, and each show method emits its signal on success and
 * on failure alike.
 */
#include "desk/reports/reportpage.h"

#include "core/runpaths.h"
#include "desk/reports/figuresmodel.h"
#include "desk/reports/reportcharts.h"
#include "desk/reports/reportloader.h"
#include "desk/reports/reportoutputs.h"
#include "desk/reports/splitsview.h"
#include "desk/shared/deskcontext.h"
#include "desk/shared/operatorrights.h"
#include "desk/shared/outersize.h"
#include "shop/memberdb.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/textroom.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace md::desk {
namespace {

using ui::MessageKind;

// A date typed digit by digit is taken once the typing pauses.
constexpr int kDateSettleMs = 400;
// Item data of the free date range in the period box. period() and the date handlers tell it from
// the named spans only by this value, so it must differ from every int(reports::Span).
constexpr int kRangeItem = -1;
// Colours for a line that holds and one that does not; used by the books, the handovers and the
// verification text.
const QColor kAgrees(46, 125, 50);
const QColor kDisagrees(198, 40, 40);

// A read-only table with whole-row selection and no row numbers. Row height is the font height
// plus 6 px, and columns stretch; callers switch wide tables to ResizeToContents afterwards.
QTableView *newTable(const char *name, QAbstractItemModel *model, QWidget *parent)
{
    auto *view = new QTableView(parent);
    view->setObjectName(QString::fromUtf8(name));
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return view;
}

// A table of texts (the books, the handovers) into a model: headings, then rows; a total row
// last in bold where it has one, a line that does not hold (是/否 column saying 否) in red.
void fill(QStandardItemModel *model, const report::SplitTable &table, bool totalLast)
{
    // clear() drops the old headings as well as the rows, so a narrower table leaves no stale
    // columns behind.
    model->clear();
    model->setHorizontalHeaderLabels(table.headings);
    // -1 when there is no 平衡 heading; then broken stays false and no row turns red.
    const int holdsColumn = int(table.headings.indexOf(QStringLiteral("平衡")));
    for (int r = 0; r < table.rows.size(); ++r) {
        const QStringList &cells = table.rows.at(r);
        // value() gives an empty string past a short row's end, so a row without that cell is
        // never marked.
        const bool broken = holdsColumn >= 0 && cells.value(holdsColumn) == QStringLiteral("否");
        QList<QStandardItem *> items;
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QStandardItem(cells.at(c));
            // The first column holds the row's label; the rest are figures, right-aligned.
            if (c > 0)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // With 3 rows and totalLast, only row 2 (the last) is bold.
            if (totalLast && r == table.rows.size() - 1) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            if (broken)
                item->setForeground(kDisagrees);
            items.append(item);
        }
        model->appendRow(items);
    }
}

// Shows a dash until a value is read, and keeps the value selectable for copying.
QLabel *valueLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("—"), parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Builds the widgets but reads nothing; the first read comes from showPage.
ReportPage::ReportPage(DeskContext &context, QWidget *parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("报表"));
    setWindowTitle(QStringLiteral("营业报表"));
    m_loader = new ReportLoader(this);

    // buildLiabilities puts m_totalsBox and m_tabs into the layout made by buildFilters, and
    // buildActions registers m_stylists and m_services, so these calls must keep this order.
    buildFilters();
    buildTotals();
    buildTabs();
    buildLiabilities();
    buildActions();

    connect(m_loader, &ReportLoader::periodRead, this, &ReportPage::showPeriod);
    connect(m_loader, &ReportLoader::stateRead, this, &ReportPage::showState);
    // Fills the date boxes with the default month's dates without reading.
    onPeriodChosen();
}

ReportPage::~ReportPage() = default;

void ReportPage::buildFilters()
{
    auto *box = new QGroupBox(QStringLiteral("报表期间"), this);
    box->setObjectName(QStringLiteral("分组框_报表期间"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(8, 4, 8, 6);
    row->setSpacing(6);

    row->addWidget(new QLabel(QStringLiteral("期间："), box));
    m_period = new QComboBox(box);
    m_period->setObjectName(QStringLiteral("组合框_报表期间"));
    // Each named item carries its Span as an int; period() turns it back with reports::Span(item).
    m_period->addItem(QStringLiteral("今天"), int(reports::Span::Today));
    m_period->addItem(QStringLiteral("本周"), int(reports::Span::ThisWeek));
    m_period->addItem(QStringLiteral("本月"), int(reports::Span::ThisMonth));
    m_period->addItem(QStringLiteral("上月"), int(reports::Span::LastMonth));
    m_period->addItem(QStringLiteral("时间段"), kRangeItem);
    m_period->setCurrentIndex(2); // the month so far: what an owner looks at most
    row->addWidget(m_period);

    m_first = new QDateEdit(box);
    m_first->setObjectName(QStringLiteral("日期框_报表起始"));
    m_last = new QDateEdit(box);
    m_last->setObjectName(QStringLiteral("日期框_报表截止"));
    row->addWidget(m_first);
    row->addWidget(new QLabel(QStringLiteral("至"), box));
    row->addWidget(m_last);
    // Both ends share format, popup calendar and lower bound.
    for (QDateEdit *edit : {m_first, m_last}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setCalendarPopup(true);
        edit->setMinimumDate(QDate(2000, 1, 1));
        ui::giveDatesRoom(edit);
    }

    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("操作员："), box));
    m_operator = new QComboBox(box);
    m_operator->setObjectName(QStringLiteral("组合框_报表操作员"));
    m_operator->setMinimumWidth(110);
    m_operator->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_operator->addItem(QStringLiteral("全部操作员"), QString());
    row->addWidget(m_operator);

    m_refresh = new QPushButton(QStringLiteral("刷新"), box);
    m_refresh->setObjectName(QStringLiteral("按钮_刷新报表"));
    row->addWidget(m_refresh);
    m_readState = new QLabel(box);
    m_readState->setObjectName(QStringLiteral("标签_报表状态"));
    row->addWidget(m_readState, 1);

    // Typing a year digit by digit fires dateChanged for each digit; each one restarts this
    // single-shot timer, so one read follows the last digit after 400 ms.
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(kDateSettleMs);
    connect(m_settle, &QTimer::timeout, this, &ReportPage::readPeriod);
    for (QDateEdit *edit : {m_first, m_last})
        connect(edit, &QDateEdit::dateChanged, this, [this] {
            // Dates only lead to a read in range mode; for a named span onPeriodChosen sets them
            // itself.
            if (m_period->currentData().toInt() == kRangeItem)
                m_settle->start();
        });
    // The date boxes are enabled and filled before the read, so period() sees the new choice.
    connect(m_period, &QComboBox::currentIndexChanged, this, [this] {
        onPeriodChosen();
        readPeriod();
    });
    // fillOperators blocks this box's signals while it rebuilds, so a rebuild does not start a
    // read.
    connect(m_operator, &QComboBox::currentIndexChanged, this, &ReportPage::readPeriod);
    connect(m_refresh, &QPushButton::clicked, this, &ReportPage::refresh);

    // The page's own layout; buildLiabilities and buildActions reach it later through layout().
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(box);
}

// One title and one value label per figure column, in a grid.
void ReportPage::buildTotals()
{
    auto *box = new QGroupBox(QStringLiteral("期间合计"), this);
    box->setObjectName(QStringLiteral("分组框_期间合计"));
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(8, 4, 8, 6);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(2);
    QFont valueFont = font();
    valueFont.setPointSizeF(valueFont.pointSizeF() * 1.35);
    valueFont.setBold(true);
    const QList<report::FigureColumn> &columns = report::figureColumns();
    // Two rows of figures: what came in and went out, then the given parts and refunds.
    constexpr int kPerRow = 7;
    for (int i = 0; i < columns.size(); ++i) {
        auto *title = new QLabel(columns.at(i).title, box);
        title->setAlignment(Qt::AlignCenter);
        auto *value = new QLabel(QStringLiteral("—"), box);
        value->setObjectName(QStringLiteral("标签_报表") + columns.at(i).title);
        value->setAlignment(Qt::AlignCenter);
        value->setFont(valueFont);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Each group of seven takes two grid rows: for i = 9, the title goes to row 2 and the
        // value to row 3, column 2.
        grid->addWidget(title, 2 * (i / kPerRow), i % kPerRow);
        grid->addWidget(value, 2 * (i / kPerRow) + 1, i % kPerRow);
        // m_totals follows figureColumns() index for index; showPeriod relies on this.
        m_totals.append(value);
    }
    // Kept for buildLiabilities, which places it.
    m_totalsBox = box;
}

void ReportPage::buildTabs()
{
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("选择夹_报表"));
    m_charts = new ReportCharts(m_tabs);
    // One model per grouping; showPeriod fills each from the matching takings map.
    m_byDay = new FiguresModel(QStringLiteral("日期"), this);
    m_byOperator = new FiguresModel(QStringLiteral("操作员"), this);
    m_byCardType = new FiguresModel(QStringLiteral("会员类型"), this);
    m_tabs->addTab(m_charts, QStringLiteral("图表"));
    m_tabs->addTab(newTable("表格_报表按日", m_byDay, m_tabs), QStringLiteral("按日"));
    m_tabs->addTab(newTable("表格_报表按操作员", m_byOperator, m_tabs), QStringLiteral("按操作员"));
    m_tabs->addTab(newTable("表格_报表按会员类型", m_byCardType, m_tabs),
                   QStringLiteral("按会员类型"));
    m_stylists = new SplitsView(SplitsView::Split::Stylists, m_tabs);
    m_services = new SplitsView(SplitsView::Split::Services, m_tabs);
    m_tabs->addTab(m_stylists, QStringLiteral("按发型师"));
    m_tabs->addTab(m_services, QStringLiteral("按项目"));
    // The period's bookings by day and stylist: what the book held and what became of it.
    m_bookings = new QStandardItemModel(this);
    m_tabs->addTab(newTable("表格_报表预约", m_bookings, m_tabs), QStringLiteral("预约"));
    // The reconciliation page has its own tables; see buildBooks.
    m_tabs->addTab(buildBooks(), QStringLiteral("对账"));
    m_handovers = new QStandardItemModel(this);
    QTableView *handovers = newTable("表格_交班记录", m_handovers, m_tabs);
    // Handover rows are wide, so the columns fit their contents, and the last takes what space is
    // left.
    handovers->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    handovers->horizontalHeader()->setStretchLastSection(true);
    m_tabs->addTab(handovers, QStringLiteral("交班记录"));
}

// A line of balance texts above three tables, each with its formula as a title.
QWidget *ReportPage::buildBooks()
{
    auto *page = new QWidget(m_tabs);
    page->setObjectName(QStringLiteral("分组框_对账"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(4, 4, 4, 4);
    m_bookLines = new QLabel(page);
    m_bookLines->setObjectName(QStringLiteral("标签_对账平衡"));
    m_bookLines->setWordWrap(true);
    m_bookLines->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_bookLines);
    m_moneyBooks = new QStandardItemModel(this);
    m_visitBooks = new QStandardItemModel(this);
    m_methodBooks = new QStandardItemModel(this);
    // tables and titles pair by index; the loop below takes three of each.
    const std::pair<const char *, QStandardItemModel *> tables[] = {
        {"表格_储值对账", m_moneyBooks},
        {"表格_次数对账", m_visitBooks},
        {"表格_收款方式", m_methodBooks}};
    const QStringList titles{
        QStringLiteral("储值（元）：期初 + 充值 + 赠送 + 转入 − 消费 − 退款 − 核销 = 期末"),
        QStringLiteral("次数：期初 + 售出 + 赠送 + 转入 − 使用 − 退回 − 核销 = 期末"),
        QStringLiteral("按收款方式（元）：开卡充值 + 散客消费 − 退款 = 实收")};
    for (int i = 0; i < 3; ++i) {
        column->addWidget(new QLabel(titles.at(i), page));
        QTableView *view = newTable(tables[i].first, tables[i].second, page);
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        column->addWidget(view, 1);
    }
    return page;
}

// With no figures (a failed read) the tables empty and the line is blank; with figures but no
// books, the books' own error is shown in red.
void ReportPage::showBooks()
{
    if (!m_figures || !m_figures->books) {
        for (QStandardItemModel *model : {m_moneyBooks, m_visitBooks, m_methodBooks})
            model->clear();
        m_bookLines->setText(m_figures ? QStringLiteral("对账读取失败：") + m_figures->booksError
                                       : QString());
        m_bookLines->setStyleSheet(QStringLiteral("color: %1").arg(kDisagrees.name()));
        return;
    }
    const reports::Reconciliation &books = *m_figures->books;
    // Each books table ends in a total row, so totalLast is true.
    fill(m_moneyBooks, report::textTable(reports::moneyBooks(books)), true);
    fill(m_visitBooks, report::textTable(reports::visitBooks(books)), true);
    fill(m_methodBooks, report::textTable(reports::methodBooks(books)), true);
    m_bookLines->setText(reports::bookLines(books).join(QLatin1Char('\n')));
    // Green only when the whole reconciliation holds, red otherwise.
    m_bookLines->setStyleSheet(
        QStringLiteral("color: %1").arg((books.holds() ? kAgrees : kDisagrees).name()));
}

// Builds the fixed-width liabilities box, then lays out the page body: totals over tabs on the
// left, this box on the right.
void ReportPage::buildLiabilities()
{
    auto *box = new QGroupBox(QStringLiteral("当前负债（截至现在）"), this);
    box->setObjectName(QStringLiteral("分组框_当前负债"));
    box->setFixedWidth(270);
    auto *form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_storedValue = valueLabel("标签_储值余额", box);
    m_visitsOutstanding = valueLabel("标签_未用次数", box);
    m_pointsOutstanding = valueLabel("标签_未用积分", box);
    m_memberCount = valueLabel("标签_会员总数", box);
    form->addRow(QStringLiteral("储值余额（元）："), m_storedValue);
    form->addRow(QStringLiteral("未用次数："), m_visitsOutstanding);
    form->addRow(QStringLiteral("未用积分："), m_pointsOutstanding);
    form->addRow(QStringLiteral("会员总数："), m_memberCount);

    // Two columns, card type and count, with headings set once; showState removes only rows.
    m_membersByType = new QStandardItemModel(0, 2, this);
    m_membersByType->setHorizontalHeaderLabels(
        {QStringLiteral("会员类型"), QStringLiteral("人数")});
    QTableView *types = newTable("表格_会员类型", m_membersByType, box);
    // Room for the card types and a few more, no more.
    types->setFixedHeight(types->horizontalHeader()->sizeHint().height() +
                          6 * types->verticalHeader()->defaultSectionSize() + 2);

    auto *checkTitle = new QLabel(QStringLiteral("账目核对："), box);
    m_verification = new QLabel(box);
    m_verification->setObjectName(QStringLiteral("标签_账目核对"));
    m_verification->setWordWrap(true);
    m_verification->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_verification->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(8, 4, 8, 6);
    column->addLayout(form);
    column->addWidget(types);
    column->addWidget(checkTitle);
    column->addWidget(m_verification);
    m_restores = new QLabel(box);
    m_restores->setObjectName(QStringLiteral("标签_恢复记录"));
    m_restores->setWordWrap(true);
    m_restores->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_restores->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(new QLabel(QStringLiteral("备份恢复记录："), box));
    column->addWidget(m_restores);
    column->addStretch(1);

    auto *left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(m_totalsBox);
    left->addWidget(m_tabs, 1);
    auto *body = new QHBoxLayout;
    body->setSpacing(6);
    body->addLayout(left, 1);
    body->addWidget(box);
    // Casting is sound because buildFilters made the page layout a QVBoxLayout.
    static_cast<QVBoxLayout *>(layout())->addLayout(body, 1);
}

// The outputs box goes under the body and gets the two splits' export buttons, so those buttons
// are off while a job runs.
void ReportPage::buildActions()
{
    m_outputs = new ReportOutputs(m_context, *this);
    m_outputs->addSplit(m_stylists, ReportOutputs::Export::Stylists);
    m_outputs->addSplit(m_services, ReportOutputs::Export::Services);
    // The page passes on the end of each export or printout through its own jobEnded.
    connect(m_outputs, &ReportOutputs::jobEnded, this, &ReportPage::jobEnded);
    static_cast<QVBoxLayout *>(layout())->addWidget(m_outputs);
}

// --- reading -----------------------------------------------------------------------------------

void ReportPage::showPage()
{
    // Without the member database open nothing is read; the message stays and the page shows what
    // it had.
    const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
    if (!opened.ok()) {
        ui::showMessage(window(), opened.message(), MessageKind::Ok);
        return;
    }
    onPeriodChosen(); // today may have moved on since the page was made
    refresh();
}

// Reads the period and the present state again, after the rights check.
void ReportPage::refresh()
{
    // The read below replaces any pending date read.
    m_settle->stop();
    // Reading the owner's figures again is asked again.
    if (!allowSuperAdministratorAction(m_context, window()))
        return;
    readPeriod();
    // Placeholder until showState replaces text and colour.
    m_verification->setText(QStringLiteral("正在核对…"));
    m_verification->setStyleSheet(QString());
    m_loader->readState(memberDatabasePath(), databaseKey());
}

// A named span is computed from today each time; a range comes from the two date boxes.
reports::Period ReportPage::period() const
{
    const int item = m_period->currentData().toInt();
    if (item != kRangeItem)
        return reports::periodOf(reports::Span(item), report::today());
    QDate from = m_first->date();
    QDate to = m_last->date();
    // A first date later than the last is swapped, so a reversed range reads the same days.
    if (to < from)
        std::swap(from, to);
    return {from, to};
}

// Empty for 全部操作员, whose item data is an empty QString.
QString ReportPage::chosenOperator() const
{
    return m_operator->currentData().toString();
}

// Enables the date boxes only for a range; for a named span, shows its dates there.
void ReportPage::onPeriodChosen()
{
    const bool range = m_period->currentData().toInt() == kRangeItem;
    m_first->setEnabled(range);
    m_last->setEnabled(range);
    if (range)
        return;
    // The dates of a named period are shown; a range starts from them.
    const reports::Period p = period();
    // Blocked so the dates set here do not fire dateChanged.
    const QSignalBlocker first(m_first);
    const QSignalBlocker last(m_last);
    m_first->setDate(p.from);
    m_last->setDate(p.to);
}

// Stops a pending date read so this request is the only one.
void ReportPage::readPeriod()
{
    m_settle->stop();
    m_readState->setText(QStringLiteral("正在读取…"));
    // The report printout stays off until showPeriod has shown figures.
    m_outputs->setReportPrintable(false);
    m_loader->readPeriod(memberDatabasePath(), databaseKey(), period(), chosenOperator());
}

// On success, fills every view from the figures; on failure, empties them all and says so.
void ReportPage::showPeriod(const Expected<report::PeriodFigures> &figures)
{
    if (!figures) {
        // Reset before showBooks so it shows empty tables and no text.
        m_figures.reset();
        for (QLabel *label : std::as_const(m_totals))
            label->setText(QStringLiteral("—"));
        m_byDay->clear();
        m_byOperator->clear();
        m_byCardType->clear();
        m_charts->clear();
        m_stylists->clear();
        m_services->clear();
        m_bookings->clear();
        showBooks();
        m_handovers->clear();
        m_readState->setText(QStringLiteral("读取失败"));
        ui::showMessage(window(), QStringLiteral("报表读取失败\r\n") + figures.error(),
                        MessageKind::OkError);
        Q_EMIT periodShown();
        return;
    }
    m_figures = figures.value();
    const reports::Takings &t = m_figures->takings;
    const QList<report::FigureColumn> &columns = report::figureColumns();
    for (int i = 0; i < columns.size(); ++i)
        m_totals.at(i)->setText(report::figureText(columns.at(i), t.total));
    m_byDay->setRows(t.byDay, t.total);
    m_byOperator->setRows(t.byOperator, t.total);
    m_byCardType->setRows(t.byCardType, t.total);
    m_charts->showFigures(*m_figures);
    m_stylists->showFigures(*m_figures);
    m_services->showFigures(*m_figures);
    fill(m_bookings, report::bookingTable(m_figures->bookings), true);
    showBooks();
    fill(m_handovers, report::handoverTable(m_figures->handovers), false);
    // handoverTable rows follow m_figures->handovers one for one; a nonzero difference turns
    // column 6 of that row red.
    for (int r = 0; r < m_handovers->rowCount(); ++r)
        if (m_figures->handovers.at(r).difference != 0)
            m_handovers->item(r, 6)->setForeground(kDisagrees);
    m_readState->setText(report::periodText(t.period));
    // Printing the report is allowed only once figures are shown.
    m_outputs->setReportPrintable(true);
    // Only an unfiltered read adds names, so choosing one operator never narrows the list.
    if (m_figures->operatorName.isEmpty())
        fillOperators(t.byOperator.keys());
    Q_EMIT periodShown();
}

// Merges new names into m_operators and rebuilds the box only when the list grew; empty names are
// skipped.
void ReportPage::fillOperators(const QStringList &names)
{
    // Every operator seen with figures stays on the list, also for periods without their rows.
    bool grew = false;
    for (const QString &name : names) {
        if (!name.isEmpty() && !m_operators.contains(name)) {
            m_operators.append(name);
            grew = true;
        }
    }
    if (!grew)
        return;
    // Sorted, so names seen in {"B","A"} show as A then B.
    m_operators.sort();
    const QString chosen = chosenOperator();
    // Blocked so removing and adding items does not start readPeriod.
    const QSignalBlocker blocker(m_operator);
    while (m_operator->count() > 1)
        m_operator->removeItem(1);
    for (const QString &name : std::as_const(m_operators))
        m_operator->addItem(name, name);
    // Keeps the operator chosen before; if findData gives -1, qMax falls back to item 0, 全部操作员.
    m_operator->setCurrentIndex(qMax(0, m_operator->findData(chosen)));
}

// On success, shows the liabilities, card-type counts, verification and restores; on failure,
// dashes and a red error.
void ReportPage::showState(const Expected<report::StateNow> &state)
{
    // Rows go but the headings set in buildLiabilities stay.
    m_membersByType->removeRows(0, m_membersByType->rowCount());
    if (!state) {
        m_state.reset();
        for (QLabel *label :
             {m_storedValue, m_visitsOutstanding, m_pointsOutstanding, m_memberCount})
            label->setText(QStringLiteral("—"));
        m_verification->setText(QStringLiteral("读取失败：") + state.error());
        m_verification->setStyleSheet(QStringLiteral("color: %1").arg(kDisagrees.name()));
        ui::showMessage(window(), QStringLiteral("负债读取失败\r\n") + state.error(),
                        MessageKind::OkError);
        Q_EMIT stateShown();
        return;
    }
    m_state = state.value();
    const reports::Liabilities &l = m_state->liabilities;
    m_storedValue->setText(report::moneyText(l.storedValue));
    m_visitsOutstanding->setText(report::countText(l.visitsOutstanding));
    m_pointsOutstanding->setText(report::pointsText(l.pointsOutstanding));
    m_memberCount->setText(report::countText(l.memberCount));
    // One row per card type, with its member count right-aligned.
    for (auto it = l.members.cbegin(); it != l.members.cend(); ++it) {
        auto *count = new QStandardItem(report::countText(it.value()));
        count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_membersByType->appendRow({new QStandardItem(it.key()), count});
    }
    const memberbook::Verification &v = m_state->verification;
    m_verification->setText(report::verificationText(v));
    m_verification->setStyleSheet(
        QStringLiteral("color: %1").arg((v.ok() ? kAgrees : kDisagrees).name()));
    showRestores(m_state.value());
    Q_EMIT stateShown();
}

// A read error wins over the list; an empty list shows 无.
void ReportPage::showRestores(const report::StateNow &state)
{
    if (!state.restoresError.isEmpty()) {
        m_restores->setText(QStringLiteral("读取失败：") + state.restoresError);
        return;
    }
    if (state.restores.isEmpty()) {
        m_restores->setText(QStringLiteral("无"));
        return;
    }
    QStringList lines;
    // Each restore takes two lines: time and operator (or the desk when no operator is named),
    // then its note.
    for (const admindb::AuditRow &row : state.restores)
        lines.append(
            QStringLiteral("%1　%2\n%3")
                .arg(row.at, row.operatorName.isEmpty() ? row.desk : row.operatorName, row.note));
    m_restores->setText(lines.join(QStringLiteral("\n")));
}

// Renders the takings chart from the charts tab at the size asked.
QImage ReportPage::takingsImage(const QSize &size) const
{
    return m_charts->takingsImage(size);
}

// Forwards to the outputs box's static check, which covers every page.
void ReportPage::setPrinterCheck(std::function<bool()> check)
{
    ReportOutputs::setPrinterCheck(std::move(check));
}

// One report window per owner, found among its direct children and reused; a closed one is
// deleted, so the next call builds a new page.
ReportPage *showReportWindow(DeskContext &context, QWidget *owner)
{
    ReportPage *page = owner->findChild<ReportPage *>(QString(), Qt::FindDirectChildrenOnly);
    if (!page) {
        page = new ReportPage(context, owner);
        page->setWindowFlag(Qt::Window);
        // Deleted when closed, which is why the lookup above can find nothing.
        page->setAttribute(Qt::WA_DeleteOnClose);
        // Roomy where the screen allows, never past a small screen's edge.
        fitOnScreen(page, QSize(1120, 720));
        ui::applyThemedDrawing(page);
        // Esc closes it like a dialog (an open list or calendar takes its Esc first).
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
        QObject::connect(escape, &QShortcut::activated, page, &QWidget::close);
    }
    page->show();
    page->raise();
    page->activateWindow();
    // Each showing re-opens the database and refreshes, which asks for rights again.
    page->showPage();
    return page;
}

} // namespace md::desk
