// The day's closing kept beside every backup, as someone with the key and a shell on the shop's PC
// would attack it: each edit made after an automatic backup is named by plain `memberdesk
// --verify` (exit 3), the same edit made before the backup is no news of the closing (an edit the
// check sees is marked as older than it). The newest closing wherever it lies in the backup folder
// (a backup's, the desk's own day closing), on the files and on a server. And a row's hash
// covering its counter lines.
#include "config/config.h"
#include "core/runpaths.h"
#include "pgserver.h"
#include "shop/admindb.h"
#include "shop/autobackup.h"
#include "shop/catalogue.h"
#include "shop/closinganchor.h"
#include "shop/dayclosing.h"
#include "shop/ledgerchain.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using namespace md;
using namespace md::memberbook;
using store::RecordStore;

namespace {

RecordStore &rs()
{
    return RecordStore::instance();
}

const Actor kWho{QStringLiteral("店长"), QStringLiteral("desk1")};
const QString kClerk = QStringLiteral("前台");

Result enrolCard(const char *card, const char *visits, const char *amount)
{
    return enrol({QString::fromUtf8(card), QStringLiteral("某"), QStringLiteral("男"),
                  QStringLiteral("1"), QStringLiteral("次数卡"), QString::fromUtf8(visits),
                  QString::fromUtf8(amount), QStringLiteral("2026年3月4日")},
                 kWho);
}

const QList<ItemLine> kCut = {
    {QStringLiteral("剪发"), QStringLiteral("Ann"), 1, 3000, 10000, 3000, 1, 300}};

// C1's balances as stored, for an edit that puts them back.
QStringList balancesOfC1()
{
    QStringList texts;
    (void)rs().querySnapshot(memberDatabasePath(), databaseKey(),
                             QStringLiteral("SELECT \"充值次数\", \"充值金额\", \"累计积分\", "
                                            "\"刷卡次数\" FROM records WHERE \"会员卡号\" = 'C1'"),
                             {}, [&texts](const QVariantList &row) {
                                 for (const QVariant &cell : row)
                                     texts.append(cell.toString());
                                 return false;
                             });
    return texts;
}

// Rows by seq: 1 enrol C1, 2 enrol C2, 3 enrol C3, 4 swipe C1, 5 top-up C1, 6 swipe C2,
// 7 swipe C1 with one line, 8 top-up C1. The account file: the default super administrator and
// the business administrator 前台.
QStringList makeShop()
{
    QStringList beforeLast;
    [&] {
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        QVERIFY(admindb::addAccount(adminDatabasePath(),
                                    {kClerk, admindb::hashPassword(QStringLiteral("2468")), false},
                                    kWho)
                    .ok());
        QVERIFY(memberdb::initialise(memberDatabasePath()).created);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(enrolCard("C1", "10", "100").ok());
        QVERIFY(enrolCard("C2", "5", "50").ok());
        QVERIFY(enrolCard("C3", "", "500").ok());
        QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("2"), kWho).ok());
        QVERIFY(
            topUp(1, QStringLiteral("C1"), true, QStringLiteral("3"), QStringLiteral("20"), kWho)
                .ok());
        QVERIFY(swipeMoney(2, QStringLiteral("C2"), QStringLiteral("10"), QStringLiteral("1"), kWho)
                    .ok());
        QVERIFY(catalogue::ensureTables().ok());
        QVERIFY(swipeWithLines(1, QStringLiteral("C1"), true, QStringLiteral("1"),
                               QStringLiteral("1"), kCut, kWho)
                    .ok());
        beforeLast = balancesOfC1();
        QVERIFY(
            topUp(1, QStringLiteral("C1"), true, QStringLiteral("1"), QStringLiteral("10"), kWho)
                .ok());
        rs().closeAll();
    }();
    return beforeLast;
}

