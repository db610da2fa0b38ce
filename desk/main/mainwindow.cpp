#include "desk/main/mainwindow.h"

#include "config/config.h"
#include "core/runpaths.h"
#include "core/texts.h"
#include "desk/bookings/bookingpage.h"
#include "desk/handover/handoverwindow.h"
#include "desk/ledger/ledgerpage.h"
#include "desk/main/aboutpage.h"
#include "desk/main/supplier.h"
#include "desk/members/memberspage.h"
#include "desk/settings/settingspage.h"
#include "desk/shared/operatorrights.h"
#include "desk/shared/outersize.h"
#include "desk/swipe/swipepage.h"
#include "desk/update/updatecheck.h"
#include "shop/memberbook.h"
#include "ui/theme.h"

#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

// Resources of a static library are registered by name, outside any namespace.
static void registerDeskIcons()
{
    Q_INIT_RESOURCE(deskicons);
}

namespace md::desk {
namespace {

MainWindow::UpdateCheckStarter &updateCheckStarter()
{
    static MainWindow::UpdateCheckStarter starter;
    return starter;
}

MainWindow::TimeSource &timeSource()
{
    static MainWindow::TimeSource source;
    return source;
}

QDateTime now()
{
    return timeSource() ? timeSource()() : QDateTime::currentDateTime();
}

QIcon toolbarIcon(const QString &name)
{
    static const bool registered = (registerDeskIcons(), true);
    Q_UNUSED(registered);
    QSvgRenderer renderer(QStringLiteral(":/desk/icons/%1.svg").arg(name));
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    return QIcon(pixmap);
}

struct StatusPart
{
    int width;
    QFrame::Shadow border; // Plain: no border
    QString text;
};

QWidget *findControl(const QWidget *root, const char *name)
{
    return controlByName(root, QString::fromUtf8(name));
}

void place(QWidget *w, int left, int top, int width, int height)
{
    if (w)
        w->setGeometry(left, top, width, height);
}

// The title's size as the settings chose it, kept while a smaller one is shown.
const char *const kChosenTitleSize = "md_chosenTitleSize";

// A title too long for its box even wrapped is shown smaller (down to 9 points) instead of cut.
void fitTitle(QLabel *title)
{
    bool known = false;
    int size = title->property(kChosenTitleSize).toInt(&known);
    if (!known || size <= 0) {
        size = title->font().pointSize();
        if (size <= 0)
            return;
        title->setProperty(kChosenTitleSize, size);
    }
    const QRect room = title->contentsRect();
    if (!title->wordWrap() || room.width() <= 0)
        return;
    QFont f = title->font();
    f.setPointSize(size);
    const QRect unbounded(0, 0, room.width(), 100000);
    const int flags = Qt::TextWordWrap | int(title->alignment());
    while (f.pointSize() > 9 &&
           QFontMetrics(f).boundingRect(unbounded, flags, title->text()).height() > room.height())
        f.setPointSize(f.pointSize() - 1);
    if (f != title->font())
        title->setFont(f);
}

} // namespace

MainWindow::MainWindow(QWidget *loginWindow, update::FtpClient &updateClient, QWidget *parent)
    : QMainWindow(parent), m_loginWindow(loginWindow), m_updateClient(updateClient)
{
    setWindowTitle(kCaption);
    setAttribute(Qt::WA_DeleteOnClose);
    // The toolbar belongs where it is designed; no menu to hide it.
    setContextMenuPolicy(Qt::NoContextMenu);

    buildToolbar();
    buildTitlePicture();
    buildPages();
    buildStatusBar();
    keepOuterSize(this, kOuterSize, false, [this] { layOutPages(); });
    // Toolbar and status bar take their heights now, before the window is first shown.
    layout()->activate();

    // Creation steps.
    ui::applyThemedDrawing(this);
    layOutPages();
    m_settings->applyStoredSettings();

    startClock();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("工具条1"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(64, 64));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    // Function keys in the buttons' order, from F5: F3 (a member's history) and F4 (the counter's
    // picker) belong to the pages. A disabled button's key does nothing either.
    struct Button
    {
        QString text;
        QString icon;
        Qt::Key key;
    };
    const std::array<Button, 7> buttons{{
        {QStringLiteral("软件设置"), QStringLiteral("settings"), Qt::Key_F5},
        {QStringLiteral("会员管理"), QStringLiteral("members"), Qt::Key_F6},
        {QStringLiteral("消费刷卡"), QStringLiteral("swipe"), Qt::Key_F7},
        {QStringLiteral("关 于"), QStringLiteral("about"), Qt::Key_F8},
        {QStringLiteral("账目明细"), QStringLiteral("ledger"), Qt::Key_F9},
        {QStringLiteral("预约"), QStringLiteral("bookings"), Qt::Key_F10},
        {QStringLiteral("交 班"), QStringLiteral("handover"), Qt::Key_F11},
    }};
    for (const Button &button : buttons) {
        QAction *action = m_toolbar->addAction(toolbarIcon(button.icon), button.text);
        action->setShortcut(QKeySequence(button.key));
        action->setToolTip(QStringLiteral("%1 (%2)").arg(
            button.text, action->shortcut().toString(QKeySequence::NativeText)));
        m_toolbar->addSeparator();
    }
    connect(m_toolbar, &QToolBar::actionTriggered, this, &MainWindow::onToolbarAction);
}

void MainWindow::buildTitlePicture()
{
    // Over the right part of the toolbar row.
    m_titlePicture = new QLabel(this);
    m_titlePicture->setObjectName(QStringLiteral("图片框_主题图片"));
    m_titlePicture->setGeometry(kTitlePicture);
    m_title = new QLabel(m_titlePicture);
    m_title->setObjectName(QStringLiteral("透明标签_软件标题"));
    // The title comes from the configuration file: shown as written, never as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setGeometry(0, 0, kTitlePicture.width(), kTitlePicture.height());
    m_titlePicture->raise();
}

void MainWindow::buildPages()
{
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("高级选择夹"));
    // Pages fill the control: no frame, and no headers (the toolbar switches pages).
    m_pages->setDocumentMode(true);
    m_pages->tabBar()->hide();

