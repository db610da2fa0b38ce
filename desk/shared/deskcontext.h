#pragma once

#include <QString>
#include <QWidget>

namespace md::desk {

// What the main window offers the pages it holds. Pages reach each other's controls only through
// the main window's tree, by object name (controlByName), as the frame's handlers do; what the
// settings page applies to the frame and the other pages it tells by a signal instead
// (SettingsPage::settingShown).
class DeskContext
{
public:
    virtual ~DeskContext() = default;

    // The logged-in operator: the text of part 1 of the status bar.
    virtual QString operatorName() const = 0;
    // The main window (root of every page's controls).
    virtual QWidget *mainWindow() const = 0;
    // The login window object, hidden while the main window lives; settings apply to it at once.
    virtual QWidget *loginWindow() const = 0;
    // The toolbar view switch, by toolbar button index (0, 2, 4, 6).
    virtual void switchView(int toolbarIndex) = 0;
    // An action for super administrators found the operator no longer one: the window keeps
    // only what is left to them.
    virtual void superAdministratorRightsLost() {}
};

// A control anywhere in the window tree by its object name (nullptr if none).
template <typename T = QWidget> T *controlByName(const QWidget *root, const QString &name)
{
    return root ? root->findChild<T *>(name) : nullptr;
}

} // namespace md::desk
