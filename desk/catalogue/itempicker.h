#pragma once

#include "shop/catalogue.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace md::desk {

// The counter's picker: lines of service × quantity × stylist for one card type, priced with the
// card type's discount, and their total. Only active services and stylists are offered.
class ItemPicker final : public QDialog
{
    Q_OBJECT

public:
    ItemPicker(const catalogue::Catalogue &catalogue, const QString &cardType,
               QWidget *parent = nullptr);

    const QList<memberbook::ItemLine> &lines() const { return m_lines; }
    bool countCard() const { return m_countCard; }
    qint64 totalAmount() const; // hundredths
    qint64 totalVisits() const;
    // What the swipe page's box gets: the visits for a count card, the amount otherwise.
    QString totalText() const;
    // A walk-in pays at once: the payment method (组合框_付款方式) is chosen in the picker, from
    // methods, the one last used at this desk first.
    void askForMethod(const QStringList &methods);
    QString method() const; // empty when not asked

    void accept() override;

private:
    void addLine();
    void removeLine();
    void showLines();

    catalogue::Catalogue m_catalogue;
    QList<catalogue::Service> m_offered;
    QString m_cardType;
    bool m_countCard = false;
    QList<memberbook::ItemLine> m_lines;

    QComboBox *m_service = nullptr;
    QSpinBox *m_quantity = nullptr;
    QComboBox *m_stylist = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_total = nullptr;
    QPushButton *m_ok = nullptr;
    QComboBox *m_method = nullptr;
};

} // namespace md::desk
