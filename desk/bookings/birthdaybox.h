#pragma once

#include <QRect>
#include <QString>

#include <functional>

class QPushButton;
class QWidget;

namespace md::desk {

// The member page's own box for a birthday: a button beside the form that opens a small window
// for the member looked up (card() names it), where the birthday is typed, changed or cleared.
// Optional: nothing else asks for it.
QPushButton *addBirthdayButton(QWidget *parent, const QRect &geometry,
                               std::function<QString()> card);

// The window itself, for the member holding card.
void editBirthday(QWidget *parent, const QString &card);

} // namespace md::desk
