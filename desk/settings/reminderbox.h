#pragma once

#include <QGroupBox>

class QLineEdit;

namespace md::desk {

// 分组框_会员提醒 "会员提醒": the thresholds of the reminders (money below, visits at or below,
// days not seen, birthdays ahead; an empty box switches that one off) and the list itself.
class ReminderBox final : public QGroupBox
{
    Q_OBJECT

public:
    explicit ReminderBox(QWidget *parent);

    void showCurrentValues();

private:
    void store(QLineEdit *edit, const QString &key, bool money);
    void storeBirthdayDays();

    static constexpr int kMaxBirthdayDays = 366;

    QLineEdit *m_money = nullptr;
    QLineEdit *m_visits = nullptr;
    QLineEdit *m_days = nullptr;
    QLineEdit *m_birthdayDays = nullptr; // birthdays reminded this many days ahead
};

} // namespace md::desk
