// The counter's figures: the picker opening over a price list of 500 services and 50 stylists,
// and a money swipe with three lines beside a plain one.
#include "bench/bench.h"
#include "bench/benchkit.h"
#include "core/runpaths.h"
#include "core/texts.h"
#include "desk/catalogue/itempicker.h"
#include "shop/catalogue.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QApplication>

namespace md::bench {

// Fills the price list with 500 services and 50 stylists, times the item picker opening over it,
// then times a money swipe carrying three priced lines against a plain swipe of the same total.
// The member file must open first, since the price list tables are made in its store.
void benchCounter(int n, int reps)
{
    store::RecordStore &rs = store::RecordStore::instance();
    require(memberdb::open(memberDatabasePath()).ok(), "member file opens");
    require(catalogue::ensureTables().ok(), "price list tables");
    // The price list straight into its tables: one transaction, no audit rows.
    const Status filled = rs.inTransaction([&] {
        // Both tables are emptied first, so every run starts from exactly 500 services and 50
        // stylists, which the picker's check below relies on.
        Status s = rs.execute(QStringLiteral("DELETE FROM services"));
        if (s)
            s = rs.execute(QStringLiteral("DELETE FROM stylists"));
        // The loop stops at the first failed statement because s must stay true. Prices cycle from
        // 1 to 7 (i % 7 plus one), so service 9 gets price 3.
        for (int i = 0; s && i < 500; ++i)
            s = rs.execute(
                QStringLiteral("INSERT INTO services (name, price, visits, "
                               "commission_kind, commission, active) VALUES "
                               "(?, ?, 1, 'rate', 1000, 1)"),
                {QStringLiteral("服务项目%1").arg(i, 3, 10, QChar(u'0')), qint64(1 + i % 7)});
        for (int i = 0; s && i < 50; ++i)
            s = rs.execute(QStringLiteral("INSERT INTO stylists (name, active) VALUES (?, 1)"),
                           {QStringLiteral("发型师%1").arg(i, 2, 10, QChar(u'0'))});
        return s;
    });
    require(filled.ok(), "price list filled");

    // The owner is shown so that each picker made as its child can be painted; the paint watch
    // waits for that first paint.
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    // Each turn reloads the price list, builds a picker and waits for its paint, so the figure
    // includes the read. It runs four times the reps.
    report({n, "counter.picker", "counter: picker shown (500 services, 50 stylists)",
            measure(reps * 4, [&] {
                const Expected<catalogue::Catalogue> c = catalogue::load();
                require(c.ok() && c->services.size() == 500, "price list read");
                desk::ItemPicker picker(c.value(), memberdb::kStoredValueCard, &owner);
                PaintWatch painted(inside(&picker));
                picker.show();
                require(painted.wait(), "picker painted");
            })});

    // A member with money enough for every swipe measured.
    const memberbook::Actor who = memberbook::actor(QStringLiteral("bench"));
    const memberbook::Result enrolled =
        memberbook::enrol({QStringLiteral("C0UNTER"), QStringLiteral("柜台"), QStringLiteral("男"),
                           QStringLiteral("1"), memberdb::kStoredValueCard, QString(),
                           QStringLiteral("100000"), QStringLiteral("2026年1月1日")},
                          who);
    require(enrolled.ok(), "counter member enrolled");
    // Both swipes below address this record number and card.
    const int record = enrolled.recordNumber;
    const catalogue::Catalogue c = catalogue::load().value();
    QList<memberbook::ItemLine> lines;
    // Service i is paired with stylist i for the first three; the 500 and 50 rows filled above
    // make these indexes valid.
    for (int i = 0; i < 3; ++i)
        lines.append(catalogue::priceLine(c.services.at(i), c.stylists.at(i).name, 1,
                                          memberdb::kStoredValueCard, c));
    qint64 total = 0;
    for (const memberbook::ItemLine &l : lines)
        total += l.amount;
    // The amount is the lines' total in hundredths, turned to text, so both swipes take the same
    // money.
    const QString amount = texts::fromHundredths(total);
    // The plain swipe is measured first and reported beside the three-line figure as its baseline.
    const double plain = measure(reps * 10, [&] {
        require(memberbook::swipeMoney(record, QStringLiteral("C0UNTER"), amount,
                                       QStringLiteral("1"), who)
                    .ok(),
                "plain swipe");
    });
    report({n, "counter.swipeLines", "counter: money swipe with three lines",
            measure(reps * 10,
                    [&] {
                        require(memberbook::swipeWithLines(record, QStringLiteral("C0UNTER"), false,
                                                           amount, QStringLiteral("1"), lines, who)
                                    .ok(),
                                "swipe with lines");
                    }),
            QStringLiteral("plain money swipe"), plain});
}

} // namespace md::bench
