#pragma once

#include <QWidget>

namespace md::desk {

class DeskContext;

// Page 0 "软件设置": 分组框_登录界面设置 (login-screen settings and the exit mode) and
// 分组框_主界面设置 (main-window settings, with 分组框1 for the update switch) side by side.
class SettingsPage final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPage(DeskContext &context, QWidget *parent = nullptr);
    ~SettingsPage() override;

    // Creation step 3 of the main window: every stored setting applied, in its fixed order (the
    // main window's look, the login-screen values shown here, the exit mode, 选择框_自动刷卡 on the
    // swipe page and 选择框_自动检测软件更新).
    void applyStoredSettings();

Q_SIGNALS:
    // 按钮_更新检查: show the update page and start a check.
    void updateCheckRequested();

private:
    struct Impl;
    Impl *d;
};

} // namespace md::desk
