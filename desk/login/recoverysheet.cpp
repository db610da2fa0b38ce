/*
 * Builds, shows and prints the one-time recovery sheet for a shop's access password.
 * recoverySheetLines supplies the same lines to the dialog's label and to printRecoverySheet, so
 * the screen and the paper agree. present builds the window on the stack and either runs its modal
 * loop or, when a presenter hook is set, shows it and hands it to that hook. print asks the
 * print-dialog hook or a real QPrintDialog, then paints the page. Only a successful paint sets
 * m_printed, which done reads so that any close before printing asks first.
 */
#include "desk/login/recoverysheet.h"

#include "ui/messagebox.h"
#include "ui/theme.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

namespace md::desk {
namespace {

const QString kPrintFailed = QStringLiteral("打印失败");
const QString kCloseUnprinted =
    QStringLiteral("恢复单还没有打印。\r\n访问密码只显示这一次，换电脑恢复备份时要用到它。\r\n"
                   "确定不打印就关闭吗？");

// A function-local static, created on first use and shared by every window. While it is empty,
// print opens a real QPrintDialog.
RecoverySheetWindow::PrintDialog &printDialogHook()
{
    static RecoverySheetWindow::PrintDialog hook;
    return hook;
}

// Also a shared static; while it is empty, present runs the window's own modal exec loop.
RecoverySheetWindow::Presenter &presenterHook()
{
    static RecoverySheetWindow::Presenter hook;
    return hook;
}

// Only the exact value "keyring" is replaced by a description of the system store; any other value
// is treated as a file path and shown with the platform's separators.
QString keptText(const QString &where)
{
    if (where == QLatin1String("keyring"))
        return QStringLiteral("本机系统的密码管理（钥匙串）");
    return QDir::toNativeSeparators(where);
}

// The point size is a float so the printed key can use 10.5 points while the dialog uses 10.
QFont keyFont(qreal points)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points);
    return font;
}

} // namespace

