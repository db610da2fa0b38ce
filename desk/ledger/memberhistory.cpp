/*
 * Opens and runs the history window of one card. showMemberHistory keeps one window per card under
 * the caller's top-level window. Each window reads the card's rows through a LedgerLoader into a
 * LedgerModel, in batches, with a LineDetail under the list for the current row's lines. The
 * selected row drives the receipt-reprint button and the jump to the card the member moved to or
 * from. Printing goes through a replaceable dialog hook and then printHistory, with a copy of the
 * rows and the last totals shown.
 */
#include "desk/ledger/memberhistory.h"
#include "desk/ledger/linedetail.h"

#include "core/runpaths.h"
#include "desk/ledger/ledgerloader.h"
#include "desk/ledger/ledgermodel.h"
#include "desk/ledger/receipt.h"
#include "desk/shared/outersize.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <climits>

namespace md::desk {
namespace {

using ui::MessageKind;

const QString kPrintFailed = QStringLiteral("打印失败");

// Function-local static storage shared by every window: setPrintDialog replaces it and print()
// consults it, so one call swaps the dialog for all windows at once.
MemberHistoryWindow::PrintDialog &printDialogHook()
{
    static MemberHistoryWindow::PrintDialog hook;
    return hook;
}

// Note must stay the last column, because the note delegate and the section-resize handler in the
// constructor both address the final column.
const QList<LedgerColumn> kHistoryColumns{
    LedgerColumn::Time,       LedgerColumn::Kind,        LedgerColumn::Visits,
    LedgerColumn::Money,      LedgerColumn::Points,      LedgerColumn::VisitsAfter,
    LedgerColumn::MoneyAfter, LedgerColumn::PointsAfter, LedgerColumn::Method,
    LedgerColumn::Operator,   LedgerColumn::Desk,        LedgerColumn::Note};

// The note column wraps: a row is as high as its note at the column's width (the tree view asks
// its delegates for a height without telling them the width).
class NoteDelegate final : public QStyledItemDelegate
{
public:
    explicit NoteDelegate(QTreeView *view) : QStyledItemDelegate(view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem atWidth = option;
        // The width is the header's current section size. The height of 1 << 16 (65536) pixels
        // only gives the text room to wrap, so the base class returns the height the wrapped note
        // really needs.
        atWidth.rect = QRect(0, 0, m_view->header()->sectionSize(index.column()), 1 << 16);
        return QStyledItemDelegate::sizeHint(atWidth, index);
    }

private:
    QTreeView *m_view;
};

} // namespace

void showMemberHistory(QWidget *parent, const QString &cardNumber)
{
    // An empty card number opens nothing.
    if (cardNumber.isEmpty())
        return;
    // Windows hang off the caller's top-level window, so the lookup finds the history windows
    // opened from anywhere inside it. With no parent there is no lookup, and each call opens a new
    // window.
    QWidget *owner = parent ? parent->window() : nullptr;
    // One window per card: asking again brings it up, read afresh.
    if (owner) {
        // Direct children are enough: showOtherCard passes the same owner, so windows opened from
        // another history window sit beside it here as well.
        const auto open = owner->findChildren<MemberHistoryWindow *>(Qt::FindDirectChildrenOnly);
        for (MemberHistoryWindow *w : open) {
            if (w->cardNumber() == cardNumber) {
                w->reload();
                w->raise();
                w->activateWindow();
                return;
            }
        }
    }
    // Shown before reload, so the window appears at once and fills as the loader's batches arrive.
    auto *window = new MemberHistoryWindow(cardNumber, owner);
    window->show();
    window->reload();
}

MemberHistoryWindow::MemberHistoryWindow(const QString &cardNumber, QWidget *parent)
    : QDialog(parent), m_card(cardNumber)
{
    setObjectName(QStringLiteral("窗口_会员历史"));
    // Closing deletes the window, so asking again for a closed card's history always builds a new
    // one.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("会员账目 ") + cardNumber);
    // As wide as a small screen allows: the notes (a modification's old → new) need the room.
    fitOnScreen(this, QSize(1000, 520));

    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("标签_历史会员"));
    m_heading->setText(QStringLiteral("会员卡号：") + cardNumber);

