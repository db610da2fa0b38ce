// The price list and the counter's writes through the member book, on the local files and on a
// server of the test's own: refusals write nothing, every change is in the audit, a service or
// stylist in use is made inactive, a swipe's lines go with its ledger row, a bonus with its top-up.
#include "core/runpaths.h"
#include "store/rekey.h"
#include "core/texts.h"
#include "pgserver.h"
#include "shop/admindb.h"
#include "shop/catalogue.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QtTest>

#include <memory>

using namespace md;
using namespace md::memberbook;
using store::RecordStore;

namespace {

// Shorthand for the single RecordStore instance every helper below queries.
RecordStore &rs()
{
    return RecordStore::instance();
}

// The actor passed to every write these tests make.
const Actor kWho{QStringLiteral("QMX7软件"), QStringLiteral("desk1")};

catalogue::Writer writer()
{
    // Builds a price-list writer over the member and admin database paths of the current run
    // directory, with the database key, writing as kWho.
    return {memberDatabasePath(), adminDatabasePath(), databaseKey(), kWho};
}

catalogue::ServiceEntry service(const QString &name, const QString &price,
                                const QString &visits = QStringLiteral("1"),
                                const QString &commission = QStringLiteral("10"),
                                catalogue::Commission kind = catalogue::Commission::Rate)
{
    // Fills a ServiceEntry from texts as the operator would type them; by default one visit and a
    // commission of 10 of the Rate kind, with the last field set to true.
    return {name, price, visits, kind, commission, true};
}

// Rows of the audit journaling the price list, oldest first: "account|note".
QStringList catalogueAudit()
{
    QStringList rows;
    const Expected<QList<admindb::AuditRow>> audit = admindb::readAudit(adminDatabasePath());
    // A failed read yields a one-row list carrying the error, so the comparison that uses it fails
    // and shows the reason.
    if (!audit)
        return {QStringLiteral("audit failed: ") + audit.error()};
    // Only catalogue actions are kept, and prepend reverses the order in which readAudit returns
    // them.
    for (const admindb::AuditRow &r : audit.value())
        if (r.action == admindb::kAuditCatalogue)
            rows.prepend(r.account + QLatin1Char('|') + r.note);
    return rows;
}

// Each ledger row's lines: "seq kind: service/stylist/quantity/amount/visits/commission; ...".
QStringList linesByRow()
{
    QStringList out;
    // Each ledger row is joined to its item lines and ordered by row and then line number, so one
    // swipe's lines stay together in entry order.
    const Status s = rs().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT l.seq, l.kind, i.service, i.stylist, i.quantity, i.amount, "
                       "i.visits, i.commission, i.line FROM ledger l JOIN ledger_items i ON "
                       "i.seq = l.seq ORDER BY l.seq, i.line"),
        {}, [&out](const QVariantList &row) {
            // Each arg call fills the lowest-numbered marker left: the first takes %1, the
            // three-string call takes %2 to %4, and the remaining calls take %5 to %8 in turn.
            out.append(
                QStringLiteral("%1 %2: %3/%4/%5/%6/%7/%8")
                    .arg(row.value(0).toLongLong())
                    .arg(row.value(1).toString(), row.value(2).toString(), row.value(3).toString())
                    .arg(row.value(4).toLongLong())
                    .arg(row.value(5).toLongLong())
                    .arg(row.value(6).toLongLong())
                    .arg(row.value(7).toLongLong()));
            return true;
        });
    // A failed query adds its error as a last entry, so the caller's comparison shows it.
    if (!s)
        out.append(QStringLiteral("query failed: ") + s.error());
    return out;
}

// kind|cents|bonus|points|visits of the rows after the opening ones.
QStringList ledgerRows()
{
    QStringList out;
    // All ledger rows are read in seq order, the two enrolments from openShop first. A null note
    // reads as an empty cell, which is why some expected rows end in a bar.
    const Status s = rs().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT kind, cents, bonus, points, visits, note FROM ledger ORDER BY seq"),
        {}, [&out](const QVariantList &row) {
            QStringList cells;
            for (int c = 0; c < 6; ++c)
                cells.append(row.value(c).toString());
            out.append(cells.join(QLatin1Char('|')));
            return true;
        });
    if (!s)
        out.append(QStringLiteral("query failed: ") + s.error());
    return out;
}

