/*
 * Edits the counter's price list in one tabbed dialog: services, stylists, the two card discount
 * rates, top-up bonus rules and payment methods. reload() reads the whole catalogue into
 * m_catalogue and refills every table and the rate edits, so table rows follow the order of
 * m_catalogue's lists. Picking a row copies that entry into the side form. Every add, change or
 * remove first passes mayWrite(), then calls a freshly built catalogue::Writer and hands the
 * result to finish(), which reports it and usually reloads. Each table keeps a record's id in its
 * first cell, and selectedId() reads it back from there.
 */
#include "desk/catalogue/cataloguewindow.h"

#include "core/runpaths.h"
#include "core/texts.h"
#include "desk/shared/deskcontext.h"
#include "desk/shared/operatorrights.h"
#include "shop/memberdb.h"
#include "store/rekey.h"
#include "ui/messagebox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace md::desk {
namespace {

using ui::MessageKind;

// Put before the writer's own error text when a change could not be stored at all.
const QString kSaveFailed = QStringLiteral("数据保存失败");
const QString kActive = QStringLiteral("启用");
const QString kInactive = QStringLiteral("停用");
// The services table's one column changed in place: the minutes a booking of it takes.
constexpr int kDurationColumn = 4;

// The edit and its row label become children of the page once the form sits in a layout set on
// that page.
QLineEdit *addEdit(QFormLayout *form, const QString &label, const QString &name)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    form->addRow(label, edit);
    return edit;
}

// Adds the button to the row and returns it, so the caller can connect its clicked signal at once.
QPushButton *addButton(QHBoxLayout *row, const QString &text, const QString &name)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    row->addWidget(button);
    return button;
}

// Tables start read-only with one whole row selectable at a time; buildServices loosens the edit
// triggers on its own table afterwards.
QTableWidget *addTable(const QString &name, const QStringList &headers)
{
    auto *table = new QTableWidget(0, int(headers.size()));
    table->setObjectName(name);
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return table;
}

// A row of texts, the first cell carrying the id.
void setRow(QTableWidget *table, int row, qint64 id, const QStringList &cells)
{
    // Only column 0 carries the id, under Qt::UserRole; selectedId() and the duration edit handler
    // read it from that cell alone.
    for (int c = 0; c < cells.size(); ++c) {
        auto *item = new QTableWidgetItem(cells.at(c));
        if (c == 0)
            item->setData(Qt::UserRole, id);
        table->setItem(row, c, item);
    }
}

// Deactivated is the answer to a removal that was turned into deactivation because records use the
// entry. Any other value falls through to an empty text.
QString doneText(catalogue::Done done)
{
    switch (done) {
    case catalogue::Done::Added:
        return QStringLiteral("添加成功");
    case catalogue::Done::Changed:
        return QStringLiteral("修改成功");
    case catalogue::Done::Removed:
        return QStringLiteral("删除成功");
    case catalogue::Done::Deactivated:
        return QStringLiteral("已有消费记录，不能删除\r\n\r\n已改为停用");
    }
    return QString();
}

} // namespace

