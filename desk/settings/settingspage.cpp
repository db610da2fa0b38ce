#include "desk/settings/settingspage.h"

#include "desk/main/deskcontext.h"

#include <QGroupBox>

namespace md::desk {

struct SettingsPage::Impl
{
    DeskContext &context;
};

SettingsPage::SettingsPage(DeskContext &context, QWidget *parent)
    : QWidget(parent), d(new Impl{context})
{
    auto *login = new QGroupBox(QStringLiteral("登录面设置"), this);
    login->setObjectName(QStringLiteral("分组框_登录界面设置"));
    login->resize(430, 440);
    auto *main = new QGroupBox(QStringLiteral("主界面设置"), this);
    main->setObjectName(QStringLiteral("分组框_主界面设置"));
    main->resize(460, 440);
}

SettingsPage::~SettingsPage() { delete d; }

void SettingsPage::applyStoredSettings() {}

} // namespace md::desk