    m_settings = new SettingsPage(*this);
    m_members = new MembersPage(*this);
    m_swipe = new SwipePage(*this);
    m_about = new AboutPage;
    m_ledger = new LedgerPage(*this);
    m_pages->addTab(m_settings, QStringLiteral("软件设置"));
    m_pages->addTab(m_members, QStringLiteral("添加会员"));
    m_pages->addTab(m_swipe, QStringLiteral("刷卡记录"));
    m_pages->addTab(m_about, QStringLiteral("关于"));
    m_pages->addTab(m_ledger, QStringLiteral("账目明细"));
    m_bookings = new BookingPage(*this);
    m_pages->addTab(m_bookings, QStringLiteral("预约"));
    // 到店: the booking goes to the counter, its member shown and its services picked.
    connect(m_bookings, &BookingPage::arrived, this, [this](const bookings::Booking &booking) {
        switchView(SwipeButton);
        m_swipe->takeBooking(booking);
    });

    // The update check listens to its own controls; here every start goes through
    // startUpdateCheck() so the toolbar, the settings page and the about page share one path.
    m_updateCheck = new update::UpdateCheck(m_updateClient, this, this);
    if (auto *button = m_about->findChild<QPushButton *>(QStringLiteral("按钮_检查更新")))
        disconnect(button, nullptr, m_updateCheck, nullptr);
    disconnect(m_about->tabs(), nullptr, m_updateCheck, nullptr);
    connect(m_about, &AboutPage::updateCheckRequested, this, &MainWindow::startUpdateCheck);
    connect(m_about, &AboutPage::tabChanged, this, &MainWindow::showInstalledVersion);
    connect(m_settings, &SettingsPage::updateCheckRequested, this, [this] {
        showUpdatePage();
        startUpdateCheck();
    });
    // The settings the frame and the pages show, applied at creation and whenever they change.
    connect(m_settings, &SettingsPage::settingShown, this, &MainWindow::showSetting);
    connect(m_settings, &SettingsPage::settingShown, m_members, &MembersPage::showSetting);
    connect(m_settings, &SettingsPage::settingShown, m_swipe, &SwipePage::showSetting);
}

