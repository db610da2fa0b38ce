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
#include <QPushButton>

namespace md::desk {

namespace {} // namespace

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
    Q_EMIT settingShown(on, show);
}

} // namespace md::desk
