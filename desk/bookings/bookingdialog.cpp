/*
 * Builds the booking form from the catalogue, the day's start slots and the given booking, and
 * turns the form back into a booking on OK. m_booking keeps the original, so every field the form
 * does not show, the id and date among them, passes through booking() unchanged. m_card holds the
 * chosen member: it starts as the booking's card and is replaced by each look-up. Look-ups go
 * through the find callback and saving through save; the dialog closes only when save returns
 * true.
 */
#include "desk/bookings/bookingdialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace md::desk {

BookingDialog::BookingDialog(const catalogue::Catalogue &catalogue, const QList<QTime> &slots,
                             const bookings::Booking &booking, Finder find, Save save,
                             QWidget *parent)
    : QDialog(parent), m_booking(booking), m_find(std::move(find)), m_save(std::move(save)),
      m_card(booking.card)
{
    setObjectName(QStringLiteral("窗口_预约"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // An id of 0 is taken as a booking not yet stored; here it only picks the title.
    setWindowTitle(booking.id == 0 ? QStringLiteral("新预约") : QStringLiteral("修改预约"));

    m_lookup = new QLineEdit(this);
    m_lookup->setObjectName(QStringLiteral("编辑框_预约会员"));
    m_lookup->setPlaceholderText(QStringLiteral("卡号、电话或姓名；散客不填"));
    auto *findButton = new QPushButton(QStringLiteral("查找"), this);
    findButton->setObjectName(QStringLiteral("按钮_查找会员"));
    // Not auto-default, so it never takes Enter. Enter in the look-up box is handled by
    // eventFilter instead.
    findButton->setAutoDefault(false);
    m_cardLabel = new QLabel(this);
    m_cardLabel->setObjectName(QStringLiteral("标签_预约卡号"));
    m_name = new QLineEdit(booking.name, this);
    m_name->setObjectName(QStringLiteral("编辑框_顾客姓名"));
    m_phone = new QLineEdit(booking.phone, this);
    m_phone->setObjectName(QStringLiteral("编辑框_顾客电话"));

    m_services = new QListWidget(this);
    m_services->setObjectName(QStringLiteral("列表框_预约项目"));
    for (const catalogue::Service &s : catalogue.services) {
        // m_lengths takes every service, listed below or not, and servicesChanged passes it whole
        // to minutesFor.
        m_lengths.append({s.name, s.duration});
        // A service no longer offered stays on a booking that has it.
        if (!s.active && !booking.services.contains(s.name))
            continue;
        auto *item = new QListWidgetItem(QStringLiteral("%1  (%2分钟)").arg(s.name).arg(s.duration),
                                         m_services);
        // The bare name, read back by servicesChanged and booking(). The shown text also carries
        // the minutes.
        item->setData(Qt::UserRole, s.name);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(booking.services.contains(s.name) ? Qt::Checked : Qt::Unchecked);
    }
    m_stylist = new QComboBox(this);
    m_stylist->setObjectName(QStringLiteral("组合框_预约发型师"));
    // An inactive stylist is listed only when this booking already has them, so the current choice
    // survives. If setCurrentText finds no match, the combo keeps its first item.
    for (const catalogue::Stylist &s : catalogue.stylists)
        if (s.active || s.name == booking.stylist)
            m_stylist->addItem(s.name);
    m_stylist->setCurrentText(booking.stylist);
    m_start = new QComboBox(this);
    m_start->setObjectName(QStringLiteral("组合框_预约时间"));
    for (const QTime &t : slots)
        m_start->addItem(t.toString(QStringLiteral("HH:mm")), t);
    // A start that is not among the slots is appended as the last item and selected. For example,
    // 10:10 on a 10:00, 10:15 grid gets its own item, so opening and saving the booking does not
    // move it.
    const int at = m_start->findData(booking.start.time());
    if (at < 0)
        m_start->addItem(booking.start.time().toString(QStringLiteral("HH:mm")),
                         booking.start.time());
    m_start->setCurrentIndex(at < 0 ? m_start->count() - 1 : at);
    m_minutes = new QSpinBox(this);
    m_minutes->setObjectName(QStringLiteral("数字框_预约时长"));
    // setValue clamps booking.minutes into 1..kMaxMinutes. The arrows step by the grid length.
    m_minutes->setRange(1, bookings::kMaxMinutes);
    m_minutes->setSingleStep(bookings::kGridMinutes);
    m_minutes->setSuffix(QStringLiteral(" 分钟"));
    m_minutes->setValue(booking.minutes);
    m_note = new QLineEdit(booking.note, this);
    m_note->setObjectName(QStringLiteral("编辑框_预约备注"));

    auto *lookupRow = new QHBoxLayout;
    lookupRow->addWidget(m_lookup, 1);
    lookupRow->addWidget(findButton);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("会员："), lookupRow);
    form->addRow(QStringLiteral("卡号："), m_cardLabel);
    form->addRow(QStringLiteral("姓名："), m_name);
    form->addRow(QStringLiteral("电话："), m_phone);
    form->addRow(QStringLiteral("项目："), m_services);
    form->addRow(QStringLiteral("发型师："), m_stylist);
    form->addRow(QStringLiteral("开始时间："), m_start);
    form->addRow(QStringLiteral("时长："), m_minutes);
    form->addRow(QStringLiteral("备注："), m_note);

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("按钮_确定"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("按钮_取消"));
    cancel->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // An empty card shows as the walk-in label, the same text findMember sets.
    m_cardLabel->setText(m_card.isEmpty() ? QStringLiteral("（散客）") : m_card);
    connect(findButton, &QPushButton::clicked, this, &BookingDialog::findMember);
    // Enter in the look-up box looks up; it does not save the booking.
    m_lookup->installEventFilter(this);
    connect(m_services, &QListWidget::itemChanged, this, &BookingDialog::servicesChanged);
    connect(ok, &QPushButton::clicked, this, &BookingDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &BookingDialog::reject);
    m_lookup->setFocus();
}

// Empty text clears the member, so the booking becomes a walk-in, but the typed name and phone
// stay. When find returns nothing, the card, name and phone all stay as they were. A match
// replaces all three and moves the focus to the services.
void BookingDialog::findMember()
{
    const QString text = m_lookup->text().trimmed();
    if (text.isEmpty()) {
        // Nobody looked up: a walk-in.
        m_card.clear();
        m_cardLabel->setText(QStringLiteral("（散客）"));
        return;
    }
    const std::optional<Found> found = m_find(text);
    if (!found)
        return;
    m_card = found->card;
    m_cardLabel->setText(found->card);
    m_name->setText(found->name);
    m_phone->setText(found->phone);
    m_services->setFocus();
}

bool BookingDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Return and Enter in the look-up box run findMember and are swallowed, so they never reach
    // the OK button.
    if (watched == m_lookup && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            findMember();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Runs on any change to an item, so a length typed by hand is replaced the next time a service is
// ticked. Unticking the last service leaves the length as it is.
void BookingDialog::servicesChanged()
{
    QStringList chosen;
    for (int i = 0; i < m_services->count(); ++i)
        if (m_services->item(i)->checkState() == Qt::Checked)
            chosen.append(m_services->item(i)->data(Qt::UserRole).toString());
    if (!chosen.isEmpty())
        m_minutes->setValue(bookings::minutesFor(chosen, m_lengths));
}

// Starts from the original booking and overwrites only what the form shows. The date stays the
// original's; only the time comes from the start combo. Services come in list order, not in the
// order they were ticked.
bookings::Booking BookingDialog::booking() const
{
    bookings::Booking b = m_booking;
    b.card = m_card;
    b.name = m_name->text();
    b.phone = m_phone->text();
    b.services.clear();
    for (int i = 0; i < m_services->count(); ++i)
        if (m_services->item(i)->checkState() == Qt::Checked)
            b.services.append(m_services->item(i)->data(Qt::UserRole).toString());
    b.stylist = m_stylist->currentText();
    b.start = QDateTime(m_booking.start.date(), m_start->currentData().toTime());
    b.minutes = m_minutes->value();
    b.note = m_note->text();
    return b;
}

// OK closes the window only when save reports the booking written. On false the form keeps
// everything it holds.
void BookingDialog::accept()
{
    if (m_save(booking()))
        QDialog::accept();
}

} // namespace md::desk
