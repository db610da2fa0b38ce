/*
 * Lists the members the reminder thresholds pick out, together with today's bookings and upcoming
 * birthdays, in a non-modal window, and exports that list. Each database read captures its path,
 * key and date on the calling thread, then runs on a worker. A QFutureWatcher parented to the
 * receiver delivers the result back on that receiver's thread. reload starts both reads, and a
 * generation counter discards any result that arrives after a newer reload. The count helpers
 * reuse the same readers without a window.
 */
#include "desk/ledger/reminderwindow.h"

#include "core/runpaths.h"
#include "shop/ledgerquery.h"
#include "shop/memberdb.h"
#include "store/rekey.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"
#include "ui/offthread.h"
#include "ui/textroom.h"
#include "ui/theme.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace md::desk {
namespace {

using Found = std::pair<QList<reminders::Reminder>, QString>; // the list, or an error

// One hook shared by every window, empty until setSaveDialog fills it; exportList uses it instead
// of the standard dialog whenever it is set.
ReminderWindow::SaveDialog &saveDialogHook()
{
    static ReminderWindow::SaveDialog hook;
    return hook;
}

// Description and pattern pairs joined by '|', as ui::chooseSaveFile takes them; the pattern list
// must match what tableexport::formatFor accepts.
const QString kFilter = QStringLiteral("Excel 工作簿|*.xlsx|CSV 文件|*.csv");

// Reads on a worker; done() on context's thread.
void readReminders(QObject *context, std::function<void(const Found &)> done)
{
    // Path, key, thresholds and date are read here, before the worker starts, so the worker
    // touches none of the caller's state.
    const QString path = memberDatabasePath();
    const QString key = databaseKey();
    const reminders::Thresholds thresholds = reminders::Thresholds::stored();
    const QDate today = ledger::today();
    // The watcher is a child of context: if context is destroyed first, the watcher goes with it
    // and done never runs.
    auto *watcher = new QFutureWatcher<Found>(context);
    QObject::connect(watcher, &QFutureWatcher<Found>::finished, context,
                     [watcher, done = std::move(done)] {
                         const Found found = watcher->result();
                         watcher->deleteLater();
                         done(found);
                     });
    watcher->setFuture(
        QtConcurrent::run(&ui::backgroundWork(), [path, key, thresholds, today]() -> Found {
            const Expected<QList<reminders::Reminder>> list =
                reminders::find(path, key, thresholds, today);
            // The error text is the only failure signal downstream: an empty second member means
            // the list is valid, even when it holds no members.
            return list ? Found{*list, {}} : Found{{}, list.error()};
        }));
}

using Ahead = std::pair<reminders::DayAhead, QString>; // the day ahead, or an error

void readDayAhead(QObject *context, int birthdayDays, std::function<void(const Ahead &)> done)
{
    const QString path = memberDatabasePath();
    const QString key = databaseKey();
    const QDate today = ledger::today();
    auto *watcher = new QFutureWatcher<Ahead>(context);
    QObject::connect(watcher, &QFutureWatcher<Ahead>::finished, context,
                     [watcher, done = std::move(done)] {
                         const Ahead ahead = watcher->result();
                         watcher->deleteLater();
                         done(ahead);
                     });
    watcher->setFuture(QtConcurrent::run([path, key, today, birthdayDays]() -> Ahead {
        const Expected<reminders::DayAhead> read =
            reminders::dayAhead(path, key, today, birthdayDays);
        return read ? Ahead{*read, {}} : Ahead{{}, read.error()};
    }));
}

// Builds the heading's summary from whichever thresholds are set, joined by a full-width comma;
// e.g. only cents and days set gives two parts, and none set gives the fixed "no reminders set"
// text.
QString thresholdsText(const reminders::Thresholds &t)
{
    QStringList parts;
    if (t.cents)
        parts.append(QStringLiteral("余额低于%1").arg(ledger::amountText(*t.cents)));
    if (t.visits)
        parts.append(QStringLiteral("次数不多于%1").arg(*t.visits));
    if (t.days)
        parts.append(QStringLiteral("%1天未到店").arg(*t.days));
    return parts.isEmpty() ? QStringLiteral("没有设提醒") : parts.join(QStringLiteral("，"));
}

} // namespace

void showReminders(QWidget *parent)
{
    // At most one window per top-level window: an open one found as a direct child is reloaded and
    // raised instead of a second being made.
    QWidget *owner = parent ? parent->window() : nullptr;
    if (owner) {
        if (auto *open =
                owner->findChild<ReminderWindow *>(QString(), Qt::FindDirectChildrenOnly)) {
            open->reload();
            open->raise();
            open->activateWindow();
            return;
        }
    }
    auto *window = new ReminderWindow(owner);
    // Qualified because ReminderWindow::show(list) hides QDialog::show.
    window->QDialog::show();
    window->reload();
}

void countReminders(QObject *context, std::function<void(int n)> counted)
{
    readReminders(context, [counted = std::move(counted)](const Found &found) {
        // -1 marks a read failure, so callers can tell it from zero members.
        counted(found.second.isEmpty() ? int(found.first.size()) : -1);
    });
}

void countDayAhead(QObject *context, std::function<void(int bookings, int birthdays)> counted)
{
    // The week: today and the six days after it.
    readDayAhead(context, 6, [counted = std::move(counted)](const Ahead &ahead) {
        // On failure nothing is reported, so a caller keeps whatever counts it last showed.
        if (ahead.second.isEmpty())
            counted(int(ahead.first.today.size()), int(ahead.first.birthdays.size()));
    });
}

