// The appointment book and the birthdays on the local files and on a server of the test's own:
// the overlap rules, refusals that write nothing, the journal of every change, two desks booking
// the same slots at once, a card move taking bookings and birthday along, and the birthday
// windows across a year's end and 29 February.
#include "core/runpaths.h"
#include "core/spreadsheet.h"
#include "pgserver.h"
#include "shop/admindb.h"
#include "shop/birthdays.h"
#include "shop/bookings.h"
#include "shop/catalogue.h"
#include "shop/exports.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "shop/memberimport.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QProcess>
#include <QtTest>

#include <memory>

using namespace md;
using bookings::Booking;
using bookings::State;
using store::RecordStore;

namespace {

// The shared RecordStore instance that countOf and the record lookups in these tests query, so
// each check reads the store the booking code has just written to.
RecordStore &rs()
{
    return RecordStore::instance();
}

// The actor passed to every Book, enrolment, import and writer here; changesAreJournaled expects
// its first field in each journal row right after the timestamp, and its second ('desk1') in the
// journal's desk column.
const memberbook::Actor kWho{QStringLiteral("QMX7软件"), QStringLiteral("desk1")};
// The day that every slot built by at() and booking() falls on unless another day is given; it is
// also the "today" handed to the import plan.
const QDate kDay(2026, 12, 14);

// Joins a day and an "HH:mm" text into one date-time, e.g. at("10:30") is 10:30 on kDay.
QDateTime at(const QString &hhmm, const QDate &day = kDay)
{
    return QDateTime(day, QTime::fromString(hhmm, QStringLiteral("HH:mm")));
}

// One 烫发 booking for 李四 with the given stylist, start and length; the card defaults to M1, and
// overlapRules passes an empty card for its second booking, so that booking rests on the name
// alone.
Booking booking(const QString &stylist, const QString &hhmm, int minutes,
                const QString &card = QStringLiteral("M1"))
{
    Booking b;
    b.stylist = stylist;
    b.start = at(hhmm);
    b.minutes = minutes;
    b.services = {QStringLiteral("烫发")};
    b.card = card;
    b.name = QStringLiteral("李四");
    return b;
}

// Runs a one-value SQL query and returns the first column of the row it is handed; the callback
// returns false once it has that value. The result stays -1 when the query fails (which is also
// logged) or yields no row, so a count compared against it then fails.
qint64 countOf(const QString &sql)
{
    qint64 n = -1;
    const Status s = rs().query(sql, {}, [&n](const QVariantList &row) {
        n = row.value(0).toLongLong();
        return false;
    });
    if (!s)
        qWarning("%s", qPrintable(s.error()));
    return n;
}

} // namespace

// Exercises the appointment book and the birthdays on both backends; each test builds a fresh shop
// with openShop, and cleanup resets the backends and drops the run directory after every test and
// data row.
class TestBookingBook : public QObject
{
    Q_OBJECT

    test::Backends m_backends;
    // A temporary run directory that each openShop replaces and cleanup releases; twoDesksOneSlot
    // and the import and export tests put their files in it.
    std::unique_ptr<test::TempRunDir> m_dir;
    // Empty for the local files, otherwise the server's connection text for this test's database;
    // twoDesksOneSlot passes it to each bookdesk child as its CONNECTION argument.
    QString m_connection;

    // A shop with a member file holding M1 (李四) and the book's tables.
    void openShop(bool server)
    {
        // A new run directory comes first, so nothing left by an earlier row is seen.
        m_dir = std::make_unique<test::TempRunDir>();
        // Cleared so that a files row run after a server row does not hand the server connection
        // to the children.
        m_connection.clear();
        if (server) {
            QString db;
            // A QVERIFY2 inside this helper returns only from openShop, which is why every caller
            // checks QTest::currentTestFailed() before going on.
            QVERIFY2(m_backends.use(true, &db), qPrintable(m_backends.missing()));
            m_connection = m_backends.server()->connection(db);
        }
        // The admin database in the four-field layout comes first, then the member file is
        // initialised and opened, so that the enrolment and the book's tables have a member
        // database to go into.
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields).ok());
        QVERIFY(memberdb::initialise(memberDatabasePath()).status.ok());
        const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
        QVERIFY2(opened.ok(), qPrintable(opened.detail));
        // M1 is the card booking() uses by default, the member whose name the import and birthday
        // lists show, and the record cardMoveTakesTheDayAhead moves.
        QVERIFY(
            memberbook::enrol({QStringLiteral("M1"), QStringLiteral("李四"), QStringLiteral("女"),
                               QStringLiteral("13800000001"), memberdb::kStoredValueCard, QString(),
                               QStringLiteral("100"), QStringLiteral("2026年3月4日")},
                              kWho)
                .ok());
        // The book's tables are made last, after the member file is open and holds M1.
        const Status made = bookings::ensureTables();
        QVERIFY2(made.ok(), qPrintable(made.error()));
    }

    // The data rows shared by the tests that vary only by backend: one on the local files, one on
    // the server.
    static void backends()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("files") << false;
        QTest::newRow("server") << true;
    }

    // True only for a server row when no server is running, so that the test skips rather than
    // fails.
    bool skipWithoutServer(bool server) { return server && !m_backends.server(); }

