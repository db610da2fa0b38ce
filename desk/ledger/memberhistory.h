#pragma once

#include "desk/ledger/historyprint.h"
#include "shop/ledgerquery.h"

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QPrinter;
class QPushButton;
class QTreeView;

namespace md::desk {

class LedgerLoader;
class LedgerModel;

// Opens the history of the member holding cardNumber: its ledger rows, newest first, with the
// totals. The window belongs to parent's window and closes with it.
void showMemberHistory(QWidget *parent, const QString &cardNumber);

// One member's ledger rows, newest first, the totals under them, and a printout (A4 or an 80 mm
// receipt). Not modal: the desk goes on while it is open.
class MemberHistoryWindow final : public QDialog
{
    Q_OBJECT

public:
    MemberHistoryWindow(const QString &cardNumber, QWidget *parent = nullptr);
    ~MemberHistoryWindow() override;

    QString cardNumber() const { return m_card; }
    // Reads the rows again (the window of a card asked for a second time).
    void reload();

    // The print dialog; tests put their own (a PDF file, no dialog). It returns false when the
    // operator cancels. An empty function restores the real dialog.
    using PrintDialog = std::function<bool(QPrinter &printer, QWidget *parent)>;
    static void setPrintDialog(PrintDialog dialog);

Q_SIGNALS:
    // Every row has been read (or the read failed).
    void loaded(int rows);

private:
    void print();
    void reprintReceipt();
    void showTotals(const ledger::Totals &totals, bool complete);
    // A move row's other card (the member's new card, or its old one): empty for other rows.
    QString otherCardAt(int row) const;
    void showOtherCard();

    QString m_card;
    QString m_name;
    QLabel *m_heading = nullptr;
    QTreeView *m_list = nullptr;
    LedgerModel *m_model = nullptr;
    QLabel *m_totalsLabel = nullptr;
    QComboBox *m_format = nullptr;
    QPushButton *m_print = nullptr;
    QPushButton *m_receipt = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_otherCard = nullptr;
    LedgerLoader *m_loader = nullptr;
    ledger::Totals m_totals;
};

} // namespace md::desk
