/*
 * Shows and edits the receipt settings: whether receipts print, on which printer, the paper width,
 * the copies, the shop's name, header and footer. The constructor lays out the controls, fills
 * them from ReceiptSettings::stored() and connects each one to a handler that writes its key as
 * soon as the operator changes it. Until the box is first shown, the printer combo holds only the
 * default entry and the stored printer; showEvent then asks the system for its printers. The two
 * combos pass wheel scrolling on to the page unless they have the focus, and the shop's name is
 * asked for once.
 */
#include "desk/settings/receiptbox.h"

#include "desk/ledger/receipt.h"
#include "desk/ledger/receiptprinter.h"
#include "desk/settings/pagekit.h"
#include "ui/messagebox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QSpinBox>

namespace md::desk {

namespace {
namespace keys = receiptkeys;
// Always item 0 of the printer combo; choosing it stores an empty printer name.
const QString kDefaultPrinter = QStringLiteral("系统默认打印机");
} // namespace

ReceiptBox::ReceiptBox(QWidget *parent) : QGroupBox(QStringLiteral("小票打印"), parent)
{
    setObjectName(QStringLiteral("分组框_小票打印"));

    m_enabled = addCheck(this, QStringLiteral("选择框_打印小票"),
                         QStringLiteral("开卡、充值、刷卡、兑换后打印小票"), {14, 22, 300, 20});
    addLabel(this, QStringLiteral("标签_小票打印机"), QStringLiteral("打印机："), {14, 50, 60, 20});
    m_printer = addCombo(this, QStringLiteral("组合框_小票打印机"), {}, {76, 50, 240, 22});
    addLabel(this, QStringLiteral("标签_小票纸宽"), QStringLiteral("纸宽："), {14, 80, 60, 20});
    m_paper = addCombo(this, QStringLiteral("组合框_小票纸宽"),
                       {QStringLiteral("58毫米"), QStringLiteral("80毫米")}, {76, 80, 100, 22});
    addLabel(this, QStringLiteral("标签_小票份数"), QStringLiteral("份数："), {326, 50, 46, 20});
    m_copies = new QSpinBox(this);
    m_copies->setObjectName(QStringLiteral("数字框_小票份数"));
    m_copies->setGeometry(374, 50, 62, 22);
    addLabel(this, QStringLiteral("标签_店名"), QStringLiteral("店名："), {190, 80, 44, 20});
    m_shopName = addEdit(this, QStringLiteral("编辑框_店名"), {236, 80, 200, 22});
    m_shopName->setToolTip(QStringLiteral("印在每张小票的最上面"));
    // Scrolling the page over a combo must not change the printer or the paper.
    for (QComboBox *combo : {m_printer, m_paper}) {
        // With StrongFocus the wheel cannot give the combo focus, so eventFilter can tell a
        // passing scroll (no focus) from a deliberate choice.
        combo->setFocusPolicy(Qt::StrongFocus);
        combo->installEventFilter(this);
    }
    // Set before showCurrentValues below, so a stored count outside 1 to 9 is clamped by the spin
    // box when it is shown.
    m_copies->setRange(1, 9);
    addLabel(this, QStringLiteral("标签_小票抬头"), QStringLiteral("抬头："), {14, 110, 60, 20});
    m_header = addEdit(this, QStringLiteral("编辑框_小票抬头"), {76, 110, 360, 22});
    addLabel(this, QStringLiteral("标签_小票结尾"), QStringLiteral("结尾："), {14, 140, 60, 20});
    m_footer = addEdit(this, QStringLiteral("编辑框_小票结尾"), {76, 140, 360, 22});

    showCurrentValues();

    connect(m_enabled, &QCheckBox::clicked, this, [this](bool on) {
        storeLogical(this, keys::kEnabled, on);
        askShopName();
        if (on)
            checkReceiptPrinter(this, ReceiptSettings::stored().printer);
    });
    connect(m_printer, &QComboBox::activated, this, [this](int index) {
        // Index 0 is the default entry and is stored as an empty string; any other index stores
        // the printer's name as listed.
        const QString printer = index == 0 ? QString() : m_printer->itemText(index);
        storeSetting(this, keys::kPrinter, printer);
        askShopName();
        checkReceiptPrinter(this, printer);
    });
    connect(m_paper, &QComboBox::activated, this, [this](int index) {
        // The first item writes "58" and the second "80"; showCurrentValues maps them back the
        // same way.
        storeSetting(this, keys::kPaper, index == 0 ? QStringLiteral("58") : QStringLiteral("80"));
        askShopName();
    });
    connect(m_shopName, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also fires on every loss of focus; comparing the trimmed text with the
        // stored name writes only a real change.
        if (m_shopName->text().trimmed() != ReceiptSettings::stored().shopName)
            storeSetting(this, keys::kShopName, m_shopName->text().trimmed());
    });
    connect(m_copies, &QSpinBox::valueChanged, this, [this](int n) {
        // valueChanged fires at every step of the arrows; a value equal to the stored one is not
        // written again.
        if (n != ReceiptSettings::stored().copies)
            storeInteger(this, keys::kCopies, n);
    });
    connect(m_header, &QLineEdit::editingFinished, this, [this] {
        if (m_header->text() != ReceiptSettings::stored().header)
            storeSetting(this, keys::kHeader, m_header->text());
    });
    connect(m_footer, &QLineEdit::editingFinished, this, [this] {
        if (m_footer->text() != ReceiptSettings::stored().footer)
            storeSetting(this, keys::kFooter, m_footer->text());
    });
}

