// The ledger's figures: the opening rows of a file found without one, and a journal of ten rows
// a member for the desk's figures that follow.
#include "bench/bench.h"
#include "bench/benchkit.h"
#include "core/runpaths.h"
#include "core/tableexport.h"
#include "shop/catalogue.h"
#include "shop/exports.h"
#include "shop/ledgerchain.h"
#include "shop/ledgerquery.h"
#include "shop/memberdb.h"
#include "shop/reports.h"
#include "store/recordstore.h"
#include "store/rekey.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace md::bench {
namespace {

// Shorthand for the store's single instance. Every helper below closes it before opening the file
// on a raw connection of its own.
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
    // The key is given right after the open and before any statement, so the first page read
    // already decrypts with it.
    sqlite3_key(db, key.constData(), int(key.size()));
    // A lock held by another connection is waited on for up to 8000 ms instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 8000);
    // sqlite3_exec runs every semicolon-separated statement in turn and stops at the first error,
    // so ok holds only if all of them succeeded.
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

qint64 ledgerRows()
{
    // Stays -1 when the query yields no row, which the printed count then shows.
    qint64 rows = -1;
    (void)rs().query(QStringLiteral("SELECT count(*) FROM ledger"), {},
                     [&rows](const QVariantList &r) {
                         rows = r.value(0).toLongLong();
                         // count(*) gives one row, so returning false ends the read after it.
                         return false;
                     });
    return rows;
}

// The file as from before the ledger: the next open gives it its opening rows.
void dropLedger(const QString &path)
{
    // The store's connections are closed first, so the raw connection changes a file that no store
    // connection holds open.
    rs().closeAll();
    // Deleting the ledger's sqlite_sequence row restarts its seq numbering, so the rebuilt table
    // numbers its rows as a fresh file would.
    require(rawExec(path, "DROP TABLE IF EXISTS ledger; "
                          "DELETE FROM sqlite_sequence WHERE name = 'ledger';"),
            "cannot drop the ledger");
}

// Appends nine rows to each live member, one for each i from 1 to 9. Odd i is a top-up of +5000
// cents, except i = 9, which carries 0. Even i is a swipe of -5000 with one swipe. Each member
// ends with a net change of 0 cents and 4 swipes. Each row's time is now minus ((_recno * 7919 + i
// * 104729) % 94608000) seconds, which keeps it within three 365-day years. ORDER BY 1 inserts the
// rows by that time, so seq rises with it.
void growLedger(const QString &path)
{
    // For each row, the window sums visits, cents and points over every row of the same card up to
    // it in seq order, opening rows included. For example, a card holding 0 gets 5000 after the
    // first top-up and 0 after the next swipe. Only rows without a hash are updated.
    static const char *const kRunningSums =
        "UPDATE ledger SET visits_after = w.rv, cents_after = w.rc, points_after = w.rp FROM "
        "(SELECT seq AS s, sum(visits) OVER c AS rv, sum(cents) OVER c AS rc, "
        "sum(points) OVER c AS rp FROM ledger WINDOW c AS (PARTITION BY card ORDER BY seq)) "
        "AS w WHERE ledger.seq = w.s AND ledger.hash IS NULL;";
    // Nine more rows a member over the last three years (a shop's history, about 1/36 of it a
    // month): top-ups and swipes that cancel out, so the balances still agree with the journal.
    const QByteArray sql =
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 9) "
        "INSERT INTO ledger (at, operator, desk, kind, card, name, visits, cents, "
        "points, swipes, visits_after, cents_after, points_after, note) "
        "SELECT datetime('now', 'localtime', '-' || ((r._recno * 7919 + k.i * 104729) "
        "% 94608000) || ' seconds'), 'QMX7软件', 'bench', "
        "CASE k.i % 2 WHEN 1 THEN 'topup' ELSE 'swipe' END, r.\"会员卡号\", "
        "r.\"会员姓名\", 0, CASE k.i WHEN 9 THEN 0 ELSE "
        "(CASE k.i % 2 WHEN 1 THEN 5000 ELSE -5000 END) END, 0, "
        "CASE k.i % 2 WHEN 0 THEN 1 ELSE 0 END, 0, 0, 0, '' "
        "FROM records r CROSS JOIN k WHERE r._deleted = 0 ORDER BY 1;" +
        QByteArray() +
        // Their balances after as the running sums (the rows the program wrote keep theirs: their
        // links cover them), their swipes on the members.
        kRunningSums +
        "UPDATE records SET \"刷卡次数\" = CAST(CAST(\"刷卡次数\" AS INTEGER) + 4 "
        "AS TEXT) WHERE _deleted = 0;";
    // The statements run in order in one exec: the running sums need the inserted rows, and the
    // swipe column's +4 matches the four even-numbered swipe rows. The QByteArray() in the sum
    // turns the literal into a QByteArray, so adding the char pointer kRunningSums appends text
    // instead of adding two pointers.
    require(rawExec(path, sql.constData()), "cannot fill the ledger");
}

