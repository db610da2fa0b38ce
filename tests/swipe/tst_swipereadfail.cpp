// A swipe whose member cannot be read once the swipe has begun: the file is reported as damaged,
// as a failed lookup is, never as a failed save; nothing is written, and once the file reads again
// the same swipe goes through. A stored balance that is no number is a refusal, not a failed save.
#include "store/rekey.h"
#include "support/swipepage.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using namespace md;
using namespace swipetest;
using ui::MessageKind;

namespace {

// From now on a member is found by its card number and read by its record number as before, but
// a walk over every row fails: the page finds and shows the member, and the member book, which
// counts the records before it reads the member, fails to read. A hidden row does it: numbered 0
// and holding its own card number, only a walk meets it, and it cannot be read.
bool breakMemberCount()
{
    QStringList columns{QStringLiteral("_recno"), QStringLiteral("_deleted")};
    QStringList declared{QStringLiteral("_recno INTEGER PRIMARY KEY"),
                         QStringLiteral("_deleted INTEGER")};
    for (const QString &name : memberdb::fieldNames()) {
        columns.append(QLatin1Char('"') + name + QLatin1Char('"'));
        declared.append(columns.last() + QStringLiteral(" TEXT"));
    }
    const QString list = columns.join(QLatin1Char(','));
    return test::runForeign(
        memberDatabasePath(),
        QStringLiteral("ALTER TABLE records RENAME TO records_kept;"
                       "CREATE TABLE hidden (%2);"
                       "CREATE INDEX hidden_card ON hidden(\"会员卡号\");"
                       "INSERT INTO hidden (_recno, _deleted, \"会员卡号\", \"会员姓名\") "
                       "VALUES (0, 0, 'hidden', 'x');"
                       // json() of a text that is no JSON fails when the row is read, not before.
                       "CREATE VIEW records AS SELECT %1 FROM records_kept UNION ALL "
                       "SELECT %1 FROM hidden WHERE json(\"会员姓名\" || '{') IS NOT NULL;")
            .arg(list, declared.join(QLatin1Char(','))));
}

bool mendMemberCount()
{
    return test::runForeign(memberDatabasePath(),
                            QStringLiteral("DROP VIEW records; DROP TABLE hidden;"
                                           "ALTER TABLE records_kept RENAME TO records;"));
}

const QString kUnreadable = memberdb::kFileDamaged + QStringLiteral("\r\nmalformed JSON");

} // namespace

class SwipeReadFailTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PageHarness> h;

private Q_SLOTS:
    void cleanup() { endPage(h); }

    void unreadableMemberIsNotAFailedSave_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("amount");
        QTest::newRow("automatic, count card") << "次数卡" << true << "1"
                                               << "";
        QTest::newRow("manual, count card") << "次数卡" << false << "2"
                                            << "";
        QTest::newRow("manual, money card") << "储蓄卡" << false << "1"
                                            << "10.5";
        // The member is read before the entries are judged: the file is told about first.
        QTest::newRow("count card, count refused") << "次数卡" << false << "0"
                                                   << "";
        QTest::newRow("money card, amount refused") << "储蓄卡" << false << "1"
                                                    << "1.005";
    }

    void unreadableMemberIsNotAFailedSave()
    {
        QFETCH(QString, type);
        QFETCH(bool, automatic);
        QFETCH(QString, units);
        QFETCH(QString, amount);

        startPage(h, {{"9101", "甲", "13800000001", type, "5", "50", "1"}});
        const QList<QStringList> before = storedMembers();
        h->control<QCheckBox>(kAutoBox)->setChecked(automatic);
        h->edit(kUnitsBox)->setText(units);
        h->edit(kAmountBox)->setText(amount);
        QVERIFY(breakMemberCount());

        h->messages->answerOk();
        auto swipe = [&] {
            if (automatic) {
                h->enter(kCardBox, QStringLiteral("9101"));
            } else {
                h->edit(kCardBox)->setText(QStringLiteral("9101"));
                h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->click();
            }
        };
        swipe();
        QCOMPARE(h->messages->texts(), QStringList{kUnreadable});
        QCOMPARE(h->messages->shown().first().kind, MessageKind::OkError);
        // The member was found and shown; the boxes stay for another try.
        QCOMPARE(h->edit(kNameBox)->text(), QStringLiteral("甲"));
        QCOMPARE(h->edit(kCardBox)->text(), QStringLiteral("9101"));
        QCOMPARE(h->edit(kAmountBox)->text(), amount);
        QCOMPARE(h->list()->rowCount(), 0);

        QVERIFY(mendMemberCount());
        QCOMPARE(storedMembers(), before);
        QCOMPARE(ledgerRows(), QStringList());
        if (units == QStringLiteral("0") || amount == QStringLiteral("1.005"))
            return;

        // The file reads again: the same swipe goes through.
        h->messages->clear();
        h->messages->answerOk();
        swipe();
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(ledgerRows().size(), 1);
        QVERIFY(fileChecksOut());
    }

    // A stored balance that is no number refuses the swipe before anything is saved: its own
    // message, never a failed save; the member stays shown for the owner to mend the card.
    void storedBalanceNoNumberIsNotAFailedSave_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("money");
        QTest::addColumn<QString>("told");
        QTest::newRow("automatic, visits abc")
            << "次数卡" << true << "abc"
            << ""
            << "卡号“9101”的充值次数“abc”不是数字，无法计算\r\n\r\n本次操作未执行";
        QTest::newRow("manual, money 12元")
            << "储蓄卡" << false << ""
            << "12元"
            << "卡号“9101”的充值金额“12元”不是数字，无法计算\r\n\r\n本次操作未执行";
    }
    void storedBalanceNoNumberIsNotAFailedSave()
    {
        QFETCH(QString, type);
        QFETCH(bool, automatic);
        QFETCH(QString, count);
        QFETCH(QString, money);
        QFETCH(QString, told);

        startPage(h, {{"9101", "甲", "13800000001", type, count, money, "1"}});
        const QList<QStringList> before = storedMembers();
        h->control<QCheckBox>(kAutoBox)->setChecked(automatic);
        h->messages->answerOk();
        if (automatic) {
            h->enter(kCardBox, QStringLiteral("9101"));
        } else {
            h->edit(kCardBox)->setText(QStringLiteral("9101"));
            h->enter(kAmountBox, QStringLiteral("5"));
        }
        QCOMPARE(h->messages->texts(), QStringList{told});
        QCOMPARE(h->messages->shown().first().kind, MessageKind::OkError);
        QCOMPARE(h->edit(kNameBox)->text(), QStringLiteral("甲"));
        QCOMPARE(h->edit(kCardBox)->text(), QStringLiteral("9101"));
        QCOMPARE(h->control<QLabel>(QStringLiteral("透明标签_刷卡结果"))->text(), QString());
        QCOMPARE(storedMembers(), before);
        QCOMPARE(ledgerRows(), QStringList());
    }
};

QTEST_MAIN(SwipeReadFailTest)
#include "tst_swipereadfail.moc"
