/*
 * Builds the About page of the main window as a tab widget whose three tab pages stay empty. The
 * visible contents are two text labels, an update group and a promotion panel, all parented to the
 * tab widget and placed with fixed geometry. m_tabContents maps each tab index to its widgets, and
 * showTab shows only the selected tab's widgets and raises them over the empty page. A tab change
 * is re-emitted as tabChanged. The check button only forwards its click as updateCheckRequested.
 */
#include "desk/main/aboutpage.h"

#include "desk/main/picturebox.h"
#include "desk/main/supplier.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace md::desk {
namespace {

const QString kAboutText = QStringLiteral(
    "青柠会员管理 V0.1\n\n"
    "为美容美发小店的前台设计的会员与刷卡管理软件：办理会员卡、充值、消费刷卡、积分兑换、"
    "会员查询，一台电脑即可使用，卡号可以手工输入，也可以用扫码枪扫描。\n\n"
    "三种会员卡：次数卡记录剩余次数，储蓄卡和贵宾卡记录余额；每充值一元累计一个积分。\n\n"
    "管理员与会员资料分别保存在数据目录的 gly.dat 和 thy.dat 中，文件经过加密。"
    "请定期把整个数据目录备份到其它磁盘。\n\n"
    "管理员账号用随附的管理员工具维护：在登录界面点击【用户管理】。");

// No blank lines between the parts: the whole text fits the page of a framed window on a
// 1024x768 screen (the label has the page's height and does not scroll).
const QString kHelpText = QStringLiteral(
    "【软件设置】（超级管理员）\n"
    "· 登录界面设置：启动标语的文字、字体、颜色、对齐方式和背景图片，下次显示登录界面时生效。\n"
    "· 退出方式：选【重新登录】，关闭主界面后回到登录界面，可以换人登录；"
    "选【完全退出】，关闭主界面即退出软件。\n"
    "· 主界面设置：软件标题及其字体、颜色、对齐方式，宣传图片（静态或动态）、边框和显示方式，"
    "标题背景色，会员管理与刷卡记录页面的背景色。\n"
    "【会员管理】（超级管理员）\n"
    "· 输入或扫描会员卡号后按回车：新卡号办理新会员，已有会员显示资料并可充值。\n"
    "· 次数卡充值次数，储蓄卡和贵宾卡充值金额，充值金额同时累计为积分。\n"
    "· 修改或注销会员时需要再次输入密码。\n"
    "【消费刷卡】\n"
    "· 在刷卡号中输入或扫描卡号后按回车。勾选【自动刷次卡】后，次数卡回车即完成刷卡。\n"
    "· 可以按会员卡号、姓名或电话查询会员。\n"
    "【键盘操作】\n"
    "· F5 软件设置，F6 会员管理，F7 消费刷卡，F8 关于，F9 账目明细，F10 "
    "预约，F11 交班（工具栏按钮的提示里也有）。\n"
    "· F3：会员管理或消费刷卡页面上显示的会员的充值和刷卡记录。\n"
    "· F4：消费刷卡页面上显示会员后，打开服务项目选择（按项目和发型师计算消费）。\n"
    "· 办理会员：卡号、名称各按回车；手机号回车后打开会员类型列表，上下键选择，回车确定。\n"
    "· 刷卡：扫码枪扫卡号（自带回车）；储蓄卡、贵宾卡输入消费金额后回车。\n"
    "· 次数卡按两次 Tab 到刷次卡，输入次数后回车；再按 Tab 到手动刷卡，回车也可以刷卡。\n"
    "· 光标在消费金额或刷次卡中时扫码，按新卡号查询，不会当作金额或次数。\n"
    "· 自动刷次卡时刷次卡不是 1，该框会变色提示；每次刷卡后，会员下方显示本次扣除和剩余。");

// Filled once at static initialisation: %1 takes the supplier's name and %2 the telephone number.
const QString kPromotionText = QStringLiteral("%1\n\n"
                                              "小店专用软件\n"
                                              "会员管理 · 刷卡消费 · 积分兑换\n\n"
                                              "定制开发请联系：%2")
                                   .arg(supplier::kName, supplier::kTelephone);

// Tab headers of the designed height, drawn as the themed style draws them.
class CompactTabStyle final : public QProxyStyle
{
public:
    // QProxyStyle takes ownership of the Fusion style passed to it.
    CompactTabStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        // Only tab headers are capped, and only from above: a 28-pixel header becomes 22, while a
        // 20-pixel one stays 20.
        if (type == CT_TabBarTab)
            result.setHeight(qMin(result.height(), 22));
        return result;
    }
};

