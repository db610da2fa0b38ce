/*
 * Shows, under a ledger list, the item lines of whichever row is current there. Selection and
 * model-reset signals feed follow(), which turns the row into its ledger sequence number and
 * starts the static read() on a worker thread through a future watcher. When the watcher finishes,
 * the result goes to showLines() on the UI thread. m_seq holds the row wanted now, and at most one
 * read runs at a time: a row that becomes current during a read waits until that read ends, and
 * then the newest current row is read.
 */
#include "desk/ledger/linedetail.h"

#include "core/runpaths.h"
#include "store/rekey.h"
#include "core/texts.h"
#include "desk/ledger/ledgermodel.h"
#include "shop/catalogue.h"
#include "store/recordstore.h"

#include <QAbstractItemView>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace md::desk {
namespace {

QString moneyText(qint64 hundredths)
{
    return texts::fromHundredths(hundredths);
}

} // namespace

// Uses only its arguments and the store's instance, so it can run off the UI thread. When the
// items table has no columns, as in a file without lines, it returns an empty list without
// querying. A column or query failure returns that status instead.
Expected<QList<memberbook::ItemLine>> LineDetail::read(const QString &path, const QString &key,
                                                       qint64 seq)
{
    store::RecordStore &rs = store::RecordStore::instance();
    QList<memberbook::ItemLine> lines;
    const Expected<QStringList> columns =
        rs.tableColumns(path, key, QStringLiteral("ledger_items"));
    Status s = columns.status();
    if (s && !columns->isEmpty())
        s = rs.querySnapshot(path, key, memberbook::linesOfRowQuery(), {seq},
                             [&lines](const QVariantList &row) {
                                 // Each result row becomes one line, and the callback answers true
                                 // each time so every line of the row is collected.
                                 lines.append(memberbook::itemLineFromRow(row));
                                 return true;
                             });
    if (!s)
        return s;
    return lines;
}

LineDetail::LineDetail(QAbstractItemView *list, const LedgerModel *model, QWidget *parent)
    : QWidget(parent), m_list(list), m_model(model)
{
    setObjectName(QStringLiteral("消费明细"));
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("标签_消费明细"));
    m_lines = new QTreeWidget(this);
    m_lines->setObjectName(QStringLiteral("表格_消费明细"));
    m_lines->setRootIsDecorated(false);
    m_lines->setAlternatingRowColors(true);
    m_lines->setUniformRowHeights(true);
    m_lines->setHeaderLabels({QStringLiteral("项目"), QStringLiteral("发型师"),
                              QStringLiteral("数量"), QStringLiteral("单价"),
                              QStringLiteral("折扣"), QStringLiteral("金额"),
                              QStringLiteral("扣次"), QStringLiteral("提成")});
    m_lines->header()->setSectionResizeMode(QHeaderView::Stretch);
    // A few lines in view; more scroll.
    m_lines->setFixedHeight(m_lines->fontMetrics().height() * 6 + 12);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_title);
    layout->addWidget(m_lines);
    hide();

    m_read = new QFutureWatcher<Expected<QList<memberbook::ItemLine>>>(this);
    connect(m_read, &QFutureWatcherBase::finished, this, [this] {
        // The sequence number that follow() stored on the watcher when it started this read.
        const qint64 seq = m_read->property("seq").toLongLong();
        // A result is shown only if no other row became current meanwhile. Otherwise it is
        // dropped, and m_seq is cleared so that follow() below does not mistake the new row for
        // one already shown and skip its read.
        if (seq == m_seq) {
            showLines(seq, m_read->result());
        } else {
            m_seq = 0; // the row now current came while this read ran: it is still to be read
            follow(m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1);
        }
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { follow(current.isValid() ? current.row() : -1); });
    // The list cleared or read again: nothing is current any more.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { follow(-1); });
}

LineDetail::~LineDetail()
{
    // Blocks until a running read has ended, so the watcher is not destroyed while its future
    // still runs.
    m_read->waitForFinished();
}

void LineDetail::follow(int row)
{
    // A row outside the model (including -1 after a reset or with no current row) or a row whose
    // sequence is 0 counts as no row and hides the detail.
    const qint64 seq =
        row >= 0 && row < m_model->rows().size() ? m_model->rows().number(row, LedgerRows::Seq) : 0;
    if (seq == 0) {
        m_seq = 0;
        hide();
        return;
    }
    // The row already shown, with no read pending, needs nothing. During a read m_seq is still
    // updated, so the finish handler sees the change. Example: while 41 is being read the user
    // moves to 42, which leaves m_seq at 42; the result for 41 is then dropped and 42 is read
    // next.
    if (seq == m_seq && !m_read->isRunning())
        return;
    m_seq = seq;
    if (m_read->isRunning())
        return; // read once the read in progress ends
    // Path and key are taken here on the UI thread and copied into the task, which then touches
    // nothing of this widget.
    const QString path = memberDatabasePath();
    const QString key = databaseKey();
    m_read->setProperty("seq", seq);
    m_read->setFuture(QtConcurrent::run([path, key, seq] { return read(path, key, seq); }));
}

// On a failed read the title carries the error and the table stays empty. An empty result hides
// the detail. Both cases emit shown with 0 lines.
void LineDetail::showLines(qint64 seq, const Expected<QList<memberbook::ItemLine>> &lines)
{
    m_lines->clear();
    if (!lines) {
        m_title->setText(QStringLiteral("消费明细读取失败：") + lines.error());
        QWidget::show();
        Q_EMIT shown(seq, 0);
        return;
    }
    if (lines->isEmpty()) {
        hide();
        Q_EMIT shown(seq, 0);
        return;
    }
    qint64 amount = 0, commission = 0;
    for (const memberbook::ItemLine &l : *lines) {
        auto *item = new QTreeWidgetItem(
            m_lines, {l.service, l.stylist, QString::number(l.quantity), moneyText(l.price),
                      l.discount >= catalogue::kNoDiscount ? QStringLiteral("—")
                                                           : catalogue::rateText(l.discount) + u'%',
                      moneyText(l.amount), l.visits > 0 ? QString::number(l.visits) : QString(),
                      moneyText(l.commission)});
        // Columns 2 to 7, quantity through commission, hold numbers and line up on the right.
        for (int c = 2; c < 8; ++c)
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        // The totals in the title line are summed from the same lines that are listed.
        amount += l.amount;
        commission += l.commission;
    }
    m_title->setText(QStringLiteral("消费明细：%1 项　金额 %2　提成 %3")
                         .arg(lines->size())
                         .arg(moneyText(amount), moneyText(commission)));
    QWidget::show();
    Q_EMIT shown(seq, int(lines->size()));
}

} // namespace md::desk
