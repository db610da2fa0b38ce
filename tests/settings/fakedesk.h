/*
 * Builds a main window and, for Parts::All, a login window, fills them with bare labels, group
 * boxes, a check box and radio buttons under the object names the settings page looks for, then
 * places a SettingsPage on the main window. Parts picks how much is built: everything, everything
 * but the login window, or the page with no frame or page controls at all. The DeskContext calls
 * get a fixed operator name, the two windows, and a view switch that does nothing. Tests fetch
 * controls by object name through control or loginControl, which stop the run when a name is
 * missing.
 */
#pragma once

#include "desk/shared/deskcontext.h"
#include "desk/settings/settingspage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <memory>

namespace md::test {

// A main window and a login window holding, under their object names, the controls the settings
// page reaches: the frame's title picture and label, the member and swipe page boxes with the
// swipe box's inner controls, the login window's banner and background.
class FakeDesk final : public desk::DeskContext
{
public:
    enum class Parts { All, NoLoginWindow, PageAlone };

    // m_login exists only for Parts::All, so with NoLoginWindow or PageAlone loginWindow() returns
    // null.
    explicit FakeDesk(Parts parts = Parts::All)
        : m_main(std::make_unique<QWidget>()),
          m_login(parts == Parts::All ? std::make_unique<QWidget>() : nullptr)
    {
        m_main->resize(911, 572);
        // PageAlone leaves the main window empty apart from the settings page itself.
        if (parts != Parts::PageAlone)
            addFrameAndPages();
        if (m_login) {
            m_login->resize(369, 249);
            auto *background = new QLabel(m_login.get());
            background->setObjectName(QStringLiteral("图片框_启动背景"));
            background->setGeometry(0, 0, 368, 220);
            auto *banner = new QLabel(m_login.get());
            banner->setObjectName(QStringLiteral("透明标签_软件启动标语"));
            banner->setGeometry(0, 0, 368, 96);
            banner->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        }
        // The page is made last, once the controls it reaches exist; as a child of the main window
        // it is deleted along with it.
        m_page = new desk::SettingsPage(*this, m_main.get());
        m_page->setGeometry(0, 70, 911, 480);
    }

    QString operatorName() const override { return QStringLiteral("QMX7软件"); }
    QWidget *mainWindow() const override { return m_main.get(); }
    QWidget *loginWindow() const override { return m_login.get(); }
    void switchView(int) override {}

    desk::SettingsPage *page() const { return m_page; }

    // A control of the main window (or of the login window with inLogin) that must exist.
    template <typename T = QWidget> T *control(const QString &name, bool inLogin = false) const
    {
        // A missing name calls qFatal, which ends the whole test run, not just the current test,
        // and prints the name.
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
    void addFrameAndPages()
    {
        auto *picture = new QLabel(m_main.get());
        picture->setObjectName(QStringLiteral("图片框_主题图片"));
        picture->setGeometry(315, 0, 590, 64);
        // The title label covers its parent picture exactly, 590 by 64.
        auto *title = new QLabel(picture);
        title->setObjectName(QStringLiteral("透明标签_软件标题"));
        title->setGeometry(0, 0, 590, 64);
        title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

        auto *members = new QGroupBox(m_main.get());
        members->setObjectName(QStringLiteral("分组框_添加会员"));
        auto *swipe = new QGroupBox(m_main.get());
        swipe->setObjectName(QStringLiteral("分组框_刷卡"));
        auto *scan = new QGroupBox(swipe);
        scan->setObjectName(QStringLiteral("分组框3"));
        auto *autoSwipe = new QCheckBox(QStringLiteral("自动刷次卡"), scan);
        autoSwipe->setObjectName(QStringLiteral("选择框_自动刷卡"));
        // Three further group boxes inside the swipe box, only named.
        for (const char *name : {"分组框5", "分组框6", "分组框4"})
            (new QGroupBox(swipe))->setObjectName(QString::fromUtf8(name));
        // The two radio buttons sit side by side at y 80, each 90 wide: x 300 and x 400.
        int left = 300;
        for (const char *name : {"单选框_精确查找", "单选框_模糊查找"}) {
            auto *radio = new QRadioButton(QStringLiteral("查找"), swipe);
            radio->setObjectName(QString::fromUtf8(name));
            radio->setGeometry(left, 80, 90, 24);
            left += 100;
        }
    }

    // m_main owns the page and every frame control through Qt parenting; m_login is null unless
    // Parts::All.
    std::unique_ptr<QWidget> m_main;
    std::unique_ptr<QWidget> m_login;
    desk::SettingsPage *m_page = nullptr;
};

} // namespace md::test