// The label is selectable for copying but not editable. The right margin of 24 is wider than the
// left margin of 12.
QLabel *makeTextLabel(QWidget *parent, const QString &name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(12, 10, 24, 10);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

AboutPage::AboutPage(QWidget *parent) : QWidget(parent)
{
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("高级选择夹_关于"));
    // The page is designed at a fixed 900 by 400 pixels; the widgets below are placed inside that
    // area.
    m_tabs->setGeometry(1, 1, 900, 400);
    // The contents start 23 pixels down, as designed: the headers must not be taller.
    auto *compact = new CompactTabStyle;
    compact->setParent(m_tabs->tabBar());
    m_tabs->tabBar()->setStyle(compact);
    for (const QString &title :
         {QStringLiteral("关于"), QStringLiteral("设置帮助"), QStringLiteral("更新及其它软件")}) {
        // The pages have no parent of their own; addTab reparents them. They are placeholders,
        // because the real contents are children of m_tabs.
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("aboutTabPage"));
        m_tabs->addTab(page, title);
    }

    QLabel *about = makeTextLabel(m_tabs, QStringLiteral("标签_关于"), kAboutText);
    QLabel *help = makeTextLabel(m_tabs, QStringLiteral("标签_设置说明"), kHelpText);

    m_updateGroup = new QGroupBox(QStringLiteral("软件更新"), m_tabs);
    m_updateGroup->setObjectName(QStringLiteral("分组框_更新"));
    // Starts at y=23, just below the capped headers. Its 330-pixel width plus the panel's 570
    // spans the 900-pixel width.
    m_updateGroup->setGeometry(1, 23, 330, 350);
    auto *caption = new QLabel(QStringLiteral("当前版本号:"), m_updateGroup);
    caption->setGeometry(8, 20, 70, 24);
    m_version = new QLabel(m_updateGroup);
    m_version->setObjectName(QStringLiteral("标签_当前版本号"));
    m_version->setGeometry(80, 20, 120, 24);
    m_check = new QPushButton(QStringLiteral("检查更新"), m_updateGroup);
    m_check->setObjectName(QStringLiteral("按钮_检查更新"));
    m_check->setGeometry(230, 18, 90, 28);
    m_notes = new QPlainTextEdit(m_updateGroup);
    m_notes->setObjectName(QStringLiteral("编辑框_更新说明"));
    m_notes->setReadOnly(true);
    m_notes->setGeometry(6, 50, 318, 295);

    auto *other = new QLabel(m_tabs);
    other->setObjectName(QStringLiteral("图片框_其它"));
    other->setGeometry(330, 23, 570, 350);
    other->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *promotion = new QLabel(kPromotionText, other);
    promotion->setObjectName(QStringLiteral("标签_其它软件"));
    promotion->setAlignment(Qt::AlignCenter);
    promotion->setWordWrap(true);
    QFont promotionFont = promotion->font();
    promotionFont.setFamily(QStringLiteral("楷体"));
    promotionFont.setPointSize(16);
    promotion->setFont(promotionFont);
    auto *promotionLayout = new QVBoxLayout(other);
    promotionLayout->setContentsMargins(20, 20, 20, 20);
    promotionLayout->addWidget(promotion);
    picture::setBackground(other, QColor(232, 245, 214));

    // Index i must match tab i: the about label, the help label, then the update group with the
    // panel. Calling showTab(0) before the connect sets the initial state without emitting
    // tabChanged.
    m_tabContents = {{about}, {help}, {m_updateGroup, other}};
    showTab(0);

    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        // The widgets are switched before the signal, so receivers already see the new tab's
        // contents.
        showTab(tab);
        Q_EMIT tabChanged(tab);
    });
    connect(m_check, &QPushButton::clicked, this, &AboutPage::updateCheckRequested);
}

AboutPage::~AboutPage() = default;

void AboutPage::showTab(int tab)
{
    // Every listed widget is hidden unless it belongs to `tab`.
    for (int i = 0; i < m_tabContents.size(); ++i)
        for (QWidget *w : m_tabContents.at(i))
            w->setVisible(i == tab);
    // value() yields an empty list for an out-of-range index such as -1, so nothing is raised and
    // all contents stay hidden.
    for (QWidget *w : m_tabContents.value(tab))
        w->raise();
}

} // namespace md::desk
