/*
 * Builds the member page's birthday button and a small window where a birthday is typed, changed
 * or cleared, shared by two callers through a save callback. editBirthday opens the member file,
 * reads the member's birthday, opens the window with it, and its callback opens the file again and
 * writes the choice. askBirthday's callback only hands the choice to its caller. The window closes
 * only when save returns true, so after a failed write the operator's text is still there to try
 * again.
 */
#include "desk/bookings/birthdaybox.h"

#include "core/runpaths.h"
#include "shop/birthdays.h"
#include "shop/memberdb.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/offthread.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace md::desk {

using ui::MessageKind;

namespace {

// The member file made current; told when it cannot be.
bool openMemberFile(QWidget *parent)
{
    // The member file is opened anew at each call through ui::offUiThread. A failure is shown
    // here, so callers need only the bool.
    const QString path = memberDatabasePath();
    (void)databaseKey();
    const memberdb::OpenResult opened = ui::offUiThread([&path] { return memberdb::open(path); });
    if (!opened.ok())
        ui::showMessage(parent, opened.message(), MessageKind::Ok);
    return opened.ok();
}

} // namespace

// The button starts disabled: the page must enable it once there is someone to act for. clicked is
// connected with the button as its context, so it is no longer called once the button is
// destroyed.
QPushButton *addBirthdayButton(QWidget *parent, const QRect &geometry,
                               std::function<void()> clicked)
{
    auto *button = new QPushButton(QStringLiteral("生日"), parent);
    button->setObjectName(QStringLiteral("按钮_会员生日"));
    button->setGeometry(geometry);
    button->setEnabled(false);
    QObject::connect(button, &QPushButton::clicked, button, std::move(clicked));
    return button;
}

namespace {

// window: the birthday window itself, for the messages.
using Save = std::function<bool(QWidget *window, const std::optional<birthdays::Birthday> &)>;

// The window: the birthday typed (or cleared) goes to save, which says whether it is done.
void openWindow(QWidget *parent, const QString &title,
                const std::optional<birthdays::Birthday> &current, const Save &save)
{
    // The dialog deletes itself when closed and is shown with open(), so openWindow returns at
    // once. The lambdas below hold copies of save and done, which live as long as their
    // connections to the dialog.
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("窗口_会员生日"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->setWindowTitle(title);
    auto *box = new QLineEdit(dialog);
    box->setObjectName(QStringLiteral("编辑框_会员生日"));
    box->setPlaceholderText(QStringLiteral("如 1990-03-05 或 3月5日"));
    if (current)
        box->setText(birthdays::text(*current));
    // OK is the default button, so Enter in the box confirms. Clear and cancel do not become
    // default when they have focus.
    auto *ok = new QPushButton(QStringLiteral("确定"), dialog);
    ok->setObjectName(QStringLiteral("按钮_确定"));
    ok->setDefault(true);
    auto *clear = new QPushButton(QStringLiteral("清除生日"), dialog);
    clear->setObjectName(QStringLiteral("按钮_清除生日"));
    clear->setAutoDefault(false);
    auto *cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("按钮_取消"));
    cancel->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(clear);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("生日（年份可不填）："), dialog));
    layout->addWidget(box);
    layout->addLayout(buttons);

    // OK and clear both end here. Only a true from save closes the window, through accept. On
    // false the dialog stays as it is; editBirthday's save has already shown why.
    const auto done = [dialog, save](const std::optional<birthdays::Birthday> &birthday) {
        if (save(dialog, birthday))
            dialog->accept();
    };
    QObject::connect(ok, &QPushButton::clicked, dialog, [box, dialog, done] {
        // An empty or all-space box means no birthday, the same as the clear button.
        if (box->text().trimmed().isEmpty()) {
            done(std::nullopt);
            return;
        }
        const std::optional<birthdays::Birthday> b = birthdays::parse(box->text());
        // Text that parse rejects keeps the window open, with the text selected so it can be typed
        // over; save is not called.
        if (!b) {
            ui::showMessage(dialog, QStringLiteral("生日格式不对，请填写如 1990-03-05 或 3月5日"),
                            MessageKind::OkExclamation);
            box->setFocus();
            box->selectAll();
            return;
        }
        done(b);
    });
    QObject::connect(clear, &QPushButton::clicked, dialog, [done] { done(std::nullopt); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->open();
    box->setFocus();
}

} // namespace

// A failed open has already been shown, so this just returns. A failed read shows the file's
// read-failure text, and no window opens.
void editBirthday(QWidget *parent, const QString &card)
{
    if (!openMemberFile(parent))
        return;
    const Expected<std::optional<birthdays::Birthday>> known =
        ui::offUiThread([&card] { return birthdays::of(card); });
    if (!known) {
        ui::showMessage(parent, memberdb::readFailureText(memberDatabasePath(), known.error()),
                        MessageKind::OkError);
        return;
    }
    openWindow(parent, QStringLiteral("会员生日 - ") + card, known.value(),
               [card](QWidget *window, const std::optional<birthdays::Birthday> &birthday) {
                   if (!openMemberFile(window))
                       return false;
                   const Status s = ui::offUiThread([&] { return birthdays::set(card, birthday); });
                   if (!s) {
                       ui::showMessage(window, QStringLiteral("生日未能保存：") + s.error(),
                                       MessageKind::OkError);
                       return false;
                   }
                   ui::showMessage(window, QStringLiteral("保存成功"), MessageKind::Ok);
                   return true;
               });
}

void askBirthday(QWidget *parent, const std::optional<birthdays::Birthday> &current,
                 std::function<void(const std::optional<birthdays::Birthday> &)> chosen)
{
    // Nothing is stored here. The callback passes the choice on (nullopt for none) and always
    // returns true, so OK or clear closes the window; cancel calls no one.
    openWindow(parent, QStringLiteral("新会员生日"), current,
               [chosen = std::move(chosen)](QWidget *,
                                            const std::optional<birthdays::Birthday> &birthday) {
                   chosen(birthday);
                   return true;
               });
}

} // namespace md::desk