// The grown rows' links, written straight into the file as the program would have written them.
void linkGrownRows(const QString &path)
{
    // missingLinks reads through the store, so the file is opened by memberdb first. The links are
    // collected before the store is closed for the raw writes.
    require(memberdb::open(path).ok(), "open after filling the ledger failed");
    const QList<QStringList> links = missingLinks();
    rs().closeAll();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const QByteArray key = databaseKey().toUtf8();
    sqlite3_key(db, key.constData(), int(key.size()));
    // All updates share one transaction, so the file takes one commit rather than one per row.
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *st = nullptr;
    // The statement is prepared once and rebound for each link.
    ok = ok && sqlite3_prepare_v2(db, "UPDATE ledger SET hash = ?1 WHERE seq = ?2", -1, &st,
                                  nullptr) == SQLITE_OK;
    for (const QStringList &link : links) {
        // After the first failed step, the loop stops, COMMIT is skipped and ok stays false for
        // the require below.
        if (!ok)
            break;
        // Each link is {seq as text, hash}, as missingLinks builds it.
        const QByteArray hash = link.at(1).toLatin1();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since hash goes out of scope at the end of
        // each pass.
        sqlite3_bind_text(st, 1, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, link.at(0).toLongLong());
        ok = sqlite3_step(st) == SQLITE_DONE;
        // Reset lets the same statement step again with the next link's bindings.
        sqlite3_reset(st);
    }
    // sqlite3_finalize accepts a null statement, so this also runs when prepare failed.
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    require(ok, "cannot link the grown ledger rows");
}

} // namespace

// Walks the whole ledger card by card in seq order and rebuilds each card's chain. previous holds
// the hash of the card's preceding row, stored or just computed, and is empty at a card's first
// row. A row without a hash gets ledgerchain::link(previous, its fields). For example, card A rows
// seq 3 (hash h3) and seq 7 (none), then card B seq 1 (none), give link(h3, fields of 7) and
// link("", fields of 1). The store must be open.
QList<QStringList> missingLinks()
{
    QList<QStringList> links;
    QString card;
    QString previous;
    bool first = true;
    const QString sql = QStringLiteral("SELECT seq, hash, ") +
                        ledgerchain::linkedLedgerColumns().join(QStringLiteral(", ")) +
                        QStringLiteral(" FROM ledger ORDER BY card, seq");
    require(rs().query(sql, {},
                       [&](const QVariantList &row) {
                           // Dropping seq and hash leaves exactly the linked columns, in the order
                           // linkedLedgerColumns gives them to link().
                           const QVariantList fields = row.mid(2);
                           // The code compares the fifth linked column as the row's card.
                           const QString rowCard = fields.value(4).toString();
                           // first makes the very first row reset the chain even if its card is
                           // empty, which would equal the initial card.
                           if (first || rowCard != card) {
                               card = rowCard;
                               previous.clear();
                               first = false;
                           }
                           QString hash = row.value(1).toString();
                           if (hash.isEmpty()) {
                               hash = ledgerchain::link(previous, fields);
                               links.append({QString::number(row.value(0).toLongLong()), hash});
                           }
                           // A computed hash feeds the next row of the same card at once, so a run
                           // of unlinked rows chains in one pass without writing in between.
                           previous = hash;
                           return true;
                       })
                .ok(),
            "cannot read the ledger's rows");
    return links;
}

