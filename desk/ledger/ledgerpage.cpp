/*
 * Provides the ledger page: filters on top, the row list with a detail line under it, and a totals
 * label. Any change of filter ends in runQuery, which empties the model, checks that the member
 * database opens, and starts LedgerLoader. Each batch the loader delivers is appended to the model
 * and updates the running totals. The end shows the final totals, reports a read failure and emits
 * queryFinished. The operator names are read once per showing, after the first batch or the end. A
 * restricted page shows and queries only the current operator's rows.
 */
#include "desk/ledger/ledgerpage.h"
#include "desk/ledger/linedetail.h"

#include "core/runpaths.h"
#include "desk/ledger/ledgerloader.h"
#include "desk/ledger/ledgermodel.h"
#include "desk/ledger/receipt.h"
#include "desk/ledger/reminderwindow.h"
#include "desk/reports/reportpage.h"
#include "desk/shared/deskcontext.h"
#include "desk/shared/operatorrights.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "shop/unprintedreceipts.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/textroom.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace md::desk {
namespace {

using ui::MessageKind;

// Column order here fixes the model's column indexes; buildList uses it for widths and to find the
// card column.
const QList<LedgerColumn> kPageColumns{
    LedgerColumn::Time,       LedgerColumn::Kind,        LedgerColumn::Card,
    LedgerColumn::Name,       LedgerColumn::Visits,      LedgerColumn::Money,
    LedgerColumn::Points,     LedgerColumn::Swipes,      LedgerColumn::VisitsAfter,
    LedgerColumn::MoneyAfter, LedgerColumn::PointsAfter, LedgerColumn::Method,
    LedgerColumn::Operator,   LedgerColumn::Desk,        LedgerColumn::Note};

// A date typed digit by digit is taken once the typing pauses.
constexpr int kDateSettleMs = 400;

QLabel *addLabel(QWidget *parent, QHBoxLayout *row, const QString &text)
{
    auto *label = new QLabel(text, parent);
    row->addWidget(label);
    return label;
}

} // namespace

LedgerPage::LedgerPage(DeskContext &context, QWidget *parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("账目明细"));
    buildFilters();
    buildList();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(2);
    layout->addWidget(m_filters);
    layout->addWidget(m_list, 1);
    // LineDetail shares the list and the model and sits between the list and the totals.
    layout->addWidget(new LineDetail(m_list, m_model, this));
    layout->addWidget(m_totalsLabel);

    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { m_reprint->setEnabled(current.isValid()); });
    // After a reset the current index is gone, so the reprint button turns off until a row is
    // chosen again.
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this] { m_reprint->setEnabled(m_list->currentIndex().isValid()); });
    connect(m_reprint, &QPushButton::clicked, this, [this] {
        const int row = m_list->currentIndex().row();
        // The row is checked against the model before its Seq number is used to identify the
        // receipt to reprint.
        if (row >= 0 && row < m_model->rows().size())
            ReceiptQueue::instance().reprint(window(),
                                             m_model->rows().number(row, LedgerRows::Seq));
    });

    m_loader = new LedgerLoader(this);
    connect(m_loader, &LedgerLoader::rowsArrived, this,
            [this](const LedgerRows &rows, const ledger::Totals &totals) {
                m_model->appendRows(rows);
                showTotals(totals, false);
                // The first batch of a showing triggers the operator names read; later calls
                // return at once because the wanted flag is cleared.
                startOperatorNames();
            });
    connect(m_loader, &LedgerLoader::finished, this,
            [this](const ledger::Totals &totals, const Status &status) {
                showTotals(totals, true);
                // Also called here so that a read ending with no batch at all still reads the
                // names.
                startOperatorNames();
                if (!status)
                    ui::showMessage(
                        window(),
                        memberdb::failureText(memberDatabasePath(), memberdb::kFileDamaged +
                                                                        QStringLiteral("\r\n") +
                                                                        status.error()),
                        MessageKind::OkError);
                // Passes the count of every matching row, which can exceed the rows listed.
                Q_EMIT queryFinished(totals.rows);
            });
    connect(m_loader, &LedgerLoader::operatorsArrived, this, &LedgerPage::fillOperators);
}

