#include "support/settingsdesk.h"

#include "config/config.h"
#include "core/runpaths.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QStringDecoder>

namespace md::test {

SettingsDesk::SettingsDesk(Parts parts)
    : m_main(std::make_unique<QWidget>()),
      m_login(parts == Parts::All ? std::make_unique<QWidget>() : nullptr)
{
    m_main->resize(911, 572);
    // PageAlone leaves the main window holding nothing but the page, so controlsShowing then
    // yields null entries.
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
    m_page = new desk::SettingsPage(*this, m_main.get());
    m_page->setGeometry(0, 70, 911, 480);
    // The stand-in windows carry only the desk's object names: they are shown a setting by name.
    QObject::connect(m_page, &desk::SettingsPage::settingShown, m_main.get(),
                     [this](desk::ShownOn on, const desk::ShowSetting &show) {
                         // Controls that were never made come back null and are skipped, which
                         // lets the PageAlone desk take any setting.
                         for (QWidget *control : controlsShowing(on))
                             if (control)
                                 show(control);
                     });
}

QList<QWidget *> SettingsDesk::controlsShowing(desk::ShownOn on) const
{
    using desk::controlByName;
    using desk::ShownOn;
    const QWidget *main = m_main.get();
    switch (on) {
    case ShownOn::TitlePicture:
        return {controlByName(main, QStringLiteral("图片框_主题图片"))};
    case ShownOn::Title:
        return {controlByName<QLabel>(main, QStringLiteral("透明标签_软件标题"))};
    case ShownOn::MemberPage:
        return {controlByName(main, QStringLiteral("分组框_添加会员"))};
    case ShownOn::SwipePage: {
        QWidget *swipeBox = controlByName(main, QStringLiteral("分组框_刷卡"));
        QList<QWidget *> controls{swipeBox};
        // SwipePage answers with the swipe box followed by its seven inner controls, eight entries
        // in all.
        for (const char *name : {"分组框3", "选择框_自动刷卡", "分组框5", "分组框6", "分组框4",
                                 "单选框_精确查找", "单选框_模糊查找"})
            controls.append(controlByName(swipeBox, QString::fromUtf8(name)));
        return controls;
    }
    case ShownOn::AutomaticSwipe:
        return {controlByName<QCheckBox>(main, QStringLiteral("选择框_自动刷卡"))};
    }
    // Reached only for a ShownOn value that none of the cases name.
    return {};
}

QString SettingsDesk::operatorName() const
{
    return QStringLiteral("QMX7软件");
}

QWidget *SettingsDesk::mainWindow() const
{
    return m_main.get();
}

QWidget *SettingsDesk::loginWindow() const
{
    return m_login.get();
}

void SettingsDesk::switchView(int) {}

void SettingsDesk::addFrameAndPages()
{
    auto *picture = new QLabel(m_main.get());
    picture->setObjectName(QStringLiteral("图片框_主题图片"));
    picture->setGeometry(315, 0, 590, 64);
    // The title is a child of the picture and covers it exactly, so a setting shown on either
    // lands on the same 590 by 64 area.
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
    for (const char *name : {"分组框5", "分组框6", "分组框4"})
        (new QGroupBox(swipe))->setObjectName(QString::fromUtf8(name));
    // The two radio buttons end up at x 300 and 400.
    int left = 300;
    for (const char *name : {"单选框_精确查找", "单选框_模糊查找"}) {
        auto *radio = new QRadioButton(QStringLiteral("查找"), swipe);
        radio->setObjectName(QString::fromUtf8(name));
        radio->setGeometry(left, 80, 90, 24);
        left += 100;
    }
}

SettingsSession::SettingsSession(SettingsDesk::Parts parts) : desk(parts)
{
    // Stored settings are applied before the window is first shown; a window that is never exposed
    // only logs a warning.
    desk.page()->applyStoredSettings();
    desk.mainWindow()->show();
    if (!QTest::qWaitForWindowExposed(desk.mainWindow()))
        qWarning("main window not exposed");
}

std::optional<QString> storedValue(const QString &key)
{
    return config::readValue(configFilePath(), config::kSection, key);
}

QByteArray configBytes()
{
    QFile file(configFilePath());
    // A missing or unreadable file gives the same empty bytes as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList configLines()
{
    QStringDecoder decoder("GB18030");
    const QString text = decoder.decode(configBytes());
    QStringList lines;
    // Lines are split on CRLF only, with blank ones dropped: a section header, A=1, an empty line
    // and B=2 give A=1 and B=2.
    for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('[')))
            lines.append(line);
    }
    return lines;
}

QColor backgroundOf(const QWidget *widget)
{
    // What the widget fills itself with, as drawn: near its top right corner, inside any frame.
    if (!widget->autoFillBackground())
        return QColor();
    // The sample is four pixels in from the right edge and three down, to stay inside a frame;
    // grab needs a non-const widget.
    return const_cast<QWidget *>(widget)->grab().toImage().pixelColor(widget->width() - 4, 3);
}

void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
}

void clickIndicator(QAbstractButton *button)
{
    // Six pixels from the left at half height, rather than the centre a plain click would use.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

bool selectItem(QComboBox *combo, int index)
{
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    // Returns false if the drop-down list never appears.
    if (!QTest::qWaitFor([view] { return view->isVisible(); }))
        return false;
    const QRect rect = view->visualRect(view->model()->index(index, 0));
    // visualRect is in the viewport's coordinates, so the click goes to the viewport.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    // Succeeds only once the list has closed and the combo box reports the clicked index.
    return QTest::qWaitFor([view] { return !view->isVisible(); }) && combo->currentIndex() == index;
}

} // namespace md::test
