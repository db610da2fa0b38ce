#pragma once

#include "shop/catalogue.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableWidget;
class QTabWidget;

namespace md::desk {

class DeskContext;

// The price list of the counter, for super administrators: services, stylists, the discount of
// each money card type, the top-up bonus rules and the payment methods. Opened from the settings
// page.
class CatalogueWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit CatalogueWindow(DeskContext &context, QWidget *parent = nullptr);

    // Reads the price list afresh; false (told) when the member file cannot be read.
    bool reload();

private:
    QWidget *buildServices();
    QWidget *buildStylists();
    QWidget *buildDiscounts();
    QWidget *buildBonuses();
    QWidget *buildMethods();

    void showService(int row);
    void showStylist(int row);
    void showBonus(int row);
    void showMethod(int row);

    void saveService(bool asNew);
    void removeService();
    // A length typed into the services table's cell: stored, or refused and shown as it was.
    void saveDuration(qint64 id, const QString &minutes);
    void saveStylist(bool asNew);
    void removeStylist();
    void saveDiscounts();
    void saveBonus(bool asNew);
    void removeBonus();
    void saveMethod(bool asNew);
    void removeMethod();

    // The right asked again and the member file opened before every change.
    bool mayWrite();
    // Tells what a change did or why not; reloads after a change.
    void finish(const Expected<catalogue::Outcome> &done);
    catalogue::Writer writer() const;
    qint64 selectedId(QTableWidget *table) const;

    DeskContext &m_context;
    catalogue::Catalogue m_catalogue;
    QTabWidget *m_tabs = nullptr;

    QTableWidget *m_services = nullptr;
    QLineEdit *m_serviceName = nullptr;
    QLineEdit *m_servicePrice = nullptr;
    QLineEdit *m_serviceVisits = nullptr;
    QComboBox *m_commissionKind = nullptr;
    QLineEdit *m_commission = nullptr;
    QLineEdit *m_duration = nullptr; // minutes a booking of the service takes
    QCheckBox *m_serviceActive = nullptr;

    QTableWidget *m_stylists = nullptr;
    QLineEdit *m_stylistName = nullptr;
    QCheckBox *m_stylistActive = nullptr;

    QLineEdit *m_storedValueRate = nullptr;
    QLineEdit *m_vipRate = nullptr;

    QTableWidget *m_bonuses = nullptr;
    QComboBox *m_bonusCardType = nullptr;
    QLineEdit *m_minPaid = nullptr;
    QLineEdit *m_bonusMoney = nullptr;
    QLineEdit *m_bonusVisits = nullptr;

    QTableWidget *m_methods = nullptr;
    QLineEdit *m_methodName = nullptr;
    QCheckBox *m_methodActive = nullptr;
};

// Opens the window for a super administrator (told otherwise); one at a time.
void openCatalogue(DeskContext &context, QWidget *parent);

} // namespace md::desk
