#pragma once

#include <QGroupBox>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace md::desk {

class ColourPicker;
class CommonDialogs;
class DeskContext;

// 分组框_登录界面设置 "登录面设置": the login window's banner and background, and the exit mode.
// Every change is written at once; most also reach the hidden login window at once.
class LoginSettingsBox final : public QGroupBox
{
    Q_OBJECT

public:
    LoginSettingsBox(DeskContext &context, CommonDialogs &dialogs, QWidget *parent);

    // The stored login-screen values shown in the box.
    void showCurrentValues();
    // 单选框_重新登录 checked when 重新登录 is "真", else 单选框_完全退出.
    void showExitMode();

private:
    void saveBanner();
    void chooseBannerFont();
    void pickBannerColour(const QColor &colour);
    void pickBannerAlignment(int position);
    void chooseBackground();
    void pickBackgroundMode(int position);
    void chooseFullExit();
    void chooseRelogin();

    QLabel *loginBanner() const;
    QLabel *loginBackground() const;

    DeskContext &m_context;
    CommonDialogs &m_dialogs;
    QLineEdit *m_banner = nullptr;
    ColourPicker *m_bannerColour = nullptr;
    QComboBox *m_bannerAlignment = nullptr;
    QLineEdit *m_background = nullptr;
    QComboBox *m_backgroundMode = nullptr;
    QRadioButton *m_fullExit = nullptr;
    QRadioButton *m_relogin = nullptr;
};

} // namespace md::desk