void MainWindow::buildStatusBar()
{
    auto *bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("状态条_提示"));
    // The parts need the whole width; the window frame resizes the window.
    bar->setSizeGripEnabled(false);
    setStatusBar(bar);

    const std::array<StatusPart, kStatusParts> parts{{
        {40, QFrame::Raised, QStringLiteral("管理员")},
        {80, QFrame::Sunken, QString()},
        {40, QFrame::Raised, QStringLiteral("时间：")},
        {180, QFrame::Sunken, QString()},
        {80, QFrame::Plain, QStringLiteral("软件开发商：")},
        {188, QFrame::Plain, supplier::kName},
        {60, QFrame::Plain, QStringLiteral("反馈邮箱:")},
        {80, QFrame::Plain, supplier::kFeedbackMail},
        {60, QFrame::Plain, QStringLiteral("联系电话：")},
        {110, QFrame::Plain, supplier::kTelephone},
    }};

    // Parts keep their designed widths, as a status bar's parts do; what does not fit the window
    // is cut off at its right edge instead of widening the window.
    auto *strip = new QWidget(bar);
    strip->setObjectName(QStringLiteral("statusParts"));
    const int height = strip->fontMetrics().height() + 6;
    strip->setFixedHeight(height);
    strip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    int left = 0;
    for (int i = 0; i < kStatusParts; ++i) {
        const StatusPart &part = parts.at(i);
        auto *label = new QLabel(part.text, strip);
        label->setObjectName(QStringLiteral("statusPart%1").arg(i));
        if (part.border == QFrame::Plain) {
            label->setFrameStyle(QFrame::NoFrame);
        } else {
            label->setFrameStyle(QFrame::Panel | part.border);
            label->setLineWidth(1);
        }
        label->setContentsMargins(1, 0, 0, 0);
        label->setGeometry(left, 0, part.width, height);
        m_statusParts.at(i) = label;
        left += part.width;
    }
    bar->addWidget(strip, 1);
}

void MainWindow::startClock()
{
    m_clock = new QTimer(this);
    m_clock->setObjectName(QStringLiteral("时钟1"));
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &MainWindow::tickClock);
    m_clock->start();
    // The date box and the clock are filled from the first moment, not a second later: an
    // enrolment in that second would otherwise store an empty date.
    tickClock();
}

QString MainWindow::operatorName() const
{
    return m_statusParts.at(1)->text();
}

QWidget *MainWindow::mainWindow() const
{
    return const_cast<MainWindow *>(this);
}

QWidget *MainWindow::loginWindow() const
{
    return m_loginWindow;
}

void MainWindow::setOperatorName(const QString &name)
{
    m_statusParts.at(1)->setText(name);
    m_statusParts.at(1)->setToolTip(name); // a long name is cut by the part's width
    m_inSession = true;
    // Whoever is logged in signs the opening rows of a member file found without a ledger.
    memberbook::setSessionOperator(name);
}

void MainWindow::restrictToBusinessAdministrator()
{
    const QList<QAction *> actions = m_toolbar->actions();
    actions.at(SettingsButton)->setEnabled(false);
    // The owner may let the front desk enrol and top up (each enrolment asks again).
    actions.at(MembersButton)->setEnabled(config::readLogical(config::keys::kBusinessEnrol));
    m_ledger->restrictToOwnRows();
}

void MainWindow::superAdministratorRightsLost()
{
    restrictToBusinessAdministrator();
    if (auto *import = findChild<QWidget *>(QStringLiteral("按钮_导入会员")))
        import->hide();
    // The owner's report window closes with the rights.
    if (auto *report = findChild<QWidget *>(QStringLiteral("报表"), Qt::FindDirectChildrenOnly);
        report && report->isWindow())
        report->close();
    // A page now out of reach gives way to the swipe page.
    const QList<QAction *> actions = m_toolbar->actions();
    const int page = m_pages->currentIndex();
    if ((page == SettingsPageIndex && !actions.at(SettingsButton)->isEnabled()) ||
        (page == MembersPageIndex && !actions.at(MembersButton)->isEnabled()))
        switchView(SwipeButton);
}

QString MainWindow::statusPartText(int part) const
{
    return part >= 0 && part < kStatusParts ? m_statusParts.at(part)->text() : QString();
}

void MainWindow::onToolbarAction(QAction *action)
{
    switchView(int(m_toolbar->actions().indexOf(action)));
}

void MainWindow::showSetting(ShownOn on, const ShowSetting &show)
{
    if (on == ShownOn::TitlePicture) {
        show(m_titlePicture);
    } else if (on == ShownOn::Title) {
        show(m_title);
        m_title->setProperty(kChosenTitleSize, m_title->font().pointSize());
        fitTitle(m_title);
    }
}

void MainWindow::prepareSwipePage()
{
    m_pages->setCurrentIndex(SwipePageIndex);
    layOutPages();
    m_swipe->prepareForScan();
}