    m_model = new LedgerModel(kHistoryColumns, this);
    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("超级列表框_历史"));
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    // One member's rows are few: a long note wraps onto a second line instead of being cut.
    m_list->setUniformRowHeights(false);
    m_list->setWordWrap(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setModel(m_model);
    m_list->header()->setStretchLastSection(true);
    m_list->header()->setSectionsMovable(false);
    for (int c = 0; c < kHistoryColumns.size(); ++c)
        m_list->setColumnWidth(c, ledgerColumnWidth(kHistoryColumns.at(c)));
    // The delegate is parented to the view and goes with it.
    m_list->setItemDelegateForColumn(int(kHistoryColumns.size() - 1), new NoteDelegate(m_list));
    // Rows take the height of their wrapped notes again at the note column's new width.
    connect(m_list->header(), &QHeaderView::sectionResized, m_list, [this](int column) {
        // Queued, so the relayout runs after the header has finished resizing and the new width is
        // in place.
        if (column == kHistoryColumns.size() - 1)
            QMetaObject::invokeMethod(m_list, &QTreeView::doItemsLayout, Qt::QueuedConnection);
    });

    m_totalsLabel = new QLabel(this);
    m_totalsLabel->setObjectName(QStringLiteral("标签_历史合计"));
    m_totalsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *formatLabel = new QLabel(QStringLiteral("打印格式："), this);
    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("组合框_打印格式"));
    m_format->addItems({QStringLiteral("A4纸"), QStringLiteral("80毫米小票")});
    m_print = new QPushButton(QStringLiteral("打印"), this);
    m_print->setObjectName(QStringLiteral("按钮_打印历史"));
    // Printing waits for a complete, successful read. The receipt and other-card buttons wait for
    // a selection.
    m_print->setEnabled(false);
    // The receipt of the chosen row, printed again on the receipt printer.
    m_receipt = new QPushButton(QStringLiteral("补打小票"), this);
    m_receipt->setObjectName(QStringLiteral("按钮_补打小票"));
    m_receipt->setEnabled(false);
    // A card the member moved off or onto: the history goes on under the other number.
    m_otherCard = new QPushButton(QStringLiteral("换卡账目"), this);
    m_otherCard->setObjectName(QStringLiteral("按钮_换卡账目"));
    m_otherCard->setEnabled(false);
    m_otherCard->setToolTip(QStringLiteral("选中一条换卡记录，查看另一张卡的账目"));
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    m_close->setObjectName(QStringLiteral("按钮_关闭历史"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_totalsLabel, 1);
    buttons->addWidget(formatLabel);
    buttons->addWidget(m_format);
    buttons->addWidget(m_print);
    buttons->addWidget(m_receipt);
    buttons->addWidget(m_otherCard);
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_heading);
    layout->addWidget(m_list, 1);
    // Follows m_list's current row, and is owned by this window through its parent.
    layout->addWidget(new LineDetail(m_list, m_model, this));
    layout->addLayout(buttons);

    m_loader = new LedgerLoader(this);
    connect(m_loader, &LedgerLoader::rowsArrived, this,
            [this](const LedgerRows &rows, const ledger::Totals &totals) {
                // Only the first non-empty batch sets the heading; the model is empty until then
                // because reload clears it.
                if (m_model->rowCount() == 0 && !rows.isEmpty()) {
                    // The newest row carries the name the member has now.
                    m_name = rows.text(0, LedgerRows::Name).toString();
                    QString heading =
                        QStringLiteral("会员卡号：%1　会员姓名：%2").arg(m_card, m_name);
                    // The member moved off this card last: say where to.
                    const memberbook::MoveLink link =
                        memberbook::moveLink(rows.text(0, LedgerRows::Kind).toString(),
                                             rows.text(0, LedgerRows::Note).toString());
                    // The note is added only when the newest row moved the member off this card
                    // and names the other card.
                    if (link.out && !link.otherCard.isEmpty())
                        heading += QStringLiteral("　（已换卡至新卡号：%1）").arg(link.otherCard);
                    m_heading->setText(heading);
                }
                m_model->appendRows(rows);
                // Each batch shows running totals marked as still reading. The finished handler
                // replaces them with the final totals.
                showTotals(totals, false);
            });
    connect(m_loader, &LedgerLoader::finished, this,
            [this](const ledger::Totals &totals, const Status &status) {
                showTotals(totals, true);
                // A failed read leaves printing off, even when some rows did arrive.
                m_print->setEnabled(status.ok() && m_model->rowCount() > 0);
                if (!status)
                    ui::showMessage(
                        this,
                        memberdb::failureText(memberDatabasePath(), memberdb::kFileDamaged +
                                                                        QStringLiteral("\r\n") +
                                                                        status.error()),
                        MessageKind::OkError);
                // Emitted on success and on failure alike, with the count of rows listed.
                Q_EMIT loaded(m_model->rowCount());
            });
    connect(m_print, &QPushButton::clicked, this, &MemberHistoryWindow::print);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_receipt, &QPushButton::clicked, this, &MemberHistoryWindow::reprintReceipt);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_receipt->setEnabled(m_list->selectionModel()->hasSelection()); });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList chosen = m_list->selectionModel()->selectedRows();
        const int row = chosen.isEmpty() ? -1 : chosen.first().row();
        const QString other = otherCardAt(row);
        m_otherCard->setEnabled(!other.isEmpty());
        // out means the row moved the member off this card, so the other card is the new one;
        // otherwise it is the card moved from.
        const bool out =
            row >= 0 && memberbook::moveLink(m_model->rows().text(row, LedgerRows::Kind).toString(),
                                             m_model->rows().text(row, LedgerRows::Note).toString())
                            .out;
        m_otherCard->setText(other.isEmpty() ? QStringLiteral("换卡账目")
                             : out           ? QStringLiteral("新卡账目")
                                             : QStringLiteral("原卡账目"));
    });
    connect(m_otherCard, &QPushButton::clicked, this, &MemberHistoryWindow::showOtherCard);
    // A double click (or Enter) on a move row opens the other card's history too.
    connect(m_list, &QTreeView::activated, this, [this](const QModelIndex &index) {
        // Rows without another card ignore activation. showOtherCard then works from the selected
        // row.
        if (!otherCardAt(index.row()).isEmpty())
            showOtherCard();
    });

    ui::applyThemedDrawing(this);
}

