/*
 * Runs the swipe page in a bare window over a member file the test fills, and reads the page's
 * list and the file's ledger back as text. startPage and endPage bracket each test, and endPage
 * fails a test that left a message box unscripted.
 */
#include "support/swipepage.h"

#include "support/itemtexts.h"

#include <QSysInfo>

namespace swipetest {

void addMembers(const QList<Member> &members)
{
    const QString path = memberDatabasePath();
    // Each QVERIFY2 returns from this function on failure, which skips the steps after it.
    const Status opened = rs().ensureOpen(path, databaseKey());
    QVERIFY2(opened.ok(), qPrintable(opened.error()));
    // One transaction for all members, ended by the first failed write. Every record gets the same
    // id, sex, operator, points and date.
    const Status s = rs().inTransaction([&] {
        for (const Member &m : members) {
            Status w = rs().addBlankRecord();
            if (w)
                w = rs().modify({{Id, QStringLiteral("0")},
                                 {Card, m.card},
                                 {Name, m.name},
                                 {Sex, QStringLiteral("女")},
                                 {Phone, m.phone},
                                 {Type, m.type},
                                 {Count, m.count},
                                 {Money, m.money},
                                 {Operator, QStringLiteral("QMX7软件")},
                                 {Points, QStringLiteral("50")},
                                 {Date, QStringLiteral("2016年5月3日")},
                                 {Swipes, m.swipes}});
            if (!w)
                return w;
        }
        return Status::success();
    });
    QVERIFY2(s.ok(), qPrintable(s.error()));
    const memberdb::OpenResult ledgered = memberdb::open(path);
    QVERIFY2(ledgered.ok(), qPrintable(ledgered.detail));
}

PageHarness::PageHarness()
{
    messages = std::make_unique<ui::MessageScript>();
    window = std::make_unique<QWidget>();
    window->resize(911, 572);
    // Set before the page is made, so the page's desk already names its window.
    desk.window = window.get();
    page = new desk::SwipePage(desk, window.get());
    page->setGeometry(0, 0, 911, 520);
    window->show();
    window->activateWindow();
}

PageHarness::~PageHarness()
{
    window.reset(); // the page waits for its queries
    // The script is reset only after the window, so it still exists while the page closes.
    messages.reset();
}

void PageHarness::enter(const QString &box, const QString &text) const
{
    QLineEdit *e = edit(box);
    // Focus comes first, so the Return key reaches the box as the operator's Enter would.
    e->setFocus();
    e->setText(text);
    QTest::keyClick(e, Qt::Key_Return);
}

QAbstractItemModel *PageHarness::list() const
{
    return control<QAbstractItemView>(QStringLiteral("超级列表框_刷卡"))->model();
}

QStringList PageHarness::column(int c) const
{
    return md::test::shownColumn(list(), c);
}

QStringList PageHarness::row(int r) const
{
    return md::test::shownRow(list(), r);
}

QString field(const QList<QStringList> &members, int recordNumber, Position p)
{
    return members.value(recordNumber - 1).value(p - 1, QStringLiteral("<none>"));
}

ui::MessageKind kindOf(const QString &message)
{
    // These four messages are expected as plain Ok boxes, and any other message as OkError.
    return QStringList{kSwipeDone, kBalanceLow, kAmountMissing, kUsedUp}.contains(message)
               ? ui::MessageKind::Ok
               : ui::MessageKind::OkError;
}

QStringList ledgerRows()
{
    QStringList rows;
    const Status s = rs().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT kind, card, operator, visits, cents, points, swipes, visits_after, "
                       "cents_after, points_after, desk FROM ledger WHERE kind <> 'open' "
                       "ORDER BY seq"),
        {}, [&rows](const QVariantList &row) {
            QStringList cells;
            // The first ten columns are joined with bars; the desk column adds its own line only
            // when it differs from this machine's host name.
            for (int c = 0; c < 10; ++c)
                cells.append(row.at(c).toString());
            rows.append(cells.join(QLatin1Char('|')));
            if (row.at(10).toString() != QSysInfo::machineHostName())
                rows.append(QStringLiteral("desk: ") + row.at(10).toString());
            return true;
        });
    if (!s)
        rows.append(QStringLiteral("query failed: ") + s.error());
    return rows;
}

void startPage(std::unique_ptr<PageHarness> &h, const QList<Member> &members)
{
    h = std::make_unique<PageHarness>();
    const memberdb::InitResult made = memberdb::initialise(memberDatabasePath());
    QVERIFY2(made.status.ok(), qPrintable(made.status.error()));
    if (!members.isEmpty())
        addMembers(members);
    QVERIFY(QTest::qWaitForWindowActive(h->window.get()));
}

void endPage(std::unique_ptr<PageHarness> &h)
{
    // There is nothing to check when startPage never made a harness.
    if (!h)
        return;
    const auto unexpected = h->messages->unexpected();
    for (const auto &m : unexpected)
        qWarning("unexpected message: %s", qPrintable(m.text));
    h.reset();
    // The check comes after the reset, so the harness is destroyed even when this check fails.
    QVERIFY(unexpected.isEmpty());
}

} // namespace swipetest
