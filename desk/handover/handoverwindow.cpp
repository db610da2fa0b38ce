/*
 * A handover dialog for the logged-in operator. readShift() loads the shift on a worker, and
 * showShift() fills the per-method table, a total row and the expected cash. The counted cash
 * updates the difference as it is typed. confirm() writes the handover once and enables printing,
 * and print() passes the record to HandoverPrinter. m_generation drops results from stale reads,
 * and m_shift and m_record gate confirming and printing. showHandoverWindow keeps one window per
 * owner.
 */
#include "desk/handover/handoverwindow.h"

#include "core/runpaths.h"
#include "core/texts.h"
#include "desk/handover/handoverprint.h"
#include "desk/shared/deskcontext.h"
#include "shop/memberdb.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace md::desk {
namespace {

using ui::MessageKind;

// A hook for tests. When no check is set, the printers known to Qt decide whether A4 goes to paper
// or to a PDF.
std::function<bool()> &printerCheck()
{
    static std::function<bool()> check;
    return check;
}

bool printerAttached()
{
    return printerCheck() ? printerCheck()() : !QPrinterInfo::availablePrinters().isEmpty();
}

// The first ten characters of the ledger's stamp are read as an ISO yyyy-MM-dd date, so the
// shift's day comes from the same clock as the entries.
QDate ledgerToday()
{
    return QDate::fromString(memberbook::stampNow().left(10), Qt::ISODate);
}

QString yuan(qint64 hundredths)
{
    return handover::moneyText(hundredths) + QStringLiteral(" 元");
}

// The difference is counted minus expected: positive is marked 长款 and negative 短款. For example,
// counting 50 hundredths more than expected shows the amount with 长款.
QString differenceText(qint64 difference)
{
    if (difference == 0)
        return QStringLiteral("0.00 元（相符）");
    return yuan(difference) +
           (difference > 0 ? QStringLiteral("（长款）") : QStringLiteral("（短款）"));
}

// The item is owned by the model once it is appended in a row.
QStandardItem *cell(const QString &text, bool number)
{
    auto *item = new QStandardItem(text);
    if (number)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

// Application-modal, and deleted on close. Closing therefore destroys the window, and the next
// showHandoverWindow builds a new one and reads the shift afresh.
HandoverWindow::HandoverWindow(DeskContext &context, QWidget *parent)
    : QDialog(parent), m_context(context)
{
    setObjectName(QStringLiteral("交班"));
    setWindowTitle(QStringLiteral("交班"));
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose);

    m_heading = new QLabel(QStringLiteral("正在读取本班收支…"), this);
    m_heading->setObjectName(QStringLiteral("标签_交班期间"));
    m_heading->setWordWrap(true);

    m_model = new QStandardItemModel(0, 6, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("收款方式"), QStringLiteral("开卡"),
                                        QStringLiteral("充值"), QStringLiteral("散客"),
                                        QStringLiteral("退款"), QStringLiteral("净额")});
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("表格_交班收支"));
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setMinimumHeight(150);

    m_expected = new QLabel(QStringLiteral("—"), this);
    m_expected->setObjectName(QStringLiteral("标签_应有现金"));
    m_counted = new QLineEdit(this);
    m_counted->setObjectName(QStringLiteral("编辑框_清点现金"));
    m_counted->setPlaceholderText(QStringLiteral("抽屉里的现金，不含备用金"));
    m_difference = new QLabel(QStringLiteral("—"), this);
    m_difference->setObjectName(QStringLiteral("标签_现金差额"));
    m_note = new QLineEdit(this);
    m_note->setObjectName(QStringLiteral("编辑框_交班备注"));
    m_note->setMaxLength(200);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("应有现金："), m_expected);
    form->addRow(QStringLiteral("清点现金（元）："), m_counted);
    form->addRow(QStringLiteral("差额："), m_difference);
    form->addRow(QStringLiteral("备注："), m_note);

    m_confirm = new QPushButton(QStringLiteral("确认交班"), this);
    m_confirm->setObjectName(QStringLiteral("按钮_确认交班"));
    // Confirm waits for a shift to be shown. Both print buttons wait for a record.
    m_confirm->setEnabled(false);
    m_receipt = new QPushButton(QStringLiteral("打印小票"), this);
    m_receipt->setObjectName(QStringLiteral("按钮_交班小票"));
    m_sheet = new QPushButton(QStringLiteral("打印A4"), this);
    m_sheet->setObjectName(QStringLiteral("按钮_交班打印"));
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    m_close->setObjectName(QStringLiteral("按钮_关闭交班"));
    m_receipt->setEnabled(false);
    m_sheet->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_confirm);
    buttons->addStretch(1);
    buttons->addWidget(m_receipt);
    buttons->addWidget(m_sheet);
    buttons->addWidget(m_close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_table, 1);
    layout->addLayout(form);
    layout->addLayout(buttons);

    m_printer = new HandoverPrinter(this);
    // A failed print is shown to the operator. Every result, success or failure, is passed on
    // through printed().
    connect(m_printer, &HandoverPrinter::printed, this,
            [this](const QString &file, const QString &error) {
                if (!error.isEmpty())
                    ui::showMessage(this, QStringLiteral("交班单打印失败：\r\n") + error,
                                    MessageKind::OkExclamation);
                Q_EMIT printed(file, error);
            });
    connect(m_counted, &QLineEdit::textChanged, this, &HandoverWindow::showDifference);
    // Pressing Enter in the counted-cash field confirms, with the same guards as the button.
    connect(m_counted, &QLineEdit::returnPressed, this, &HandoverWindow::confirm);
    connect(m_confirm, &QPushButton::clicked, this, &HandoverWindow::confirm);
    connect(m_receipt, &QPushButton::clicked, this, [this] { print(false); });
    connect(m_sheet, &QPushButton::clicked, this, [this] { print(true); });
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    resize(560, 420);
}