ReminderWindow::ReminderWindow(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("窗口_会员提醒"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("会员提醒"));
    resize(820, 460);

    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("标签_提醒说明"));
    m_dayAhead = new QLabel(this);
    m_dayAhead->setObjectName(QStringLiteral("标签_预约生日提醒"));
    m_dayAhead->setTextFormat(Qt::PlainText);
    m_dayAhead->setWordWrap(true);
    // Eight columns, but widths below cover only the first seven; the reason column stretches to
    // fill the rest.
    m_model = new QStandardItemModel(0, 8, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("会员卡号"), QStringLiteral("会员姓名"),
                                        QStringLiteral("会员通讯"), QStringLiteral("会员类型"),
                                        QStringLiteral("剩余次数"), QStringLiteral("余额"),
                                        QStringLiteral("上次到店"), QStringLiteral("提醒")});
    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("超级列表框_提醒"));
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setModel(m_model);
    m_view->header()->setStretchLastSection(true);
    const int widths[] = {110, 80, 110, 70, 70, 80, 140};
    for (int c = 0; c < 7; ++c)
        m_view->setColumnWidth(c, widths[c]);
    ui::showCardNumbers(m_view, 0);

    m_export = new QPushButton(QStringLiteral("导出"), this);
    m_export->setObjectName(QStringLiteral("按钮_导出提醒"));
    // Stays off until show receives a non-empty list, so an export always has rows read by the
    // latest successful reload.
    m_export->setEnabled(false);
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("按钮_关闭提醒"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_export);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_heading);
    layout->addWidget(m_dayAhead);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);

    connect(m_export, &QPushButton::clicked, this, &ReminderWindow::exportList);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    ui::applyThemedDrawing(this);
}

void ReminderWindow::setSaveDialog(SaveDialog dialog)
{
    saveDialogHook() = std::move(dialog);
}

void ReminderWindow::reload()
{
    m_model->removeRows(0, m_model->rowCount());
    m_export->setEnabled(false);
    m_heading->setText(QStringLiteral("正在读取…"));
    // Each reload takes a new number; e.g. two quick reloads give generations 1 and 2, and when
    // read 1 finishes later its callbacks see 1 != 2 and drop the result.
    const int generation = ++m_generation;
    m_dayAhead->clear();
    // The birthday span comes from the stored setting here, unlike countDayAhead's fixed week.
    readDayAhead(this, reminders::birthdayDaysStored(), [this, generation](const Ahead &ahead) {
        if (generation != m_generation)
            return;
        m_dayAhead->setText(ahead.second.isEmpty()
                                ? reminders::dayAheadLines(ahead.first).join(QLatin1Char('\n'))
                                : QStringLiteral("预约和生日未能读取：") + ahead.second);
    });
    readReminders(this, [this, generation](const Found &found) {
        if (generation != m_generation)
            return; // a later read is under way
        if (!found.second.isEmpty()) {
            // The previous heading is cleared but the rows were already removed above, so a failed
            // read leaves an empty window with the export off.
            m_heading->clear();
            ui::showMessage(this,
                            memberdb::failureText(memberDatabasePath(), memberdb::kFileDamaged +
                                                                            QStringLiteral("\r\n") +
                                                                            found.second),
                            ui::MessageKind::OkError);
            // Failure also reports zero members, so loaded alone cannot tell an error from an
            // empty list.
            Q_EMIT loaded(0);
            return;
        }
        show(found.first);
        Q_EMIT loaded(int(found.first.size()));
    });
}

void ReminderWindow::show(const QList<reminders::Reminder> &list)
{
    // Kept so exportList writes exactly the rows shown, not a fresh read.
    m_list = list;
    m_heading->setText(QStringLiteral("需要提醒的会员：%1位（%2）")
                           .arg(list.size())
                           .arg(thresholdsText(reminders::Thresholds::stored())));
    for (const reminders::Reminder &r : list) {
        QList<QStandardItem *> items;
        for (const QString &text :
             {r.card, r.name, r.phone, r.cardType, ledger::countText(r.visits),
              ledger::amountText(r.cents), r.lastSeen.left(16), reminders::reasonText(r.reasons)})
            items.append(new QStandardItem(text));
        m_model->appendRow(items);
    }
    m_export->setEnabled(!list.isEmpty());
}

void ReminderWindow::exportList()
{
    const QString suggested =
        QStringLiteral("会员提醒%1.xlsx").arg(ledger::today().toString(QStringLiteral("yyyyMMdd")));
    // An empty name from either dialog means cancelled, and nothing is written.
    const QString file = saveDialogHook() ? saveDialogHook()(this, suggested)
                                          : ui::chooseSaveFile(this, QStringLiteral("导出会员提醒"),
                                                               kFilter, suggested);
    if (file.isEmpty())
        return;
    // The format follows the chosen file's name; a name it cannot map is refused with a message
    // rather than written in a guessed format.
    const std::optional<tableexport::Format> format = tableexport::formatFor(file);
    const Status s = format ? reminders::write(m_list, file, *format)
                            : Status::failure(QStringLiteral("请选 .xlsx 或 .csv 文件"));
    if (!s) {
        ui::showMessage(this, QStringLiteral("导出失败：") + s.error(), ui::MessageKind::OkError);
        return;
    }
    // Emitted only after a successful write.
    Q_EMIT exported(file);
}

} // namespace md::desk
