/*
 * Lets the cashier build the list of priced item lines for one card swipe. Only active services
 * and stylists are offered. Each added line is priced once, through catalogue::priceLine, for the
 * card type and catalogue given at construction, and is kept in m_lines. showLines() redraws the
 * table and the total from m_lines and enables OK only when there are lines. A count card totals
 * visits and any other card money in hundredths. askForMethod() can add a payment method box on
 * demand, and method() reads the choice after the dialog is accepted.
 */
#include "desk/catalogue/itempicker.h"

#include "core/texts.h"
#include "desk/shared/paymentmethods.h"
#include "shop/memberdb.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace md::desk {

ItemPicker::ItemPicker(const catalogue::Catalogue &catalogue, const QString &cardType,
                       QWidget *parent)
    : QDialog(parent), m_catalogue(catalogue), m_cardType(cardType),
      m_countCard(cardType == memberdb::kCountCard)
{
    setObjectName(QStringLiteral("窗口_选择项目"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(QStringLiteral("选择项目 - ") + cardType);
    resize(780, 400);

    m_service = new QComboBox(this);
    m_service->setObjectName(QStringLiteral("组合框_项目"));
    m_service->setMinimumWidth(200);
    // m_offered and the combo box get the same entries in the same order, so combo index i is
    // m_offered[i]; addLine() relies on this.
    for (const catalogue::Service &s : std::as_const(m_catalogue.services)) {
        if (!s.active)
            continue;
        m_offered.append(s);
        const QString price = m_countCard ? QStringLiteral("%1次").arg(s.visits)
                                          : texts::fromHundredths(s.price) + QStringLiteral("元");
        m_service->addItem(s.name + QStringLiteral("  ") + price);
    }
    m_quantity = new QSpinBox(this);
    m_quantity->setObjectName(QStringLiteral("数字框_数量"));
    // Quantities run from 1 up to the catalogue's maximum, so a line never has zero items.
    m_quantity->setRange(1, int(catalogue::kMaxQuantity));
    m_stylist = new QComboBox(this);
    m_stylist->setObjectName(QStringLiteral("组合框_发型师"));
    m_stylist->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_stylist->setMinimumContentsLength(6);
    // The first entry carries an empty name as its data, so a line with no chosen stylist gets an
    // empty stylist.
    m_stylist->addItem(QStringLiteral("（不指定）"), QString());
    for (const catalogue::Stylist &s : std::as_const(m_catalogue.stylists))
        if (s.active)
            m_stylist->addItem(s.name, s.name);
    auto *add = new QPushButton(QStringLiteral("添加"), this);
    add->setObjectName(QStringLiteral("按钮_添加项目"));
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("项目："), this));
    top->addWidget(m_service, 1);
    top->addWidget(new QLabel(QStringLiteral("数量："), this));
    top->addWidget(m_quantity);
    top->addWidget(new QLabel(QStringLiteral("发型师："), this));
    top->addWidget(m_stylist);
    top->addWidget(add);

    // Eight columns, one for each cell that showLines() builds per line.
    m_table = new QTableWidget(0, 8, this);
    m_table->setObjectName(QStringLiteral("列表框_已选项目"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("项目"), QStringLiteral("发型师"),
                                        QStringLiteral("单价"), QStringLiteral("数量"),
                                        QStringLiteral("折扣(%)"), QStringLiteral("金额"),
                                        QStringLiteral("扣次"), QStringLiteral("提成")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    auto *remove = new QPushButton(QStringLiteral("移除"), this);
    remove->setObjectName(QStringLiteral("按钮_移除项目"));
    m_total = new QLabel(this);
    m_total->setObjectName(QStringLiteral("标签_合计"));
    QFont bold = m_total->font();
    bold.setBold(true);
    m_total->setFont(bold);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setObjectName(QStringLiteral("按钮_确定"));
    m_ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("按钮_取消"));
    auto *bottom = new QHBoxLayout;
    // Named so that askForMethod() can find this layout again later through findChild().
    bottom->setObjectName(QStringLiteral("bottom"));
    bottom->addWidget(remove);
    bottom->addWidget(m_total, 1);
    bottom->addWidget(m_ok);
    bottom->addWidget(cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addLayout(bottom);

    connect(add, &QPushButton::clicked, this, &ItemPicker::addLine);
    connect(remove, &QPushButton::clicked, this, &ItemPicker::removeLine);
    connect(m_ok, &QPushButton::clicked, this, &ItemPicker::accept);
    connect(cancel, &QPushButton::clicked, this, &ItemPicker::reject);
    // Shows the zero total and leaves OK disabled until a line is added.
    showLines();
}

// Money is summed in hundredths, as priced by priceLine(); 0 when there are no lines.
qint64 ItemPicker::totalAmount() const
{
    qint64 sum = 0;
    for (const memberbook::ItemLine &l : m_lines)
        sum += l.amount;
    return sum;
}

qint64 ItemPicker::totalVisits() const
{
    qint64 sum = 0;
    for (const memberbook::ItemLine &l : m_lines)
        sum += l.visits;
    return sum;
}

// The first call creates the method box with its label and puts both just after the total, then
// adds the method key shortcuts; later calls only refresh which methods the box offers.
void ItemPicker::askForMethod(const QStringList &methods)
{
    if (!m_method) {
        m_method = makeMethodBox(this);
        auto *bottom = findChild<QHBoxLayout *>(QStringLiteral("bottom"));
        auto *label = new QLabel(QStringLiteral("付款方式："), this);
        bottom->insertWidget(bottom->indexOf(m_total) + 1, label);
        bottom->insertWidget(bottom->indexOf(label) + 1, m_method);
        addMethodKeys(this, m_method);
    }
    offerMethods(m_method, methods);
}

// Empty when askForMethod() was never called.
QString ItemPicker::method() const
{
    return m_method ? chosenMethod(m_method) : QString();
}

// Visits as a bare number for a count card, otherwise money as yuan text.
QString ItemPicker::totalText() const
{
    return m_countCard ? QString::number(totalVisits()) : texts::fromHundredths(totalAmount());
}

void ItemPicker::addLine()
{
    const int index = m_service->currentIndex();
    if (index < 0 || index >= m_offered.size())
        return;
    // The line is priced now, with the quantity, stylist and card type, so later changes to the
    // boxes do not alter it. The quantity goes back to 1 for the next line.
    m_lines.append(catalogue::priceLine(m_offered.at(index), m_stylist->currentData().toString(),
                                        m_quantity->value(), m_cardType, m_catalogue));
    m_quantity->setValue(1);
    showLines();
}

void ItemPicker::removeLine()
{
    // Table rows follow m_lines one to one, since showLines() rebuilds the whole table each time.
    const int row = m_table->currentRow();
    if (row < 0 || row >= m_lines.size())
        return;
    m_lines.removeAt(row);
    showLines();
}

void ItemPicker::showLines()
{
    m_table->setRowCount(int(m_lines.size()));
    for (int r = 0; r < m_lines.size(); ++r) {
        const memberbook::ItemLine &l = m_lines.at(r);
        const QStringList cells{l.service,
                                l.stylist,
                                texts::fromHundredths(l.price),
                                QString::number(l.quantity),
                                catalogue::rateText(l.discount),
                                texts::fromHundredths(l.amount),
                                QString::number(l.visits),
                                texts::fromHundredths(l.commission)};
        for (int c = 0; c < cells.size(); ++c)
            m_table->setItem(r, c, new QTableWidgetItem(cells.at(c)));
    }
    // A count card shows visits with their money value beside them, for example 3 visits worth
    // 150.00 yuan.
    m_total->setText(m_countCard
                         ? QStringLiteral("合计：%1 次（价值 %2 元）")
                               .arg(totalVisits())
                               .arg(texts::fromHundredths(totalAmount()))
                         : QStringLiteral("合计：%1 元").arg(texts::fromHundredths(totalAmount())));
    m_ok->setEnabled(!m_lines.isEmpty());
}

void ItemPicker::accept()
{
    // Also guards against accepting with no lines even though OK is then disabled.
    if (m_lines.isEmpty())
        return;
    // A swipe takes at least one visit or some money: lines worth nothing are no swipe.
    if (m_countCard ? totalVisits() < 1 : totalAmount() < 1) {
        // Example: a count card whose lines are all services that take 0 visits totals 0 visits,
        // so this message is shown and the dialog stays open.
        ui::showMessage(this,
                        m_countCard ? QStringLiteral("所选项目不扣次数   次数卡请选择扣次的项目")
                                    : QStringLiteral("所选项目金额为0   不能刷卡"),
                        ui::MessageKind::OkError);
        return;
    }
    QDialog::accept();
}

} // namespace md::desk