LedgerPage::~LedgerPage() = default;

void LedgerPage::buildFilters()
{
    m_filters = new QGroupBox(QStringLiteral("账目查询"), this);
    m_filters->setObjectName(QStringLiteral("分组框_账目"));
    // Two lines: in one, the dates were squeezed under their digits at the window's designed
    // width.
    auto *lines = new QVBoxLayout(m_filters);
    lines->setContentsMargins(8, 4, 8, 6);
    lines->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    lines->addLayout(row);

    addLabel(m_filters, row, QStringLiteral("期间："));
    m_period = new QComboBox(m_filters);
    m_period->setObjectName(QStringLiteral("组合框_账目期间"));
    // Each entry's data is the Period value as an int; filter() converts it back.
    const std::pair<QString, ledger::Period> periods[] = {
        {QStringLiteral("今天"), ledger::Period::Today},
        {QStringLiteral("昨天"), ledger::Period::Yesterday},
        {QStringLiteral("本周"), ledger::Period::ThisWeek},
        {QStringLiteral("本月"), ledger::Period::ThisMonth},
        {QStringLiteral("时间段"), ledger::Period::Range}};
    for (const auto &[text, period] : periods)
        m_period->addItem(text, int(period));
    row->addWidget(m_period);

    const QDate today = ledger::today();
    // The range defaults to the first of the current month up to today, and the date fields stay
    // disabled until the range period is chosen.
    m_first = new QDateEdit(QDate(today.year(), today.month(), 1), m_filters);
    m_first->setObjectName(QStringLiteral("日期框_账目起始"));
    row->addWidget(m_first);
    addLabel(m_filters, row, QStringLiteral("至"));
    m_last = new QDateEdit(today, m_filters);
    m_last->setObjectName(QStringLiteral("日期框_账目截止"));
    row->addWidget(m_last);
    for (QDateEdit *edit : {m_first, m_last}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
        ui::giveDatesRoom(edit);
    }

    row->addSpacing(8);
    addLabel(m_filters, row, QStringLiteral("操作员："));
    m_operator = new QComboBox(m_filters);
    m_operator->setObjectName(QStringLiteral("组合框_账目操作员"));
    m_operator->setMinimumWidth(100);
    m_operator->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The all-operators entry is item 0 with empty data; fillOperators keeps it and rebuilds only
    // the entries after it.
    m_operator->addItem(QStringLiteral("全部操作员"), QString());
    row->addWidget(m_operator);

    addLabel(m_filters, row, QStringLiteral("类型："));
    m_kind = new QComboBox(m_filters);
    m_kind->setObjectName(QStringLiteral("组合框_账目类型"));
    // As with operators, empty data stands for all kinds, and each kind's data is its stored
    // value, not the displayed text.
    m_kind->addItem(QStringLiteral("全部类型"), QString());
    for (const QString &kind : memberbook::kinds())
        m_kind->addItem(memberbook::kindText(kind), kind);
    row->addWidget(m_kind);
    row->addStretch(1);

    row = new QHBoxLayout;
    row->setSpacing(4);
    lines->addLayout(row);
    addLabel(m_filters, row, QStringLiteral("会员："));
    m_member = new QLineEdit(m_filters);
    m_member->setObjectName(QStringLiteral("编辑框_账目会员"));
    m_member->setPlaceholderText(QStringLiteral("卡号或姓名"));
    m_member->setClearButtonEnabled(true);
    row->addWidget(m_member, 1);

    m_query = new QPushButton(QStringLiteral("查询"), m_filters);
    m_query->setObjectName(QStringLiteral("按钮_账目查询"));
    row->addWidget(m_query);

    // The owner's report: for super administrators only (hidden from a business administrator).
    m_report = new QPushButton(QStringLiteral("报表"), m_filters);
    m_report->setObjectName(QStringLiteral("按钮_报表"));
    row->addWidget(m_report);
    connect(m_report, &QPushButton::clicked, this, [this] {
        // Both the restricted flag and the operator's rights are checked, although
        // restrictToOwnRows also hides the button.
        if (!m_restricted && allowSuperAdministratorAction(m_context, window()))
            showReportWindow(m_context, window());
    });

    // Members to call: low on money or visits, or not seen for a while.
    auto *remind = new QPushButton(QStringLiteral("会员提醒"), m_filters);
    remind->setObjectName(QStringLiteral("按钮_会员提醒"));
    row->addWidget(remind);
    connect(remind, &QPushButton::clicked, this, [this] { showReminders(window()); });

    // Any row's receipt again (walk-in sales and refunds too), and the receipts a printer lost.
    m_reprint = new QPushButton(QStringLiteral("补打小票"), m_filters);
    m_reprint->setObjectName(QStringLiteral("按钮_补打小票"));
    m_reprint->setEnabled(false);
    row->addWidget(m_reprint);
    m_unprinted = new QPushButton(QStringLiteral("补打未打印小票"), m_filters);
    m_unprinted->setObjectName(QStringLiteral("按钮_补打未打印小票"));
    row->addWidget(m_unprinted);
    connect(m_unprinted, &QPushButton::clicked, this,
            [this] { ReceiptQueue::instance().printUnprinted(window()); });
    connect(&ReceiptQueue::instance(), &ReceiptQueue::unprintedChanged, this,
            &LedgerPage::showUnprinted);
    // A list that cannot be read counts as zero, which leaves the button disabled.
    const Expected<QList<unprinted::Receipt>> kept = unprinted::read(unprinted::filePath());
    showUnprinted(kept ? int(kept->size()) : 0);

    auto *settle = new QTimer(this);
    settle->setSingleShot(true);
    settle->setInterval(kDateSettleMs);
    connect(settle, &QTimer::timeout, this, &LedgerPage::runQuery);
    for (QDateEdit *edit : {m_first, m_last})
        connect(edit, &QDateEdit::dateChanged, settle, qOverload<>(&QTimer::start));
    // Choosing a period queries at once and stops a pending date timer, so the same filter is not
    // queried twice.
    connect(m_period, &QComboBox::currentIndexChanged, this, [this, settle] {
        const bool range = m_period->currentData().toInt() == int(ledger::Period::Range);
        m_first->setEnabled(range);
        m_last->setEnabled(range);
        settle->stop();
        runQuery();
    });
    for (QComboBox *box : {m_operator, m_kind})
        connect(box, &QComboBox::currentIndexChanged, this, &LedgerPage::runQuery);
    // The member text queries only on Return or the query button, not on each keystroke.
    connect(m_member, &QLineEdit::returnPressed, this, &LedgerPage::runQuery);
    connect(m_query, &QPushButton::clicked, this, [this, settle] {
        // Stops a pending date query so one click runs exactly one query.
        settle->stop();
        runQuery();
    });
}

