#pragma once

#include <QString>

class QWidget;

namespace md::desk {

// What the logged-in operator may do on the member page, read afresh from the account file and
// the configuration file at the moment of the action: a change of account or setting during a
// session counts at once.

// Whether the account file names the operator a super administrator.
bool isSuperAdministrator(const QString &operatorName);

// Enrolment and top-up: super administrators always, business administrators while the setting
// 业务管理员开卡充值 allows it.
bool mayEnrolAndTopUp(const QString &operatorName);

// Tells the operator that the action is not theirs (error icon).
void refuseWithoutPermission(QWidget *parent);

} // namespace md::desk
