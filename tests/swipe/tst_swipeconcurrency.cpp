// Swipes on the user-interface thread while member queries read the same file on workers.
#include "support/swipepage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <algorithm>

using namespace md;
using namespace swipetest;

namespace {

constexpr int kMembers = 3000;
constexpr int kStartCount = 1000;

// The card is M and the index padded to four digits, so 7 gives M0007 and 2999 gives M2999; every
// card is distinct, and the exact query for M2999 matches one member.
QString cardOf(int i)
{
    return QStringLiteral("M%1").arg(i, 4, 10, QLatin1Char('0'));
}
// Every third member (index divisible by 3) is named 张三, so 1000 of the 3000 share that name; the
// rest carry their index.
QString nameOf(int i)
{
    return i % 3 == 0 ? QStringLiteral("张三") : QStringLiteral("李四%1").arg(i);
}
// The digits 13 and nine digits of i*7919 mod 10^9, so 1 gives 13000007919; every phone starts
// with 13, so a fuzzy 13 matches all members.
QString phoneOf(int i)
{
    return QStringLiteral("13%1").arg(i * 7919 % 1000000000, 9, 10, QLatin1Char('0'));
}

struct Query
{
    // 0 searches cards, 1 names and 2 phones, the same mapping expectedMatches applies.
    int type; // item of the combo box
    bool fuzzy;
    QString text;
};

// Counts matches by regenerating every member's value; a fuzzy empty text matches all 3000,
// because QString::contains of an empty string is true.
int expectedMatches(const Query &q)
{
    int n = 0;
    for (int i = 0; i < kMembers; ++i) {
        const QString value = q.type == 0 ? cardOf(i) : q.type == 1 ? nameOf(i) : phoneOf(i);
        n += q.fuzzy ? value.contains(q.text) : value == q.text;
    }
    return n;
}

} // namespace

class SwipeConcurrencyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void swipesAndQueriesKeepApart()
    {
        PageHarness h;
        // The file is made before addMembers, which then opens it and adds the ledger after the
        // members.
        QVERIFY(memberdb::initialise(memberDatabasePath()).status.ok());
        QList<Member> members;
        for (int i = 0; i < kMembers; ++i)
            members.append({cardOf(i), nameOf(i), phoneOf(i), memberdb::kCountCard,
                            QString::number(kStartCount), QString(), QString()});
        addMembers(members);
        // Read on a connection of its own, so it is the baseline the later comparison checks each
        // field against.
        const QList<QStringList> before = storedMembers();
        QCOMPARE(before.size(), kMembers);
        h.page->loadSwipeList();
        QCOMPARE(h.list()->rowCount(), kMembers);

        const QList<Query> queries{
            {1, false, QStringLiteral("张三")},  {1, true, QStringLiteral("李四1")},
            {2, true, QStringLiteral("13")},     {0, true, QStringLiteral("M1")},
            {0, false, QStringLiteral("M2999")}, {1, true, QString()}};
        auto *types = h.control<QComboBox>(QStringLiteral("组合框_会员信息查询类型"));
        auto *exact = h.control<QRadioButton>(QStringLiteral("单选框_精确查找"));
        auto *fuzzy = h.control<QRadioButton>(QStringLiteral("单选框_模糊查找"));
        auto *queryButton = h.control<QPushButton>(QStringLiteral("按钮_会员信息查询"));
        auto *automatic = h.control<QCheckBox>(QStringLiteral("选择框_自动刷卡"));
        // Each emission carries the query's row count as its first argument, which the sorted
        // comparison below relies on.
        QSignalSpy finished(h.page, &desk::SwipePage::queryFinished);

        auto startQuery = [&](const Query &q) {
            types->setCurrentIndex(q.type);
            (q.fuzzy ? fuzzy : exact)->setChecked(true);
            h.edit(QStringLiteral("编辑框_查询内容"))->setText(q.text);
            queryButton->click();
        };

        QList<int> swipes(kMembers, 0);
        QList<int> expectedCounts;
        automatic->setChecked(true);
        int started = 0;
        // Ninety swipes and a query before every third one: 30 queries, five of each kind,
        // overlapping the swipes.
        for (int i = 0; i < 90; ++i) {
            if (i % 3 == 0) {
                const Query &q = queries.at(started % queries.size());
                startQuery(q);
                expectedCounts.append(expectedMatches(q));
                ++started;
            }
            // 997 shares no factor with 3000, so the 90 indices differ and each member is swiped
            // at most once; i=0 gives 13, i=1 gives 1010.
            const int member = (i * 997 + 13) % kMembers;
            // The swipe's success box needs an answer queued before Enter is pressed, or it counts
            // as unexpected.
            h.messages->answerOk();
            h.enter(QStringLiteral("编辑框_刷卡号"), cardOf(member));
            ++swipes[member];
            QCOMPARE(h.column(1), QStringList{cardOf(member)});
            // With automatic mode off, Enter only looks the card up, so the counts checked below
            // stay untouched by these lookups.
            if (i % 10 == 5) {
                // A lookup moves the current record too, and writes nothing.
                automatic->setChecked(false);
                h.enter(QStringLiteral("编辑框_刷卡号"), cardOf((member + 1) % kMembers));
                automatic->setChecked(true);
            }
            if (i % 4 == 0)
                QCoreApplication::processEvents(); // let query rows arrive in between
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), started, 60000);

        // Every swipe changed exactly its member.
        QCOMPARE(h.messages->texts(), QStringList(90, QStringLiteral("刷卡成功")));
        const QList<QStringList> after = storedMembers();
        QCOMPARE(after.size(), kMembers);
        for (int m = 0; m < kMembers; ++m) {
            QStringList expected = before.at(m);
            if (swipes.at(m) > 0) {
                // Members start with an empty swipe field, so one swipe leaves kStartCount-1
                // visits and a swipe count of 1.
                expected[Count - 1] = QString::number(kStartCount - swipes.at(m));
                expected[Swipes - 1] = QString::number(swipes.at(m));
            }
            QCOMPARE(after.at(m), expected);
        }

        // Every query read the whole file.
        QList<int> counts;
        for (const QList<QVariant> &signal : std::as_const(finished))
            counts.append(signal.first().toInt());
        // Workers may finish in any order, so only the sorted counts are compared.
        std::sort(counts.begin(), counts.end());
        std::sort(expectedCounts.begin(), expectedCounts.end());
        QCOMPARE(counts, expectedCounts);

        // Two queries at once, nothing in between: the later one's rows fill the list.
        startQuery(queries.at(2));
        startQuery(queries.at(0));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), started + 2, 60000);
        const int names = expectedMatches(queries.at(0));
        QCOMPARE(h.list()->rowCount(), names);
        QCOMPARE(h.column(2), QStringList(names, QStringLiteral("张三")));
        // The first column numbers the rows from 0, so the last of 1000 rows reads 999.
        QCOMPARE(h.list()->index(names - 1, 0).data().toString(), QString::number(names - 1));
        QVERIFY(h.messages->unexpected().isEmpty());
    }

    // The main window goes at the end of a session while queries still run.
    void closingThePageStopsItsQueries()
    {
        // Held by pointer, so the window can be destroyed while the four queries still run.
        auto h = std::make_unique<PageHarness>();
        QVERIFY(memberdb::initialise(memberDatabasePath()).status.ok());
        QList<Member> members;
        for (int i = 0; i < kMembers; ++i)
            members.append({cardOf(i), nameOf(i), phoneOf(i), memberdb::kCountCard,
                            QString::number(kStartCount), QString(), QString()});
        addMembers(members);
        auto *fuzzy = h->control<QRadioButton>(QStringLiteral("单选框_模糊查找"));
        fuzzy->setChecked(true);
        for (int i = 0; i < 4; ++i)
            h->control<QPushButton>(QStringLiteral("按钮_会员信息查询"))->click();
        // Becomes null once the page is deleted as a child of the window.
        QPointer<desk::SwipePage> page = h->page;
        h->window.reset();
        QVERIFY(!page);
        QCoreApplication::processEvents(); // rows posted before the end find no page
        // The workers' end leaves the file whole: all members can still be read.
        QCOMPARE(storedMembers().size(), kMembers);
    }
};

QTEST_MAIN(SwipeConcurrencyTest)
#include "tst_swipeconcurrency.moc"
