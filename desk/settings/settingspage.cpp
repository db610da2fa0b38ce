#include "desk/settings/settingspage.h"

#include "config/config.h"
#include "desk/catalogue/cataloguewindow.h"
#include "desk/settings/commondialogs.h"
#include "desk/settings/counterboxes.h"
#include "desk/settings/loginsettingsbox.h"
#include "desk/settings/mainsettingsbox.h"
#include "desk/shared/deskcontext.h"
#include "desk/shared/scrollingpage.h"

#include <QCheckBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>

namespace md::desk {

namespace {
// The controls that show a setting, by their object names under the main window: how they are
// reached when no window has connected to settingShown (a settings page on its own, over widgets
// that only carry the desk's names).
QList<QWidget *> controlsByName(const QWidget *mainWindow, ShownOn on)
{
    switch (on) {
    case ShownOn::TitlePicture:
        return {controlByName(mainWindow, QStringLiteral("图片框_主题图片"))};
    case ShownOn::Title:
        return {controlByName<QLabel>(mainWindow, QStringLiteral("透明标签_软件标题"))};
    case ShownOn::MemberPage:
        return {controlByName(mainWindow, QStringLiteral("分组框_添加会员"))};
    case ShownOn::SwipePage: {
        QWidget *swipeBox = controlByName(mainWindow, QStringLiteral("分组框_刷卡"));
        QList<QWidget *> controls{swipeBox};
        for (const char *name : {"分组框3", "选择框_自动刷卡", "分组框5", "分组框6", "分组框4",
                                 "单选框_精确查找", "单选框_模糊查找"})
            controls.append(controlByName(swipeBox, QString::fromUtf8(name)));
        return controls;
    }
    case ShownOn::AutomaticSwipe:
        return {controlByName<QCheckBox>(mainWindow, QStringLiteral("选择框_自动刷卡"))};
    }
    return {};
}
} // namespace

struct SettingsPage::Impl
{
    DeskContext &context;
    CommonDialogs dialogs;
    LoginSettingsBox *login = nullptr;
    MainSettingsBox *main = nullptr;
};

SettingsPage::SettingsPage(DeskContext &context, QWidget *parent)
    : QWidget(parent), d(std::make_unique<Impl>(Impl{context, {}, nullptr, nullptr}))
{
    // Heights follow the window; these hold every control until the layout routine runs. A
    // window shorter than the design scrolls the page rather than cutting the boxes.
    QWidget *content = addScrollingContent(this);
    d->login = new LoginSettingsBox(context, d->dialogs, content);
    d->login->setGeometry(1, 2, kLoginBoxWidth, 440);
    d->main = new MainSettingsBox(d->dialogs, content);
    d->main->setGeometry(kLoginBoxWidth + 2, 2, kMainBoxWidth, 440);
    holdWhole(d->login);
    holdWhole(d->main);
    // The counter's price list, for super administrators (asked when it opens), in the free
    // corner right of the list colours.
    auto *catalogue = new QPushButton(QStringLiteral("价目设置"), d->main);
    catalogue->setObjectName(QStringLiteral("按钮_价目设置"));
    catalogue->setGeometry(300, 272, 110, 28);
    connect(catalogue, &QPushButton::clicked, this, [this] { openCatalogue(d->context, this); });
    connect(d->main, &MainSettingsBox::updateCheckRequested, this,
            &SettingsPage::updateCheckRequested);
    connect(d->main, &MainSettingsBox::settingShown, this, &SettingsPage::tellShown);
    // Backups, receipts and reminders: a row under the two boxes, reached by scrolling.
    (new CounterBoxes(content))->followBelow({d->login, d->main});
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::applyStoredSettings()
{
    d->login->showCurrentValues();
    d->main->applyStoredTitle();
    d->login->showExitMode();
    d->main->applyStoredLook();
    showAutoSwipe();
    d->main->showAutoUpdate();
}

void SettingsPage::showAutoSwipe()
{
    const bool on = config::readLogical(config::keys::kAutoSwipe);
    tellShown(ShownOn::AutomaticSwipe, [on](QWidget *control) {
        if (auto *autoSwipe = qobject_cast<QCheckBox *>(control))
            autoSwipe->setChecked(on);
    });
}

void SettingsPage::tellShown(ShownOn on, const ShowSetting &show)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&SettingsPage::settingShown))) {
        Q_EMIT settingShown(on, show);
        return;
    }
    for (QWidget *control : controlsByName(d->context.mainWindow(), on)) {
        if (control)
            show(control);
    }
}

} // namespace md::desk
