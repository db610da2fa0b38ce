/*
 * Shows the administrators' audit trail in a read-only table dialog that deletes itself when
 * closed. The rows are read off the GUI thread by the static read, and the result reaches fill
 * through m_watcher. If a reload is asked for while a read is running, m_readAgain records it, and
 * that read's result is discarded in favour of a new read. m_loaded is false from each reload
 * until fill has shown rows or an error, and loaded() is emitted at that point.
 */
#include "admin/auditwindow.h"

#include "core/runpaths.h"
#include "shop/admindb.h"
#include "ui/messagebox.h"

#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QtConcurrent/QtConcurrentRun>

namespace md::admin {

namespace {

// Column titles and widths; the last column takes what is left.
struct Column
{
    const char *title;
    int width;
};
// Width 0 marks the last column, which fill sizes instead of the constructor.
constexpr Column kColumns[] = {{"序号", 44}, {"时间", 128},  {"操作员", 80}, {"电脑", 90},
                               {"操作", 52}, {"管理员", 80}, {"说明", 0}};
constexpr QSize kClientSize(760, 330);

} // namespace

AuditWindow::AuditWindow(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("窗口操作记录"));
    setWindowTitle(QStringLiteral("管理员操作记录"));
    setFixedSize(kClientSize);
    setAttribute(Qt::WA_DeleteOnClose);

    // The column count follows kColumns. fill writes seven cells per row in the same order.
    m_model = new QStandardItemModel(0, int(std::size(kColumns)), this);
    for (int i = 0; i < int(std::size(kColumns)); ++i)
        m_model->setHeaderData(i, Qt::Horizontal, QString::fromUtf8(kColumns[i].title));

    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("超级列表框操作记录"));
    // In the 330-pixel height, the table runs from 8 to 290 and the close button from 298 to 322,
    // leaving 8 pixels of margin.
    m_list->setGeometry(8, 8, kClientSize.width() - 16, kClientSize.height() - 48);
    m_list->setModel(m_model);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->setCornerButtonEnabled(false);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView *header = m_list->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    for (int i = 0; i < int(std::size(kColumns)); ++i)
        if (kColumns[i].width > 0)
            header->resizeSection(i, kColumns[i].width);

    m_close = new QPushButton(QStringLiteral("关闭"), this);
    m_close->setObjectName(QStringLiteral("按钮关闭"));
    m_close->setGeometry(kClientSize.width() - 8 - 64, kClientSize.height() - 32, 64, 24);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);

    connect(&m_watcher, &QFutureWatcher<Read>::finished, this,
            [this] { fill(m_watcher.result()); });
    reload();
}

AuditWindow::~AuditWindow()
{
    // The read holds no pointer into the window, but its result must not arrive after it.
    m_watcher.waitForFinished();
}

void AuditWindow::reload()
{
    m_loaded = false;
    if (m_watcher.isRunning()) {
        m_readAgain = true;
        return;
    }
    // read is static and gets the path by value, so the worker uses no member of the window.
    m_watcher.setFuture(QtConcurrent::run(&AuditWindow::read, adminDatabasePath()));
}

AuditWindow::Read AuditWindow::read(const QString &path)
{
    Expected<QList<admindb::AuditRow>> rows = admindb::readAudit(path);
    // A failed read becomes an empty row list carrying the error text. fill tells the two cases
    // apart by whether the error is non-empty.
    if (!rows)
        return {{}, rows.error()};
    return {std::move(rows).value(), QString()};
}

void AuditWindow::fill(const Read &read)
{
    if (m_readAgain) {
        // The rows may predate a change the operator has just made.
        m_readAgain = false;
        reload();
        return;
    }
    // The old rows are removed on both paths, so an error never leaves earlier rows beside its
    // message.
    m_model->removeRows(0, m_model->rowCount());
    if (!read.error.isEmpty()) {
        m_loaded = true;
        ui::showMessage(this, read.error, ui::MessageKind::OkError);
        Q_EMIT loaded();
        return;
    }
    m_model->setRowCount(int(read.rows.size()));
    for (int r = 0; r < read.rows.size(); ++r) {
        const admindb::AuditRow &row = read.rows.at(r);
        const QString cells[] = {QString::number(row.seq),
                                 row.at,
                                 row.operatorName,
                                 row.desk,
                                 admindb::auditActionText(row.action),
                                 row.account,
                                 row.note};
        for (int c = 0; c < int(std::size(cells)); ++c) {
            auto *item = new QStandardItem(cells[c]);
            item->setToolTip(cells[c]);
            m_model->setItem(r, c, item);
        }
    }
    // The notes run long: their column takes the room left, and more when a note needs it.
    const int noteColumn = int(std::size(kColumns)) - 1;
    // The room left is the viewport width minus the six fixed columns, which total 474. In a
    // 740-pixel viewport, for example, that leaves 266.
    int left = m_list->viewport()->width();
    for (int c = 0; c < noteColumn; ++c)
        left -= m_list->horizontalHeader()->sectionSize(c);
    m_list->resizeColumnToContents(noteColumn);
    // A note column narrower than the room left is widened to fill it. A wider one keeps its
    // content width, and the table scrolls sideways.
    if (m_list->horizontalHeader()->sectionSize(noteColumn) < left)
        m_list->horizontalHeader()->resizeSection(noteColumn, left);
    m_loaded = true;
    Q_EMIT loaded();
}

} // namespace md::admin
