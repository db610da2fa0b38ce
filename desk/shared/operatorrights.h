#pragma once

#include <QString>

class QWidget;

namespace md::desk {

class DeskContext;

// What the logged-in operator may do on the member page, read afresh from the account file and
// the configuration file at the moment of the action: a change of account or setting during a
// session counts at once. An account file that cannot be read takes no right away: the action is
// refused with the reason (the file lost or damaged), and the session keeps what it had.

// Whether the account file names the operator a super administrator (false too when the file
// cannot be read; refuseWithoutPermission then tells that instead).
bool isSuperAdministrator(const QString &operatorName);

// Enrolment and top-up: super administrators always, business administrators while the setting
// 业务管理员开卡充值 allows it.
bool mayEnrolAndTopUp(const QString &operatorName);

// Tells the operator why the last check on this desk refused: the read failure of the account
// file when it could not be read (no icon, as at the login), otherwise that the action is not
// theirs (error icon).
void refuseWithoutPermission(QWidget *parent);

// The check at the start of every action for super administrators (the report and its exports
// and printouts, the import, the settings, backups, the catalogue, a card's move): the account
// file is read when the action starts, so an operator demoted during the session is refused at
// once. Refused: the permission message, the window keeps only what is left to the operator
// (DeskContext::superAdministratorRightsLost), and false. A file that cannot be read: its read
// failure, the window as it was, and false.
bool allowSuperAdministratorAction(DeskContext &context, QWidget *parent);

} // namespace md::desk
