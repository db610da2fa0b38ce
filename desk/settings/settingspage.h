#pragma once

#include "desk/shared/shownsetting.h"

#include <QWidget>

#include <memory>

namespace md::desk {

class DeskContext;

// Page 0 "软件设置": 分组框_登录界面设置 (login-screen settings and the exit mode) and
// 分组框_主界面设置 (main-window settings, with 分组框1 for the update switch) side by side.
class SettingsPage final : public QWidget
{
    Q_OBJECT

public:
    // Widths the main window's layout routine keeps (it sets places and heights): together they
    // fill the 911-pixel window, frame included.
    static constexpr int kLoginBoxWidth = 448;
    static constexpr int kMainBoxWidth = 452;

    explicit SettingsPage(DeskContext &context, QWidget *parent = nullptr);
    ~SettingsPage() override;

    // Creation step 3 of the main window: every stored setting applied, in its fixed order (the
    // login-screen values shown here, the main window's look with the exit mode at its place,
    // 选择框_自动刷卡 on the swipe page and 选择框_自动检测软件更新).
    void applyStoredSettings();

Q_SIGNALS:
    // 按钮_更新检查: show the update page and start a check.
    void updateCheckRequested();
    // A setting shown outside the page was applied or changed. The window that owns the controls
    // of kind on connects and applies show to each of them: the swipe page to its box first, then
    // to the seven of its controls that share the box's colour, in their fixed order.
    void settingShown(md::desk::ShownOn on, const md::desk::ShowSetting &show);

private:
    void showAutoSwipe();
    void tellShown(ShownOn on, const ShowSetting &show);

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace md::desk
