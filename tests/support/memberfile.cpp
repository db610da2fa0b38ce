/*
 * Reads a member file back through the record store's snapshot calls with the database key, as
 * rows of field values or as query rows joined by a separator. ledgerChecksOut logs each problem
 * the member book's verification finds. LedgerClock sets the member book's clock to a shared time
 * that set() changes, and clears it on destruction.
 */
#include "support/memberfile.h"

#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"

namespace md::test {

QList<QStringList> storedMembers(const QString &path)
{
    QList<QStringList> rows;
    const Status read = store::RecordStore::instance().readSnapshot(
        path, databaseKey(), memberdb::fieldNames(), [&rows](int, const QStringList &values) {
            rows.append(values);
            return true;
        });
    if (!read)
        qWarning("cannot read the member file: %s", qPrintable(read.error()));
    return rows;
}

QStringList snapshotLines(const QString &sql, QChar separator, const QString &path)
{
    QStringList out;
    const Status s = store::RecordStore::instance().querySnapshot(
        path, databaseKey(), sql, {}, [&out, separator](const QVariantList &row) {
            QStringList cells;
            for (const QVariant &cell : row)
                cells.append(cell.toString());
            out.append(cells.join(separator));
            return true;
        });
    // The error goes in as the last line, so a test comparing lines shows it.
    if (!s)
        out.append(s.error());
    return out;
}

bool ledgerChecksOut(const QString &path)
{
    const memberbook::Verification v = memberbook::verify(path, databaseKey());
    if (!v.status)
        qWarning("ledger check: %s", qPrintable(v.status.error()));
    for (const memberbook::Problem &p : v.problems)
        qWarning("%s", qPrintable(memberbook::problemLine(p)));
    return v.ok();
}

LedgerClock::LedgerClock(const QDateTime &now) : m_now(std::make_shared<QDateTime>(now))
{
    // The lambda holds its own share of the time, so it stays valid while installed and sees every
    // set().
    memberbook::setClock([now = m_now] { return *now; });
}

LedgerClock::~LedgerClock()
{
    memberbook::setClock({});
}

} // namespace md::test