// The order here is the order on both outputs: the dialog joins these lines with newlines, and the
// printout draws each as its own paragraph.
QStringList recoverySheetLines(const RecoveryDetails &details)
{
    return {
        QStringLiteral("数据文件：%1").arg(QDir::toNativeSeparators(details.shopDirectory)),
        QStringLiteral("生成时间：%1")
            .arg(details.madeAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
        QStringLiteral("本机保存在：%1").arg(keptText(details.keptWhere)),
        QStringLiteral("本店的会员数据（gly.dat、thy.dat）和它们的备份都用这个访问密码加密。"),
        QStringLiteral("本机上软件自动使用它，平时不必输入。"),
        QStringLiteral("换电脑或重装系统后恢复备份时，软件会要求输入它："),
        QStringLiteral("  memberdesk --restore 备份文件夹"),
        QStringLiteral("丢失这个密码，备份将无法打开。请把本单锁好，不要拍照或发给别人。"),
    };
}

bool printRecoverySheet(QPrinter &printer, const RecoveryDetails &details)
{
    // Size and margins are set before begin(), because the paint rectangle used below is derived
    // from them.
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // Only the size of the paint rectangle is kept: the painter's origin already sits at the
    // margin corner, so the box starts at 0,0.
    const QRectF page(QPointF(0, 0),
                      QSizeF(printer.pageLayout().paintRectPixels(printer.resolution()).size()));
    const qreal dpi = printer.resolution();
    qreal top = 0;
    // Each call draws into whatever height remains below `top`, then moves `top` down by the
    // height actually used plus a 0.12-inch gap, which is 144 pixels at 1200 dpi.
    auto paragraph = [&](const QString &text, const QFont &font, int flags = Qt::TextWordWrap) {
        // Binding the font to the printer resolves point sizes at the printer's dpi rather than
        // the screen's.
        painter.setFont(QFont(font, painter.device()));
        const QRectF box(page.left(), top, page.width(), page.height() - top);
        QRectF used;
        painter.drawText(box, flags, text, &used);
        top += used.height() + dpi * 0.12;
    };
    QFont title = QGuiApplication::font();
    title.setPointSizeF(18);
    title.setBold(true);
    QFont body = QGuiApplication::font();
    body.setPointSizeF(11);

    // The title gets no wrap flag and is centred on one line.
    paragraph(RecoverySheetWindow::kCaption, title, Qt::AlignHCenter);
    top += dpi * 0.2;
    paragraph(QStringLiteral("访问密码："), body);
    // One line, in a face that tells 0 from O and 1 from l.
    paragraph(details.key, keyFont(10.5), Qt::TextWrapAnywhere);
    top += dpi * 0.2;
    for (const QString &line : recoverySheetLines(details))
        paragraph(line, body);
    return painter.end();
}

RecoverySheetWindow::RecoverySheetWindow(const RecoveryDetails &details, QWidget *parent)
    : QDialog(parent), m_details(details)
{
    setObjectName(QStringLiteral("窗口_访问密码恢复单"));
    setWindowTitle(kCaption);
    setModal(true);

    auto *intro = new QLabel(
        QStringLiteral("已为本店的数据文件生成专用的访问密码。它只显示这一次，请现在打印恢复单，"
                       "妥善保管。"),
        this);
    intro->setObjectName(QStringLiteral("标签_恢复单说明"));
    intro->setWordWrap(true);

    // Read-only, so the key can be selected and copied but never edited.
    m_key = new QLineEdit(details.key, this);
    m_key->setObjectName(QStringLiteral("编辑框_访问密码"));
    m_key->setReadOnly(true);
    m_key->setFont(keyFont(10));
    // The width is the key's text width plus 16 pixels, so the whole key fits on one line; the
    // cursor is set to 0 so its start is in view.
    m_key->setMinimumWidth(m_key->fontMetrics().horizontalAdvance(details.key) + 16);
    m_key->setCursorPosition(0);

    auto *lines = new QLabel(recoverySheetLines(details).join(QLatin1Char('\n')), this);
    lines->setObjectName(QStringLiteral("标签_恢复单内容"));
    lines->setTextFormat(Qt::PlainText);
    lines->setWordWrap(true);
    lines->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_print = new QPushButton(QStringLiteral("打印恢复单…"), this);
    m_print->setObjectName(QStringLiteral("按钮_打印恢复单"));
    // Print is the default button until a print succeeds; after that, print() moves the default to
    // Close.
    m_print->setDefault(true);
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    m_close->setObjectName(QStringLiteral("按钮_关闭恢复单"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_print);
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_key);
    layout->addWidget(lines);
    layout->addLayout(buttons);

    connect(m_print, &QPushButton::clicked, this, &RecoverySheetWindow::print);
    // Close goes through accept and therefore done(), which asks for confirmation while the sheet
    // is unprinted.
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    ui::applyThemedDrawing(this);
}

void RecoverySheetWindow::setPrintDialog(PrintDialog dialog)
{
    printDialogHook() = std::move(dialog);
}

void RecoverySheetWindow::setPresenter(Presenter presenter)
{
    presenterHook() = std::move(presenter);
}

void RecoverySheetWindow::present(QWidget *parent, const RecoveryDetails &details)
{
    RecoverySheetWindow window(details, parent);
    // With a hook: the window is shown without a modal loop, the hook drives and closes it, and it
    // is hidden before the stack object is destroyed.
    if (presenterHook()) {
        window.show();
        presenterHook()(window);
        window.hide();
        return;
    }
    window.exec();
}

void RecoverySheetWindow::print()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(kCaption);
    bool accepted = false;
    if (printDialogHook()) {
        accepted = printDialogHook()(printer, this);
    } else {
        QPrintDialog dialog(&printer, this);
        dialog.setWindowTitle(QStringLiteral("打印访问密码恢复单"));
        accepted = dialog.exec() == QDialog::Accepted;
    }
    // A cancelled dialog leaves m_printed unchanged, so closing still asks.
    if (!accepted)
        return;
    if (!printRecoverySheet(printer, m_details)) {
        ui::showMessage(this, kPrintFailed, ui::MessageKind::OkError);
        return;
    }
    // Reached only after the painter ended without error.
    m_printed = true;
    m_close->setDefault(true);
}

void RecoverySheetWindow::done(int result)
{
    // Escape, the title bar and 关闭 alike: an unprinted password is not let go unasked.
    if (!m_printed &&
        ui::showMessage(this, kCloseUnprinted, ui::MessageKind::OkCancelQuestion) != ui::kAnswerOk)
        return;
    // Reached only when the sheet was printed or the operator answered Ok; otherwise the window
    // stays open.
    QDialog::done(result);
}

} // namespace md::desk
