#pragma once

#include "shop/ledgerquery.h"

#include <QWidget>

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace md::desk {

class DeskContext;
class LedgerLoader;
class LedgerModel;

// The page of the whole ledger: filters across the top (period, operator, kind, member), every
// matching row below, newest first, and their totals under the list. A business administrator
// sees the rows written under their own name only.
class LedgerPage final : public QWidget
{
    Q_OBJECT

public:
    // More rows than this still count in the totals but are not listed.
    static constexpr int kListLimit = 100000;

    explicit LedgerPage(DeskContext &context, QWidget *parent = nullptr);
    ~LedgerPage() override;

    // Toolbar switch: the operator list afresh, and the rows under the filters as they are.
    void showPage();
    // From now on only the logged-in operator's own rows, whatever the filters say.
    void restrictToOwnRows();
    // Reads the rows under the filters as they are.
    void runQuery();

    void setListLimit(int rows) { m_listLimit = rows; }

Q_SIGNALS:
    // A query has read every row (or stopped on an error); rows: all that matched.
    void queryFinished(qint64 rows);

private:
    void buildFilters();
    void buildList();
    ledger::Filter filter() const;
    void startOperatorNames();
    void fillOperators(const QStringList &names);
    void showTotals(const ledger::Totals &totals, bool complete);
    void showUnprinted(int count);

    DeskContext &m_context;
    bool m_restricted = false;
    bool m_operatorsWanted = false;
    int m_listLimit = kListLimit;

    QGroupBox *m_filters = nullptr;
    QComboBox *m_period = nullptr;
    QDateEdit *m_first = nullptr;
    QDateEdit *m_last = nullptr;
    QComboBox *m_operator = nullptr;
    QComboBox *m_kind = nullptr;
    QLineEdit *m_member = nullptr;
    QPushButton *m_query = nullptr;
    QPushButton *m_report = nullptr;
    QPushButton *m_reprint = nullptr;
    QPushButton *m_unprinted = nullptr;
    QTreeView *m_list = nullptr;
    LedgerModel *m_model = nullptr;
    QLabel *m_totalsLabel = nullptr;
    LedgerLoader *m_loader = nullptr;
};

} // namespace md::desk