void HandoverWindow::setPrinterCheck(std::function<bool()> check)
{
    printerCheck() = std::move(check);
}

void HandoverWindow::readShift()
{
    // Confirm stays off while a read is in flight, so a handover is never based on figures being
    // replaced.
    m_confirm->setEnabled(false);
    // Each read gets a new generation. If readShift runs again before an older read finishes, only
    // the latest result is shown.
    const quint64 generation = ++m_generation;
    const memberbook::Actor who = memberbook::actor(m_context.operatorName());
    const QString path = memberDatabasePath();
    const QString key = databaseKey();
    const QDate today = ledgerToday();
    // The inputs are gathered on the GUI thread. The QPointer lets the queued callback tell that
    // the window has been deleted in the meantime.
    QPointer<HandoverWindow> self(this);
    (void)QtConcurrent::run([self, generation, who, path, key, today] {
        Expected<handover::Shift> shift = handover::currentShift(path, key, who, today);
        // Posted to qApp rather than to the window, so the callback still runs, and checks self,
        // even when the window is already gone.
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, shift = std::move(shift)] {
                if (self && generation == self->m_generation)
                    self->showShift(shift);
            },
            Qt::QueuedConnection);
    });
}

void HandoverWindow::showShift(const Expected<handover::Shift> &shift)
{
    // Cleared first so a re-read does not append rows to the old ones. On failure m_shift is
    // reset, so the difference shows a dash and confirm does nothing. shiftShown() is emitted
    // either way.
    m_model->removeRows(0, m_model->rowCount());
    if (!shift) {
        m_shift.reset();
        m_heading->setText(QStringLiteral("读取失败：") + shift.error());
        ui::showMessage(this, QStringLiteral("本班收支读取失败\r\n") + shift.error(),
                        MessageKind::OkError);
        Q_EMIT shiftShown();
        return;
    }
    m_shift = shift.value();
    const handover::Shift &s = *m_shift;
    m_heading->setText(QStringLiteral("操作员：%1　收银台：%2\n自 %3 %4起，共 %5 笔账目")
                           .arg(s.operatorName, s.desk, s.since,
                                s.first ? QStringLiteral("（本收银台首次交班，自当日零时）")
                                        : QStringLiteral("（上次交班）"))
                           .arg(s.rows));
    // The total row sums the four columns, and its net comes from net() on the summed line, using
    // the same formula as each row.
    handover::MethodLine total{QStringLiteral("合计")};
    for (const handover::MethodLine &m : s.methods) {
        m_model->appendRow(
            {cell(reports::methodName(m.method), false),
             cell(handover::moneyText(m.enrolments), true),
             cell(handover::moneyText(m.topUps), true), cell(handover::moneyText(m.sales), true),
             cell(handover::moneyText(m.refunds), true), cell(handover::moneyText(m.net()), true)});
        total.enrolments += m.enrolments;
        total.topUps += m.topUps;
        total.sales += m.sales;
        total.refunds += m.refunds;
    }
    m_model->appendRow({cell(total.method, false),
                        cell(handover::moneyText(total.enrolments), true),
                        cell(handover::moneyText(total.topUps), true),
                        cell(handover::moneyText(total.sales), true),
                        cell(handover::moneyText(total.refunds), true),
                        cell(handover::moneyText(total.net()), true)});
    m_expected->setText(yuan(s.cashExpected()));
    // Once a record exists, a later re-read leaves confirm off, so the shift cannot be handed over
    // twice from this window.
    m_confirm->setEnabled(!m_record);
    showDifference();
    m_counted->setFocus();
    Q_EMIT shiftShown();
}