// The tables stay empty until reload() is called; openCatalogue() calls it before the window is
// shown.
CatalogueWindow::CatalogueWindow(DeskContext &context, QWidget *parent)
    : QDialog(parent), m_context(context)
{
    setObjectName(QStringLiteral("窗口_价目设置"));
    // Closing frees the dialog; openCatalogue() deletes it by hand only when the first reload()
    // fails before it is ever shown.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(QStringLiteral("价目设置"));
    resize(780, 460);

    // Tabs are added in this order, and each build method sets the member pointers its tab uses.
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("选择夹_价目"));
    m_tabs->addTab(buildServices(), QStringLiteral("服务项目"));
    m_tabs->addTab(buildStylists(), QStringLiteral("发型师"));
    m_tabs->addTab(buildDiscounts(), QStringLiteral("会员折扣"));
    m_tabs->addTab(buildBonuses(), QStringLiteral("充值赠送"));
    m_tabs->addTab(buildMethods(), QStringLiteral("付款方式"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
}

// Left: the services table. Right: a form that fills from the selected row, with add, change and
// remove buttons.
QWidget *CatalogueWindow::buildServices()
{
    auto *page = new QWidget;
    m_services =
        addTable(QStringLiteral("列表框_服务"),
                 {QStringLiteral("名称"), QStringLiteral("价格(元)"), QStringLiteral("扣次数"),
                  QStringLiteral("提成"), QStringLiteral("时长(分钟)"), QStringLiteral("状态")});
    // The length is typed into its cell (double-click, F2 or typing); the rest through the form.
    m_services->setEditTriggers(QAbstractItemView::DoubleClicked |
                                QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
    // The header item exists here because addTable() has already set the header labels.
    m_services->horizontalHeaderItem(kDurationColumn)
        ->setToolTip(QStringLiteral("双击修改预约时长，1到1440分钟，留空为30"));
    // itemChanged also fires when code sets an item, which is why reload() blocks this table's
    // signals while filling it. The id and text are copied into the queued call because the item
    // itself may be gone by the time it runs.
    connect(m_services, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        // After the cell's editor has let go: the save may fill the table afresh.
        if (item->column() == kDurationColumn)
            QMetaObject::invokeMethod(
                this,
                [this, id = m_services->item(item->row(), 0)->data(Qt::UserRole).toLongLong(),
                 text = item->text()] { saveDuration(id, text); },
                Qt::QueuedConnection);
    });
    auto *form = new QFormLayout;
    m_serviceName = addEdit(form, QStringLiteral("名称："), QStringLiteral("编辑框_服务名称"));
    m_servicePrice = addEdit(form, QStringLiteral("价格(元)："), QStringLiteral("编辑框_服务价格"));
    m_serviceVisits =
        addEdit(form, QStringLiteral("次数卡扣次："), QStringLiteral("编辑框_服务扣次"));
    // Index 0 means a rate and index 1 a fixed amount; showService() and saveService() map
    // Commission by these indexes.
    m_commissionKind = new QComboBox;
    m_commissionKind->setObjectName(QStringLiteral("组合框_提成方式"));
    m_commissionKind->addItems(
        {QStringLiteral("按实收金额比例(%)"), QStringLiteral("每次固定(元)")});
    form->addRow(QStringLiteral("提成方式："), m_commissionKind);
    m_commission = addEdit(form, QStringLiteral("提成："), QStringLiteral("编辑框_服务提成"));
    m_duration =
        addEdit(form, QStringLiteral("预约时长(分钟)："), QStringLiteral("编辑框_服务时长"));
    // Matches the tooltip's rule that a blank length stands for 30 minutes.
    m_duration->setPlaceholderText(QStringLiteral("30"));
    m_serviceActive = new QCheckBox(kActive);
    m_serviceActive->setObjectName(QStringLiteral("选择框_服务启用"));
    m_serviceActive->setChecked(true);
    form->addRow(QString(), m_serviceActive);
    auto *buttons = new QHBoxLayout;
    connect(addButton(buttons, QStringLiteral("添加"), QStringLiteral("按钮_添加服务")),
            &QPushButton::clicked, this, [this] { saveService(true); });
    connect(addButton(buttons, QStringLiteral("修改"), QStringLiteral("按钮_修改服务")),
            &QPushButton::clicked, this, [this] { saveService(false); });
    connect(addButton(buttons, QStringLiteral("删除"), QStringLiteral("按钮_删除服务")),
            &QPushButton::clicked, this, &CatalogueWindow::removeService);
    // currentCellChanged passes the new row first; it is -1 when the table loses its current cell,
    // which showService() ignores.
    connect(m_services, &QTableWidget::currentCellChanged, this,
            [this](int row) { showService(row); });
    auto *side = new QVBoxLayout;
    side->addLayout(form);
    side->addLayout(buttons);
    side->addStretch();
    auto *layout = new QHBoxLayout(page);
    // The table takes three parts of the width and the form two.
    layout->addWidget(m_services, 3);
    layout->addLayout(side, 2);
    return page;
}

QWidget *CatalogueWindow::buildStylists()
{
    auto *page = new QWidget;
    m_stylists =
        addTable(QStringLiteral("列表框_发型师"), {QStringLiteral("名称"), QStringLiteral("状态")});
    auto *form = new QFormLayout;
    m_stylistName = addEdit(form, QStringLiteral("名称："), QStringLiteral("编辑框_发型师名称"));
    m_stylistActive = new QCheckBox(kActive);
    m_stylistActive->setObjectName(QStringLiteral("选择框_发型师启用"));
    m_stylistActive->setChecked(true);
    form->addRow(QString(), m_stylistActive);
    auto *buttons = new QHBoxLayout;
    connect(addButton(buttons, QStringLiteral("添加"), QStringLiteral("按钮_添加发型师")),
            &QPushButton::clicked, this, [this] { saveStylist(true); });
    connect(addButton(buttons, QStringLiteral("修改"), QStringLiteral("按钮_修改发型师")),
            &QPushButton::clicked, this, [this] { saveStylist(false); });
    connect(addButton(buttons, QStringLiteral("删除"), QStringLiteral("按钮_删除发型师")),
            &QPushButton::clicked, this, &CatalogueWindow::removeStylist);
    connect(m_stylists, &QTableWidget::currentCellChanged, this,
            [this](int row) { showStylist(row); });
    auto *side = new QVBoxLayout;
    side->addLayout(form);
    side->addLayout(buttons);
    side->addStretch();
    auto *layout = new QHBoxLayout(page);
    layout->addWidget(m_stylists, 3);
    layout->addLayout(side, 2);
    return page;
}

// No table here: the two rate edits are filled by reload() from m_catalogue.discountFor() for each
// card type.
QWidget *CatalogueWindow::buildDiscounts()
{
    auto *page = new QWidget;
    auto *form = new QFormLayout;
    m_storedValueRate = addEdit(form, memberdb::kStoredValueCard + QStringLiteral("付(%)："),
                                QStringLiteral("编辑框_储蓄卡折扣"));
    m_vipRate = addEdit(form, memberdb::kVipCard + QStringLiteral("付(%)："),
                        QStringLiteral("编辑框_贵宾卡折扣"));
    auto *note = new QLabel(QStringLiteral("按价格的百分之几收取：100 为不打折，88 为八八折。\n"
                                           "次数卡按次数扣，不打折。"));
    note->setObjectName(QStringLiteral("标签_折扣说明"));
    auto *buttons = new QHBoxLayout;
    connect(addButton(buttons, QStringLiteral("保存"), QStringLiteral("按钮_保存折扣")),
            &QPushButton::clicked, this, &CatalogueWindow::saveDiscounts);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addLayout(buttons);
    layout->addStretch();
    return page;
}

QWidget *CatalogueWindow::buildBonuses()
{
    auto *page = new QWidget;
    m_bonuses = addTable(QStringLiteral("列表框_充值赠送"),
                         {QStringLiteral("卡类型"), QStringLiteral("充值满(元)"),
                          QStringLiteral("赠送金额(元)"), QStringLiteral("赠送次数")});
    auto *form = new QFormLayout;
    m_bonusCardType = new QComboBox;
    m_bonusCardType->setObjectName(QStringLiteral("组合框_赠送卡类型"));
    // showBonus() selects by this text, so a rule's cardType must match one of these three names
    // to show up in the box.
    m_bonusCardType->addItems(
        {memberdb::kCountCard, memberdb::kStoredValueCard, memberdb::kVipCard});
    form->addRow(QStringLiteral("卡类型："), m_bonusCardType);
    m_minPaid = addEdit(form, QStringLiteral("充值满(元)："), QStringLiteral("编辑框_充值满"));
    m_bonusMoney =
        addEdit(form, QStringLiteral("赠送金额(元)："), QStringLiteral("编辑框_赠送金额"));
    m_bonusVisits = addEdit(form, QStringLiteral("赠送次数："), QStringLiteral("编辑框_赠送次数"));
    auto *note = new QLabel(QStringLiteral("一次充值按满足的最高一档赠送，不累加。"));
    auto *buttons = new QHBoxLayout;
    connect(addButton(buttons, QStringLiteral("添加"), QStringLiteral("按钮_添加赠送")),
            &QPushButton::clicked, this, [this] { saveBonus(true); });
    connect(addButton(buttons, QStringLiteral("修改"), QStringLiteral("按钮_修改赠送")),
            &QPushButton::clicked, this, [this] { saveBonus(false); });
    connect(addButton(buttons, QStringLiteral("删除"), QStringLiteral("按钮_删除赠送")),
            &QPushButton::clicked, this, &CatalogueWindow::removeBonus);
    connect(m_bonuses, &QTableWidget::currentCellChanged, this,
            [this](int row) { showBonus(row); });
    auto *side = new QVBoxLayout;
    side->addLayout(form);
    side->addWidget(note);
    side->addLayout(buttons);
    side->addStretch();
    auto *layout = new QHBoxLayout(page);
    layout->addWidget(m_bonuses, 3);
    layout->addLayout(side, 2);
    return page;
}

QWidget *CatalogueWindow::buildMethods()
{
    auto *page = new QWidget;
    // The table lists methods in catalogue order, the order the note says the counter offers them
    // in.
    m_methods = addTable(QStringLiteral("列表框_付款方式"),
                         {QStringLiteral("名称"), QStringLiteral("状态")});
    auto *form = new QFormLayout;
    m_methodName = addEdit(form, QStringLiteral("名称："), QStringLiteral("编辑框_付款方式名称"));
    m_methodActive = new QCheckBox(kActive);
    m_methodActive->setObjectName(QStringLiteral("选择框_付款方式启用"));
    m_methodActive->setChecked(true);
    form->addRow(QString(), m_methodActive);
    auto *note = new QLabel(QStringLiteral("收银时按此顺序列出启用的方式（Alt+1 起）。\n"
                                           "已有收付记录的方式不能删除，删除时改为停用。"));
    auto *buttons = new QHBoxLayout;
    connect(addButton(buttons, QStringLiteral("添加"), QStringLiteral("按钮_添加付款方式")),
            &QPushButton::clicked, this, [this] { saveMethod(true); });
    connect(addButton(buttons, QStringLiteral("修改"), QStringLiteral("按钮_修改付款方式")),
            &QPushButton::clicked, this, [this] { saveMethod(false); });
    connect(addButton(buttons, QStringLiteral("删除"), QStringLiteral("按钮_删除付款方式")),
            &QPushButton::clicked, this, &CatalogueWindow::removeMethod);
    connect(m_methods, &QTableWidget::currentCellChanged, this,
            [this](int row) { showMethod(row); });
    auto *side = new QVBoxLayout;
    side->addLayout(form);
    side->addWidget(note);
    side->addLayout(buttons);
    side->addStretch();
    auto *layout = new QHBoxLayout(page);
    layout->addWidget(m_methods, 3);
    layout->addLayout(side, 2);
    return page;
}

// The member file is opened first; on failure its message is shown and the window keeps what it
// showed before.
bool CatalogueWindow::reload()
{
    const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
    if (!opened.ok()) {
        ui::showMessage(this, opened.message(), MessageKind::Ok);
        return false;
    }
    // When ensureTables() succeeds, the catalogue is loaded a second time, and a failure of that
    // second load is reported by the check below.
    Expected<catalogue::Catalogue> loaded = catalogue::load();
    // A file without its list of methods gets it, so that the defaults can be edited; where it
    // cannot be made now (a server not set up again yet), the first change says why.
    if (loaded && !loaded->methods.isEmpty() && loaded->methods.first().id == 0 &&
        catalogue::ensureTables())
        loaded = catalogue::load();
    if (!loaded) {
        ui::showMessage(this, memberdb::kFileDamaged + QStringLiteral("\r\n") + loaded.error(),
                        MessageKind::OkError);
        return false;
    }
    // m_catalogue is replaced as a whole; the show methods index it by table row, so every table
    // must be filled from it in the same order.
    m_catalogue = loaded.value();
    const auto state = [](bool active) { return active ? kActive : kInactive; };

    {
        // Without the blocker, setting each duration cell would fire itemChanged and queue a
        // saveDuration for every row. Only this table is connected to itemChanged, so only it
        // needs blocking.
        const QSignalBlocker filling(m_services);
        m_services->setRowCount(int(m_catalogue.services.size()));
        for (int r = 0; r < m_catalogue.services.size(); ++r) {
            const catalogue::Service &s = m_catalogue.services.at(r);
            setRow(m_services, r, s.id,
                   {s.name, texts::fromHundredths(s.price), QString::number(s.visits),
                    catalogue::commissionText(s), QString::number(s.duration), state(s.active)});
            // All cells but the duration lose the editable flag, so the edit triggers set in
            // buildServices reach the duration cell alone.
            for (int c = 0; c < m_services->columnCount(); ++c) {
                QTableWidgetItem *item = m_services->item(r, c);
                if (c != kDurationColumn)
                    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                else
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
        }
    }
    m_stylists->setRowCount(int(m_catalogue.stylists.size()));
    for (int r = 0; r < m_catalogue.stylists.size(); ++r) {
        const catalogue::Stylist &s = m_catalogue.stylists.at(r);
        setRow(m_stylists, r, s.id, {s.name, state(s.active)});
    }
    // rateText() turns the stored rate into the percent text typed into the same edits, such as 88
    // for a 12 % discount.
    m_storedValueRate->setText(
        catalogue::rateText(m_catalogue.discountFor(memberdb::kStoredValueCard)));
    m_vipRate->setText(catalogue::rateText(m_catalogue.discountFor(memberdb::kVipCard)));
    m_bonuses->setRowCount(int(m_catalogue.bonuses.size()));
    for (int r = 0; r < m_catalogue.bonuses.size(); ++r) {
        const catalogue::BonusRule &b = m_catalogue.bonuses.at(r);
        // Money values are kept in hundredths; fromHundredths() writes them as yuan text.
        setRow(m_bonuses, r, b.id,
               {b.cardType, texts::fromHundredths(b.minPaid), texts::fromHundredths(b.bonusCents),
                QString::number(b.bonusVisits)});
    }
    m_methods->setRowCount(int(m_catalogue.methods.size()));
    for (int r = 0; r < m_catalogue.methods.size(); ++r) {
        const catalogue::PaymentMethod &m = m_catalogue.methods.at(r);
        setRow(m_methods, r, m.id, {m.name, state(m.active)});
    }
    return true;
}

// Row is -1 when the table's current cell is cleared, and is out of range while rows are being
// refilled; both leave the form as it is.
void CatalogueWindow::showMethod(int row)
{
    if (row < 0 || row >= m_catalogue.methods.size())
        return;
    m_methodName->setText(m_catalogue.methods.at(row).name);
    m_methodActive->setChecked(m_catalogue.methods.at(row).active);
}

// Id 0 means a new entry. A change with no row selected does nothing at all, before mayWrite() can
// ask anything.
void CatalogueWindow::saveMethod(bool asNew)
{
    const qint64 id = asNew ? 0 : selectedId(m_methods);
    if (!asNew && id == 0)
        return;
    if (!mayWrite())
        return;
    finish(writer().saveMethod(id, m_methodName->text(), m_methodActive->isChecked()));
}

void CatalogueWindow::removeMethod()
{
    const qint64 id = selectedId(m_methods);
    if (id == 0 || !mayWrite())
        return;
    // The confirmation comes after the right and the member file are checked, so nothing is asked
    // of an operator who cannot remove.
    if (ui::showMessage(this, QStringLiteral("确定删除所选付款方式？"),
                        MessageKind::OkCancelQuestion) != ui::kAnswerOk)
        return;
    finish(writer().removeMethod(id));
}

// A Fixed commission selects index 1 and anything else index 0, matching the order of items in
// m_commissionKind.
void CatalogueWindow::showService(int row)
{
    if (row < 0 || row >= m_catalogue.services.size())
        return;
    const catalogue::Service &s = m_catalogue.services.at(row);
    m_serviceName->setText(s.name);
    m_servicePrice->setText(texts::fromHundredths(s.price));
    m_serviceVisits->setText(QString::number(s.visits));
    m_commissionKind->setCurrentIndex(s.commissionKind == catalogue::Commission::Fixed ? 1 : 0);
    m_commission->setText(texts::fromHundredths(s.commission));
    m_serviceActive->setChecked(s.active);
    m_duration->setText(QString::number(s.duration));
}

void CatalogueWindow::showStylist(int row)
{
    if (row < 0 || row >= m_catalogue.stylists.size())
        return;
    m_stylistName->setText(m_catalogue.stylists.at(row).name);
    m_stylistActive->setChecked(m_catalogue.stylists.at(row).active);
}

void CatalogueWindow::showBonus(int row)
{
    if (row < 0 || row >= m_catalogue.bonuses.size())
        return;
    const catalogue::BonusRule &b = m_catalogue.bonuses.at(row);
    m_bonusCardType->setCurrentText(b.cardType);
    m_minPaid->setText(texts::fromHundredths(b.minPaid));
    m_bonusMoney->setText(texts::fromHundredths(b.bonusCents));
    m_bonusVisits->setText(QString::number(b.bonusVisits));
}

// The right is checked again at each change, not only when the window opens, against the operator
// currently signed in at the desk.
bool CatalogueWindow::mayWrite()
{
    if (!isSuperAdministrator(m_context.operatorName())) {
        refuseWithoutPermission(this);
        return false;
    }
    const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
    if (!opened.ok()) {
        ui::showMessage(this, opened.message(), MessageKind::Ok);
        return false;
    }
    return true;
}

// Built afresh for each change from the current paths, the database key and the actor of the
// signed-in operator.
catalogue::Writer CatalogueWindow::writer() const
{
    return {memberDatabasePath(), adminDatabasePath(), databaseKey(),
            memberbook::actor(m_context.operatorName())};
}

// 0 means nothing is chosen: no current row, no first cell, or a current row that is no longer
// selected. New entries are saved with id 0, so 0 never names a stored record.
qint64 CatalogueWindow::selectedId(QTableWidget *table) const
{
    const int row = table->currentRow();
    if (row < 0 || !table->item(row, 0) || !table->item(row, 0)->isSelected())
        return 0;
    return table->item(row, 0)->data(Qt::UserRole).toLongLong();
}

// Three outcomes: a failed write is shown and the tables reloaded to match what is stored; a
// refusal is shown and nothing reloads, so the form keeps the typed values for another try; a
// success reloads first and then says what was done.
void CatalogueWindow::finish(const Expected<catalogue::Outcome> &done)
{
    if (!done) {
        ui::showMessage(this, kSaveFailed + QStringLiteral("\r\n") + done.error(),
                        MessageKind::OkError);
        reload();
        return;
    }
    if (!done->ok()) {
        ui::showMessage(this, catalogue::refusalText(done->refusal), MessageKind::OkError);
        return;
    }
    reload();
    ui::showMessage(this, doneText(done->done), MessageKind::Ok);
}

// The form's texts go through unparsed; checking numbers and ranges is up to the writer.
void CatalogueWindow::saveService(bool asNew)
{
    const qint64 id = asNew ? 0 : selectedId(m_services);
    if (!asNew && id == 0)
        return;
    if (!mayWrite())
        return;
    const catalogue::ServiceEntry entry{m_serviceName->text(),
                                        m_servicePrice->text(),
                                        m_serviceVisits->text(),
                                        m_commissionKind->currentIndex() == 1
                                            ? catalogue::Commission::Fixed
                                            : catalogue::Commission::Rate,
                                        m_commission->text(),
                                        m_serviceActive->isChecked(),
                                        m_duration->text()};
    finish(writer().saveService(id, entry));
}

// The call is queued, so the service is looked up by id rather than by row; if reload() has
// dropped it in the meantime, the typed length is dropped too.
void CatalogueWindow::saveDuration(qint64 id, const QString &minutes)
{
    int row = 0;
    while (row < m_catalogue.services.size() && m_catalogue.services.at(row).id != id)
        ++row;
    if (row == m_catalogue.services.size())
        return;
    // A copy, not a reference: finish() reloads and replaces m_catalogue, which would leave a
    // reference dangling.
    const catalogue::Service s = m_catalogue.services.at(row);
    if (!mayWrite()) {
        reload(); // the cell shows the stored length again
        return;
    }
    // The service as stored, only its length changed; the member book checks it (1 to 1440).
    const catalogue::ServiceEntry entry{
        s.name,           texts::fromHundredths(s.price),      QString::number(s.visits),
        s.commissionKind, texts::fromHundredths(s.commission), s.active,
        minutes};
    // Example: typing 2000 is refused by the writer; finish() shows why but keeps the table, so
    // the reload below puts the stored length back into the cell. A failed write is reloaded by
    // finish() itself.
    const Expected<catalogue::Outcome> done = writer().saveService(s.id, entry);
    const bool refused = done && !done->ok();
    finish(done);
    if (refused)
        reload();
    // Editing a cell does not change the current cell, so the side form is refreshed here when it
    // shows the edited service.
    if (m_services->currentRow() == row)
        showService(row);
}

void CatalogueWindow::removeService()
{
    // Nothing happens without a selected row, and the right is checked before the confirmation is
    // asked.
    const qint64 id = selectedId(m_services);
    if (id == 0 || !mayWrite())
        return;
    if (ui::showMessage(this, QStringLiteral("确定删除所选服务项目？"),
                        MessageKind::OkCancelQuestion) != ui::kAnswerOk)
        return;
    finish(writer().removeService(id));
}

void CatalogueWindow::saveStylist(bool asNew)
{
    const qint64 id = asNew ? 0 : selectedId(m_stylists);
    if (!asNew && id == 0)
        return;
    if (!mayWrite())
        return;
    finish(writer().saveStylist(id, m_stylistName->text(), m_stylistActive->isChecked()));
}

void CatalogueWindow::removeStylist()
{
    const qint64 id = selectedId(m_stylists);
    if (id == 0 || !mayWrite())
        return;
    if (ui::showMessage(this, QStringLiteral("确定删除所选发型师？"),
                        MessageKind::OkCancelQuestion) != ui::kAnswerOk)
        return;
    finish(writer().removeStylist(id));
}

// Both rates are written in turn. If the stored-value rate fails or is refused, that result is
// shown and the VIP rate is not written; otherwise only the VIP rate's result is shown, and a
// first rate already stored stays even if the second fails.
void CatalogueWindow::saveDiscounts()
{
    if (!mayWrite())
        return;
    const catalogue::Writer w = writer();
    const Expected<catalogue::Outcome> first =
        w.setDiscount(memberdb::kStoredValueCard, m_storedValueRate->text());
    if (!first || !first->ok()) {
        finish(first);
        return;
    }
    finish(w.setDiscount(memberdb::kVipCard, m_vipRate->text()));
}

// The card type is the combo box's text, and the amounts go to the writer as typed.
void CatalogueWindow::saveBonus(bool asNew)
{
    const qint64 id = asNew ? 0 : selectedId(m_bonuses);
    if (!asNew && id == 0)
        return;
    if (!mayWrite())
        return;
    finish(writer().saveBonus(id, m_bonusCardType->currentText(), m_minPaid->text(),
                              m_bonusMoney->text(), m_bonusVisits->text()));
}

// Unlike the other removals, no confirmation question is asked before the rule is removed.
void CatalogueWindow::removeBonus()
{
    const qint64 id = selectedId(m_bonuses);
    if (id == 0 || !mayWrite())
        return;
    finish(writer().removeBonus(id));
}

// The right is checked before anything is built, and the window is checked again at each change
// through mayWrite().
void openCatalogue(DeskContext &context, QWidget *parent)
{
    if (!isSuperAdministrator(context.operatorName())) {
        refuseWithoutPermission(parent);
        return;
    }
    // The window is parented to the caller's top-level window, so a later call finds it as a
    // direct child and brings it forward with fresh data. With no parent there is nothing to
    // search, and every call opens a new window.
    QWidget *owner = parent ? parent->window() : nullptr;
    if (owner) {
        if (auto *open =
                owner->findChild<CatalogueWindow *>(QString(), Qt::FindDirectChildrenOnly)) {
            open->reload();
            open->raise();
            open->activateWindow();
            return;
        }
    }
    auto *window = new CatalogueWindow(context, owner);
    // reload() has already told the user why; the window was never shown, so it is deleted here.
    if (!window->reload()) {
        delete window;
        return;
    }
    window->show();
}

} // namespace md::desk