bool checksOut()
{
    // Logs each problem before answering, so a failed QVERIFY(checksOut()) comes with its reasons
    // in the log.
    const Verification v = verify(memberDatabasePath(), databaseKey());
    for (const Problem &p : v.problems)
        qWarning("%s", qPrintable(problemLine(p)));
    return v.ok();
}

} // namespace

class TestCounterBook : public QObject
{
    Q_OBJECT

    test::Backends m_backends;
    // Replaced by openShop on each test row and dropped in cleanup, so every row starts from new
    // files.
    std::unique_ptr<test::TempRunDir> m_dir;

    // A shop with an account file and a member file holding a stored-value card M1 (100.00) and
    // a count card C1 (5 visits), with the price list's tables.
    void openShop(bool server)
    {
        // A QVERIFY in this helper returns only from the helper, so each caller checks
        // QTest::currentTestFailed() right after calling it.
        m_dir = std::make_unique<test::TempRunDir>();
        if (server) {
            // On a server row, the store is switched to the test's server before any database is
            // created.
            QVERIFY2(m_backends.use(true), qPrintable(m_backends.missing()));
        }
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields).ok());
        QVERIFY(memberdb::initialise(memberDatabasePath()).status.ok());
        const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
        QVERIFY2(opened.ok(), qPrintable(opened.detail));
        // M1 is enrolled first and C1 second, so their enrolment rows take ledger seq 1 and 2, and
        // the first swipe in any test is seq 3.
        QVERIFY(enrol({QStringLiteral("M1"), QStringLiteral("李四"), QStringLiteral("女"),
                       QStringLiteral("1"), memberdb::kStoredValueCard, QString(),
                       QStringLiteral("100"), QStringLiteral("2026年3月4日")},
                      kWho)
                    .ok());
        QVERIFY(enrol({QStringLiteral("C1"), QStringLiteral("张三"), QStringLiteral("男"),
                       QStringLiteral("2"), memberdb::kCountCard, QStringLiteral("5"),
                       QStringLiteral("0"), QStringLiteral("2026年3月4日")},
                      kWho)
                    .ok());
        // The price list's tables are made last, once the member file is open.
        const Status made = catalogue::ensureTables();
        QVERIFY2(made.ok(), qPrintable(made.error()));
    }

    // Shared data for the tests that run once on the local files and once on the server.
    static void backends()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("files") << false;
        QTest::newRow("server") << true;
    }