void HandoverWindow::showDifference()
{
    // An empty or unparsable entry shows a dash without colour, rather than a difference against
    // zero.
    const std::optional<qint64> counted = texts::parseAmount(m_counted->text());
    if (!m_shift || !counted) {
        m_difference->setText(QStringLiteral("—"));
        m_difference->setStyleSheet(QString());
        return;
    }
    // For example, with 50000 expected and 49800 counted (hundredths), the difference is -200,
    // shown as 短款 in red.
    const qint64 difference = *counted - m_shift->cashExpected();
    m_difference->setText(differenceText(difference));
    m_difference->setStyleSheet(
        difference == 0 ? QString() : QStringLiteral("color: #c62828; font-weight: bold"));
}

void HandoverWindow::confirm()
{
    // A no-op without shown figures or after a record exists. This guards the Enter key as well as
    // the button.
    if (!m_shift || m_record)
        return;
    const std::optional<qint64> counted = texts::parseAmount(m_counted->text());
    if (!counted) {
        ui::showMessage(this, QStringLiteral("请输入清点的现金金额（元，最多两位小数）！"),
                        MessageKind::OkExclamation);
        m_counted->setFocus();
        m_counted->selectAll();
        return;
    }
    const qint64 difference = *counted - m_shift->cashExpected();
    // The operator sees expected, counted and difference in one question, and only OK goes on.
    if (ui::showMessage(
            this,
            QStringLiteral("应有现金 %1，清点现金 %2，差额 %3。\r\n确认交班？")
                .arg(yuan(m_shift->cashExpected()), yuan(*counted), differenceText(difference)),
            MessageKind::OkCancelQuestion) != ui::kAnswerOk)
        return;
    // Opened and checked before handing over; a failure here stops with its own message.
    const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
    if (!opened.ok()) {
        ui::showMessage(this, opened.message(), MessageKind::OkError);
        return;
    }
    const Expected<handover::Record> done =
        handover::handOver(*m_shift, *counted, texts::trimmed(m_note->text()));
    if (!done) {
        ui::showMessage(this, QStringLiteral("交班失败\r\n") + done.error(), MessageKind::OkError);
        readShift(); // another handover at this desk came first: the figures since it
        return;
    }
    // The inputs are locked after success so the printed record matches what the window shows.
    m_record = done.value();
    m_confirm->setEnabled(false);
    m_counted->setReadOnly(true);
    m_note->setReadOnly(true);
    m_receipt->setEnabled(true);
    m_sheet->setEnabled(true);
    m_heading->setText(m_heading->text() +
                       QStringLiteral("\n交班单号 %1，%2").arg(m_record->seq).arg(m_record->at));
    Q_EMIT handedOver();
    ui::showMessage(this, QStringLiteral("交班成功！交班单号：%1").arg(m_record->seq),
                    MessageKind::Ok);
}

// Nothing is printed before a record exists.
void HandoverWindow::print(bool a4)
{
    if (!m_record)
        return;
    QString file;
    // Only A4 falls back to a PDF when no printer is attached. Cancelling the save dialog prints
    // nothing. A receipt is passed on with an empty file and follows HandoverPrinter's own choice
    // of output.
    if (a4 && !printerAttached()) {
        // No printer: the sheet goes into a PDF file the operator names.
        file = QFileDialog::getSaveFileName(this, QStringLiteral("保存交班单"),
                                            QStringLiteral("交班单_%1.pdf").arg(m_record->seq),
                                            QStringLiteral("PDF (*.pdf)"));
        if (file.isEmpty())
            return;
    }
    m_printer->print(*m_record, a4 ? HandoverPrinter::Paper::A4 : HandoverPrinter::Paper::Receipt,
                     file);
}

HandoverWindow *showHandoverWindow(DeskContext &context, QWidget *owner)
{
    // Only a direct child of owner counts. Because the window deletes itself on close, a closed
    // window is not found, and the new one reads the shift.
    auto *window = owner->findChild<HandoverWindow *>(QString(), Qt::FindDirectChildrenOnly);
    if (!window) {
        window = new HandoverWindow(context, owner);
        window->setWindowFlag(Qt::Window);
        ui::applyThemedDrawing(window);
        window->readShift();
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace md::desk
