// The counter's rules as tables of cases: a line's amount after the card type's discount, the
// stylist's commission (a rate of the amount or a fixed amount a unit), and the bonus a payment
// earns. Money in hundredths, rates in hundredths of a percent.
#include "shop/catalogue.h"
#include "shop/memberdb.h"

#include <QtTest>

using namespace md;
using namespace md::catalogue;

class TestCounterRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void line_data()
    {
        QTest::addColumn<QString>("cardType");
        QTest::addColumn<qint64>("price");
        QTest::addColumn<qint64>("quantity");
        QTest::addColumn<qint64>("discount");   // of the card type; 0: none set
        QTest::addColumn<int>("kind");          // 0 rate, 1 fixed
        QTest::addColumn<qint64>("commission"); // the rule's value
        QTest::addColumn<qint64>("visitsPerUnit");
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<qint64>("lineCommission");
        QTest::addColumn<qint64>("visits");
        QTest::addColumn<qint64>("lineDiscount");

        const QString money = memberdb::kStoredValueCard;
        const QString vip = memberdb::kVipCard;
        const QString count = memberdb::kCountCard;
        // 38.00 at 88%: 33.44; 10% of it 3.344 rounds down to 3.34.
        QTest::newRow("rate, one unit, discounted")
            << money << 3800LL << 1LL << 8800LL << 0 << 1000LL << 1LL << 3344LL << 334LL << 0LL
            << 8800LL;
        // 12.34 × 3 = 37.02 at 85%: 31.467 -> 31.47 (half up once per line, not per unit:
        // per unit 10.489 -> 10.49 × 3 would be 31.47 too, but see the next case).
        QTest::newRow("rate, three units") << vip << 1234LL << 3LL << 8500LL << 0 << 1500LL << 1LL
                                           << 3147LL << 472LL << 0LL << 8500LL;
        // 0.15 at 50% is 0.075: the line rounds half up to 0.08; per unit 0.075 -> 0.08 × 3 =
        // 0.24 where the line is 0.225 -> 0.23.
        QTest::newRow("rounded once per line")
            << money << 15LL << 3LL << 5000LL << 0 << 0LL << 0LL << 23LL << 0LL << 0LL << 5000LL;
        // An exact half cent of commission rounds up: 0.25 × 10% = 0.025 -> 0.03.
        QTest::newRow("commission half up")
            << money << 25LL << 1LL << 0LL << 0 << 1000LL << 0LL << 25LL << 3LL << 0LL << 10000LL;
        QTest::newRow("fixed a unit, quantity 4") << money << 5000LL << 4LL << 9000LL << 1 << 800LL
                                                  << 1LL << 18000LL << 3200LL << 0LL << 9000LL;
        QTest::newRow("no discount set pays the price")
            << vip << 9999LL << 2LL << 0LL << 0 << 10000LL << 0LL << 19998LL << 19998LL << 0LL
            << 10000LL;
        // A count card pays in visits: no discount, the price kept as the line's worth, which
        // the rate's commission is reckoned on.
        QTest::newRow("count card takes visits") << count << 6000LL << 2LL << 8000LL << 0 << 2000LL
                                                 << 3LL << 12000LL << 2400LL << 6LL << 10000LL;
        QTest::newRow("count card, fixed") << count << 6000LL << 3LL << 0LL << 1 << 1000LL << 1LL
                                           << 18000LL << 3000LL << 3LL << 10000LL;
        // The largest price and quantity the picker allows do not overflow.
        QTest::newRow("largest price, largest quantity")
            << money << 99999999999LL << 999LL << 9999LL << 0 << 10000LL << 0LL << 99890009999001LL
            << 99890009999001LL << 0LL << 9999LL;
    }

    void line()
    {
        QFETCH(QString, cardType);
        QFETCH(qint64, price);
        QFETCH(qint64, quantity);
        QFETCH(qint64, discount);
        QFETCH(int, kind);
        QFETCH(qint64, commission);
        QFETCH(qint64, visitsPerUnit);
        QFETCH(qint64, amount);
        QFETCH(qint64, lineCommission);
        QFETCH(qint64, visits);
        QFETCH(qint64, lineDiscount);
        Catalogue c;
        // The discount applies to the member's card type only.
        if (discount > 0) {
            c.discounts.insert(cardType, discount);
            c.discounts.insert(memberdb::kCountCard, discount);
        }
        const Service s{1,
                        QStringLiteral("剪发"),
                        price,
                        visitsPerUnit,
                        kind == 1 ? Commission::Fixed : Commission::Rate,
                        commission,
                        true};
        const memberbook::ItemLine l = priceLine(s, QStringLiteral("阿明"), quantity, cardType, c);
        QCOMPARE(l.amount, amount);
        QCOMPARE(l.commission, lineCommission);
        QCOMPARE(l.visits, visits);
        QCOMPARE(l.discount, lineDiscount);
        QCOMPARE(l.price, price);
        QCOMPARE(l.quantity, quantity);
        QCOMPARE(l.service, QStringLiteral("剪发"));
        QCOMPARE(l.stylist, QStringLiteral("阿明"));
    }

    void bonus_data()
    {
        QTest::addColumn<QString>("cardType");
        QTest::addColumn<qint64>("paid");
        QTest::addColumn<qint64>("ruleId"); // 0: none

        const QString money = memberdb::kStoredValueCard;
        QTest::newRow("below every rule") << money << 49999LL << 0LL;
        QTest::newRow("exactly the first step") << money << 50000LL << 1LL;
        QTest::newRow("between steps: the lower") << money << 99999LL << 1LL;
        QTest::newRow("the highest reached, not the sum") << money << 250000LL << 2LL;
        QTest::newRow("another card type's rules do not count")
            << memberdb::kVipCard << 100000LL << 0LL;
        QTest::newRow("count card: visits") << memberdb::kCountCard << 30000LL << 3LL;
        QTest::newRow("nothing paid, nothing given") << money << 0LL << 0LL;
    }

    void bonus()
    {
        QFETCH(QString, cardType);
        QFETCH(qint64, paid);
        QFETCH(qint64, ruleId);
        // Out of order on purpose: the choice does not depend on the rules' order.
        const QList<BonusRule> rules{
            {2, memberdb::kStoredValueCard, 100000, 15000, 0},
            {1, memberdb::kStoredValueCard, 50000, 5000, 0},
            {3, memberdb::kCountCard, 30000, 0, 2},
        };
        const std::optional<BonusRule> got = bonusFor(rules, cardType, paid);
        QCOMPARE(got ? got->id : 0, ruleId);
    }
};

QTEST_GUILESS_MAIN(TestCounterRules)
#include "tst_counterrules.moc"