void LedgerPage::buildList()
{
    m_model = new LedgerModel(kPageColumns, this);
    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("超级列表框_账目"));
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true); // keeps a long list cheap to lay out
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setModel(m_model);
    // The last column, the note, takes the remaining width.
    m_list->header()->setStretchLastSection(true);
    m_list->header()->setSectionsMovable(false);
    // Widths are set after setModel, once the header has its sections.
    for (int c = 0; c < kPageColumns.size(); ++c)
        m_list->setColumnWidth(c, ledgerColumnWidth(kPageColumns.at(c)));
    ui::showCardNumbers(m_list, int(kPageColumns.indexOf(LedgerColumn::Card)));

    m_totalsLabel = new QLabel(this);
    m_totalsLabel->setObjectName(QStringLiteral("标签_账目合计"));
    m_totalsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_totalsLabel->setContentsMargins(4, 2, 4, 2);
}

void LedgerPage::showUnprinted(int count)
{
    m_unprinted->setEnabled(count > 0);
    // Example: with 3 lost receipts the button shows the count 3 in brackets; with none it is
    // disabled and shows the plain label.
    m_unprinted->setText(count > 0 ? QStringLiteral("补打未打印小票（%1）").arg(count)
                                   : QStringLiteral("补打未打印小票"));
}