private Q_SLOTS:
    // Starts the backends once for the whole run; server rows later skip when m_backends.server()
    // is false, giving missing() as the reason.
    void initTestCase() { QVERIFY2(m_backends.start(), qPrintable(m_backends.missing())); }

    // After every row, the backend selection is reset and then the run directory is deleted.
    void cleanup()
    {
        test::Backends::reset();
        m_dir.reset();
    }

    void cleanupTestCase() { m_backends.stop(); }

    void refusals_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("refusal");
        // Each case names what to save, the texts typed and the refusal it must bring; entries not
        // given fall back to defaults in refusals().
        const struct
        {
            const char *name;
            const char *what;
            QStringList entries;
            catalogue::Refusal refusal;
        } cases[] = {
            {"a service name taken", "service", {"洗剪吹", "38"}, catalogue::Refusal::NameTaken},
            {"a service name of spaces only",
             "service",
             {"　 ", "38"},
             catalogue::Refusal::NameEmpty},
            {"a price of ten digits",
             "service",
             {"烫发", "1234567890"},
             catalogue::Refusal::BadPrice},
            {"a price with three decimals",
             "service",
             {"烫发", "1.234"},
             catalogue::Refusal::BadPrice},
            {"a negative price", "service", {"烫发", "-1"}, catalogue::Refusal::BadPrice},
            {"a commission above 100%",
             "service",
             {"烫发", "100", "1", "100.01"},
             catalogue::Refusal::BadCommission},
            {"visits that are no whole number",
             "service",
             {"烫发", "100", "1.5"},
             catalogue::Refusal::BadVisits},
            {"a stylist name taken", "stylist", {"阿明"}, catalogue::Refusal::NameTaken},
            {"a discount of 0", "discount", {"0"}, catalogue::Refusal::BadRate},
            {"a discount above 100", "discount", {"100.5"}, catalogue::Refusal::BadRate},
            {"a bonus of nothing",
             "bonus",
             {"储蓄卡", "500", "", ""},
             catalogue::Refusal::BadBonus},
            {"visits given onto a money card",
             "bonus",
             {"储蓄卡", "500", "", "2"},
             catalogue::Refusal::BadBonus},
            {"a bonus threshold of ten digits",
             "bonus",
             {"储蓄卡", "1000000000", "10", ""},
             catalogue::Refusal::BadBonus},
        };
        // The entries are judged before any SQL runs: the server repeats only the look-ups.
        for (const bool server : {false, true})
            for (const auto &c : cases)
                if (!server || c.refusal == catalogue::Refusal::NameTaken)
                    QTest::addRow("%s: %s", server ? "server" : "files", c.name)
                        << server << QString::fromUtf8(c.what) << c.entries << int(c.refusal);
    }

    void refusals()
    {
        QFETCH(bool, server);
        QFETCH(QString, what);
        QFETCH(QStringList, entries);
        QFETCH(int, refusal);
        if (server && !m_backends.server())
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        const catalogue::Writer w = writer();
        // A service and a stylist are saved first, so the two NameTaken cases have a name to
        // collide with.
        QVERIFY(w.saveService(0, service(QStringLiteral("洗剪吹"), QStringLiteral("38")))->ok());
        QVERIFY(w.saveStylist(0, QStringLiteral("阿明"), true)->ok());
        // The audit and the catalogue are captured after the setup writes, so only the refused
        // call's effect is compared.
        const QStringList auditBefore = catalogueAudit();
        const catalogue::Catalogue before = catalogue::load().value();

        // Starts with a value so that each branch can assign to it; the outcome of the chosen call
        // replaces it.
        Expected<catalogue::Outcome> got = catalogue::Outcome{};
        // Missing service entries default to one visit and a commission of 10, matching service().
        // Bonus entries are card type, threshold, money given and visits given.
        if (what == QLatin1String("service"))
            got = w.saveService(0, service(entries.value(0), entries.value(1),
                                           entries.value(2, QStringLiteral("1")),
                                           entries.value(3, QStringLiteral("10"))));
        else if (what == QLatin1String("stylist"))
            got = w.saveStylist(0, entries.value(0), true);
        else if (what == QLatin1String("discount"))
            got = w.setDiscount(memberdb::kVipCard, entries.value(0));
        else
            got = w.saveBonus(0, entries.value(0), entries.value(1), entries.value(2),
                              entries.value(3));
        // The call itself succeeds, and the refusal is reported in the outcome rather than as an
        // error; every refusal must also have a message text.
        QVERIFY2(got.ok(), qPrintable(got.error()));
        QCOMPARE(int(got->refusal), refusal);
        QVERIFY(!catalogue::refusalText(got->refusal).isEmpty());
        // Nothing written, nothing journaled.
        const catalogue::Catalogue after = catalogue::load().value();
        QCOMPARE(after.services, before.services);
        QCOMPARE(after.stylists, before.stylists);
        QCOMPARE(after.discounts, before.discounts);
        QCOMPARE(after.bonuses, before.bonuses);
        QCOMPARE(catalogueAudit(), auditBefore);
    }

    void changesAreJournaled_data() { backends(); }
    void changesAreJournaled()
    {
        QFETCH(bool, server);
        if (server && !m_backends.server())
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        const catalogue::Writer w = writer();
        const Expected<catalogue::Outcome> added =
            w.saveService(0, service(QStringLiteral(" 染发 "), QStringLiteral("288.5"),
                                     QStringLiteral("2"), QStringLiteral("12.5")));
        QVERIFY(added && added->ok());
        // The first save left exactly one service, so its id is the one to edit.
        const qint64 id = catalogue::load()->services.value(0).id;
        QVERIFY(w.saveService(id, service(QStringLiteral("染发"), QStringLiteral("300"),
                                          QStringLiteral("2"), QStringLiteral("15"),
                                          catalogue::Commission::Fixed))
                    ->ok());
        QVERIFY(w.saveStylist(0, QStringLiteral("阿明"), true)->ok());
        QVERIFY(w.setDiscount(memberdb::kVipCard, QStringLiteral("88"))->ok());
        QVERIFY(w.saveBonus(0, memberdb::kStoredValueCard, QStringLiteral("1000"),
                            QStringLiteral("100"), QString())
                    ->ok());

        const catalogue::Catalogue c = catalogue::load().value();
        QCOMPARE(c.services.size(), 1);
        const catalogue::Service s = c.services.at(0);
        QCOMPARE(s.name, QStringLiteral("染发")); // trimmed
        // Prices and fixed commissions are stored in hundredths: 300 becomes 30000 and 15 becomes
        // 1500, and the discount 88 is likewise stored as 8800.
        QCOMPARE(s.price, 30000);
        QCOMPARE(s.commissionKind, catalogue::Commission::Fixed);
        QCOMPARE(s.commission, 1500);
        QCOMPARE(c.discountFor(memberdb::kVipCard), 8800);
        // A card type with no discount set reports kNoDiscount.
        QCOMPARE(c.discountFor(memberdb::kStoredValueCard), catalogue::kNoDiscount);
        QCOMPARE(c.bonuses.size(), 1);
        // One audit row per accepted write, oldest first. The edit row shows the old and new
        // entries around an arrow, a rate commission as a percent and a fixed one as an amount per
        // visit.
        QCOMPARE(catalogueAudit(),
                 (QStringList{
                     QStringLiteral("服务:染发|价格:288.5 扣次:2 提成:12.5% 启用"),
                     QStringLiteral("服务:染发|染发 价格:288.5 扣次:2 提成:12.5% 启用 → 染发 "
                                    "价格:300 扣次:2 提成:15元/次 启用"),
                     QStringLiteral("发型师:阿明|启用"),
                     QStringLiteral("折扣:贵宾卡|折扣:88%"),
                     QStringLiteral("充值赠送:储蓄卡|充1000送100元0次"),
                 }));
        // The member file is the current one again after each audit write.
        QCOMPARE(rs().currentPath(), memberDatabasePath());
    }

    void swipeWithLinesWritesThem_data() { backends(); }
    void swipeWithLinesWritesThem()
    {
        QFETCH(bool, server);
        if (server && !m_backends.server())
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        const catalogue::Writer w = writer();
        QVERIFY(w.saveService(0, service(QStringLiteral("洗剪吹"), QStringLiteral("38")))->ok());
        QVERIFY(w.saveService(0, service(QStringLiteral("护理"), QStringLiteral("12.34"),
                                         QStringLiteral("2"), QStringLiteral("5"),
                                         catalogue::Commission::Fixed))
                    ->ok());
        QVERIFY(w.saveStylist(0, QStringLiteral("阿明"), true)->ok());
        QVERIFY(w.setDiscount(memberdb::kStoredValueCard, QStringLiteral("85"))->ok());
        const catalogue::Catalogue c = catalogue::load().value();
        // The two services are picked by name, so the test does not depend on the order load
        // returns them in.
        const catalogue::Service care =
            c.services.at(0).name == QStringLiteral("护理") ? c.services.at(0) : c.services.at(1);
        const catalogue::Service cut =
            c.services.at(0).name == QStringLiteral("护理") ? c.services.at(1) : c.services.at(0);
        const QString money = memberdb::kStoredValueCard;
        // 38 × 85% = 32.30 (commission 3.23); 12.34 × 3 × 85% = 31.467 -> 31.47 (5.00 × 3).
        const QList<ItemLine> lines{catalogue::priceLine(cut, QStringLiteral("阿明"), 1, money, c),
                                    catalogue::priceLine(care, QString(), 3, money, c)};
        // 3230 + 3147 = 6377 hundredths, the total the swipe amount must match.
        QCOMPARE(lines.at(0).amount + lines.at(1).amount, 6377);

        // Lines that do not add up to the amount: refused, nothing written.
        Result r = swipeWithLines(1, QStringLiteral("M1"), false, QStringLiteral("63.78"),
                                  QStringLiteral("1"), lines, kWho);
        QCOMPARE(r.outcome, Outcome::BadAmount);
        // More than the card holds: the swipe's own refusal, and no lines.
        const ItemLine big = catalogue::priceLine(cut, QString(), 4, money, c); // 129.20
        r = swipeWithLines(1, QStringLiteral("M1"), false, QStringLiteral("129.2"),
                           QStringLiteral("1"), {big}, kWho);
        QCOMPARE(r.outcome, Outcome::NotEnoughMoney);
        // Neither refused swipe left any item line.
        QCOMPARE(linesByRow(), QStringList());

        r = swipeWithLines(1, QStringLiteral("M1"), false, QStringLiteral("63.77"),
                           QStringLiteral("1"), lines, kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
        // M1 held 100.00, so 10000 - 6377 = 3623 hundredths remain.
        QCOMPARE(r.after.cents, 10000 - 6377);
        // The count card: visits from the lines, 2 a unit of 护理.
        const QList<ItemLine> visits{
            catalogue::priceLine(care, QStringLiteral("阿明"), 2, memberdb::kCountCard, c)};
        // No discount is set for the count card, so two units cost 12.34 × 2 = 24.68 and take 2 ×
        // 2 = 4 of C1's 5 visits, leaving 1.
        r = swipeWithLines(2, QStringLiteral("C1"), true, QStringLiteral("4"), QStringLiteral("4"),
                           visits, kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.after.visits, 1);
        // Money lines record 0 visits; the count-card line records its 4 visits and a fixed
        // commission of 5.00 × 2 = 1000.
        QCOMPARE(linesByRow(), (QStringList{QStringLiteral("3 swipe: 洗剪吹/阿明/1/3230/0/323"),
                                            QStringLiteral("3 swipe: 护理//3/3147/0/1500"),
                                            QStringLiteral("4 swipe: 护理/阿明/2/2468/4/1000")}));
        // Reading seq 3 back gives the same lines that were passed in.
        const Expected<QList<ItemLine>> read = linesOf(3);
        QVERIFY(read);
        QCOMPARE(read.value(), lines);
        QVERIFY(checksOut());

        // In use now: removing makes them inactive; an unused stylist goes.
        QVERIFY(w.saveStylist(0, QStringLiteral("小红"), true)->ok());
        const Expected<catalogue::Outcome> careGone = w.removeService(care.id);
        QVERIFY(careGone && careGone->ok());
        QCOMPARE(careGone->done, catalogue::Done::Deactivated);
        const catalogue::Catalogue now = catalogue::load().value();
        // The deactivated service is still listed.
        QCOMPARE(now.services.size(), 2);
        // Every stylist is removed: the one named on swipe lines is made inactive and the new one
        // is deleted, leaving one inactive stylist.
        for (const catalogue::Stylist &s : now.stylists) {
            const Expected<catalogue::Outcome> gone = w.removeStylist(s.id);
            QVERIFY(gone && gone->ok());
            QCOMPARE(gone->done, s.name == QStringLiteral("阿明") ? catalogue::Done::Deactivated
                                                                  : catalogue::Done::Removed);
        }
        const catalogue::Catalogue last = catalogue::load().value();
        QCOMPARE(last.stylists.size(), 1);
        QVERIFY(!last.stylists.at(0).active);
        QVERIFY(
            !last.services.at(last.services.at(0).name == QStringLiteral("护理") ? 0 : 1).active);
    }

    void saleToWalkIn_data() { backends(); }
    void saleToWalkIn()
    {
        QFETCH(bool, server);
        if (server && !m_backends.server())
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        const catalogue::Writer w = writer();
        QVERIFY(w.saveService(0, service(QStringLiteral("洗剪吹"), QStringLiteral("38")))->ok());
        QVERIFY(w.setDiscount(memberdb::kStoredValueCard, QStringLiteral("80"))->ok());
        const catalogue::Catalogue c = catalogue::load().value();
        // A walk-in has no card type: the whole price.
        const QList<ItemLine> lines{catalogue::priceLine(c.services.at(0), QStringLiteral("阿明"),
                                                         2, QStringLiteral("散客"), c)};
        // A sale with no lines is refused as BadAmount.
        QCOMPARE(sale({}, kWho).outcome, Outcome::BadAmount);
        const Result r = sale(lines, kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
        // Two units at the whole price of 38 give 7600 hundredths, and the default 10% rate gives
        // a commission of 760.
        QCOMPARE(r.after.cents, 7600);
        QCOMPARE(linesByRow(), QStringList{QStringLiteral("3 sale: 洗剪吹/阿明/2/7600/0/760")});
        // Index 2 is the sale, after the two enrolments. It moves no card money, bonus, points or
        // visits, and its note carries the cash taken.
        QCOMPARE(ledgerRows().value(2), QStringLiteral("sale|0|0|0|0|现金 76"));
        // No balance moved: the members' sums and the ledger still agree.
        QVERIFY(checksOut());
    }

    void splitsOfAPeriod_data() { backends(); }
    void splitsOfAPeriod()
    {
        QFETCH(bool, server);
        if (server && !m_backends.server())
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        const catalogue::Writer w = writer();
        QVERIFY(w.saveService(0, service(QStringLiteral("剪发"), QStringLiteral("38")))->ok());
        QVERIFY(w.saveService(0, service(QStringLiteral("护理"), QStringLiteral("12.34"),
                                         QStringLiteral("2"), QStringLiteral("5"),
                                         catalogue::Commission::Fixed))
                    ->ok());
        // Three stylists are saved, one of whom never appears on a line.
        for (const char *name : {"阿明", "小红", "阿杰"})
            QVERIFY(w.saveStylist(0, QString::fromUtf8(name), true)->ok());
        QVERIFY(w.setDiscount(memberdb::kStoredValueCard, QStringLiteral("85"))->ok());
        const catalogue::Catalogue c = catalogue::load().value();
        const catalogue::Service cut = c.services.at(0); // 剪发 sorts first
        const catalogue::Service care = c.services.at(1);
        const QString money = memberdb::kStoredValueCard;
        const QString ming = QStringLiteral("阿明"), jie = QStringLiteral("阿杰");
        // Sets the clock that stamps the following writes to the given ISO time; setClock({})
        // below clears it again.
        const auto at = [](const char *stamp) {
            memberbook::setClock(
                [stamp] { return QDateTime::fromString(QString::fromLatin1(stamp), Qt::ISODate); });
        };
        // Sums the lines and passes the total through fromHundredths, so the swipe amount always
        // equals the lines' sum.
        const auto swipeMoneyLines = [&](const QList<ItemLine> &lines) {
            qint64 total = 0;
            for (const ItemLine &l : lines)
                total += l.amount;
            return swipeWithLines(1, QStringLiteral("M1"), false, texts::fromHundredths(total),
                                  QStringLiteral("1"), lines, kWho)
                .ok();
        };
        // The period is 31 January and 1 February: the rows just outside it do not count.
        at("2026-01-30T23:59:59");
        QVERIFY(swipeMoneyLines({catalogue::priceLine(cut, ming, 1, money, c)}));
        at("2026-01-31T00:00:00");
        // 32.30 (3.23) by 阿明; 12.34 × 85% = 10.489 -> 10.49 (5.00) by 阿杰.
        QVERIFY(swipeMoneyLines({catalogue::priceLine(cut, ming, 1, money, c),
                                 catalogue::priceLine(care, jie, 1, money, c)}));
        at("2026-02-01T23:59:59");
        // The count card: 2 × 护理 worth 24.68, 4 visits, 10.00 to 阿明.
        QVERIFY(swipeWithLines(2, QStringLiteral("C1"), true, QStringLiteral("4"),
                               QStringLiteral("4"),
                               {catalogue::priceLine(care, ming, 2, memberdb::kCountCard, c)}, kWho)
                    .ok());
        at("2026-02-02T00:00:00");
        // One second after the period ends, so this row is left out.
        QVERIFY(swipeMoneyLines({catalogue::priceLine(care, jie, 1, money, c)}));
        memberbook::setClock({});
        // Used: made inactive, still reported.
        QCOMPARE(w.removeService(care.id)->done, catalogue::Done::Deactivated);

        // Both ends are whole days, so rows at 23:59:59 on the last day count and rows from
        // 00:00:00 the next day do not.
        const QDate from(2026, 1, 31), to(2026, 2, 1);
        const Expected<QList<catalogue::StylistFigures>> stylists =
            catalogue::byStylist(memberDatabasePath(), databaseKey(), from, to);
        QVERIFY2(stylists, qPrintable(stylists.error()));
        // For stylists the second field counts lines: the stylist with a cut and a two-unit care
        // line has 2, with amounts 3230 + 2468 and commissions 323 + 1000. The stylist with no
        // lines is still listed, with zeros.
        QCOMPARE(stylists.value(),
                 (QList<catalogue::StylistFigures>{{QStringLiteral("小红"), 0, 0, 0},
                                                   {ming, 2, 3230 + 2468, 323 + 1000},
                                                   {jie, 1, 1049, 500}}));
        const Expected<QList<catalogue::ServiceFigures>> services =
            catalogue::byService(memberDatabasePath(), databaseKey(), from, to);
        QVERIFY2(services, qPrintable(services.error()));
        // For services the second field counts units: care has 1 + 2 = 3 units with amounts 1049 +
        // 2468, and it is reported even though it is now inactive.
        QCOMPARE(services.value(),
                 (QList<catalogue::ServiceFigures>{{QStringLiteral("剪发"), 1, 3230},
                                                   {QStringLiteral("护理"), 3, 1049 + 2468}}));
    }

    void bonusGoesOnTheCard_data() { backends(); }
    void bonusGoesOnTheCard()
    {
        QFETCH(bool, server);
        if (server && !m_backends.server())
            QSKIP(qPrintable(m_backends.missing()));
        openShop(server);
        if (QTest::currentTestFailed())
            return;
        // 1000 paid onto M1 with 100 given: money 1200, points 1100 (100 + the cash paid).
        Result r = topUpWithBonus(1, QStringLiteral("M1"), false, QString(), QStringLiteral("1000"),
                                  10000, 0, kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
        // 100.00 held + 1000.00 paid + 100.00 given = 1200.00, which is 120000 hundredths.
        QCOMPARE(r.after.cents, 120000);
        QCOMPARE(r.after.points, 110000);
        // Two visits given onto the count card with 3 bought.
        r = topUpWithBonus(2, QStringLiteral("C1"), true, QStringLiteral("3"),
                           QStringLiteral("300"), 0, 2, kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.after.visits, 10);
        QCOMPARE(r.after.points, 30000);
        // A card number changed since the lookup: nothing written.
        r = topUpWithBonus(1, QStringLiteral("M9"), false, QString(), QStringLiteral("1000"), 10000,
                           0, kWho);
        QCOMPARE(r.outcome, Outcome::CardChanged);
        // A VIP enrolment paying 500.00 with 50.00 given: 55000 hundredths on the card and 50000
        // points, from the cash alone.
        r = enrolWithBonus({QStringLiteral("M2"), QStringLiteral("王五"), QStringLiteral("男"),
                            QStringLiteral("3"), memberdb::kVipCard, QString(),
                            QStringLiteral("500"), QStringLiteral("2026年3月4日")},
                           5000, 0, kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.after.cents, 55000);
        QCOMPARE(r.after.points, 50000);
        // Ledger rows hold each change, not the balance: M1's top-up row shows cents 110000 and
        // points 100000, while the count card's row shows 5 visits and a note for the 2 given.
        QCOMPARE(ledgerRows(), (QStringList{QStringLiteral("enrol|10000|0|10000|0|"),
                                            QStringLiteral("enrol|0|0|0|5|"),
                                            QStringLiteral("topup|110000|10000|100000|0|"),
                                            QStringLiteral("topup|30000|0|30000|5|赠送2次"),
                                            QStringLiteral("enrol|55000|5000|50000|0|")}));
        // The stored texts read back as the program writes them, and the ledger agrees.
        QVERIFY(checksOut());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCounterBook)
#include "tst_counterbook.moc"
