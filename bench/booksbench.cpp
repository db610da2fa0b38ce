// The books that close, at the size benchLedger() grows the ledger to: last month's
// reconciliation (holdings at both ends, movements by card type, takings by method), the
// holdings at a past date beside a raw read of the running sums up to it, and a shift's figures.
#include "bench/bench.h"
#include "bench/benchkit.h"
#include "core/runpaths.h"
#include "shop/handover.h"
#include "shop/memberbook.h"
#include "shop/reports.h"
#include "store/rekey.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>

namespace md::bench {

void benchBooks(int n, int reps, const QString &path)
{
    const QDate today = QDate::currentDate();
    const reports::Period lastMonth = reports::periodOf(reports::Span::LastMonth, today);

    // How the store reads them: the opening holdings from the covering index alone, the month's
    // rows through the time index, each card's type through the card index.
    const Expected<QStringList> plans = reports::booksPlans(path, databaseKey(), lastMonth);
    require(plans.ok(), "no plans of the books' reads");
    for (const QString &plan : plans.value())
        std::printf("  plan:\n    %s\n",
                    qPrintable(QString(plan).replace(QLatin1Char('\n'), QStringLiteral("\n    "))));

    // What the session's first login of a month does once: the holdings at this month's and the
    // last month's first moments kept beside the ledger (from every earlier row, the first time).
    const auto forgetKept = [&path] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        const QByteArray key = databaseKey().toUtf8();
        sqlite3_key(db, key.constData(), int(key.size()));
        require(sqlite3_exec(db,
                             "DROP TABLE IF EXISTS ledger_holdings; "
                             "DROP TABLE IF EXISTS ledger_holdings_made;",
                             nullptr, nullptr, nullptr) == SQLITE_OK,
                "cannot drop the kept holdings");
        sqlite3_close(db);
    };
    report({n, "report.keep", "report: month-start holdings kept (once a month)",
            measure(
                reps,
                [&] {
                    require(reports::keepMonthHoldings(path, databaseKey(), today).ok(),
                            "keeping the month-start holdings failed");
                },
                forgetKept)});

    report({n, "report.books", "report: last month's books (reconciliation, methods)",
            measure(reps, [&] {
                require(reports::reconcile(path, databaseKey(), lastMonth).ok(), "books failed");
            })});
    {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        const QByteArray key = databaseKey().toUtf8();
        sqlite3_key(db, key.constData(), int(key.size()));
        // The raw read a holdings figure is set beside: every row's running sums before a day.
        const auto rawRead = [db, reps](const QDate &day) {
            const QByteArray before = day.toString(Qt::ISODate).toUtf8();
            return measure(reps, [db, &before] {
                sqlite3_stmt *st = nullptr;
                sqlite3_prepare_v2(db,
                                   "SELECT card, visits_after, cents_after, bonus FROM ledger "
                                   "WHERE at < ?",
                                   -1, &st, nullptr);
                sqlite3_bind_text(st, 1, before.constData(), int(before.size()), SQLITE_STATIC);
                while (sqlite3_step(st) == SQLITE_ROW)
                    for (int c = 0; c < 4; ++c)
                        (void)sqlite3_column_text(st, c);
                sqlite3_finalize(st);
            });
        };
        const double raw = rawRead(lastMonth.from);
        // Any date: one before the months kept reads every row before it.
        const QDate past = lastMonth.from.addMonths(-2).addDays(9);
        const double rawPast = rawRead(past);
        sqlite3_close(db);
        report({n, "report.holdings", "report: holdings at a past date (from the ledger)",
                measure(reps,
                        [&] {
                            require(reports::holdingsAsOf(path, databaseKey(), past).ok(),
                                    "holdings failed");
                        }),
                "raw read of the running sums to it", rawPast});
        report({n, "report.holdingsKept", "report: holdings at last month's start (kept)",
                measure(reps,
                        [&] {
                            require(reports::holdingsAsOf(path, databaseKey(), lastMonth.from).ok(),
                                    "holdings failed");
                        }),
                "raw read of the running sums to it", raw});
    }
    report({n, "handover.figures", "handover: a shift's figures at a desk", measure(reps, [&] {
                require(handover::currentShift(path, databaseKey(),
                                               memberbook::actor(QStringLiteral("bench")), today)
                            .ok(),
                        "shift's figures failed");
            })});
}

} // namespace md::bench