// Gives a file the full ledger unmeasured: migrated opening rows, then the grown rows and their
// links.
void giveLedger(const QString &path)
{
    dropLedger(path);
    require(memberdb::open(path).ok(), "open with migration failed");
    rs().closeAll();
    growLedger(path);
    linkGrownRows(path);
}

void benchLedger(int n, int reps, const QString &path, const Baselines &b, bool openingOnly)
{
    // The store is closed so that the timed open starts from no connection.
    rs().closeAll();
    // Each timed open runs the migration. dropLedger is passed to measure as its second callable
    // to bring the file back to having no ledger. The figure is set against raw SELECT *.
    report({n, "ledger.migrate", "ledger: opening rows of a file without one",
            measure(
                reps,
                [&] {
                    require(memberdb::open(path).ok(), "open with migration failed");
                    rs().closeAll();
                },
                [&] { dropLedger(path); }),
            "raw SELECT *", b.selectAll});
    // With --only opening, only the migration figure is wanted.
    if (openingOnly)
        return;

    growLedger(path);
    linkGrownRows(path);
    require(memberdb::open(path).ok(), "open after filling the ledger failed");
    // Prints -1 if the count could not be read.
    std::printf("  ledger filled: %lld rows\n", qlonglong(ledgerRows()));
    rs().closeAll();

    // The month-start holdings as a login keeps them (the check below checks them too).
    require(reports::keepMonthHoldings(path, databaseKey(), QDate::currentDate()).ok(),
            "keeping the month-start holdings failed");
    // The ledger's check as the report window and memberdesk --verify run it: one ordered scan
    // of every live member and every ledger row, per card.
    report({n, "ledger.verify", "ledger: check (memberbook::verify)", measure(reps, [&] {
                // ledgerChecksOut needs every generated member counted. It tolerates only the
                // shared-card problems that the generator's paired card numbers cause.
                require(ledgerChecksOut(memberbook::verify(path, databaseKey()), n),
                        "the ledger check failed");
            })});

    // A member's history (every row of one card) and the first screen of a month's rows, as
    // the history window and the ledger page read them.
    report({n, "ledger.history", "ledger: one member's history, every row", measure(reps * 10, [&] {
                // Rows are counted so that a history read returning nothing fails the figure.
                // pickMember(1, n) never picks a member whose card number is shared.
                int rows = 0;
                require(ledger::readRows(
                            path, databaseKey(),
                            ledger::Selection::ofCard(cardNumberOf(pickMember(1, n))),
                            [&rows](const ledger::Row &) {
                                ++rows;
                                return true;
                            }).ok() &&
                            rows > 0,
                        "history read failed");
            })});
    // The range is last month's first and last day, as the report periods give them.
    ledger::Filter lastMonthRows;
    lastMonthRows.period = ledger::Period::Range;
    lastMonthRows.first = reports::periodOf(reports::Span::LastMonth, QDate::currentDate()).from;
    lastMonthRows.last = reports::periodOf(reports::Span::LastMonth, QDate::currentDate()).to;
    report({n, "ledger.firstScreen", "ledger: first screen (100 rows) of last month",
            measure(reps * 10, [&] {
                // The callback returns false once the 100th row is counted (++rows reaches 100),
                // so the read stops after one screen.
                int rows = 0;
                require(
                    ledger::readRows(path, databaseKey(),
                                     ledger::Selection::ofLedger(lastMonthRows, {QString(), true},
                                                                 QDate::currentDate()),
                                     [&rows](const ledger::Row &) { return ++rows < 100; })
                        .ok(),
                    "ledger read failed");
            })});

    // The owner's figures over that ledger, and the exports a nightly job writes.
    const QDate today = QDate::currentDate();
    // Computed once, so every report and split below covers the same month.
    const reports::Period lastMonth = reports::periodOf(reports::Span::LastMonth, today);
    report({n, "report.month", "report: takings of last month (every split)", measure(reps, [&] {
                require(reports::takings(path, databaseKey(), lastMonth).ok(), "report failed");
            })});

    benchBooks(n, reps, path);

    // The counter's splits of last month once half the ledger's rows carry lines (one, every
    // other of them two), over 500 services and 50 stylists: straight into the file.
    require(memberdb::open(path).ok() && catalogue::ensureTables().ok(), "lines' table made");
    rs().closeAll();
    require(rawExec(path,
                    "DELETE FROM ledger_items; DELETE FROM stylists; "
                    "INSERT INTO stylists (name, active) WITH RECURSIVE k(i) AS (SELECT 0 UNION "
                    "ALL SELECT i + 1 FROM k WHERE i < 49) SELECT '发型师' || printf('%02d', i), "
                    "1 FROM k; "
                    "INSERT INTO ledger_items (seq, line, service, stylist, quantity, price, "
                    "discount, amount, visits, commission) "
                    "SELECT seq, l.n, '服务项目' || printf('%03d', (seq + l.n) % 500), "
                    "'发型师' || printf('%02d', (seq / 2 + l.n) % 50), 1, 3800, 10000, 3800, 0, "
                    "380 FROM ledger CROSS JOIN (SELECT 1 AS n UNION ALL SELECT 2) l "
                    "WHERE seq % 2 = 0 AND (l.n = 1 OR seq % 4 = 0) ORDER BY seq, l.n;"),
            "cannot write the lines");
    report(
        {n, "counter.splitStylists", "counter: last month's split by stylist", measure(reps, [&] {
             const auto split =
                 catalogue::byStylist(path, databaseKey(), lastMonth.from, lastMonth.to);
             // Exactly 50 stylists are expected, the number inserted above.
             require(split.ok() && split->size() == 50, "split by stylist failed");
         })});
    report(
        {n, "counter.splitServices", "counter: last month's split by service", measure(reps, [&] {
             const auto split =
                 catalogue::byService(path, databaseKey(), lastMonth.from, lastMonth.to);
             require(split.ok() && !split->isEmpty(), "split by service failed");
         })});
    {
        // The baseline reads the four balance columns of every live member as text on a connection
        // of its own.
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        const QByteArray key = databaseKey().toUtf8();
        sqlite3_key(db, key.constData(), int(key.size()));
        // The timed body prepares, steps and finalizes each time. db is captured by value and
        // stays open until after measure returns.
        const double raw = measure(reps, [db] {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db,
                               "SELECT \"会员类型\", \"充值次数\", \"充值金额\", \"累计积分\" "
                               "FROM records WHERE _deleted = 0",
                               -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW)
                for (int c = 0; c < 4; ++c)
                    (void)sqlite3_column_text(st, c);
            sqlite3_finalize(st);
        });
        // Closed before the store's figure runs, so the two don't share the file.
        sqlite3_close(db);
        report({n, "report.liabilities", "report: liabilities (sums over every member)",
                measure(reps,
                        [&] {
                            require(reports::liabilities(path, databaseKey()).ok(),
                                    "liabilities failed");
                        }),
                "raw SELECT of the balances", raw});
    }
    // The export goes into a temporary directory, which is removed when out leaves scope.
    QTemporaryDir out;
    // Export runs are capped at three, whatever --reps says.
    report({n, "export.members", "export: every member to .xlsx", measure(qMin(reps, 3), [&] {
                require(exports::members({path, databaseKey()},
                                         out.filePath(QStringLiteral("members.xlsx")),
                                         tableexport::Format::Xlsx)
                            .ok(),
                        "export failed");
            })});
}

} // namespace md::bench
