#include "desk/swipe/swipepage.h"

#include "desk/main/deskcontext.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QTableView>

namespace md::desk {

struct SwipePage::Impl
{
    DeskContext &context;
};

SwipePage::SwipePage(DeskContext &context, QWidget *parent) : QWidget(parent), d(new Impl{context})
{
    auto *box = new QGroupBox(this);
    box->setObjectName(QStringLiteral("分组框_刷卡"));
    box->resize(900, 150);
    auto *card = new QLineEdit(box);
    card->setObjectName(QStringLiteral("编辑框_刷卡号"));
    auto *list = new QTableView(this);
    list->setObjectName(QStringLiteral("超级列表框_刷卡"));
}

SwipePage::~SwipePage() { delete d; }

void SwipePage::loadSwipeList() {}
void SwipePage::prepareForScan()
{
    if (auto *card = findChild<QLineEdit *>(QStringLiteral("编辑框_刷卡号")))
        card->setFocus();
}

} // namespace md::desk
