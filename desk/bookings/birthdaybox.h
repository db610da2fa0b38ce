#pragma once

#include "shop/birthdays.h"

#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class QPushButton;
class QWidget;

namespace md::desk {

// The member page's own box for a birthday: a button beside the form that opens a small window
// where the birthday is typed, changed or cleared. clicked decides for whom: the member looked up
// (editBirthday), or the member being enrolled (askBirthday). Optional: nothing else asks for it.
QPushButton *addBirthdayButton(QWidget *parent, const QRect &geometry,
                               std::function<void()> clicked);

// The window for the member holding card: what is typed is stored at once.
void editBirthday(QWidget *parent, const QString &card);

// The same window for a member not stored yet: chosen gets the birthday (nothing: none) when the
// window is confirmed; nothing is written here.
void askBirthday(QWidget *parent, const std::optional<birthdays::Birthday> &current,
                 std::function<void(const std::optional<birthdays::Birthday> &)> chosen);

} // namespace md::desk
