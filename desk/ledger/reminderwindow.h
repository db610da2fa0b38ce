#pragma once

#include "shop/reminders.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace md::desk {

// Opens (or brings up, read afresh) the reminders of the member file: members low on money or
// visits and members not seen for a while. Not modal.
void showReminders(QWidget *parent);

// The number of members to remind, read on a worker; counted(n) runs on context's thread (not at
// all when context goes first). n is -1 when the file could not be read.
void countReminders(QObject *context, std::function<void(int n)> counted);

// Today's bookings still to come and the birthdays of the week ahead, read on a worker;
// counted(bookings, birthdays) runs on context's thread, not at all when the file could not be
// read.
void countDayAhead(QObject *context, std::function<void(int bookings, int birthdays)> counted);

class ReminderWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit ReminderWindow(QWidget *parent = nullptr);

    void reload();

    // The save dialog; tests put their own. Empty result: cancelled.
    using SaveDialog = std::function<QString(QWidget *parent, const QString &suggested)>;
    static void setSaveDialog(SaveDialog dialog);

Q_SIGNALS:
    void loaded(int members);
    void exported(const QString &file);

private:
    void show(const QList<reminders::Reminder> &list);
    void exportList();

    QLabel *m_heading = nullptr;
    QLabel *m_dayAhead = nullptr; // birthdays within the set days, today's and tomorrow's bookings
    QTreeView *m_view = nullptr;
    QStandardItemModel *m_model = nullptr;
    QPushButton *m_export = nullptr;
    QList<reminders::Reminder> m_list;
    int m_generation = 0;
};

} // namespace md::desk
