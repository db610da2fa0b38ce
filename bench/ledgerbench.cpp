// The ledger's figures: the opening rows of a file found without one, and a journal of ten rows
// a member for the desk's figures that follow.
#include "bench/bench.h"
#include "bench/benchkit.h"
#include "core/runpaths.h"
#include "store/memberdb.h"
#include "store/recordstore.h"

#include <QFile>

#include <sqlite3.h>

namespace md::bench {
namespace {

store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// Straight through SQLCipher, past the store: what the program must not do itself.
bool rawExec(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const QByteArray key = databaseKey().toUtf8();
    sqlite3_key(db, key.constData(), int(key.size()));
    sqlite3_busy_timeout(db, 8000);
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

qint64 ledgerRows()
{
    qint64 rows = -1;
    (void)rs().query(QStringLiteral("SELECT count(*) FROM ledger"), {},
                     [&rows](const QVariantList &r) {
                         rows = r.value(0).toLongLong();
                         return false;
                     });
    return rows;
}

} // namespace

void benchLedger(int n, int reps, const QString &path, const Baselines &b)
{
    rs().closeAll();
    report({n, "ledger.migrate", "ledger: opening rows of a file without one",
            measure(
                reps,
                [&] {
                    require(memberdb::open(path).ok(), "open with migration failed");
                    rs().closeAll();
                },
                [&] {
                    rs().closeAll();
                    require(rawExec(path, "DROP TABLE IF EXISTS ledger; "
                                          "DELETE FROM sqlite_sequence WHERE name = 'ledger';"),
                            "cannot drop the ledger");
                }),
            "raw SELECT *", b.selectAll});

    // Nine more rows a member over the last 120 days: top-ups and swipes that cancel out, so
    // the balances still agree with the journal.
    require(rawExec(path,
                    "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 9) "
                    "INSERT INTO ledger (at, operator, desk, kind, card, name, visits, cents, "
                    "points, swipes, visits_after, cents_after, points_after, note) "
                    "SELECT datetime('now', 'localtime', '-' || ((r._recno * 7919 + k.i * 104729) "
                    "% 10368000) || ' seconds'), 'QMX7软件', 'bench', "
                    "CASE k.i % 2 WHEN 1 THEN 'topup' ELSE 'swipe' END, r.\"会员卡号\", "
                    "r.\"会员姓名\", 0, CASE k.i WHEN 9 THEN 0 ELSE "
                    "(CASE k.i % 2 WHEN 1 THEN 5000 ELSE -5000 END) END, 0, "
                    "CASE k.i % 2 WHEN 0 THEN 1 ELSE 0 END, 0, 0, 0, '' "
                    "FROM records r CROSS JOIN k WHERE r._deleted = 0 ORDER BY 1"),
            "cannot fill the ledger");
    require(memberdb::open(path).ok(), "open after filling the ledger failed");
    std::printf("  ledger filled: %lld rows\n", qlonglong(ledgerRows()));
    rs().closeAll();
}

} // namespace md::bench
