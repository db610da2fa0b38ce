// The appointment book's figures: a day of 20 stylists and 300 bookings read and painted, a
// booking written (overlap check and journal in its transaction) on the files and on a server,
// and a month's bookings report in a book of 100,000. Each printed with its baseline, then its
// verdict.
#include "bench/bench.h"
#include "bench/benchkit.h"
#include "core/runpaths.h"
#include "desk/bookings/bookinggrid.h"
#include "shop/bookings.h"
#include "shop/memberdb.h"
#include "shop/reportcolumns.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "tests/pg/pgserver.h"

#include <QDir>
#include <QImage>
#include <QScrollArea>

#include <cstdio>
#include <functional>
#include <memory>

namespace md::bench {
namespace {

using bookings::Booking;
using bookings::State;
using store::RecordStore;

RecordStore &rs()
{
    return RecordStore::instance();
}

constexpr int kStylists = 20;
constexpr int kDayBookings = 300;
constexpr int kBookBookings = 100000;
const QTime kOpens(9, 0);
const QTime kCloses(21, 0);
const QDate kPaintedDay(2027, 3, 15);
const QDate kWritesFrom(2027, 4, 1);
// The big book: 300 a day from this day on (333 days), the month reported in the middle of it.
const QDate kBookFrom(2025, 1, 1);
const QDate kMonthFrom(2025, 6, 1);
const QDate kMonthTo(2025, 6, 30);

QString stylist(int i)
{
    return QStringLiteral("发型师%1").arg(i % kStylists, 2, 10, QChar(u'0'));
}

Booking booking(int stylistIndex, const QDateTime &start, int minutes)
{
    Booking b;
    b.stylist = stylist(stylistIndex);
    b.start = start;
    b.minutes = minutes;
    b.services = {QStringLiteral("剪发"), QStringLiteral("护理")};
    b.name = QStringLiteral("顾客%1").arg(stylistIndex);
    b.phone = QStringLiteral("13800000000");
    b.note = QStringLiteral("靠窗");
    return b;
}

const bookings::Book kBook{memberbook::actor(QStringLiteral("bench"))};

// One booking written through the book, each in a slot of its own (20 stylists, 48 quarters a
// day); the baseline is a plain one-row insert in its own transaction on the same store.
void measureWrites(int n, int reps, const char *key, const char *name, int &next)
{
    require(rs().execute(QStringLiteral("CREATE TABLE IF NOT EXISTS bench_plain (x TEXT)")).ok(),
            "plain table");
    const auto slot = [](int i) {
        const int perDay = kStylists * 48;
        const QDateTime start(kWritesFrom.addDays(i / perDay),
                              kOpens.addSecs(qint64((i % perDay) / kStylists) * 15 * 60));
        return booking(i % kStylists, start, 15);
    };
    const double plain = measure(reps * 10, [] {
        require(rs().inTransaction([] {
                        return rs().execute(
                            QStringLiteral("INSERT INTO bench_plain (x) VALUES (?)"),
                            {QStringLiteral("一行")});
                    })
                    .ok(),
                "plain insert");
    });
    report({n, QString::fromLatin1(key), QString::fromUtf8(name),
            measure(reps * 10,
                    [&] {
                        const Expected<bookings::Outcome> done = kBook.add(slot(next++));
                        require(done && done->ok(), "booking written");
                    }),
            QStringLiteral("plain one-row insert"), plain});
}

void verdict(int n, const char *key, const char *text, double limit)
{
    const Figure *f = findFigure(n, QString::fromLatin1(key));
    if (!f)
        return;
    std::printf("  verdict: %-44s %8.2f ms (baseline %s %.2f ms) %s\n", text, f->value,
                qPrintable(f->baselineName), f->baseline, f->value <= limit ? "ok" : "over");
}

// 300 bookings of the painted day, 15 a stylist of 45 minutes back to back, in every state.
void fillPaintedDay()
{
    for (int i = 0; i < kDayBookings; ++i) {
        const int s = i % kStylists;
        const int k = i / kStylists;
        const Expected<bookings::Outcome> added =
            kBook.add(booking(s, QDateTime(kPaintedDay, kOpens.addSecs(qint64(k) * 45 * 60)), 45));
        require(added && added->ok(), "painted day's booking");
        const State states[] = {State::Booked, State::Arrived, State::Done, State::NoShow,
                                State::Cancelled};
        if (const State state = states[k % 5]; state != State::Booked)
            require(kBook.setState(added->id, state)->ok(), "painted day's state");
    }
}

// Read from the file and painted: as the page shows it (the grid in a scroll area of the page's
// size at the window's designed size, the morning's rows and the first columns in view), and the
// whole grid (every column and row) beside it; each against the same grid with nothing booked.
void measurePaint(int n, int reps)
{
    QStringList stylists;
    for (int i = 0; i < kStylists; ++i)
        stylists.append(stylist(i));
    const auto paired = [&](const char *key, const char *name, const std::function<void()> &draw,
                            desk::BookingGrid &grid) {
        const double empty = measure(reps * 4, [&] {
            grid.setDay(kPaintedDay.addDays(1), stylists, {}, kOpens, kCloses);
            draw();
        });
        report({n, QString::fromLatin1(key), QString::fromUtf8(name),
                measure(reps * 4,
                        [&] {
                            const Expected<QList<Booking>> day = bookings::onDay(kPaintedDay);
                            require(day && day->size() == kDayBookings, "painted day read");
                            grid.setDay(kPaintedDay, stylists, day.value(), kOpens, kCloses);
                            draw();
                        }),
                QStringLiteral("the same grid, nothing booked"), empty});
    };
    QScrollArea view;
    auto *shown = new desk::BookingGrid;
    view.setWidget(shown);
    view.setWidgetResizable(false);
    view.resize(905, 415);
    shown->setDay(kPaintedDay, stylists, {}, kOpens, kCloses);
    QImage viewImage(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    paired(
        "bookings.paintDay", "bookings: a day read and painted as shown (20 stylists, 300)",
        [&] { view.viewport()->render(&viewImage); }, *shown);

    desk::BookingGrid whole;
    whole.setDay(kPaintedDay, stylists, {}, kOpens, kCloses);
    whole.resize(whole.sizeHint());
    QImage wholeImage(whole.size(), QImage::Format_ARGB32_Premultiplied);
    paired(
        "bookings.paintWhole", "bookings: the same day painted whole (every block)",
        [&] { whole.render(&wholeImage); }, whole);
}

// 100,000 bookings straight into the table (one transaction, untimed), then the month's report as
// the report window reads it: the bookings, their split by day and stylist, its texts.
void measureReport(int n, int reps)
{
    const Status filled = rs().inTransaction([] {
        Status s = Status::success();
        for (int i = 0; s && i < kBookBookings; ++i) {
            const QDate day = kBookFrom.addDays(i / kDayBookings);
            const QDateTime start(day, kOpens.addSecs(qint64((i / kStylists) % 15) * 45 * 60));
            static const QString states[] = {QStringLiteral("done"), QStringLiteral("done"),
                                             QStringLiteral("noshow"), QStringLiteral("cancelled"),
                                             QStringLiteral("done")};
            s = rs().execute(
                QStringLiteral("INSERT INTO bookings (stylist, start_at, end_at, minutes, "
                               "services, card, name, phone, note, state, seq) VALUES "
                               "(?, ?, ?, 45, ?, '', ?, '13800000000', '', ?, 0)"),
                {stylist(i), start.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                 start.addSecs(45 * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                 QStringLiteral("剪发\n护理"), QStringLiteral("顾客"), states[i % 5]});
        }
        return s;
    });
    require(filled.ok(), "100,000 bookings");
    const QString path = memberDatabasePath();
    const QString key = databaseKey();
    const auto month = [&](const QDate &from, const QDate &to) {
        const Expected<QList<Booking>> list = bookings::between(path, key, from, to);
        require(list.ok() && !list->isEmpty(), "bookings read");
        const reports::SplitTable table =
            reports::bookingSplit(bookings::byStylistDay(list.value()));
        require(table.rows.size() > 1, "split made");
    };
    // The same rows read raw on a connection of its own, every value read out.
    const auto raw = [&](const QDate &from, const QDate &to) {
        qint64 rows = 0;
        require(rs().querySnapshot(
                        path, key,
                        QStringLiteral("SELECT id, stylist, start_at, minutes, services, card, "
                                       "name, phone, note, state, seq FROM bookings WHERE "
                                       "start_at >= ? AND start_at < ?"),
                        {QDateTime(from, QTime(0, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                         QDateTime(to.addDays(1), QTime(0, 0))
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
                        [&rows](const QVariantList &) {
                            ++rows;
                            return true;
                        })
                    .ok(),
                "raw read");
    };
    const Paired m = measurePaired(
        reps,
        [&] {
            QElapsedTimer t;
            t.start();
            month(kMonthFrom, kMonthTo);
            return elapsedMs(t);
        },
        [&] { raw(kMonthFrom, kMonthTo); });
    report({n, "bookings.reportMonth", "bookings: a month's report, book of 100,000", m.value,
            QStringLiteral("raw SELECT of the month's rows"), m.baseline});
    const QDate last = kBookFrom.addDays(kBookBookings / kDayBookings);
    const Paired all = measurePaired(
        reps,
        [&] {
            QElapsedTimer t;
            t.start();
            month(kBookFrom, last);
            return elapsedMs(t);
        },
        [&] { raw(kBookFrom, last); });
    report({n, "bookings.reportAll", "bookings: all 100,000 in one report", all.value,
            QStringLiteral("raw SELECT of every row"), all.baseline});
}

// A member file on a server this run starts (its own database), the run directory switched to
// a folder of its own meanwhile so that the files' member file stays out of the way.
void measureServerWrites(int n, int reps)
{
    std::printf("\nbookings on a server: PostgreSQL on 127.0.0.1, durable commits\n");
    if (test::PgServer::binDir().isEmpty()) {
        std::printf("  skipped: the PostgreSQL server programs are not installed\n");
        return;
    }
    test::PgServer server;
    server.setDurableCommits(true);
    if (!server.start()) {
        std::printf("  skipped: the server did not start: %s\n", qPrintable(server.error()));
        return;
    }
    require(server.createDatabase(QStringLiteral("bookbench")), "server database");
    const QByteArray home = qgetenv("MEMBERDESK_HOME");
    const QString own = runDirectory() + QStringLiteral("/bookings-server");
    require(QDir().mkpath(own), "server run directory");
    rs().closeAll();
    rs().dropConnections();
    qputenv("MEMBERDESK_HOME", own.toUtf8());
    RecordStore::choose(server.connection(QStringLiteral("bookbench")));
    require(memberdb::initialise(memberDatabasePath()).status.ok(), "server member file");
    require(memberdb::open(memberDatabasePath()).ok(), "server member file opens");
    require(bookings::ensureTables().ok(), "server booking tables");
    int next = 0;
    measureWrites(n, reps, "bookings.writeServer", "bookings: a booking written (server)", next);
    rs().closeAll();
    rs().dropConnections();
    RecordStore::choose(QString());
    qputenv("MEMBERDESK_HOME", home);
}

} // namespace

void benchBookings(int n, int reps)
{
    std::printf("\nappointment book\n");
    require(memberdb::open(memberDatabasePath()).ok(), "member file opens");
    require(bookings::ensureTables().ok(), "booking tables");
    int next = 0;
    measureWrites(n, reps, "bookings.writeFiles", "bookings: a booking written (files)", next);
    fillPaintedDay();
    measurePaint(n, reps);
    measureReport(n, reps);
    measureServerWrites(n, reps);
    require(memberdb::open(memberDatabasePath()).ok(), "member file opens again");

    std::printf("\n");
    verdict(n, "bookings.paintDay", "a day of 20 stylists, 300 bookings <= 50 ms", 50);
    verdict(n, "bookings.paintWhole", "the same, every block painted <= 50 ms", 50);
    verdict(n, "bookings.writeFiles", "a booking written, files <= 5 ms", 5);
    verdict(n, "bookings.writeServer", "a booking written, server <= 5 ms", 5);
    verdict(n, "bookings.reportMonth", "a month's report, 100,000 booked <= 200 ms", 200);
}

} // namespace md::bench