MemberHistoryWindow::~MemberHistoryWindow() = default;

void MemberHistoryWindow::setPrintDialog(PrintDialog dialog)
{
    // An empty function makes print() fall back to QPrintDialog.
    printDialogHook() = std::move(dialog);
}

void MemberHistoryWindow::reload()
{
    // Everything from an earlier read is dropped, and the buttons stay disabled until the new rows
    // arrive.
    m_model->clear();
    m_print->setEnabled(false);
    m_receipt->setEnabled(false);
    m_otherCard->setEnabled(false);
    // Empty totals, labelled as still reading.
    showTotals({}, false);
    const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
    // When the member file cannot be opened, the loader is cancelled, the totals line is emptied
    // and the open message is shown in place of any rows.
    if (!opened.ok()) {
        m_loader->cancel();
        m_totalsLabel->clear();
        ui::showMessage(this, opened.message(), MessageKind::Ok);
        // As after a read: never before the caller has returned.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT loaded(0); }, Qt::QueuedConnection);
        return;
    }
    // Reads the rows of this card only, under the current file path and key.
    m_loader->start(memberDatabasePath(), databaseKey(), ledger::Selection::ofCard(m_card),
                    INT_MAX);
}

void MemberHistoryWindow::reprintReceipt()
{
    // Rebuilds a ledger row from the model's cells. ReceiptQueue reads the stored operation by seq
    // when it can, and otherwise prints from these values alone.
    const QModelIndexList chosen = m_list->selectionModel()->selectedRows();
    if (chosen.isEmpty())
        return;
    const LedgerRows rows = m_model->rows();
    const int i = chosen.first().row();
    // The index is checked against the model's rows as they are now.
    if (i < 0 || i >= rows.size())
        return;
    ledger::Row row;
    row.seq = rows.number(i, LedgerRows::Seq);
    row.at = rows.text(i, LedgerRows::At).toString();
    row.operatorName = rows.text(i, LedgerRows::Operator).toString();
    row.desk = rows.text(i, LedgerRows::Desk).toString();
    row.kind = rows.text(i, LedgerRows::Kind).toString();
    row.card = rows.text(i, LedgerRows::Card).toString();
    row.name = rows.text(i, LedgerRows::Name).toString();
    row.note = rows.text(i, LedgerRows::Note).toString();
    row.visits = rows.number(i, LedgerRows::Visits);
    row.cents = rows.number(i, LedgerRows::Cents);
    row.points = rows.number(i, LedgerRows::Points);
    row.swipes = rows.number(i, LedgerRows::Swipes);
    row.visitsAfter = rows.number(i, LedgerRows::VisitsAfter);
    row.centsAfter = rows.number(i, LedgerRows::CentsAfter);
    row.pointsAfter = rows.number(i, LedgerRows::PointsAfter);
    ReceiptQueue::instance().reprint(this, row);
}

