#pragma once

#include <QString>

class QWidget;

namespace md::ui {

// A note the operator reads while working on: the look of the message boxes (caption "信息：",
// exclamation icon, one OK button), but not modal and not waited for, so nothing stops behind
// it. Closes itself when the parent goes. Returns the box (deleted when closed).
QWidget *showNotice(QWidget *parent, const QString &text, const QString &objectName);

} // namespace md::ui
