#pragma once

#include "desk/shared/deskcontext.h"
#include "desk/shared/shownsetting.h"

#include <QDateTime>
#include <QMainWindow>
#include <QRect>

#include <array>
#include <functional>

class QLabel;
class QTabWidget;
class QTimer;
class QToolBar;

namespace md::update {
class FtpClient;
class UpdateCheck;
} // namespace md::update

namespace md::desk {

class AboutPage;
class BookingPage;
class LedgerPage;
class MembersPage;
class SettingsPage;
class SwipePage;

// The session's working window: toolbar, title picture, the four pages, status bar and clock.
// A new one is created at each login and destroyed when the operator closes it.
class MainWindow final : public QMainWindow, public DeskContext
{
    Q_OBJECT

public:
    static inline const QString kCaption = QStringLiteral("青柠V0.1版");
    static constexpr QSize kOuterSize{911, 572};

    // Toolbar indexes as the click reports them; the odd ones are separators.
    // The ledger's button comes after the first four, then the appointment book's and the
    // shift handover's.
    enum ToolbarIndex {
        SettingsButton = 0,
        MembersButton = 2,
        SwipeButton = 4,
        AboutButton = 6,
        LedgerButton = 8,
        BookingsButton = 10,
        HandoverButton = 12
    };
    enum Page {
        SettingsPageIndex = 0,
        MembersPageIndex = 1,
        SwipePageIndex = 2,
        AboutPageIndex = 3,
        LedgerPageIndex = 4,
        BookingsPageIndex = 5
    };
    // The title picture starts after the last button (the shift handover's).
    static constexpr QRect kTitlePicture{560, 0, 345, 64};
    static constexpr int kStatusParts = 10;

    // Runs the creation steps: themed drawing, layout routine, stored settings.
    MainWindow(QWidget *loginWindow, update::FtpClient &updateClient, QWidget *parent = nullptr);
    ~MainWindow() override;

    // DeskContext
    QString operatorName() const override;
    QWidget *mainWindow() const override;
    QWidget *loginWindow() const override;
    void switchView(int toolbarIndex) override;
    // The session's first view: the swipe page in place and its card box ready before the
    // window is shown; its list is read by switchView(SwipeButton) once the window is up.
    void prepareSwipePage();
    void superAdministratorRightsLost() override;

    // Status part 1, set at login.
    void setOperatorName(const QString &name);
    // A business administrator reaches neither the settings nor (unless 业务管理员开卡充值 allows
    // enrolments) the member page, and sees only their own rows of the ledger.
    void restrictToBusinessAdministrator();
    QString statusPartText(int part) const;

    // 标签_当前版本号 from the installed version file (empty when it has none).
    void showInstalledVersion();
    // The about page's third tab, where the update check shows its result.
    void showUpdatePage();

    // The update check, started by 按钮_检查更新 and by the settings page. The update code installs
    // the starter; without one the call does nothing.
    void startUpdateCheck();
    using UpdateCheckStarter = std::function<void(MainWindow &window)>;
    static void setUpdateCheckStarter(UpdateCheckStarter starter);

    // The program-wide update client (the FTP client), for the update check.
    update::FtpClient &updateClient() const { return m_updateClient; }

    SettingsPage *settingsPage() const { return m_settings; }
    MembersPage *membersPage() const { return m_members; }
    SwipePage *swipePage() const { return m_swipe; }
    AboutPage *aboutPage() const { return m_about; }
    LedgerPage *ledgerPage() const { return m_ledger; }
    BookingPage *bookingPage() const { return m_bookings; }

    // Where the status clock takes the time from; an empty function restores the system clock.
    using TimeSource = std::function<QDateTime()>;
    static void setTimeSource(TimeSource source);

private:
    void buildToolbar();
    void buildTitlePicture();
    void buildPages();
    void buildStatusBar();
    void startClock();

    void onToolbarAction(QAction *action);
    // The settings page's title settings, on the title picture box and the title over it.
    void showSetting(ShownOn on, const ShowSetting &show);
    void layOutPages();
    void tickClock();

    QWidget *m_loginWindow;
    update::FtpClient &m_updateClient;
    QToolBar *m_toolbar = nullptr;
    QLabel *m_titlePicture = nullptr;
    QLabel *m_title = nullptr;
    QTabWidget *m_pages = nullptr;
    SettingsPage *m_settings = nullptr;
    MembersPage *m_members = nullptr;
    SwipePage *m_swipe = nullptr;
    AboutPage *m_about = nullptr;
    LedgerPage *m_ledger = nullptr;
    BookingPage *m_bookings = nullptr;
    update::UpdateCheck *m_updateCheck = nullptr;
    std::array<QLabel *, kStatusParts> m_statusParts{};
    QTimer *m_clock = nullptr;
    bool m_inSession = false; // an operator has logged in (windows made by tests have none)
};

} // namespace md::desk
