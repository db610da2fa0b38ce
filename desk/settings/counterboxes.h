#pragma once

#include <QList>
#include <QWidget>

namespace md::desk {

class BackupBox;
class BookingHoursBox;
class ReceiptBox;
class ReminderBox;

// The settings of the counter's own chores, in a row of boxes under the two look-and-feel boxes
// of the settings page: the automatic backup, receipts, reminders and the
// opening hours of the appointment book. The row follows the
// bottom of the boxes above it (the layout routine sizes those to the window), and the page
// scrolls to it.
class CounterBoxes final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 901;

    explicit CounterBoxes(QWidget *content);

    // Keeps the row under every box of above.
    void followBelow(const QList<QWidget *> &above);
    void showCurrentValues();

    BackupBox *backupBox() const { return m_backup; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QList<QWidget *> m_above;
    int m_contentMinimum = 0;
    BackupBox *m_backup = nullptr;
    ReceiptBox *m_receipt = nullptr;
    ReminderBox *m_reminder = nullptr;
    BookingHoursBox *m_hours = nullptr;
};

} // namespace md::desk
