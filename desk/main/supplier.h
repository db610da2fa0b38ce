#pragma once

#include <QString>

namespace md::desk::supplier {

// The supplier's contact line in the status bar, kept here so a shop's installer changes it in
// one place. Placeholders until the supplier's own values are known (the mail domain is a
// reserved test name); the e-mail part is 80 pixels wide, so a longer address is cut off.
inline const QString kName = QStringLiteral("禾川软件开发工作室");
inline const QString kFeedbackMail = QStringLiteral("kf@qm7.test");
inline const QString kTelephone = QStringLiteral("000-00000000");

} // namespace md::desk::supplier