QString MemberHistoryWindow::otherCardAt(int row) const
{
    // A row out of range, including -1 for no selection, has no other card.
    const LedgerRows &rows = m_model->rows();
    if (row < 0 || row >= rows.size())
        return {};
    return memberbook::moveLink(rows.text(row, LedgerRows::Kind).toString(),
                                rows.text(row, LedgerRows::Note).toString())
        .otherCard;
}

void MemberHistoryWindow::showOtherCard()
{
    const QModelIndexList chosen = m_list->selectionModel()->selectedRows();
    // Uses the selected row rather than an index argument, so the button and activation both go
    // through here.
    const QString other = chosen.isEmpty() ? QString() : otherCardAt(chosen.first().row());
    if (other.isEmpty())
        return;
    // Beside this one, in the window that owns it.
    showMemberHistory(parentWidget() ? parentWidget() : this, other);
}

void MemberHistoryWindow::showTotals(const ledger::Totals &totals, bool complete)
{
    // Kept for print(), which prints the last totals shown.
    m_totals = totals;
    m_totalsLabel->setText((complete ? QStringLiteral("合计：") : QStringLiteral("正在读取…　")) +
                           totalsText(totals));
}

void MemberHistoryWindow::print()
{
    // Index 1 is the second combo entry, the 80 mm receipt; any other index prints A4.
    const PaperFormat format =
        m_format->currentIndex() == 1 ? PaperFormat::Receipt80 : PaperFormat::A4;
    HistoryDocument document;
    document.card = m_card;
    document.name = m_name;
    document.printedAt = memberbook::stampNow();
    document.rows = m_model->rows(); // a copy: the list may be read again meanwhile
    document.totals = m_totals;

    // The page is set up before the dialog, so the dialog opens with the chosen format's paper.
    QPrinter printer(QPrinter::HighResolution);
    setUpPrinter(printer, format, document);
    bool accepted = false;
    // A set hook stands in for the real dialog, and both report whether to go on printing.
    if (printDialogHook()) {
        accepted = printDialogHook()(printer, this);
    } else {
        QPrintDialog dialog(&printer, this);
        dialog.setWindowTitle(QStringLiteral("打印会员账目"));
        accepted = dialog.exec() == QDialog::Accepted;
    }
    // A cancel prints nothing and shows nothing; only a failed printout is reported.
    if (accepted && !printHistory(printer, format, document))
        ui::showMessage(this, kPrintFailed, MessageKind::OkError);
}

} // namespace md::desk
