#pragma once

#include "shop/bookings.h"
#include "shop/catalogue.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace md::desk {

// A booking made or changed: the customer (a member found by card number, phone or name, or a
// walk-in's name and phone), the services, the stylist, the start on the day's 15-minute grid,
// the length (the services' own, unless changed) and a note. OK hands the booking to save(),
// which writes it and tells the operator why not; the window stays open until it is written.
class BookingDialog final : public QDialog
{
    Q_OBJECT

public:
    using Save = std::function<bool(const bookings::Booking &booking)>;
    // The member a look-up found: card, name, phone; nothing when none (told by the finder).
    struct Found
    {
        QString card, name, phone;
    };
    using Finder = std::function<std::optional<Found>(const QString &text)>;

    BookingDialog(const catalogue::Catalogue &catalogue, const QList<QTime> &slots,
                  const bookings::Booking &booking, Finder find, Save save,
                  QWidget *parent = nullptr);

    bookings::Booking booking() const;
    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void findMember();
    void servicesChanged();

    bookings::Booking m_booking;
    QList<std::pair<QString, int>> m_lengths;
    Finder m_find;
    Save m_save;
    QString m_card;

    QLineEdit *m_lookup = nullptr;
    QLabel *m_cardLabel = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_phone = nullptr;
    QListWidget *m_services = nullptr;
    QComboBox *m_stylist = nullptr;
    QComboBox *m_start = nullptr;
    QSpinBox *m_minutes = nullptr;
    QLineEdit *m_note = nullptr;
};

} // namespace md::desk
