/*
 * Sets up a members page for tests: copies the template's account and member files into the run
 * directory, optionally writes seed members in one transaction and builds the ledger from them,
 * then puts the page in a fixed-size window. member, countCard and storedValueCard build a
 * record's twelve fields in store order with a fixed operator, date and swipe count. The fixture
 * drives the page through its controls and reads the file back, ledger rows without the opening
 * ones included; start shows the window only when construction completed, and the destructor
 * restores write permission and drops every store connection.
 */
#include "support/memberpage.h"

#include <QFile>

namespace md::test {
namespace {

// An account file with the default super administrator and an empty member file, made once per
// test program and copied into each run directory.
const ShopTemplate &shopTemplate()
{
    // A function-local static, made on first use and shared by every fixture in the program.
    static const ShopTemplate files;
    return files;
}

} // namespace

QStringList member(const QString &card, const QString &name, const QString &type,
                   const QString &count, const QString &money, const QString &points,
                   const QString &sex, const QString &phone)
{
    // Order follows the memberfield positions: Id, Card, Name, Sex, Phone, Type, Count, Money,
    // Operator, Points, Date, Swipes; the Id is always 0 here.
    return {QStringLiteral("0"),
            card,
            name,
            sex,
            phone,
            type,
            count,
            money,
            kSuperName,
            points,
            QStringLiteral("2020年1月1日"),
            QStringLiteral("2")};
}

QStringList countCard(const QString &card, const QString &name)
{
    return member(card, name, QStringLiteral("次数卡"), QStringLiteral("5"), QStringLiteral("100"),
                  QStringLiteral("100"));
}

QStringList storedValueCard(const QString &card, const QString &name, const QString &money)
{
    // A stored-value card has an empty count and points equal to its money, e.g. money "50" gives
    // points "50".
    return member(card, name, QStringLiteral("储蓄卡"), QString(), money, money,
                  QStringLiteral("女"), QStringLiteral("13911112222"));
}

PageFixture::PageFixture(const QList<QStringList> &members)
{
    const ShopTemplate &files = shopTemplate();
    // Any early return leaves m_created false, so start() returns false and no page is made.
    if (!files.isValid() || !files.copyAccountFile() || !files.copyMemberFile())
        return;
    if (!members.isEmpty()) {
        // A file from before the ledger: it gets one opening row per member, so the ledger
        // agrees with the members from the start.
        if (!rs().ensureOpen(memberDatabasePath(), databaseKey()))
            return;
        const Status written = rs().inTransaction([&] {
            for (const QStringList &m : members) {
                // Each field goes in by its 1-based position, e.g. list index 1 (the card) as
                // position 2; the first failing step's status is returned out of the transaction.
                Status s = rs().addBlankRecord();
                for (int i = 0; s && i < m.size(); ++i)
                    s = rs().modify({{i + 1, m.at(i)}});
                if (!s)
                    return s;
            }
            return Status::success();
        });
        if (!written || !memberbook::ensureLedger(memberbook::actor(kSuperName)))
            return;
    }
    // The setup's connections close before the page opens its own.
    rs().closeAll();
    window.resize(911, 480);
    page = new desk::MembersPage(desk, &window);
    page->setGeometry(0, 0, 911, 480);
    m_created = true;
}

PageFixture::~PageFixture()
{
    // Restore write permission so that the temporary directory can go.
    QFile::setPermissions(memberDatabasePath(), QFile::ReadOwner | QFile::WriteOwner);
    // The page goes before the store's connections are closed and dropped.
    delete page;
    rs().closeAll();
    rs().dropConnections();
}

bool PageFixture::start()
{
    if (!m_created)
        return false;
    window.show();
    return QTest::qWaitForWindowActive(&window);
}

void PageFixture::lookUp(const QString &card) const
{
    // The text is set directly; Return then triggers the lookup as a keyboard would.
    cardBox()->setText(card);
    QTest::keyClick(cardBox(), Qt::Key_Return);
}

void PageFixture::chooseType(int index) const
{
    QComboBox *c = typeCombo();
    c->setFocus();
    // Home first, so index counts Down presses from the first item whatever was chosen before.
    QTest::keyClick(c, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(c, Qt::Key_Down);
}

QString PageFixture::listText(int row, int column) const
{
    return list()->model()->index(row, column).data().toString();
}

QStringList PageFixture::listColumn(int column) const
{
    QStringList texts;
    for (int r = 0; r < listRows(); ++r)
        texts.append(listText(r, column));
    return texts;
}

QList<QStringList> PageFixture::storedMembers(const QString &path)
{
    return test::storedMembers(path);
}

QList<PageFixture::LedgerRow> PageFixture::ledgerRows(const QString &path)
{
    QList<LedgerRow> rows;
    // Opening rows are left out, so only rows written by later operations come back, in sequence
    // order.
    const Status read = rs().querySnapshot(
        path, databaseKey(),
        QStringLiteral("SELECT kind, card, name, operator, visits, cents, points, swipes, "
                       "visits_after, cents_after, points_after FROM ledger "
                       "WHERE kind <> 'open' ORDER BY seq"),
        {}, [&rows](const QVariantList &v) {
            // The first four numbers form one group and the three *_after balances the next, in
            // column order.
            rows.append({v.at(0).toString(),
                         v.at(1).toString(),
                         v.at(2).toString(),
                         v.at(3).toString(),
                         {v.at(4).toLongLong(), v.at(5).toLongLong(), v.at(6).toLongLong(),
                          v.at(7).toLongLong()},
                         {v.at(8).toLongLong(), v.at(9).toLongLong(), v.at(10).toLongLong()}});
            return true;
        });
    if (!read)
        qWarning("cannot read the ledger: %s", qPrintable(read.error()));
    return rows;
}

bool PageFixture::ledgerAgrees()
{
    return ledgerChecksOut();
}

} // namespace md::test
