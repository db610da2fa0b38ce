#include "desk/members/memberspage.h"

#include "desk/main/deskcontext.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QTableView>

namespace md::desk {

struct MembersPage::Impl
{
    DeskContext &context;
};

MembersPage::MembersPage(DeskContext &context, QWidget *parent)
    : QWidget(parent), d(new Impl{context})
{
    auto *box = new QGroupBox(QStringLiteral("会员管理"), this);
    box->setObjectName(QStringLiteral("分组框_添加会员"));
    box->resize(200, 400);
    auto *date = new QLineEdit(box);
    date->setObjectName(QStringLiteral("编辑框_入时间"));
    date->setGeometry(65, 269, 128, 24);
    date->setReadOnly(true);
    auto *list = new QTableView(this);
    list->setObjectName(QStringLiteral("超级列表框_添加"));
}

MembersPage::~MembersPage() { delete d; }

void MembersPage::reloadMemberList() {}
void MembersPage::focusCardNumber() {}
void MembersPage::setToday(const QString &dateText)
{
    if (auto *date = findChild<QLineEdit *>(QStringLiteral("编辑框_入时间")))
        date->setText(dateText);
}

} // namespace md::desk
