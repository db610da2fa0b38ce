#pragma once

// A member file as the tests read it back: its records and its ledger's check, each on a
// connection of its own (the store's current record stays where it is), and the ledger's clock
// held still.
#include "core/runpaths.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <memory>

namespace md::test {

namespace memberfield {
// A member record's fields by position (1-based), as the store's modify takes them.
enum Position {
    Id = 1,
    Card,
    Name,
    Sex,
    Phone,
    Type,
    Count,
    Money,
    Operator,
    Points,
    Date,
    Swipes
};
} // namespace memberfield

// Every member record's twelve fields as the file holds them now.
QList<QStringList> storedMembers(const QString &path = memberDatabasePath());

// Each row a query reads from the member file, its cells joined by the separator; a failed read
// is the list's last line.
QStringList snapshotLines(const QString &sql, QChar separator = QLatin1Char('/'),
                          const QString &path = memberDatabasePath());

// The ledger's sums agree with every card's balances; each problem found is logged.
bool ledgerChecksOut(const QString &path = memberDatabasePath());

// The clock of ledger rows, fixed at `now` while the object lives; set() moves it.
class LedgerClock final
{
public:
    explicit LedgerClock(const QDateTime &now);
    ~LedgerClock();
    LedgerClock(const LedgerClock &) = delete;
    LedgerClock &operator=(const LedgerClock &) = delete;

    void set(const QDateTime &now) { *m_now = now; }

private:
    std::shared_ptr<QDateTime> m_now;
};

} // namespace md::test