private Q_SLOTS:
    // Starts the backends once for the whole run; on failure, m_backends.missing() says what is
    // not there.
    void initTestCase() { QVERIFY2(m_backends.start(), qPrintable(m_backends.missing())); }

    // Runs after every test function and data row: the backends are reset first, then the run
    // directory and its files go.
    void cleanup()
    {
        test::Backends::reset();
        m_dir.reset();
    }

    void cleanupTestCase() { m_backends.stop(); }

    // A booking of 阿明 stands (its length and state given); another is asked for.
    void overlapRules_data()
    {
        // A booking of 阿明 always stands at 10:00 with the given length and state; the other
        // columns describe the second booking, and taken says whether it is accepted.
        QTest::addColumn<bool>("server");
        QTest::addColumn<int>("standingMinutes");
        QTest::addColumn<int>("standingState");
        QTest::addColumn<QString>("stylist");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("taken");
        // Ends count as free: 10:00 for 30 minutes ends at 10:30, so a slot starting at 10:30 is
        // taken, while 09:30 for 31 minutes ends at 10:01 and is refused. Cancelled and no-show
        // bookings stand in nobody's way; arrived and done ones still do.
        const struct
        {
            const char *name;
            int standingMinutes;
            State standingState;
            const char *stylist;
            const char *start;
            int minutes;
            bool taken;
        } cases[] = {
            {"starting as it ends", 30, State::Booked, "阿明", "10:30", 30, true},
            {"ending as it starts", 30, State::Booked, "阿明", "09:30", 30, true},
            {"ending one minute into it", 30, State::Booked, "阿明", "09:30", 31, false},
            {"starting a minute before it ends", 31, State::Booked, "阿明", "10:30", 30, false},
            {"the same slot", 30, State::Booked, "阿明", "10:00", 30, false},
            {"inside it", 60, State::Booked, "阿明", "10:15", 15, false},
            {"around it", 30, State::Booked, "阿明", "09:45", 60, false},
            {"another stylist", 30, State::Booked, "阿丽", "10:00", 30, true},
            {"a cancelled one", 30, State::Cancelled, "阿明", "10:00", 30, true},
            {"a no-show", 30, State::NoShow, "阿明", "10:00", 30, true},
            {"one arrived", 30, State::Arrived, "阿明", "10:00", 30, false},
            {"one done", 30, State::Done, "阿明", "10:00", 30, false},
        };
        // Every case runs on both backends, each row named with its backend first.
        for (const bool server : {false, true})
            for (const auto &c : cases)
                QTest::addRow("%s: %s", server ? "server" : "files", c.name)
                    << server << c.standingMinutes << int(c.standingState)
                    << QString::fromUtf8(c.stylist) << QString::fromLatin1(c.start) << c.minutes
                    << c.taken;
    }

    // Books the standing slot, moves it into the row's state if that is not Booked, then asks for
    // the second slot and checks both the answer and what was written.
    void overlapRules()
    {
        QFETCH(bool, server);
        QFETCH(int, standingMinutes);
        QFETCH(int, standingState);
        QFETCH(QString, stylist);
        QFETCH(QString, start);
        QFETCH(int, minutes);
        QFETCH(bool, taken);
        if (skipWithoutServer(server))
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        const bookings::Book book{kWho};
        const Expected<bookings::Outcome> first =
            book.add(booking(QStringLiteral("阿明"), QStringLiteral("10:00"), standingMinutes));
        // The standing booking must be accepted; on failure the message is the refusal text or the
        // error, whichever came back.
        QVERIFY2(first && first->ok(), qPrintable(first ? refusalText(*first) : first.error()));
        // A standing state other than Booked is set afterwards; the third argument is what find
        // later reports as seq (see changesAreChecked), 0 here.
        if (State(standingState) != State::Booked) {
            const Expected<bookings::Outcome> set =
                book.setState(first->id, State(standingState), 0);
            QVERIFY(set && set->ok());
        }
        // Counted after the standing booking and its state change, so only what the second attempt
        // writes is measured.
        const qint64 journalBefore =
            countOf(QStringLiteral("SELECT count(*) FROM booking_journal"));

        const Expected<bookings::Outcome> second =
            book.add(booking(stylist, start, minutes, QString()));
        // An error, as opposed to a refusal, fails the test at once; refusals come back inside the
        // Outcome.
        QVERIFY2(second, qPrintable(second.error()));
        QCOMPARE(second->ok(), taken);
        // Accepted: both bookings are stored, whatever the stylist or state.
        if (taken) {
            QCOMPARE(countOf(QStringLiteral("SELECT count(*) FROM bookings")), 2);
            return;
        }
        // Refused: the reason is an overlap, and the clash named is the standing booking.
        QCOMPARE(second->refusal, bookings::Refusal::Overlap);
        QVERIFY(second->clash);
        QCOMPARE(second->clash->id, first->id);
        // The operator is told which booking is in the way.
        const QString told = refusalText(*second);
        // The refusal text names both the stylist and the start of the booking in the way.
        QVERIFY2(told.contains(QStringLiteral("阿明")) && told.contains(QStringLiteral("10:00")),
                 qPrintable(told));
        // A refused booking writes nothing: there is still one booking and no new journal row.
        QCOMPARE(countOf(QStringLiteral("SELECT count(*) FROM bookings")), 1);
        QCOMPARE(countOf(QStringLiteral("SELECT count(*) FROM booking_journal")), journalBefore);
    }

    // Moving, lengthening and taking a booking back are checked like a new one; a booking does
    // not stand in its own way.
    void changesAreChecked_data() { backends(); }
    void changesAreChecked()
    {
        QFETCH(bool, server);
        if (skipWithoutServer(server))
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // a is 10:00–10:30 and b 11:00–11:30, both for 阿明; ids grow with each add.
        const bookings::Book book{kWho};
        const qint64 a = book.add(booking(QStringLiteral("阿明"), QStringLiteral("10:00"), 30))->id;
        const qint64 b = book.add(booking(QStringLiteral("阿明"), QStringLiteral("11:00"), 30))->id;
        QVERIFY(a > 0 && b > a);

        // Lengthened up to the next one: fine; a minute more: refused, naming it.
        Booking longer = booking(QStringLiteral("阿明"), QStringLiteral("10:00"), 60);
        // 10:00 for 60 minutes ends at 11:00, exactly where b starts, so it fits; 61 minutes ends
        // at 11:01, inside b.
        QVERIFY(book.change(a, longer)->ok());
        longer.minutes = 61;
        Expected<bookings::Outcome> o = book.change(a, longer);
        QCOMPARE(o->refusal, bookings::Refusal::Overlap);
        QCOMPARE(o->clash->id, b);
        // After the refused change, a keeps the 60 minutes of the last change that was accepted.
        QCOMPARE(bookings::find(a)->value().minutes, 60);

        // Moved onto the other: refused; to another stylist: fine.
        o = book.change(a, booking(QStringLiteral("阿明"), QStringLiteral("11:00"), 30));
        QCOMPARE(o->refusal, bookings::Refusal::Overlap);
        // b's own slot for 阿丽 is accepted, since the overlap check is per stylist; a is now 阿丽's
        // 11:00–11:30.
        QVERIFY(book.change(a, booking(QStringLiteral("阿丽"), QStringLiteral("11:00"), 30))->ok());

        // A no-show frees the slot; taken back once another booked it, it is refused.
        QVERIFY(book.setState(b, State::NoShow)->ok());
        const qint64 c = book.add(booking(QStringLiteral("阿明"), QStringLiteral("11:15"), 30))->id;
        QVERIFY(c > 0);
        o = book.setState(b, State::Arrived);
        QCOMPARE(o->refusal, bookings::Refusal::Overlap);
        QCOMPARE(o->clash->id, c);
        QCOMPARE(bookings::find(b)->value().state, State::NoShow);

        // Done and cancelled are final.
        QVERIFY(book.setState(c, State::Arrived)->ok());
        QVERIFY(book.setState(c, State::Done, 42)->ok());
        QCOMPARE(bookings::find(c)->value().seq, 42);
        QCOMPARE(book.setState(c, State::Cancelled)->refusal, bookings::Refusal::Finished);
        QCOMPARE(
            book.change(c, booking(QStringLiteral("阿明"), QStringLiteral("15:00"), 30))->refusal,
            bookings::Refusal::Finished);
        // An id with no booking behind it is refused as NotFound instead of coming back as an
        // error.
        QCOMPARE(book.setState(999, State::Arrived)->refusal, bookings::Refusal::NotFound);
    }

    // What the operator typed is judged before anything is written.
    void entryRefusals_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("refusal");
        QTest::newRow("no stylist") << "stylist" << int(bookings::Refusal::NoStylist);
        QTest::newRow("off the grid") << "grid" << int(bookings::Refusal::OffGrid);
        QTest::newRow("no length") << "length" << int(bookings::Refusal::BadDuration);
        QTest::newRow("no customer") << "customer" << int(bookings::Refusal::NoCustomer);
        QTest::newRow("no service") << "service" << int(bookings::Refusal::NoService);
    }
    // Each row breaks one field of an otherwise good booking and expects the matching refusal,
    // with a non-empty text and no booking stored; it runs on the local files only.
    void entryRefusals()
    {
        QFETCH(QString, what);
        QFETCH(int, refusal);
        openShop(false);
        if (QTest::currentTestFailed())
            return;
        Booking b = booking(QStringLiteral("阿明"), QStringLiteral("10:00"), 30);
        // Text of spaces counts as empty for the stylist and the service; 10:10 is refused as off
        // the grid where 10:00 is accepted, and an empty card together with an empty name leaves
        // no customer.
        if (what == QLatin1String("stylist"))
            b.stylist = QStringLiteral("  ");
        else if (what == QLatin1String("grid"))
            b.start = at(QStringLiteral("10:10"));
        else if (what == QLatin1String("length"))
            b.minutes = 0;
        else if (what == QLatin1String("customer"))
            b.card = b.name = QString();
        else
            b.services = {QStringLiteral(" ")};
        const Expected<bookings::Outcome> o = bookings::Book{kWho}.add(b);
        QCOMPARE(int(o->refusal), refusal);
        QVERIFY(!refusalText(*o).isEmpty());
        QCOMPARE(countOf(QStringLiteral("SELECT count(*) FROM bookings")), 0);
    }

    // Every change leaves who, when and before → after.
    void changesAreJournaled_data() { backends(); }
    void changesAreJournaled()
    {
        QFETCH(bool, server);
        if (skipWithoutServer(server))
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // A fixed clock makes every journal stamp 2026-12-14 09:00:00; it is set back to the
        // default before the journal is read.
        memberbook::setClock([] { return QDateTime(kDay, QTime(9, 0)); });
        const bookings::Book book{kWho};
        const qint64 id =
            book.add(booking(QStringLiteral("阿明"), QStringLiteral("10:00"), 30))->id;
        QVERIFY(
            book.change(id, booking(QStringLiteral("阿丽"), QStringLiteral("10:30"), 45))->ok());
        QVERIFY(book.setState(id, State::Arrived)->ok());
        QVERIFY(book.setState(id, State::Done, 7)->ok());
        memberbook::setClock({});
        // Four rows, one each for the add, the change, the arrival and the finish, oldest first.
        const QStringList rows = bookings::journalOf(id).value();
        QCOMPARE(rows.size(), 4);
        const QString stamp = QStringLiteral("2026-12-14 09:00:00 QMX7软件 ");
        // The first row has nothing before the arrow; each side shows customer and card, stylist,
        // day, time range, services and state.
        QCOMPARE(rows.at(0), stamp + QStringLiteral("预约:  → 李四(M1) 阿明 2026-12-14 "
                                                    "10:00–10:30 烫发 已预约"));
        QCOMPARE(rows.at(1), stamp + QStringLiteral("修改: 李四(M1) 阿明 2026-12-14 10:00–10:30 "
                                                    "烫发 已预约 → 李四(M1) 阿丽 2026-12-14 "
                                                    "10:30–11:15 烫发 已预约"));
        // State changes end with the new state, and Done also shows the seq given, here 7.
        QVERIFY2(rows.at(2).endsWith(QStringLiteral("已到店")), qPrintable(rows.at(2)));
        QVERIFY2(rows.at(3).endsWith(QStringLiteral("已完成 流水:7")), qPrintable(rows.at(3)));
        // All four rows carry the actor's desk.
        QCOMPARE(countOf(QStringLiteral("SELECT count(*) FROM booking_journal WHERE desk = "
                                        "'desk1'")),
                 4);
    }

    // Two desks booking the same slots at the same moment: exactly one wins each.
    void twoDesksOneSlot_data() { backends(); }
    // Two bookdesk processes race for the same eight 阿明 slots on the day after kDay, then the
    // output and the table are checked.
    void twoDesksOneSlot()
    {
        QFETCH(bool, server);
        if (skipWithoutServer(server))
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // Eight 30-minute slots from 09:00, so 09:00 to 13:00 on 2026-12-15, by each desk.
        constexpr int kRounds = 8;
        // Each child polls for this file and only starts booking once it exists.
        const QString go = m_dir->file(QStringLiteral("go"));
        QList<QProcess *> desks;
        for (int i = 0; i < 2; ++i) {
            // Each child is parented to the test object; its error output is forwarded to the
            // test's own, while its standard output is kept to be read after it ends.
            auto *p = new QProcess(this);
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // The arguments follow bookdesk's usage: connection, member file, go file, stylist,
            // first start, rounds.
            p->start(test::binaryDir() + QStringLiteral("/bookdesk"),
                     {m_connection, memberDatabasePath(), go, QStringLiteral("阿明"),
                      QStringLiteral("2026-12-15 09:00"), QString::number(kRounds)});
            QVERIFY(p->waitForStarted());
            desks.append(p);
        }
        // Creating the empty go file lets both desks go together, once both processes have
        // started.
        QFile flag(go);
        QVERIFY(flag.open(QIODevice::WriteOnly));
        flag.close();
        int won = 0, lost = 0;
        for (QProcess *p : std::as_const(desks)) {
            // Each desk gets up to 120 seconds to finish.
            QVERIFY(p->waitForFinished(120000));
            // A line is "ok ID" or "refused ID"; any other non-empty line, such as a "fail", fails
            // the test, and the empty piece after the last newline is allowed.
            const QList<QByteArray> lines = p->readAllStandardOutput().split('\n');
            for (const QByteArray &line : lines) {
                if (line.startsWith("ok "))
                    ++won;
                else if (line.startsWith("refused "))
                    ++lost;
                else
                    QVERIFY2(line.isEmpty(), line.constData());
            }
            // bookdesk exits with 0 only when none of its rounds failed.
            QCOMPARE(p->exitCode(), 0);
            delete p;
        }
        // Sixteen attempts in all: eight wins and eight refusals means each slot went to exactly
        // one desk.
        QCOMPARE(won, kRounds);
        QCOMPARE(lost, kRounds);
        QCOMPARE(countOf(QStringLiteral("SELECT count(*) FROM bookings")), kRounds);
        // Pairs the bookings of one stylist whose ranges intersect, with ends exclusive; no pair
        // means no overlap got past the two desks.
        QCOMPARE(countOf(QStringLiteral("SELECT count(*) FROM bookings a JOIN bookings b ON "
                                        "a.stylist = b.stylist AND a.id < b.id AND a.start_at "
                                        "< b.end_at AND b.start_at < a.end_at")),
                 0);
    }

    // A member moved to another card number takes birthday and open bookings along.
    void cardMoveTakesTheDayAhead_data() { backends(); }
    // Moves M1 to card 99 and checks what follows the member and what stays on the old card.
    void cardMoveTakesTheDayAhead()
    {
        QFETCH(bool, server);
        if (skipWithoutServer(server))
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // Birthday fields are month, day, year: 5 March 1990.
        QVERIFY(birthdays::set(QStringLiteral("M1"), birthdays::Birthday{3, 5, 1990}).ok());
        const bookings::Book book{kWho};
        // One booking stays open; the other is finished as Done with seq 3 before the move.
        const qint64 open =
            book.add(booking(QStringLiteral("阿明"), QStringLiteral("10:00"), 30))->id;
        const qint64 done =
            book.add(booking(QStringLiteral("阿明"), QStringLiteral("11:00"), 30))->id;
        QVERIFY(book.setState(done, State::Done, 3)->ok());

        // The record number of M1's member row, which moveCard needs along with the old card
        // number.
        const int record = rs().findFirst(memberdb::kCardNumber, QStringLiteral("M1")).value();
        const memberbook::Result moved =
            memberbook::moveCard(record, QStringLiteral("M1"), QStringLiteral("99"), kWho);
        QVERIFY2(moved.ok(), qPrintable(moved.error));

        // The birthday now belongs to 99, and M1 has none.
        QCOMPARE(birthdays::of(QStringLiteral("99"))->value(), (birthdays::Birthday{3, 5, 1990}));
        QVERIFY(!birthdays::of(QStringLiteral("M1"))->has_value());
        // The open booking moves to 99; the finished one keeps M1.
        QCOMPARE(bookings::find(open)->value().card, QStringLiteral("99"));
        // What already happened stays as it was.
        QCOMPARE(bookings::find(done)->value().card, QStringLiteral("M1"));
        // The open booking's journal ends with a row recording the card change (换卡).
        QVERIFY(bookings::journalOf(open)->last().contains(QStringLiteral("换卡")));
    }

    void birthdayStorage_data() { backends(); }
    // Stores birthdays for M1, M2 and a card with no member, then lists those within seven days of
    // 2026-12-29.
    void birthdayStorage()
    {
        QFETCH(bool, server);
        if (skipWithoutServer(server))
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(
            memberbook::enrol({QStringLiteral("M2"), QStringLiteral("王五"), QStringLiteral("男"),
                               QStringLiteral("13800000002"), memberdb::kStoredValueCard, QString(),
                               QStringLiteral("10"), QStringLiteral("2026年3月4日")},
                              kWho)
                .ok());
        // Year 0 stands for a birthday without a year, as parse gives for "3月5日".
        QVERIFY(birthdays::set(QStringLiteral("M1"), birthdays::Birthday{12, 31, 0}).ok());
        QVERIFY(birthdays::set(QStringLiteral("M2"), birthdays::Birthday{1, 2, 1988}).ok());
        // A birthday of a card no live member holds is nobody's.
        QVERIFY(birthdays::set(QStringLiteral("GONE"), birthdays::Birthday{12, 30, 0}).ok());
        // 30 February is refused, and M2 keeps 2 January.
        QVERIFY(!birthdays::set(QStringLiteral("M2"), birthdays::Birthday{2, 30, 0}).ok());
        // From 2026-12-29: M1's 31 December is 2 days off and M2's 2 January is 4, across the
        // year's end; M1 comes first and the entry carries the member's name and phone.
        const QList<birthdays::Upcoming> soon =
            birthdays::within(memberDatabasePath(), databaseKey(), QDate(2026, 12, 29), 7).value();
        QCOMPARE(soon.size(), 2);
        QCOMPARE(soon.at(0).name, QStringLiteral("李四"));
        QCOMPARE(soon.at(0).days, 2);
        QCOMPARE(soon.at(1).card, QStringLiteral("M2"));
        QCOMPARE(soon.at(1).days, 4);
        QCOMPARE(soon.at(1).phone, QStringLiteral("13800000002"));
        // Removed: no longer listed.
        QVERIFY(birthdays::set(QStringLiteral("M2"), std::nullopt).ok());
        QCOMPARE(
            birthdays::within(memberDatabasePath(), databaseKey(), QDate(2026, 12, 29), 7)->size(),
            1);
    }

    // A birthday given with an enrolment goes in with the member, in the enrolment's transaction:
    // when writing it fails, neither the member nor its ledger row is there.
    void birthdayWithTheEnrolment_data()
    {
        // Each backend gets four rows: a stored or a failing birthday, with a plain enrolment or
        // one with a bonus.
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("bonus");
        for (const bool server : {false, true})
            for (const bool bonus : {false, true}) {
                QTest::addRow("%s%s, stored", server ? "server" : "files", bonus ? ", bonus" : "")
                    << server << false << bonus;
                QTest::addRow("%s%s, failing", server ? "server" : "files", bonus ? ", bonus" : "")
                    << server << true << bonus;
            }
    }

    void birthdayWithTheEnrolment()
    {
        QFETCH(bool, server);
        QFETCH(bool, fails);
        QFETCH(bool, bonus);
        if (skipWithoutServer(server))
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // The birthday table is made before the ledger is counted, so that making it is not mixed
        // into what the enrolment writes.
        QVERIFY(birthdays::ensureTable().ok());
        const qint64 rowsBefore = countOf(QStringLiteral("SELECT count(*) FROM ledger"));
        memberbook::NewMember m{QStringLiteral("M2"),       QStringLiteral("王五"),
                                QStringLiteral("男"),       QStringLiteral("13800000002"),
                                memberdb::kStoredValueCard, QString(),
                                QStringLiteral("10"),       QStringLiteral("2026年3月4日")};
        // An impossible date is refused by the table's writer, as any failed write would be.
        const birthdays::Birthday given =
            fails ? birthdays::Birthday{2, 30, 0} : birthdays::Birthday{3, 5, 1990};
        // The enrolment calls this hook to write the birthday; the failure it returns for 30
        // February must undo the whole enrolment.
        m.alongside = [given] { return birthdays::store(QStringLiteral("M2"), given); };
        const memberbook::Result r =
            bonus ? memberbook::enrolWithBonus(m, 500, 0, kWho) : memberbook::enrol(m, kWho);
        // The enrolment succeeds exactly when the birthday was stored; only then is there one more
        // ledger row (with a bonus too), a member row for M2 and M2's birthday.
        QCOMPARE(r.ok(), !fails);
        QCOMPARE(countOf(QStringLiteral("SELECT count(*) FROM ledger")),
                 rowsBefore + (fails ? 0 : 1));
        QCOMPARE(rs().findAll(memberdb::kCardNumber, QStringLiteral("M2"))->size(), fails ? 0 : 1);
        QCOMPARE(birthdays::of(QStringLiteral("M2")).value(),
                 fails ? std::nullopt : std::optional(given));
    }

    // The cases run from today to the next birthday: today is 0, and yesterday is 364, as 2027 is
    // a common year. In a common year 29 February falls on the 28th: from 2027-02-27 it is 1 day
    // and on the 28th 0, while in 2028 it stays the 29th, 2 days from the 27th.
    void daysUntil_data()
    {
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("days");
        QTest::newRow("today") << 12 << 14 << QDate(2026, 12, 14) << 0;
        QTest::newRow("tomorrow") << 12 << 15 << QDate(2026, 12, 14) << 1;
        QTest::newRow("yesterday: next year") << 12 << 13 << QDate(2026, 12, 14) << 364;
        QTest::newRow("across the year's end") << 1 << 3 << QDate(2026, 12, 30) << 4;
        QTest::newRow("new year's day from new year's eve") << 1 << 1 << QDate(2026, 12, 31) << 1;
        QTest::newRow("29 February, common year: the 28th") << 2 << 29 << QDate(2027, 2, 27) << 1;
        QTest::newRow("29 February, on the 28th") << 2 << 29 << QDate(2027, 2, 28) << 0;
        QTest::newRow("29 February, leap year") << 2 << 29 << QDate(2028, 2, 27) << 2;
        // From 2027-03-01 the next one is 2028-02-29: 366 days to 2028-03-01, less one, makes 365.
        QTest::newRow("29 February, after the 28th of a common year")
            << 2 << 29 << QDate(2027, 3, 1) << 365; // 2028-02-29
        // From 2028-02-29 to 2029-02-28: one day to 1 March, then 364 more, 365 in all.
        QTest::newRow("28 February, from 29 February") << 2 << 28 << QDate(2028, 2, 29) << 365;
    }
    void daysUntil()
    {
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(QDate, today);
        QFETCH(int, days);
        QCOMPARE(birthdays::daysUntil({month, day, 0}, today), days);
    }

    // Each text is parsed and printed back with birthdays::text; an empty read means the parse is
    // refused.
    void parseBirthday_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("read"); // empty: refused
        // Dashes, slashes, dots, compact digits, full-width digits, Chinese dates and a trailing
        // time all read as the same date; month and day alone read as a birthday without a year.
        QTest::newRow("dashes") << "1990-03-05"
                                << "1990年3月5日";
        QTest::newRow("slashes") << "1990/3/5"
                                 << "1990年3月5日";
        QTest::newRow("dots") << "1990.3.5"
                              << "1990年3月5日";
        QTest::newRow("compact") << "19900305"
                                 << "1990年3月5日";
        QTest::newRow("chinese") << "1990年3月5日"
                                 << "1990年3月5日";
        QTest::newRow("chinese, no year") << "3月5日"
                                          << "3月5日";
        QTest::newRow("month-day") << "03-05"
                                   << "3月5日";
        QTest::newRow("full-width digits") << "１９９０-０３-０５"
                                           << "1990年3月5日";
        QTest::newRow("with a time") << "1990-03-05 00:00:00"
                                     << "1990年3月5日";
        // 29 February is accepted with no year or with a leap year, and refused with the common
        // year 1999; 31 April, month 13, blank text and words are refused.
        QTest::newRow("29 February, no year") << "2-29"
                                              << "2月29日";
        QTest::newRow("29 February, leap year") << "2000-02-29"
                                                << "2000年2月29日";
        QTest::newRow("29 February, common year") << "1999-02-29"
                                                  << "";
        QTest::newRow("31 April") << "4月31日"
                                  << "";
        QTest::newRow("month 13") << "1990-13-01"
                                  << "";
        QTest::newRow("empty") << "  "
                               << "";
        QTest::newRow("words") << "不详"
                               << "";
    }
    void parseBirthday()
    {
        QFETCH(QString, text);
        QFETCH(QString, read);
        const std::optional<birthdays::Birthday> b = birthdays::parse(text);
        QCOMPARE(b ? birthdays::text(*b) : QString(), read);
    }

    // A spreadsheet column 生日 or 出生日期 comes in beside the members; a cell that is no date
    // is left out, the member imported all the same; a column of compact dates is no balance.
    void importBirthdayColumn_data()
    {
        QTest::addColumn<QString>("header");
        QTest::newRow("生日") << "生日";
        QTest::newRow("出生日期") << "出生日期";
    }
    // Imports four members whose birthday cells are a compact date, a month and day without year,
    // words and nothing, then exports the members and reads the birthday column back.
    void importBirthdayColumn()
    {
        QFETCH(QString, header);
        openShop(false);
        if (QTest::currentTestFailed())
            return;
        const QString source = m_dir->file(QStringLiteral("members.csv"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("会员卡号,会员姓名,会员类型,充值金额,%1\n"
                               "2001,甲,储蓄卡,10,19900305\n"
                               "2002,乙,储蓄卡,20,2月29日\n"
                               "2003,丙,储蓄卡,30,不详\n"
                               "2004,丁,储蓄卡,40,\n")
                    .arg(header)
                    .toUtf8());
        f.close();
        const Expected<sheet::Sheet> sheet = sheet::open(source);
        QVERIFY2(sheet, qPrintable(sheet.error()));
        const memberimport::Header head = memberimport::headerOf(sheet.value());
        // The birthday column is found as column 4 under either header.
        QCOMPARE(memberimport::birthdayColumn(head), 4);
        // The plan maps columns from the header, skips cards already held (M1), and takes kDay as
        // today; the compact dates must cause no mapping problem or trouble row.
        const memberimport::Plan plan = memberimport::plan(
            sheet.value(), memberimport::guessMapping(head).mapping,
            memberimport::heldCards(memberDatabasePath(), databaseKey()).value(), kDay);
        QVERIFY2(plan.mappingProblems.isEmpty(), qPrintable(plan.mappingProblems.join('\n')));
        QCOMPARE(plan.troubleCount, 0);
        const memberimport::Outcome o = memberimport::run(
            sheet.value(), plan, memberimport::OnTrouble::Stop, kWho, memberDatabasePath(), source);
        QVERIFY2(o.kind == memberimport::Outcome::Kind::Imported, qPrintable(o.error));
        // All four members are imported, including 2003 and 2004, whose cells hold no date.
        QCOMPARE(o.imported, 4);
        const QHash<QString, birthdays::Birthday> all =
            birthdays::all(memberDatabasePath(), databaseKey()).value();
        // Only 2001 and 2002 have birthdays: 1990-03-05, and 29 February without a year.
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.value(QStringLiteral("2001")), (birthdays::Birthday{3, 5, 1990}));
        QCOMPARE(all.value(QStringLiteral("2002")), (birthdays::Birthday{2, 29, 0}));

        // Exported with the members, in a form the import reads back.
        const QString out = m_dir->file(QStringLiteral("out.csv"));
        QVERIFY(exports::members({memberDatabasePath(), databaseKey()}, out,
                                 tableexport::Format::CsvUtf8));
        const Expected<sheet::Sheet> back = sheet::open(out);
        QVERIFY2(back, qPrintable(back.error()));
        const memberimport::Header backHead = memberimport::headerOf(back.value());
        const int column = memberimport::birthdayColumn(backHead);
        // The exported column is always headed 生日, whichever header the import had.
        QCOMPARE(backHead.names.value(column), QStringLiteral("生日"));
        QStringList exported;
        (void)sheet::forEachRow(back.value(), [&](qsizetype i, const sheet::Row &row) {
            if (i > backHead.index)
                exported.append(row.cells.value(0).text + QLatin1Char(' ') +
                                row.cells.value(column).text);
            return true;
        });
        QCOMPARE(exported, (QStringList{QStringLiteral("M1 "), QStringLiteral("2001 1990-03-05"),
                                        QStringLiteral("2002 02-29"), QStringLiteral("2003 "),
                                        QStringLiteral("2004 ")}));
    }

    // The period's bookings and their split by stylist and day, exported.
    void exportWithSplit_data() { backends(); }
    // Five bookings over two days in different states are split by stylist and day, and one day of
    // them is exported.
    void exportWithSplit()
    {
        QFETCH(bool, server);
        if (skipWithoutServer(server))
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        const bookings::Book book{kWho};
        // a, b and c are 阿明's at 10:00, 11:00 and 12:00, d is 阿丽's at 12:00 (accepted, another
        // stylist), and the fifth is 阿明's 10:00 on the next day.
        const qint64 a = book.add(booking(QStringLiteral("阿明"), QStringLiteral("10:00"), 30))->id;
        const qint64 b = book.add(booking(QStringLiteral("阿明"), QStringLiteral("11:00"), 30))->id;
        const qint64 c = book.add(booking(QStringLiteral("阿明"), QStringLiteral("12:00"), 30))->id;
        const qint64 d = book.add(booking(QStringLiteral("阿丽"), QStringLiteral("12:00"), 30))->id;
        Booking later = booking(QStringLiteral("阿明"), QStringLiteral("10:00"), 30);
        later.start = later.start.addDays(1);
        QVERIFY(book.add(later)->ok());
        QVERIFY(book.setState(a, State::Done, 5)->ok());
        QVERIFY(book.setState(b, State::NoShow)->ok());
        QVERIFY(book.setState(c, State::Cancelled)->ok());
        Q_UNUSED(d);
        // The range from kDay to the next day holds all five, the next day's booking included.
        const QList<Booking> all =
            bookings::between(memberDatabasePath(), databaseKey(), kDay, kDay.addDays(1)).value();
        QCOMPARE(all.size(), 5);
        // One row per day and stylist; 阿明 on kDay has 3 bookings with one each done, no-show and
        // cancelled, the others 1 booking and zeros.
        const QList<bookings::StylistDay> split = bookings::byStylistDay(all);
        QCOMPARE(split, (QList<bookings::StylistDay>{
                            {kDay, QStringLiteral("阿丽"), 1, 0, 0, 0},
                            {kDay, QStringLiteral("阿明"), 3, 1, 1, 1},
                            {kDay.addDays(1), QStringLiteral("阿明"), 1, 0, 0, 0}}));
        // One day only: the next day's booking is not in it.
        const QString out = m_dir->file(QStringLiteral("bookings.csv"));
        // The range {kDay, kDay} is a single day: the file has done (已完成) and no-show (未到店) states
        // and the per-stylist split (按发型师), but no date of the next day.
        QVERIFY(exports::bookings({memberDatabasePath(), databaseKey()}, out,
                                  tableexport::Format::CsvUtf8, {kDay, kDay}));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY2(text.contains(QStringLiteral("已完成")) &&
                     text.contains(QStringLiteral("未到店")) &&
                     text.contains(QStringLiteral("按发型师")),
                 qPrintable(text));
        QCOMPARE(text.count(QStringLiteral("2026-12-15")), 0);
    }

    // A service's length: 30 minutes unless set; a file from before lengths gets the default.
    void serviceLength_data() { backends(); }
    void serviceLength()
    {
        QFETCH(bool, server);
        if (skipWithoutServer(server))
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // On the local files only, services is rebuilt without a length column and holding 洗剪吹;
        // load must still report 30 minutes for it.
        if (!server) {
            // The price list as it was before bookings: its other tables as they are, services
            // without lengths.
            QVERIFY(catalogue::ensureTables().ok());
            QVERIFY(rs().executeScript(
                            QStringLiteral("DROP TABLE services; "
                                           "CREATE TABLE services (id INTEGER PRIMARY KEY "
                                           "AUTOINCREMENT, name TEXT NOT NULL UNIQUE, price "
                                           "INTEGER NOT NULL, visits INTEGER NOT NULL DEFAULT 0, "
                                           "commission_kind TEXT NOT NULL DEFAULT 'rate', "
                                           "commission INTEGER NOT NULL DEFAULT 0, active "
                                           "INTEGER NOT NULL DEFAULT 1);"
                                           "INSERT INTO services (name, price) VALUES "
                                           "('洗剪吹', 3800)"))
                        .ok());
            QCOMPARE(catalogue::load()->services.value(0).duration, 30);
        }
        // Run on the old table too, so the lengths must come out right after it.
        const Status made = catalogue::ensureTables();
        QVERIFY2(made.ok(), qPrintable(made.error()));
        const catalogue::Writer w{memberDatabasePath(), adminDatabasePath(), databaseKey(), kWho};
        // 烫发 with 90 minutes as its length, the last field.
        catalogue::ServiceEntry perm{QStringLiteral("烫发"), QStringLiteral("288"),
                                     QStringLiteral("1"),    catalogue::Commission::Rate,
                                     QStringLiteral("10"),   true,
                                     QStringLiteral("90")};
        QVERIFY(w.saveService(0, perm)->ok());
        perm.name = QStringLiteral("染发");
        perm.duration = QStringLiteral("0");
        // A length of "0" is refused as BadDuration.
        QCOMPARE(w.saveService(0, perm)->refusal, catalogue::Refusal::BadDuration);
        const catalogue::Catalogue c = catalogue::load().value();
        QList<std::pair<QString, int>> lengths;
        for (const catalogue::Service &s : c.services)
            lengths.append({s.name, s.duration});
        // minutesFor sums the lengths of the services named: 烫发 alone is 90, and 护理, not in the
        // list, adds the default 30, making 120.
        QCOMPARE(bookings::minutesFor({QStringLiteral("烫发")}, lengths), 90);
        // Unknown services take the default; together they add up.
        QCOMPARE(bookings::minutesFor({QStringLiteral("烫发"), QStringLiteral("护理")}, lengths),
                 120);
        // 洗剪吹 from the old table still has 30 minutes after ensureTables.
        if (!server)
            QCOMPARE(bookings::minutesFor({QStringLiteral("洗剪吹")}, lengths), 30);
    }
};

// Runs the test class with a core application and no GUI.
QTEST_GUILESS_MAIN(TestBookingBook)
#include "tst_bookingbook.moc"
