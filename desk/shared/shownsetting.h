#pragma once

#include <functional>

class QWidget;

namespace md::desk {

// The controls outside the settings page that show one of its settings. The settings page tells
// what a setting does to them (SettingsPage::settingShown); the window that owns them does it.
enum class ShownOn {
    TitlePicture,   // the main window's title picture box
    Title,          // the title text over it
    MemberPage,     // the member page's form box
    SwipePage,      // the swipe page's box and the seven of its controls that share its colour
    AutomaticSwipe, // the swipe page's automatic swipe box
};

// What a setting does to one of those controls.
using ShowSetting = std::function<void(QWidget *control)>;

} // namespace md::desk
