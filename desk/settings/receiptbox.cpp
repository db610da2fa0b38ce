#include "desk/settings/receiptbox.h"

#include "desk/ledger/receipt.h"
#include "desk/settings/pagekit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QSpinBox>

namespace md::desk {

namespace {
namespace keys = receiptkeys;
const QString kDefaultPrinter = QStringLiteral("系统默认打印机");
} // namespace

ReceiptBox::ReceiptBox(QWidget *parent) : QGroupBox(QStringLiteral("小票打印"), parent)
{
    setObjectName(QStringLiteral("分组框_小票打印"));

    m_enabled = addCheck(this, QStringLiteral("选择框_打印小票"),
                         QStringLiteral("开卡、充值、刷卡、兑换后打印小票"), {14, 22, 300, 20});
    addLabel(this, QStringLiteral("标签_小票打印机"), QStringLiteral("打印机："), {14, 50, 60, 20});
    m_printer = addCombo(this, QStringLiteral("组合框_小票打印机"), {}, {76, 50, 360, 22});
    addLabel(this, QStringLiteral("标签_小票纸宽"), QStringLiteral("纸宽："), {14, 80, 60, 20});
    m_paper = addCombo(this, QStringLiteral("组合框_小票纸宽"),
                       {QStringLiteral("58毫米"), QStringLiteral("80毫米")}, {76, 80, 100, 22});
    addLabel(this, QStringLiteral("标签_小票份数"), QStringLiteral("份数："), {210, 80, 50, 20});
    m_copies = new QSpinBox(this);
    m_copies->setObjectName(QStringLiteral("数字框_小票份数"));
    m_copies->setGeometry(262, 80, 60, 22);
    m_copies->setRange(1, 9);
    addLabel(this, QStringLiteral("标签_小票抬头"), QStringLiteral("抬头："), {14, 110, 60, 20});
    m_header = addEdit(this, QStringLiteral("编辑框_小票抬头"), {76, 110, 360, 22});
    addLabel(this, QStringLiteral("标签_小票结尾"), QStringLiteral("结尾："), {14, 140, 60, 20});
    m_footer = addEdit(this, QStringLiteral("编辑框_小票结尾"), {76, 140, 360, 22});

    showCurrentValues();

    connect(m_enabled, &QCheckBox::clicked, this,
            [this](bool on) { storeLogical(this, keys::kEnabled, on); });
    connect(m_printer, &QComboBox::activated, this, [this](int index) {
        storeSetting(this, keys::kPrinter, index == 0 ? QString() : m_printer->itemText(index));
    });
    connect(m_paper, &QComboBox::activated, this, [this](int index) {
        storeSetting(this, keys::kPaper, index == 0 ? QStringLiteral("58") : QStringLiteral("80"));
    });
    connect(m_copies, &QSpinBox::valueChanged, this, [this](int n) {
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
    m_paper->setCurrentIndex(s.paperMm == 58 ? 0 : 1);
    const QSignalBlocker quiet(m_copies);
    m_copies->setValue(s.copies);
    m_header->setText(s.header);
    m_footer->setText(s.footer);
}

void ReceiptBox::showEvent(QShowEvent *event)
{
    // The system's printer list is asked for when the box is first seen, not at every login.
    if (!m_printersListed) {
        m_printersListed = true;
        listPrinters(ReceiptSettings::stored().printer);
    }
    QGroupBox::showEvent(event);
}

void ReceiptBox::listPrinters(const QString &chosen)
{
    m_printer->clear();
    m_printer->addItem(kDefaultPrinter);
    if (m_printersListed)
        m_printer->addItems(QPrinterInfo::availablePrinterNames());
    if (!chosen.isEmpty()) {
        // A printer not installed now stays chosen: it may be switched on later.
        if (m_printer->findText(chosen) < 0)
            m_printer->addItem(chosen);
        m_printer->setCurrentIndex(m_printer->findText(chosen));
    }
}

} // namespace md::desk