void ReceiptBox::showCurrentValues()
{
    const ReceiptSettings s = ReceiptSettings::stored();
    m_enabled->setChecked(s.enabled);
    listPrinters(s.printer);
    // Any stored width other than 58 shows the second item.
    m_paper->setCurrentIndex(s.paperMm == 58 ? 0 : 1);
    // Blocks the copies box's signals until the end of this function, so setting the stored value
    // does not reach the handler that writes it.
    const QSignalBlocker quiet(m_copies);
    m_copies->setValue(s.copies);
    m_header->setText(s.header);
    m_footer->setText(s.footer);
    m_shopName->setText(s.shopName);
}

bool ReceiptBox::eventFilter(QObject *watched, QEvent *event)
{
    // Only wheel events on an unfocused combo are taken; a combo the operator has clicked into
    // still changes with the wheel.
    if (event->type() == QEvent::Wheel && (watched == m_printer || watched == m_paper) &&
        !static_cast<QWidget *>(watched)->hasFocus()) {
        event->ignore(); // on to the page, which scrolls
        // Returning true keeps the combo from seeing the event at all.
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}

void ReceiptBox::askShopName()
{
    // Asked once, at the first receipt setting: the receipts' header is the shop's own name.
    if (m_shopNameAsked || !ReceiptSettings::stored().shopName.isEmpty())
        return;
    // The flag lives as long as this box; a shop name stored in the meantime also stops the
    // question.
    m_shopNameAsked = true;
    ui::showMessage(window(),
                    QStringLiteral("请在“店名”中填写本店的名称，它印在每张小票的最上面。"),
                    ui::MessageKind::OkExclamation);
    // Puts the cursor straight into the box the message asks about.
    m_shopName->setFocus();
}

void ReceiptBox::showEvent(QShowEvent *event)
{
    // The system's printer list is asked for when the box is first seen, not at every login.
    if (!m_printersListed) {
        // Set before listing, so that listPrinters adds the system's printers this time.
        m_printersListed = true;
        // The stored printer is chosen again, since clearing the combo dropped the current choice.
        listPrinters(ReceiptSettings::stored().printer);
    }
    QGroupBox::showEvent(event);
}

void ReceiptBox::listPrinters(const QString &chosen)
{
    m_printer->clear();
    m_printer->addItem(kDefaultPrinter);
    // Before the first show, the list is only the default entry plus the chosen printer.
    if (m_printersListed)
        m_printer->addItems(QPrinterInfo::availablePrinterNames());
    // An empty choice leaves item 0, the default entry, current after the clear.
    if (!chosen.isEmpty()) {
        // A printer not installed now stays chosen: it may be switched on later.
        if (m_printer->findText(chosen) < 0)
            m_printer->addItem(chosen);
        // E.g. a stored printer not installed now: the list is the default entry, the system's
        // printers, then that name, and it is made current.
        m_printer->setCurrentIndex(m_printer->findText(chosen));
    }
}

} // namespace md::desk
