#pragma once

#include <QString>

class QWidget;

namespace md::desk {

// Opens the history of the member holding cardNumber: its ledger rows, newest first, with the
// totals. The window belongs to parent's window and closes with it.
void showMemberHistory(QWidget *parent, const QString &cardNumber);

} // namespace md::desk
