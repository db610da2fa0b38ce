#pragma once

// The settings page in a stand-in desk, the configuration file as it lies on disk, and the
// page's controls operated as the operator operates them.
#include "config/config.h"
#include "core/runpaths.h"
#include "desk/settings/settingspage.h"
#include "desk/shared/deskcontext.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QString>
#include <QStringDecoder>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>

namespace md::test {

// A main window and a login window holding, under their object names, the controls the settings
// page reaches: the frame's title picture and label, the member and swipe page boxes with the
// swipe box's inner controls, the login window's banner and background.
class SettingsDesk final : public desk::DeskContext
{
public:
    enum class Parts { All, NoLoginWindow, PageAlone };

    explicit SettingsDesk(Parts parts = Parts::All);
    SettingsDesk(const SettingsDesk &) = delete;
    SettingsDesk &operator=(const SettingsDesk &) = delete;

    QString operatorName() const override;
    QWidget *mainWindow() const override;
    QWidget *loginWindow() const override;
    void switchView(int) override;

    desk::SettingsPage *page() const { return m_page; }

    // A control of the main window (or of the login window with inLogin) that must exist.
    template <typename T = QWidget> T *control(const QString &name, bool inLogin = false) const
    {
        T *found = desk::controlByName<T>(inLogin ? m_login.get() : m_main.get(), name);
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }
    template <typename T = QWidget> T *loginControl(const QString &name) const
    {
        return control<T>(name, true);
    }

private:
    void addFrameAndPages();
    QList<QWidget *> controlsShowing(desk::ShownOn on) const;

    std::unique_ptr<QWidget> m_main;
    std::unique_ptr<QWidget> m_login;
    desk::SettingsPage *m_page = nullptr;
};

// One desk on the current run directory, its stored settings applied and its main window shown.
struct SettingsSession
{
    explicit SettingsSession(SettingsDesk::Parts parts = SettingsDesk::Parts::All);

    template <typename T = QWidget> T *control(const char *name) const
    {
        return desk.control<T>(QString::fromUtf8(name));
    }
    template <typename T = QWidget> T *loginControl(const char *name) const
    {
        return desk.loginControl<T>(QString::fromUtf8(name));
    }

    SettingsDesk desk;
};

// The configuration file's value of key, as it lies on disk.
std::optional<QString> storedValue(const QString &key);
QByteArray configBytes();
// The "key=value" lines of the file in file order (the section header left out).
QStringList configLines();

// The background a control paints itself, or an invalid colour when it paints none.
QColor backgroundOf(const QWidget *widget);

void click(QWidget *widget);
// Radio buttons and check boxes: a click on the indicator.
void clickIndicator(QAbstractButton *button);
// An item chosen in the drop-down list with the mouse, as the operator does.
bool selectItem(QComboBox *combo, int index);

} // namespace md::test
