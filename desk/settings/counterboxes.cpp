/*
 * Places the four counter settings boxes in two fixed rows and keeps the block just below a given
 * list of boxes. followBelow starts watching those boxes, and each move or resize of one moves the
 * block under the lowest of them. Each move also raises the parent's minimum height so the block
 * stays reachable, never below the minimum the parent had at first.
 */
#include "desk/settings/counterboxes.h"

#include "desk/settings/backupbox.h"
#include "desk/settings/bookinghoursbox.h"
#include "desk/settings/receiptbox.h"
#include "desk/settings/reminderbox.h"

#include <QEvent>

namespace md::desk {

namespace {
constexpr int kGap = 3;
constexpr int kRowHeight = 176;
} // namespace

CounterBoxes::CounterBoxes(QWidget *content) : QWidget(content)
{
    setObjectName(QStringLiteral("分组框_柜台设置"));
    m_backup = new BackupBox(this);
    m_backup->setGeometry(0, 0, 448, kRowHeight);
    m_receipt = new ReceiptBox(this);
    m_receipt->setGeometry(449, 0, 452, kRowHeight);
    m_reminder = new ReminderBox(this);
    m_reminder->setGeometry(0, kRowHeight + kGap, 448, 112);
    m_hours = new BookingHoursBox(this);
    m_hours->setGeometry(449, kRowHeight + kGap, 452, 112);
    // The fixed height reaches the lowest child: 176 + 3 + 112 = 291.
    int height = 0;
    for (const QWidget *box : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        height = qMax(height, box->geometry().bottom() + 1);
    setFixedSize(kWidth, height);
}

void CounterBoxes::followBelow(const QList<QWidget *> &above)
{
    m_above = above;
    // Recorded once, so place can grow the parent's minimum but never shrink it below this.
    if (QWidget *content = parentWidget())
        m_contentMinimum = content->minimumHeight();
    for (QWidget *box : above)
        box->installEventFilter(this);
    place();
}

void CounterBoxes::showCurrentValues()
{
    m_backup->showCurrentValues();
    m_receipt->showCurrentValues();
    m_reminder->showCurrentValues();
    m_hours->showCurrentValues();
}

bool CounterBoxes::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        place();
    return QWidget::eventFilter(watched, event);
}

void CounterBoxes::place()
{
    int top = 0;
    // Starts at 1, so the block is never placed further right than x = 1.
    int left = 1;
    for (const QWidget *box : std::as_const(m_above)) {
        // The boxes' own need, not what a short window leaves them.
        top = qMax(top, box->y() + qMax(box->height(), box->minimumHeight()));
        left = qMin(left, box->x());
    }
    move(left, top + kGap);
    if (QWidget *content = parentWidget())
        content->setMinimumHeight(qMax(m_contentMinimum, y() + height() + 1));
}

} // namespace md::desk