void onMembers(const QString &sql, const QVariantList &binds = {})
{
    QVERIFY(memberdb::open(memberDatabasePath()).ok());
    QVERIFY(test::setServerChecksAside()); // as the owner, outside the program
    const Status s = rs().execute(sql, binds);
    QVERIFY2(s.ok(), qPrintable(s.error()));
    rs().closeAll();
}

void onAccounts(const QString &sql)
{
    QVERIFY(admindb::open(adminDatabasePath()));
    const Status s = rs().execute(sql, {});
    QVERIFY2(s.ok(), qPrintable(s.error()));
    rs().closeAll();
}

// The edits of the table, by name.
void edit(const QString &what, const QStringList &beforeLast)
{
    if (what == QLatin1String("nothing")) {
    } else if (what == QLatin1String("desk works on")) {
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("1"), kWho).ok());
        QVERIFY(enrolCard("C4", "", "5").ok());
        rs().closeAll();
    } else if (what == QLatin1String("account added by the program")) {
        QVERIFY(admindb::addAccount(
                    adminDatabasePath(),
                    {QStringLiteral("新人"), admindb::hashPassword(QStringLiteral("1357")), false},
                    kWho)
                    .ok());
        rs().closeAll();
    } else if (what == QLatin1String("balance")) {
        onMembers(
            QStringLiteral("UPDATE records SET \"充值次数\" = '99' WHERE \"会员卡号\" = 'C2'"));
    } else if (what == QLatin1String("row changed")) {
        onMembers(QStringLiteral("UPDATE ledger SET name = '别人' WHERE seq = 4"));
    } else if (what == QLatin1String("row changed, links rewritten")) {
        // Every link of C1 rewritten as the program would: the chain holds again.
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(rs().execute(QStringLiteral("UPDATE ledger SET name = '别人' WHERE seq = 4"), {}));
        QList<QVariantList> rows;
        QVERIFY(rs().query(QStringLiteral("SELECT seq, ") +
                               ledgerchain::linkedLedgerColumns().join(QStringLiteral(", ")) +
                               QStringLiteral(" FROM ledger WHERE card = 'C1' ORDER BY seq"),
                           {}, [&rows](const QVariantList &row) {
                               rows.append(row);
                               return true;
                           }));
        QString previous;
        for (QVariantList row : rows) {
            const qint64 seq = row.takeFirst().toLongLong();
            QVariantList covered = row;
            if (seq == 7)
                covered += QVariantList{
                    qint64(1),    QStringLiteral("剪发"), QStringLiteral("Ann"), qint64(1),
                    qint64(3000), qint64(10000),          qint64(3000),          qint64(1),
                    qint64(300)};
            previous = ledgerchain::link(previous, covered);
            QVERIFY(rs().execute(QStringLiteral("UPDATE ledger SET hash = ? WHERE seq = ?"),
                                 {previous, seq}));
        }
        rs().closeAll();
    } else if (what == QLatin1String("row removed")) {
        onMembers(QStringLiteral("DELETE FROM ledger WHERE seq = 4"));
    } else if (what == QLatin1String("row slipped in")) {
        const QVariantList fields{QStringLiteral("2026-03-04 09:00:00"),
                                  QStringLiteral("店长"),
                                  QStringLiteral("desk1"),
                                  QStringLiteral("modify"),
                                  QStringLiteral("C9"),
                                  QStringLiteral("某"),
                                  qint64(0),
                                  qint64(0),
                                  qint64(0),
                                  qint64(0),
                                  qint64(0),
                                  qint64(0),
                                  qint64(0),
                                  QString(),
                                  QStringLiteral("x"),
                                  qint64(0)};
        QVariantList binds = fields;
        binds.append(ledgerchain::link(QString(), fields));
        onMembers(QStringLiteral("INSERT INTO ledger (seq, at, operator, desk, kind, card, name, "
                                 "visits, cents, points, swipes, visits_after, cents_after, "
                                 "points_after, note, op, bonus, hash) VALUES "
                                 "(0,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                  binds);
    } else if (what == QLatin1String("rows reordered")) {
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        for (const char *sql :
             {"UPDATE ledger SET seq = -4 WHERE seq = 4", "UPDATE ledger SET seq = 4 WHERE seq = 5",
              "UPDATE ledger SET seq = 5 WHERE seq = -4"})
            QVERIFY(rs().execute(QString::fromUtf8(sql), {}));
        rs().closeAll();
    } else if (what == QLatin1String("a hash removed")) {
        onMembers(QStringLiteral("UPDATE ledger SET hash = NULL WHERE seq = 8"));
    } else if (what == QLatin1String("every hash cleared")) {
        onMembers(QStringLiteral("UPDATE ledger SET hash = NULL"));
    } else if (what == QLatin1String("a card's last row removed")) {
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(rs().execute(QStringLiteral("DELETE FROM ledger WHERE seq = 8"), {}));
        QVERIFY(rs().execute(
            QStringLiteral("UPDATE records SET \"充值次数\" = ?, \"充值金额\" = ?, "
                           "\"累计积分\" = ?, \"刷卡次数\" = ? WHERE "
                           "\"会员卡号\" = 'C1'"),
            {beforeLast.value(0), beforeLast.value(1), beforeLast.value(2), beforeLast.value(3)}));
        rs().closeAll();
    } else if (what == QLatin1String("a whole card removed")) {
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(rs().execute(QStringLiteral("DELETE FROM ledger WHERE card = 'C3'"), {}));
        QVERIFY(rs().execute(
            QStringLiteral("UPDATE records SET _deleted = 1 WHERE \"会员卡号\" = 'C3'"), {}));
        rs().closeAll();
    } else if (what == QLatin1String("a line's stylist and commission")) {
        onMembers(QStringLiteral("UPDATE ledger_items SET stylist = 'Bob', commission = 5000"));
    } else if (what == QLatin1String("a permission raised")) {
        onAccounts(
            QStringLiteral("UPDATE records SET \"管理员权限\" = 1 WHERE \"管理员名称\" = '前台'"));
    } else if (what == QLatin1String("a password hash swapped")) {
        onAccounts(QStringLiteral(
            "UPDATE records SET \"管理员密码\" = (SELECT \"管理员密码\" FROM records WHERE _recno "
            "= 1) WHERE \"管理员名称\" = '前台'"));
    } else {
        QFAIL(qPrintable(what));
    }
}

struct Run
{
    int code = -1;
    QString out;
};

Run verifyCommand(const QStringList &more = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
            QStringList{QStringLiteral("--verify")} + more);
    Run r;
    if (!p.waitForFinished(60'000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

QString makeAutomaticBackup(const QDateTime &at = QDateTime::currentDateTime())
{
    const Expected<QString> made =
        autobackup::makeBackup(runDirectory(), autobackup::defaultFolder(runDirectory()), 30, at);
    return made ? made.value() : made.error();
}

// The desk's own day closing, kept in the backup folder as the report page keeps it.
QString makeDeskClosing()
{
    const Expected<dayclosing::DayClosing> closing = dayclosing::close(
        memberDatabasePath(), databaseKey(), QDate::currentDate(), QStringLiteral("店长"));
    rs().closeAll();
    if (!closing)
        return closing.error();
    const Expected<QString> kept = dayclosing::keepInBackupFolder(
        runDirectory(), autobackup::defaultFolder(runDirectory()), 30, closing.value());
    return kept ? kept.value() : kept.error();
}

} // namespace

class TestClosingAnchor : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::Backends> m_server; // started for the server's cases alone

private Q_SLOTS:
    void cleanup() { test::Backends::reset(); }

    void cleanupTestCase() { m_server.reset(); }

    void editAfterOrBeforeTheBackup_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("after");         // exit code, the edit made after the backup
        QTest::addColumn<QString>("named");     // a line the check prints then
        QTest::addColumn<int>("before");        // exit code, the edit made before it
        QTest::addColumn<QString>("namedThen"); // a line it prints then (empty: none)
        const QString older = QStringLiteral("[already so at the closing: older than it]");
        const QString c1 = QStringLiteral("card C1: its rows up to row 8 changed, removed or "
                                          "slipped in since the closing");
        QTest::newRow("nothing") << "nothing" << 0 << "matches it" << 0 << QString();
        QTest::newRow("the desk works on")
            << "desk works on" << 0 << "matches it" << 0 << QString();
        QTest::newRow("an account added by the program (journaled)")
            << "account added by the program" << 0 << "matches it" << 0 << QString();
        QTest::newRow("a balance")
            << "balance" << 1 << "matches it up to there; the problems above" << 1 << older;
        QTest::newRow("a row changed") << "row changed" << 3 << c1 << 1 << older;
        QTest::newRow("a row changed, its card's links rewritten")
            << "row changed, links rewritten" << 3 << c1 << 0 << QString();
        QTest::newRow("a row removed") << "row removed" << 3 << c1 << 1 << older;
        QTest::newRow("a row slipped in before the closing")
            << "row slipped in" << 3 << "card C9: rows up to row 0 slipped in since the closing"
            << 0 << QString();
        QTest::newRow("rows reordered") << "rows reordered" << 3 << c1 << 1 << older;
        QTest::newRow("a hash removed")
            << "a hash removed" << 3 << "card C1: the hash of row 8 removed since the closing" << 1
            << older;
        QTest::newRow("every hash cleared")
            << "every hash cleared" << 3 << "card C2: the hash of row 6 removed since the closing"
            << 0 << QString();
        QTest::newRow("a card's last row removed, its balances put back")
            << "a card's last row removed" << 3 << "card C1: shortened since the closing" << 0
            << QString();
        QTest::newRow("a whole card removed with its member")
            << "a whole card removed" << 3
            << "card C3: every row up to row 3 removed since the closing" << 0 << QString();
        QTest::newRow("a line's stylist and commission")
            << "a line's stylist and commission" << 3 << c1 << 1 << older;
        QTest::newRow("a permission raised")
            << "a permission raised" << 3
            << "account \"前台\": permission changed (0 → 1) since the closing" << 0 << QString();
        QTest::newRow("a password hash swapped")
            << "a password hash swapped" << 3
            << "account \"前台\": password hash replaced since the closing" << 0 << QString();
    }

    void editAfterOrBeforeTheBackup()
    {
        QFETCH(QString, edit);
        QFETCH(int, after);
        QFETCH(QString, named);
        QFETCH(int, before);
        QFETCH(QString, namedThen);
        for (const bool afterBackup : {true, false}) {
            test::TempRunDir dir;
            const QStringList beforeLast = makeShop();
            if (QTest::currentTestFailed())
                return;
            if (!afterBackup)
                ::edit(edit, beforeLast);
            const QString made = makeAutomaticBackup();
            QVERIFY2(QFileInfo(made + QLatin1Char('/') + closinganchor::kFileName).isFile(),
                     qPrintable(made));
            if (afterBackup)
                ::edit(edit, beforeLast);
            if (QTest::currentTestFailed())
                return;
            rs().dropConnections();
            const Run r = verifyCommand();
            QVERIFY2(r.out.contains(QStringLiteral("closing: ")), qPrintable(r.out));
            if (afterBackup) {
                QVERIFY2(r.code == after, qPrintable(r.out));
                QVERIFY2(r.out.contains(named), qPrintable(r.out));
            } else {
                QVERIFY2(r.code == before, qPrintable(r.out));
                QVERIFY2(namedThen.isEmpty() || r.out.contains(namedThen), qPrintable(r.out));
                QVERIFY2(!r.out.contains(QStringLiteral("since the closing")), qPrintable(r.out));
            }
        }
    }

    // The newest closing is the one used, and --against names another (a folder, or the file).
    void theNewestClosingOrTheOneNamed()
    {
        test::TempRunDir dir;
        makeShop();
        if (QTest::currentTestFailed())
            return;
        const QString first = makeAutomaticBackup(QDateTime::currentDateTime().addSecs(-3600));
        edit(QStringLiteral("row changed, links rewritten"), {});
        const QString second = makeAutomaticBackup();
        QVERIFY(first != second);
        rs().dropConnections();
        Run r = verifyCommand();
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QDir::toNativeSeparators(second)), qPrintable(r.out));
        r = verifyCommand(
            {QStringLiteral("--against"), first + QLatin1Char('/') + closinganchor::kFileName});
        QCOMPARE(r.code, 3);
        QVERIFY2(r.out.contains(QStringLiteral("card C1: its rows up to row 8 changed")),
                 qPrintable(r.out));
        QVERIFY(QDir(first).removeRecursively());
        r = verifyCommand({QStringLiteral("--against"), autobackup::defaultFolder(dir.path())});
        QCOMPARE(r.code, 0);
    }

    // Plain --verify takes the newest closing by the moment it records, wherever it lies in the
    // backup folder; a file that does not read as one is skipped, and the next newest used. Row 9
    // (C1's swipe when the desk works on) is changed at the end: against a closing up to row 10
    // that is a change since it (exit 3), against one up to row 8 a broken link (exit 1).
    void theNewestClosingWhereverItLies_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("used"); // the step whose closing is used
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("a desk closing newer than the newest backup is used")
            << QStringList{"backup", "work", "desk"} << 2 << 3 << false;
        QTest::newRow("a desk closing older than the newest backup is not")
            << QStringList{"desk", "work", "backup"} << 2 << 3 << false;
        QTest::newRow("the folder's own older closing does not shadow a newer backup's")
            << QStringList{"backup", "top", "work", "backup"} << 3 << 3 << false;
        QTest::newRow("an exported closing from before the tips were kept (a code only)")
            << QStringList{"backup", "work", "code only"} << 2 << 3 << false;
        QTest::newRow("a damaged newest closing and one with no code skipped, the next used")
            << QStringList{"backup", "no code", "work", "desk", "damage"} << 0 << 1 << true;
    }

    void theNewestClosingWhereverItLies()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, used);
        QFETCH(int, code);
        QFETCH(bool, skipped);
        test::TempRunDir dir;
        makeShop();
        if (QTest::currentTestFailed())
            return;
        const QString folder = autobackup::defaultFolder(dir.path());
        QStringList made; // the closing each step made (empty: none)
        for (const QString &step : std::as_const(steps)) {
            QString file;
            if (step == QLatin1String("backup")) {
                file = makeAutomaticBackup(
                           QDateTime::currentDateTime().addSecs(-3600 + 60 * made.size())) +
                       QLatin1Char('/') + closinganchor::kFileName;
            } else if (step == QLatin1String("desk")) {
                file = makeDeskClosing();
            } else if (step == QLatin1String("code only")) {
                // Exported as older desks did: the lines up to the code, named for its day.
                const QString desk = makeDeskClosing();
                QFile f(desk);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QByteArray text = f.readAll();
                text.truncate(text.indexOf('\n', text.indexOf("\ncode=") + 1) + 1);
                f.close();
                QVERIFY(f.remove());
                file = folder + QStringLiteral("/日结_%1.txt")
                                    .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
                QFile old(file);
                QVERIFY(old.open(QIODevice::WriteOnly) && old.write(text) == text.size());
            } else if (step == QLatin1String("work")) {
                edit(QStringLiteral("desk works on"), {});
            } else if (step == QLatin1String("top")) {
                // A backup's closing copied up by hand, as the folder's own.
                QVERIFY(QFile::copy(made.at(made.size() - 1),
                                    folder + QLatin1Char('/') + closinganchor::kFileName));
            } else if (step == QLatin1String("no code")) {
                QFile f(folder + QStringLiteral("/日结_20991231.txt"));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("memberdesk 日结\nclosed_at=2099-12-31 23:00:00\ncode=99999:abc\n");
            } else if (step == QLatin1String("damage")) {
                // Cut short: its last card line gone.
                QFile f(made.at(made.size() - 1));
                QVERIFY(f.open(QIODevice::ReadWrite));
                QByteArray text = f.readAll();
                text.truncate(text.lastIndexOf("\ncard=") + 1);
                QVERIFY(f.resize(0) && f.write(text) == text.size());
            }
            if (QTest::currentTestFailed())
                return;
            made.append(file);
        }
        QVERIFY2(QFileInfo(made.at(used)).isFile(), qPrintable(made.at(used)));
        onMembers(QStringLiteral("UPDATE ledger SET name = '别人' WHERE seq = 9"));
        if (QTest::currentTestFailed())
            return;
        rs().dropConnections();
        const Run r = verifyCommand();
        QVERIFY2(r.code == code, qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("closing: ") +
                                QDir::toNativeSeparators(made.at(used)) + QStringLiteral(" (")),
                 qPrintable(r.out));
        QCOMPARE(r.out.contains(QStringLiteral("skipped, no closing: ")), skipped);
        if (code == 3)
            QVERIFY2(r.out.contains(QStringLiteral("closing at ledger row 10: the data does NOT "
                                                   "match it")),
                     qPrintable(r.out));
        // A closing with its cards' tips names the card too.
        if (code == 3 && steps.at(used) != QLatin1String("code only"))
            QVERIFY2(r.out.contains(QStringLiteral("card C1: its rows up to row 9 changed")),
                     qPrintable(r.out));
    }

    // The desk's day closing in the backup folder: the owner's alone, whatever the umask, in a
    // folder made the owner's alone; a second one of the same second beside the first, the
    // oldest beyond the number kept removed.
    void theDeskClosingIsTheOwnersAlone()
    {
        test::TempRunDir dir;
        makeShop();
        if (QTest::currentTestFailed())
            return;
        const mode_t was = ::umask(022);
        const QString first = makeDeskClosing();
        const QString second = makeDeskClosing();
        ::umask(was);
        QVERIFY2(QFileInfo(first).isFile(), qPrintable(first));
        QVERIFY2(QFileInfo(second).isFile() && first != second, qPrintable(second));
        QVERIFY(closinganchor::isDayClosingName(QFileInfo(first).fileName()));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        for (const QString &path : {autobackup::defaultFolder(dir.path()), first, second})
            QVERIFY2(!(QFileInfo(path).permissions() & others), qPrintable(path));
        const Expected<closinganchor::Read> read = closinganchor::read(first);
        QVERIFY2(read, qPrintable(read.error()));
        QVERIFY(read->cardsKept && read->anchor.withAccounts);
        QCOMPARE(read->anchor.code.highestSeq, qint64(8));

        // The oldest of the desk's own beyond the number kept go; one copied in by hand stays.
        const QString copied =
            autobackup::defaultFolder(dir.path()) + QStringLiteral("/日结_20200101.txt");
        QVERIFY(QFile::copy(first, copied));
        const Expected<dayclosing::DayClosing> closing = dayclosing::close(
            memberDatabasePath(), databaseKey(), QDate::currentDate(), QStringLiteral("店长"));
        QVERIFY(closing);
        const Expected<QString> third = dayclosing::keepInBackupFolder(
            dir.path(), autobackup::defaultFolder(dir.path()), 2, closing.value());
        QVERIFY2(third, qPrintable(third.error()));
        QVERIFY(!QFileInfo::exists(first));
        for (const QString &path : {second, third.value(), copied})
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    }

    // On a server the desk's day closing in the backup folder is what plain --verify compares
    // the server's data with: its ledger and its accounts. A shop pushed from the files is
    // compared with the backups made before the move.
    void theNewestClosingOnAServer_data()
    {
        QTest::addColumn<bool>("pushed"); // the closing a backup's on the files, then pushed
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("named");
        const QString c1 = QStringLiteral("card C1: its rows up to row 8 changed, removed or "
                                          "slipped in since the closing");
        const QString raised =
            QStringLiteral("account \"前台\": permission changed (0 → 1) since the closing");
        for (const bool pushed : {false, true}) {
            const char *closing = pushed ? "a backup's before the push" : "the desk's";
            QTest::addRow("%s: nothing", closing) << pushed << "nothing" << 0 << "matches it";
            QTest::addRow("%s: a row changed", closing) << pushed << "row changed" << 3 << c1;
            QTest::addRow("%s: a permission raised", closing)
                << pushed << "a permission raised" << 3 << raised;
        }
    }

    void theNewestClosingOnAServer()
    {
        QFETCH(bool, pushed);
        QFETCH(QString, edit);
        QFETCH(int, code);
        QFETCH(QString, named);
        if (!m_server) {
            m_server = std::make_unique<test::Backends>();
            QVERIFY2(m_server->start(), qPrintable(m_server->missing()));
        }
        test::TempRunDir dir;
        QString db;
        if (!m_server->use(true, &db))
            QSKIP(qPrintable(m_server->missing()));
        const QString connection = m_server->server()->connection(db);
        QString closing;
        if (pushed) {
            RecordStore::choose(QString());
            makeShop();
            if (QTest::currentTestFailed())
                return;
            closing = makeAutomaticBackup() + QLatin1Char('/') + closinganchor::kFileName;
            rs().dropConnections();
            QVERIFY(config::writeValue(configFilePath(), config::kServerSection,
                                       config::kServerConnection, connection));
            QProcess push;
            push.setProcessChannelMode(QProcess::MergedChannels);
            push.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                       {QStringLiteral("--push-to-server"), QStringLiteral("--credentials"),
                        test::writeLoginFile(dir.path())});
            QVERIFY(push.waitForFinished(120'000));
            QVERIFY2(push.exitCode() == 0, push.readAll().constData());
            RecordStore::choose(connection);
        } else {
            QVERIFY(config::writeValue(configFilePath(), config::kServerSection,
                                       config::kServerConnection, connection));
            makeShop();
            if (QTest::currentTestFailed())
                return;
            closing = makeDeskClosing();
        }
        QVERIFY2(QFileInfo(closing).isFile(), qPrintable(closing));
        ::edit(edit, {});
        if (QTest::currentTestFailed())
            return;
        rs().dropConnections();
        const Run r = verifyCommand();
        QVERIFY2(r.code == code, qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("closing: ") + QDir::toNativeSeparators(closing)),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(named), qPrintable(r.out));
    }

    // A backup's folder and files are the owner's alone, older ones too.
    void backupFoldersAreTheOwnersAlone()
    {
        test::TempRunDir dir;
        makeShop();
        if (QTest::currentTestFailed())
            return;
        const QString folder = autobackup::defaultFolder(dir.path());
        const QString old = folder + QStringLiteral("/memberdesk-20260101-080000");
        QVERIFY(QDir().mkpath(old));
        QFile f(old + QStringLiteral("/thy.dat"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther;
        QVERIFY(QFile::setPermissions(folder, open));
        QVERIFY(QFile::setPermissions(old, open));
        QVERIFY(QFile::setPermissions(f.fileName(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ReadGroup | QFile::ReadOther));
        const QString made = makeAutomaticBackup();
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        for (const QString &path :
             {folder, old, f.fileName(), made, made + QStringLiteral("/thy.dat"),
              made + QStringLiteral("/gly.dat"),
              made + QLatin1Char('/') + closinganchor::kFileName})
            QVERIFY2(!(QFileInfo(path).permissions() & others), qPrintable(path));
    }

    // A row's hash covers its lines from now on; an older row's does not, which is told apart
    // by the first row whose hash covers its lines.
    void linesInTheChain_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("problem"); // empty: the check holds
        QTest::newRow("untouched") << QString() << QString();
        QTest::newRow("a line's stylist")
            << "UPDATE ledger_items SET stylist = 'Bob'"
            << "card C1: the row's hash does not link it to its card's previous row";
        QTest::newRow("a line removed (the row keeps its lines' sum wrong)")
            << "DELETE FROM ledger_items"
            << "card C1: the row's hash does not link";
    }

    void linesInTheChain()
    {
        QFETCH(QString, edit);
        QFETCH(QString, problem);
        test::TempRunDir dir;
        makeShop();
        if (QTest::currentTestFailed())
            return;
        if (!edit.isEmpty())
            onMembers(edit);
        const Verification v = verify(memberDatabasePath(), databaseKey());
        QVERIFY2(v.status.ok(), qPrintable(v.status.error()));
        QStringList lines;
        for (const Problem &p : v.problems)
            lines.append(problemLine(p));
        if (problem.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
            return;
        }
        QVERIFY2(!lines.filter(problem).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(!lines.filter(QStringLiteral("(row 7)")).isEmpty(),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // A row whose hash was made without its lines (as before lines were chained) holds until a
    // row whose hash covers its lines comes before it.
    void aRowOlderThanChainedLines()
    {
        test::TempRunDir dir;
        makeShop();
        if (QTest::currentTestFailed())
            return;
        // Row 7 as an older desk wrote it (its link over its fields alone); row 8 linked to it.
        const auto relinkWithoutLines = [] {
            QVERIFY(memberdb::open(memberDatabasePath()).ok());
            QList<QVariantList> rows;
            QVERIFY(rs().query(QStringLiteral("SELECT seq, ") +
                                   ledgerchain::linkedLedgerColumns().join(QStringLiteral(", ")) +
                                   QStringLiteral(" FROM ledger WHERE card = 'C1' ORDER BY seq"),
                               {}, [&rows](const QVariantList &row) {
                                   rows.append(row);
                                   return true;
                               }));
            QString previous;
            for (QVariantList row : rows) {
                const qint64 seq = row.takeFirst().toLongLong();
                previous = ledgerchain::link(previous, row);
                QVERIFY(rs().execute(QStringLiteral("UPDATE ledger SET hash = ? WHERE seq = ?"),
                                     {previous, seq}));
            }
            rs().closeAll();
        };
        relinkWithoutLines();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(verify(memberDatabasePath(), databaseKey()).ok());

        // A later swipe with lines covers them: from then on a row without is named.
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(swipeWithLines(2, QStringLiteral("C2"), false, QStringLiteral("30"),
                               QStringLiteral("1"), kCut, kWho)
                    .ok());
        rs().closeAll();
        QVERIFY(verify(memberDatabasePath(), databaseKey()).ok());
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(swipeWithLines(1, QStringLiteral("C1"), true, QStringLiteral("1"),
                               QStringLiteral("1"), kCut, kWho)
                    .ok());
        rs().closeAll();
        QVERIFY(verify(memberDatabasePath(), databaseKey()).ok());
        relinkWithoutLines();
        const Verification v = verify(memberDatabasePath(), databaseKey());
        QStringList lines;
        for (const Problem &p : v.problems)
            lines.append(problemLine(p));
        QCOMPARE(lines, QStringList{QStringLiteral(
                            "card C1: the row's hash does not cover its lines, though row 9's "
                            "does (its lines are chained) (row 10)")});
    }
};

QTEST_GUILESS_MAIN(TestClosingAnchor)
#include "tst_closinganchor.moc"
