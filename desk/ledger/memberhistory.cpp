#include "desk/ledger/memberhistory.h"

namespace md::desk {

void showMemberHistory(QWidget *parent, const QString &cardNumber)
{
    Q_UNUSED(parent);
    Q_UNUSED(cardNumber);
}

} // namespace md::desk