void LedgerPage::showPage()
{
    // Item 0 of a restricted page is refreshed to the current operator's name in both text and
    // data.
    if (m_restricted) {
        m_operator->setItemText(0, m_context.operatorName());
        m_operator->setItemData(0, m_context.operatorName());
    }
    // The operator list is read once the first screen of rows is there: both share the file's
    // reader, and the rows come first.
    m_operatorsWanted = !m_restricted;
    runQuery();
    m_member->setFocus();
}

void LedgerPage::startOperatorNames()
{
    if (!m_operatorsWanted)
        return;
    // Cleared before the read starts so that later batches of the same showing do not start it
    // again.
    m_operatorsWanted = false;
    m_loader->startOperatorNames(memberDatabasePath(), databaseKey());
}

void LedgerPage::restrictToOwnRows()
{
    m_restricted = true;
    m_report->hide();
    // Blocks currentIndexChanged while the list is rebuilt, so clearing and adding do not each run
    // a query.
    const QSignalBlocker blocker(m_operator);
    m_operator->clear();
    m_operator->addItem(m_context.operatorName(), m_context.operatorName());
    // The operator box is disabled, so a restricted page cannot choose another operator.
    m_operator->setEnabled(false);
}

void LedgerPage::fillOperators(const QStringList &names)
{
    if (m_restricted)
        return;
    const QString chosen = m_operator->currentData().toString();
    // Blocked so the rebuild does not trigger runQuery; the choice is restored afterwards.
    const QSignalBlocker blocker(m_operator);
    while (m_operator->count() > 1)
        m_operator->removeItem(1);
    for (const QString &name : names)
        m_operator->addItem(name, name);
    // A chosen operator stays chosen, also one that has no row (yet).
    if (!chosen.isEmpty() && m_operator->findData(chosen) < 0)
        m_operator->addItem(chosen, chosen);
    // findData gives -1 when nothing matches, and qMax falls back to the all-operators item in
    // that case.
    m_operator->setCurrentIndex(qMax(0, m_operator->findData(chosen)));
}

ledger::Filter LedgerPage::filter() const
{
    ledger::Filter f;
    f.period = ledger::Period(m_period->currentData().toInt());
    f.first = m_first->date();
    f.last = m_last->date();
    // A restricted page filters by the context's operator name, whatever the box holds.
    f.operatorName = m_restricted ? m_context.operatorName() : m_operator->currentData().toString();
    f.kind = m_kind->currentData().toString();
    f.member = m_member->text();
    return f;
}

void LedgerPage::runQuery()
{
    // Cleared first so the rows of an earlier query are gone even when the database will not open.
    m_model->clear();
    const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
    if (!opened.ok()) {
        // Also stops a read still running, so none of its batches land in the cleared model.
        m_loader->cancel();
        m_totalsLabel->clear();
        ui::showMessage(window(), opened.message(), MessageKind::Ok);
        // As after a read: never before the caller has returned.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT queryFinished(0); }, Qt::QueuedConnection);
        return;
    }
    // Shows the reading state with zero totals until the first batch arrives.
    showTotals({}, false);
    // The second value is true only when the page is not restricted.
    const ledger::Viewer viewer{m_context.operatorName(), !m_restricted};
    m_loader->start(memberDatabasePath(), databaseKey(),
                    ledger::Selection::ofLedger(filter(), viewer, ledger::today()), m_listLimit);
}

void LedgerPage::showTotals(const ledger::Totals &totals, bool complete)
{
    QString text =
        (complete ? QStringLiteral("合计：") : QStringLiteral("正在读取…　")) + totalsText(totals);
    // Example: 12000 matching rows with 10000 listed adds the note that only 10000 rows are shown.
    if (complete && totals.rows > m_model->rowCount())
        text += QStringLiteral("（列表只显示最新的 %1 笔）").arg(m_model->rowCount());
    m_totalsLabel->setText(text);
}

} // namespace md::desk
