/*
 * Edits the member reminder thresholds (balance below, visits at most, days absent, birthdays
 * ahead) and opens the reminder list. Each box is checked and written when its editing finishes;
 * bad text brings a message, and showCurrentValues then puts the stored values back in every box.
 * An empty box is written as empty, which switches that reminder off. The birthday box has its own
 * handler because it has an upper bound and its text is rewritten in a normalised form.
 */
#include "desk/settings/reminderbox.h"

#include "config/config.h"
#include "core/texts.h"
#include "desk/ledger/reminderwindow.h"
#include "desk/settings/pagekit.h"
#include "shop/ledgerquery.h"
#include "shop/reminders.h"
#include "ui/messagebox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace md::desk {

namespace keys = reminders::keys;

ReminderBox::ReminderBox(QWidget *parent) : QGroupBox(QStringLiteral("会员提醒"), parent)
{
    setObjectName(QStringLiteral("分组框_会员提醒"));
    addLabel(this, QStringLiteral("标签_提醒余额"), QStringLiteral("余额低于："), {14, 24, 84, 20});
    m_money = addEdit(this, QStringLiteral("编辑框_提醒余额"), {100, 24, 70, 22});
    addLabel(this, QStringLiteral("标签_提醒余额单位"), QStringLiteral("元"), {174, 24, 20, 20});
    addLabel(this, QStringLiteral("标签_提醒次数"), QStringLiteral("次数不多于："),
             {214, 24, 84, 20});
    m_visits = addEdit(this, QStringLiteral("编辑框_提醒次数"), {300, 24, 60, 22});
    addLabel(this, QStringLiteral("标签_提醒次数单位"), QStringLiteral("次"), {364, 24, 20, 20});
    addLabel(this, QStringLiteral("标签_提醒天数"), QStringLiteral("未到店超过："),
             {14, 54, 84, 20});
    m_days = addEdit(this, QStringLiteral("编辑框_提醒天数"), {100, 54, 70, 22});
    addLabel(this, QStringLiteral("标签_提醒天数单位"), QStringLiteral("天"), {174, 54, 20, 20});
    auto *show = addButton(this, QStringLiteral("按钮_查看提醒"), QStringLiteral("查看提醒"),
                           {332, 52, 100, 26});
    addLabel(this, QStringLiteral("标签_提醒生日"), QStringLiteral("生日提前："), {14, 84, 84, 20});
    m_birthdayDays = addEdit(this, QStringLiteral("编辑框_提醒生日天数"), {100, 84, 70, 22});
    addLabel(this, QStringLiteral("标签_提醒生日单位"), QStringLiteral("天"), {174, 84, 20, 20});
    addLabel(this, QStringLiteral("标签_提醒说明"), QStringLiteral("留空的一项不提醒。"),
             {214, 84, 200, 20});

    showCurrentValues();
    connect(m_money, &QLineEdit::editingFinished, this,
            [this] { store(m_money, keys::kLowMoney, true); });
    connect(m_visits, &QLineEdit::editingFinished, this,
            [this] { store(m_visits, keys::kLowVisits, false); });
    connect(m_days, &QLineEdit::editingFinished, this,
            [this] { store(m_days, keys::kAbsentDays, false); });
    connect(m_birthdayDays, &QLineEdit::editingFinished, this, &ReminderBox::storeBirthdayDays);
    connect(show, &QPushButton::clicked, this, [this] { showReminders(this); });
}

void ReminderBox::showCurrentValues()
{
    const reminders::Thresholds t = reminders::Thresholds::stored();
    // An unset threshold shows an empty box rather than zero.
    m_money->setText(t.cents ? ledger::amountText(*t.cents) : QString());
    m_visits->setText(t.visits ? QString::number(*t.visits) : QString());
    m_days->setText(t.days ? QString::number(*t.days) : QString());
    const int birthdayDays = reminders::birthdayDaysStored();
    // A negative stored count shows an empty box, the same as no birthday reminder.
    m_birthdayDays->setText(birthdayDays >= 0 ? QString::number(birthdayDays) : QString());
}

void ReminderBox::storeBirthdayDays()
{
    // Days ahead, today included (0: today's only), at most a year.
    const QString text = m_birthdayDays->text().trimmed();
    const std::optional<qint64> days = texts::parseWhole(text);
    // Empty text passes; other text must read as a whole number from 0 to kMaxBirthdayDays, so
    // "400" or "-1" is refused and the stored values come back.
    if (!text.isEmpty() && (!days || *days < 0 || *days > kMaxBirthdayDays)) {
        ui::showMessage(this, QStringLiteral("生日提前天数请输入0到366之间的整数，或留空不提醒"),
                        ui::MessageKind::OkExclamation);
        showCurrentValues();
        return;
    }
    // Empty text reads as no number, so an empty string is stored.
    const QString stored = days ? QString::number(*days) : QString();
    // Writes only when the stored text differs; "-" is never a text this function writes.
    if (config::readKey(keys::kBirthdayDays, QStringLiteral("-")) != stored)
        storeSetting(this, keys::kBirthdayDays, stored);
    // Shows the text as stored, e.g. " 7 " is trimmed and shown as "7".
    m_birthdayDays->setText(stored);
}

void ReminderBox::store(QLineEdit *edit, const QString &key, bool money)
{
    const QString text = edit->text().trimmed();
    // The money box is read as an amount with hundredths; the others as whole numbers.
    const texts::StoredReading reading =
        money ? texts::readStoredHundredths(text) : texts::readStoredWhole(text);
    // No upper bound here; any readable value from 0 up is accepted.
    if (!text.isEmpty() && (!reading.ok() || reading.value < 0)) {
        ui::showMessage(this, QStringLiteral("请输入不小于0的数字，或留空不提醒"),
                        ui::MessageKind::OkExclamation);
        showCurrentValues();
        return;
    }
    // Unlike the birthday box, the trimmed text is stored as typed and the box keeps what the
    // operator entered.
    if (config::readKey(key, QStringLiteral("-")) != text)
        storeSetting(this, key, text);
}

} // namespace md::desk