void MainWindow::switchView(int toolbarIndex)
{
    const QList<QAction *> actions = m_toolbar->actions();
    // A disabled button's page stays out of reach, whoever asks.
    if (toolbarIndex < 0 || toolbarIndex >= actions.size() ||
        !actions.at(toolbarIndex)->isEnabled())
        return;
    switch (toolbarIndex) {
    case SettingsButton:
        // The settings are the owner's: the permission is read afresh at each visit.
        if (m_inSession && !allowSuperAdministratorAction(*this, this))
            break;
        m_pages->setCurrentIndex(SettingsPageIndex);
        layOutPages();
        break;
    case MembersButton:
        m_pages->setCurrentIndex(MembersPageIndex);
        layOutPages();
        m_members->reloadMemberList();
        m_members->focusCardNumber();
        break;
    case SwipeButton:
        m_swipe->loadSwipeList();
        m_pages->setCurrentIndex(SwipePageIndex);
        layOutPages();
        m_swipe->prepareForScan();
        break;
    case AboutButton:
        m_pages->setCurrentIndex(AboutPageIndex);
        showInstalledVersion();
        layOutPages();
        break;
    case LedgerButton:
        m_pages->setCurrentIndex(LedgerPageIndex);
        layOutPages();
        m_ledger->showPage();
        break;
    case BookingsButton:
        m_pages->setCurrentIndex(BookingsPageIndex);
        layOutPages();
        m_bookings->showPage();
        break;
    case HandoverButton:
        // A window over the page in use: the shift's figures, the cash counted, the record.
        showHandoverWindow(*this, this);
        break;
    default: // separators
        break;
    }
}

void MainWindow::layOutPages()
{
    const int w = width();
    const int h = height();
    const int t = m_toolbar->height();
    const int s = statusBar()->height();

    m_pages->tabBar()->hide();
    m_pages->setGeometry(0, t, w, h - t - s);
    const int tw = m_pages->width();
    const int th = m_pages->height();

    QWidget *memberGroup = findControl(this, "分组框_添加会员");
    if (memberGroup)
        place(memberGroup, 1, 1, memberGroup->width(), th - 2);
    const int memberGroupWidth = memberGroup ? memberGroup->width() : 0;
    place(findControl(this, "超级列表框_添加"), memberGroupWidth, 0, tw - memberGroupWidth, th);

    QWidget *swipeGroup = findControl(this, "分组框_刷卡");
    if (swipeGroup)
        place(swipeGroup, 1, 1, tw, swipeGroup->height());
    const int swipeGroupHeight = swipeGroup ? swipeGroup->height() : 0;
    place(findControl(this, "超级列表框_刷卡"), 1, swipeGroupHeight, tw - 1, th - swipeGroupHeight);

    // Maximised, the title box reaches the right edge instead of ending in an empty field.
    const bool enlarged = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    place(m_titlePicture, m_titlePicture->x(), 0,
          enlarged ? qMax(kTitlePicture.width(), w - m_titlePicture->x()) : kTitlePicture.width(),
          t);
    place(m_title, 0, 0, m_titlePicture->width(), m_titlePicture->height());
    fitTitle(m_title);

    QWidget *loginGroup = findControl(this, "分组框_登录界面设置");
    if (loginGroup)
        place(loginGroup, 1, 2, loginGroup->width(), th - 3);
    if (QWidget *mainGroup = findControl(this, "分组框_主界面设置"))
        place(mainGroup, (loginGroup ? loginGroup->width() : 0) + 2, 2, mainGroup->width(), th - 3);

    QWidget *aboutTabs = findControl(this, "高级选择夹_关于");
    place(aboutTabs, 1, 1, tw, th);
    const int ah = aboutTabs ? aboutTabs->height() : 0;
    const int aw = aboutTabs ? aboutTabs->width() : 0;
    place(findControl(this, "标签_关于"), 1, 25, tw, th);
    place(findControl(this, "标签_设置说明"), 1, 25, tw, th);

    QWidget *updateGroup = findControl(this, "分组框_更新");
    if (!updateGroup)
        return;
    place(updateGroup, 1, 23, updateGroup->width(), ah - 25);
    place(findControl(this, "编辑框_更新说明"), 6, 50, updateGroup->width() - 12,
          updateGroup->height() - 55);
    place(findControl(this, "图片框_其它"), updateGroup->width(), 23, aw - updateGroup->width(),
          updateGroup->height());
}

void MainWindow::tickClock()
{
    const QDateTime current = now();
    m_statusParts.at(3)->setText(texts::dateTimeText(current));
    m_members->setToday(texts::dateText(current.date()));
}

void MainWindow::showInstalledVersion()
{
    m_updateCheck->showInstalledVersion();
}

void MainWindow::showUpdatePage()
{
    m_pages->setCurrentIndex(AboutPageIndex);
    m_about->tabs()->setCurrentIndex(AboutPage::UpdateTab);
}

void MainWindow::startUpdateCheck()
{
    if (updateCheckStarter())
        updateCheckStarter()(*this);
    else
        m_updateCheck->startAskedByOperator();
}

void MainWindow::setUpdateCheckStarter(UpdateCheckStarter starter)
{
    updateCheckStarter() = std::move(starter);
}

void MainWindow::setTimeSource(TimeSource source)
{
    timeSource() = std::move(source);
}

} // namespace md::desk
