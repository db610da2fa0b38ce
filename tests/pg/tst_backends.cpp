// The record store's cases, each run on the local files and on a server of the test's own.
#include "core/runpaths.h"
#include "core/texts.h"
#include "pgserver.h"
#include "shop/admindb.h"
#include "shop/exports.h"
#include "shop/ledgerquery.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "shop/reports.h"
#include "store/pgstore.h"
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace md;
using namespace md::store;

namespace {

const QString kKey = QStringLiteral("%!+8");
const QString kName = QStringLiteral("名称");

FieldList sampleFields()
{
    return {{kName, FieldType::Text, 50},
            {QStringLiteral("密码"), FieldType::Text, 50},
            {QStringLiteral("权限"), FieldType::Logical, 20}};
}

RecordStore &rs()
{
    return RecordStore::instance();
}

// A file with the given names, one record each, closed again.
void makeFile(const QString &path, const QStringList &names)
{
    const Status made = rs().create(path, sampleFields());
    QVERIFY2(made.ok(), qPrintable(made.error()));
    QVERIFY(rs().open(path));
    const Status s = rs().setPassword(kKey);
    QVERIFY2(s.ok(), qPrintable(s.error()));
    QVERIFY(rs().inTransaction([&] {
        for (const QString &n : names) {
            if (Status w = rs().addBlankRecord(); !w)
                return w;
            if (Status w = rs().writeField(kName, n); !w)
                return w;
        }
        return Status::success();
    }));
    rs().closeAll();
}

QStringList names()
{
    QStringList out;
    const int n = rs().recordCount().valueOr(-1);
    for (int i = 1; i <= n; ++i) {
        if (!rs().goTo(i))
            return {QStringLiteral("goTo failed")};
        out.append(rs().readText(kName).valueOr(QStringLiteral("?")));
    }
    return out;
}

struct Fixture
{
    test::TempRunDir dir;
    test::PgServer *server = nullptr; // null on the local files
    QString db;
    QString file(const QString &name) const { return dir.file(name); }
};

using Case = std::function<void(Fixture &)>;

void createOpenAndCount(Fixture &f)
{
    const QString path = f.file(QStringLiteral("plain.dat"));
    QVERIFY(rs().exists(path).isAbsent());
    {
        const Status c0 = rs().create(path, sampleFields());
        QVERIFY2(c0.ok(), qPrintable(c0.error()));
    }
    QVERIFY(rs().exists(path).isPresent());
    QVERIFY(rs().open(path));
    QCOMPARE(rs().recordCount().valueOr(-1), 0);
    QVERIFY(rs().addBlankRecord());
    QCOMPARE(rs().currentRecord(), 1);
    QCOMPARE(rs().readText(kName).valueOr(QStringLiteral("?")), QString());
    QCOMPARE(rs().readLogical(QStringLiteral("权限")).valueOr(true), false);
    QCOMPARE(rs().fields().valueOr({}).size(), 3);
    rs().closeAll();
    if (f.server) {
        // On the server a file holding rows is never made anew: refused by name, rows kept.
        const Status again = rs().create(path, sampleFields());
        QVERIFY(!again);
        QVERIFY2(again.error().contains(QStringLiteral("plain.dat")), qPrintable(again.error()));
        QVERIFY(rs().open(path));
        QCOMPARE(rs().recordCount().valueOr(-1), 1);
        rs().closeAll();
        // Emptied, it may be.
        QVERIFY(rs().open(path));
        QVERIFY(rs().execute(QStringLiteral("DELETE FROM records")));
        rs().closeAll();
    }
    // Made anew: empty again.
    QVERIFY(rs().create(path, sampleFields()));
    QVERIFY(rs().open(path));
    QCOMPARE(rs().recordCount().valueOr(-1), 0);
}

void fieldErrors(Fixture &f)
{
    QCOMPARE(rs().readField(kName).error(), kNoCurrentFile);
    QCOMPARE(rs().recordCount().error(), kNoCurrentFile);
    const QString path = f.file(QStringLiteral("a.dat"));
    makeFile(path, {QStringLiteral("A")});
    QVERIFY(rs().openWithPassword(path, kKey));
    QVERIFY(rs().goTo(1));
    QCOMPARE(rs().readField(QStringLiteral("姓名")).error(), kNoSuchField);
    QCOMPARE(rs().writeField(QStringLiteral("名称 "), QStringLiteral("x")).error(), kNoSuchField);
    QCOMPARE(rs().readField(0).error(), kNoSuchField);
    QCOMPARE(rs().readField(4).error(), kNoSuchField);
    QVERIFY(!rs().goTo(2));
    QVERIFY(!rs().ensureOpen(f.file(QStringLiteral("missing.dat")), kKey));
}

void openAndReplace(Fixture &f)
{
    const QString a = f.file(QStringLiteral("a.dat")), b = f.file(QStringLiteral("b.dat"));
    makeFile(a, {QStringLiteral("A")});
    makeFile(b, {QStringLiteral("B")});
    QVERIFY(rs().openWithPassword(a, kKey));
    QVERIFY(rs().openWithPassword(b, kKey));
    QCOMPARE(rs().currentPath(), b);
    QVERIFY(!rs().openWithPassword(a, kKey));
    QCOMPARE(rs().currentPath(), b);
    QVERIFY(rs().isOpen(f.dir.path() + QStringLiteral("/A.DAT")));
    QVERIFY(rs().ensureOpen(a, kKey));
    QCOMPARE(names(), QStringList{QStringLiteral("A")});
    QVERIFY(!rs().openWithPasswordReplacing(b, kKey)); // already open
    rs().close(b);
    QVERIFY(rs().openWithPasswordReplacing(b, kKey));
    QVERIFY(!rs().isOpen(a));
    QCOMPARE(names(), QStringList{QStringLiteral("B")});
}

void purgeRenumbersDensely(Fixture &f)
{
    const QString path = f.file(QStringLiteral("a.dat"));
    makeFile(path, {"r1", "r2", "r3", "r4", "r5"});
    QVERIFY(rs().openWithPassword(path, kKey));
    for (int n : {2, 4}) {
        QVERIFY(rs().goTo(n));
        QVERIFY(rs().deleteCurrent());
    }
    QCOMPARE(rs().recordCount().valueOr(-1), 5);
    QVERIFY(rs().goTo(2));
    QCOMPARE(rs().isDeleted().valueOr(false), true);
    QVERIFY(rs().purgeDeleted());
    QCOMPARE(names(), QStringList({"r1", "r3", "r5"}));
    QVERIFY(rs().addBlankRecord());
    QCOMPARE(rs().currentRecord(), 4);
    rs().dropConnections();
    QVERIFY(rs().openWithPassword(path, kKey));
    QCOMPARE(rs().recordCount().valueOr(-1), 4);
}

void valuesSurviveWhole(Fixture &f)
{
    const QString path = f.file(QStringLiteral("a.dat"));
    makeFile(path, {QStringLiteral("A")});
    QVERIFY(rs().openWithPassword(path, kKey));
    QVERIFY(rs().goTo(1));
    const QString longText = QString(200, QChar(u'长')) + QStringLiteral("'\"\\;");
    QVERIFY(rs().writeField(QStringLiteral("密码"), longText));
    QVERIFY(rs().writeField(QStringLiteral("权限"), true));
    QVERIFY(rs().modify({{1, QStringLiteral("B")}}));
    rs().dropConnections();
    QVERIFY(rs().openWithPassword(path, kKey));
    QVERIFY(rs().goTo(1));
    QCOMPARE(rs().readText(QStringLiteral("密码")).valueOr({}), longText);
    QCOMPARE(rs().readLogical(QStringLiteral("权限")).valueOr(false), true);
    QCOMPARE(std::get<QString>(rs().readField(1).value()), QStringLiteral("B"));

    // The list's walk by bytes reads the same texts as the walk by strings.
    QList<QStringList> asBytes;
    QVERIFY(rs().readAllUtf8({kName, QStringLiteral("密码"), QStringLiteral("权限")},
                             [&asBytes](int n, const QByteArrayView *cells) {
                                 asBytes.append({QString::number(n), QString::fromUtf8(cells[0]),
                                                 QString::fromUtf8(cells[1]),
                                                 QString::fromUtf8(cells[2])});
                             }));
    QCOMPARE(asBytes, (QList<QStringList>{{"1", "B", longText, "1"}}));
}

void failedTransactionWritesNothing(Fixture &f)
{
    const QString path = f.file(QStringLiteral("a.dat"));
    makeFile(path, {QStringLiteral("A")});
    QVERIFY(rs().openWithPassword(path, kKey));
    QVERIFY(rs().goTo(1));
    int runs = 0;
    const Status s = rs().inTransaction([&runs] {
        ++runs;
        (void)rs().writeField(kName, QStringLiteral("changed"));
        (void)rs().addBlankRecord();
        return Status::failure(QStringLiteral("stop"));
    });
    QCOMPARE(s.error(), QStringLiteral("stop"));
    QCOMPARE(runs, 1); // a refusal is not a conflict: never run again
    QCOMPARE(names(), QStringList{QStringLiteral("A")});
    rs().dropConnections();
    QVERIFY(rs().openWithPassword(path, kKey));
    QCOMPARE(names(), QStringList{QStringLiteral("A")});
}

void walksAndLookups(Fixture &f)
{
    const QString path = f.file(QStringLiteral("a.dat"));
    QStringList many;
    for (int i = 0; i < 700; ++i) // several read batches
        many.append(QString::number(i % 300));
    makeFile(path, many);
    QVERIFY(rs().openWithPassword(path, kKey));
    QCOMPARE(names(), many);
    QCOMPARE(rs().findFirst(kName, QStringLiteral("5")).valueOr(-1), 6);
    QCOMPARE(rs().findAll(kName, QStringLiteral("5")).valueOr({}), QList<int>({6, 306, 606}));
    QCOMPARE(rs().findFirst(kName, QStringLiteral("05")).valueOr(-1), 0);
    QVERIFY(rs().ensureIndex(kName));
    QCOMPARE(rs().findFirst(kName, QStringLiteral("299")).valueOr(-1), 300);
    QVERIFY(rs().goTo(300)); // the record the look-up found, not a neighbour's
    QCOMPARE(rs().readText(kName).valueOr({}), QStringLiteral("299"));

    QVERIFY(rs().goTo(300));
    QVERIFY(rs().writeField(kName, QStringLiteral("x")));
    QVERIFY(rs().goTo(299));
    QVERIFY(rs().goTo(300));
    QCOMPARE(rs().readText(kName).valueOr({}), QStringLiteral("x"));

    QStringList all;
    QVERIFY(rs().readAll({kName}, [&](int, const QStringList &v) { all.append(v.first()); }));
    QCOMPARE(all.size(), 700);
    QCOMPARE(all.at(299), QStringLiteral("x"));
    QCOMPARE(rs().currentRecord(), 700);

    QStringList snap;
    QVERIFY(rs().readSnapshot(path, kKey, {kName}, [&](int n, const QStringList &v) {
        snap.append(v.first());
        return n < 10;
    }));
    QCOMPARE(snap.size(), 10);
    QList<int> picked;
    QVERIFY(rs().readSnapshot(
        path, kKey, {QStringLiteral("密码"), kName}, 1,
        [](const QString &v) {
            return v == QLatin1String("7") ? RecordStore::Pick::Take : RecordStore::Pick::Skip;
        },
        [&](int n, const QStringList &v) {
            picked.append(n);
            return v.at(1) == QLatin1String("7");
        }));
    QCOMPARE(picked, QList<int>({8, 308, 608}));
    QCOMPARE(rs().currentRecord(), 700);
}

void rawStatements(Fixture &f)
{
    const QString path = f.file(QStringLiteral("thy.dat"));
    makeFile(path, {QStringLiteral("甲")});
    QVERIFY(rs().openWithPassword(path, kKey));
    QVERIFY(rs().executeScript(
        QStringLiteral("CREATE TABLE j (n INTEGER, r REAL, t TEXT, b BLOB, z TEXT);")));
    QCOMPARE(rs().tableColumns(QStringLiteral("j")).valueOr({}),
             QStringList({"n", "r", "t", "b", "z"}));
    QCOMPARE(rs().tableColumns(QStringLiteral("none")).valueOr({"?"}), QStringList());
    const QString hostile = QStringLiteral("x'); DROP TABLE records; --?");
    QVERIFY(rs().execute(QStringLiteral("INSERT INTO j VALUES (?, ?, ?, ?, ?)"),
                         {qint64(1) << 40, 2.5, hostile, QByteArray("\0\1", 2), QVariant()}));
    QList<QVariantList> rows;
    QVERIFY(rs().query(QStringLiteral("SELECT n, r, t, b, z FROM j WHERE t = ?"), {hostile},
                       [&rows](const QVariantList &row) {
                           rows.append(row);
                           return true;
                       }));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toLongLong(), qint64(1) << 40);
    QCOMPARE(rows[0][1].toDouble(), 2.5);
    QCOMPARE(rows[0][2].toString(), hostile);
    QCOMPARE(rows[0][3].toByteArray(), QByteArray("\0\1", 2));
    QVERIFY(rows[0][4].isNull());
    QCOMPARE(rs().recordCount().valueOr(-1), 1);

    // A record write and a journal row fail together.
    QVERIFY(rs().goTo(1));
    QVERIFY(!rs().inTransaction([] {
        Status s = rs().writeField(kName, QStringLiteral("乙"));
        if (s)
            s = rs().execute(QStringLiteral("INSERT INTO j (n) VALUES (?)"), {7});
        return s ? Status::failure(QStringLiteral("forced")) : s;
    }));
    QCOMPARE(rs().readText(kName).valueOr(QString()), QStringLiteral("甲"));
    qint64 count = -1;
    QVERIFY(rs().query(QStringLiteral("SELECT count(*) FROM j"), {}, [&](const QVariantList &r) {
        count = r[0].toLongLong();
        return true;
    }));
    QCOMPARE(count, 1);

    QVERIFY(rs().execute(QStringLiteral("INSERT INTO j (n) VALUES (?)"), {8}));
    QList<qint64> seen;
    QVERIFY(rs().querySnapshot(path, kKey, QStringLiteral("SELECT n FROM j WHERE n < ? ORDER BY n"),
                               {100}, [&seen](const QVariantList &r) {
                                   seen.append(r[0].toLongLong());
                                   return true;
                               }));
    QCOMPARE(seen, QList<qint64>({8}));

    // What cannot run as asked is refused, and changes nothing.
    const std::pair<QString, int> refused[] = {{QStringLiteral("SELECT 1; DROP TABLE records"), 0},
                                               {QStringLiteral("SELECT ?, ?"), 1},
                                               {QStringLiteral("SELECT ?"), 2},
                                               {QStringLiteral("SELEC 1"), 0}};
    for (const auto &[sql, binds] : refused) {
        QVariantList values;
        for (int i = 0; i < binds; ++i)
            values.append(i);
        QVERIFY2(!rs().execute(sql, values), qPrintable(sql));
        QVERIFY2(!rs().query(sql, values, [](const QVariantList &) { return true; }),
                 qPrintable(sql));
    }
    QCOMPARE(rs().recordCount().valueOr(-1), 1);
}

// A snapshot read of many rows gives every row, in order (the server sends them as they come);
// one that fails after some rows fails, it is no shorter success; a reader that stops early
// leaves the file readable; a binding reaches the streamed statement.
void snapshotReadsStream(Fixture &f)
{
    const QString path = f.file(QStringLiteral("thy.dat"));
    makeFile(path, {QStringLiteral("甲")});
    constexpr qint64 kRows = 200000, kFailsAt = 150000;
    const QString series =
        QStringLiteral(
            "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < %1) ")
            .arg(kRows);
    struct Read
    {
        QString sql;
        QVariantList binds;
        qint64 stopAfter; // 0: never
        bool ok;
        qint64 first; // the first row's g
        qint64 rows;  // -1: fewer than kFailsAt
    };
    const QList<Read> reads{
        {series + QStringLiteral("SELECT g, 'row ' || g FROM s ORDER BY g"), {}, 0, true, 1, kRows},
        // Only the failing row's arm overflows (no constant the server could fold ahead); not
        // sorted, so that the rows before it come before it fails.
        {series + QStringLiteral("SELECT g, CASE WHEN g = %1 THEN abs(g - %1 - "
                                 "9223372036854775807 - 1) ELSE g END FROM s")
                      .arg(kFailsAt),
         {},
         0,
         false,
         1,
         -1},
        {series + QStringLiteral("SELECT g, 'x' FROM s WHERE g > ? ORDER BY g"),
         {kRows - 5},
         0,
         true,
         kRows - 4,
         5},
        {series + QStringLiteral("SELECT g, 'x' FROM s ORDER BY g"), {}, 10, true, 1, 10},
        // The file itself, and still readable after the reads above.
        {QStringLiteral("SELECT _recno, \"名称\" FROM records"), {}, 0, true, 1, 1},
    };
    for (const Read &r : reads) {
        qint64 seen = 0;
        bool inOrder = true;
        const Status s =
            rs().querySnapshot(path, kKey, r.sql, r.binds, [&](const QVariantList &row) {
                inOrder = inOrder && row.value(0).toLongLong() == r.first + seen;
                ++seen;
                return r.stopAfter == 0 || seen < r.stopAfter;
            });
        QVERIFY2(bool(s) == r.ok, qPrintable(r.sql + QLatin1Char(' ') + s.error()));
        if (r.rows >= 0)
            QCOMPARE(seen, r.rows);
        else // failed after rows had come: they were streamed, not held back for the end
            QVERIFY2(seen > 0 && seen < kFailsAt, qPrintable(QString::number(seen)));
        QVERIFY(inOrder);
    }
    if (!f.server)
        return;
    // The reading session ended by the server midway: the read fails as a lost connection, and
    // the next read connects again.
    qint64 seen = 0;
    const Status cut = rs().querySnapshot(
        path, kKey, series + QStringLiteral("SELECT g, 'cut' FROM s"), {},
        [&](const QVariantList &) {
            if (seen++ == 0)
                f.server->scalar(f.db, QStringLiteral("SELECT pg_terminate_backend(pid) FROM "
                                                      "pg_stat_activity WHERE (query LIKE '%'"
                                                      "'cut'' FROM s%' OR query LIKE 'FETCH "
                                                      "% FROM md_rows') AND pid <> "
                                                      "pg_backend_pid()"));
            return true;
        });
    QVERIFY(!cut);
    QVERIFY2(cut.error().contains(QStringLiteral("连接已断开")), qPrintable(cut.error()));
    QVERIFY2(seen > 0 && seen < kRows, qPrintable(QString::number(seen)));
    QVERIFY(rs().querySnapshot(path, kKey, QStringLiteral("SELECT 1"), {},
                               [](const QVariantList &) { return true; }));
}

// A statement run again from inside its own rows (a report reading more while it walks) runs on
// a statement of its own: the outer walk goes on where it was.
void nestedStatements(Fixture &f)
{
    const QString path = f.file(QStringLiteral("thy.dat"));
    makeFile(path, {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")});
    QVERIFY(rs().openWithPassword(path, kKey));
    const QString sql =
        QStringLiteral("SELECT _recno FROM records WHERE _recno >= ? ORDER BY _recno");
    QList<qint64> outer, inner;
    QVERIFY(rs().query(sql, {1}, [&](const QVariantList &row) {
        outer.append(row[0].toLongLong());
        return bool(rs().query(sql, {row[0].toLongLong()}, [&inner](const QVariantList &r) {
            inner.append(r[0].toLongLong());
            return true;
        }));
    }));
    QCOMPARE(outer, QList<qint64>({1, 2, 3}));
    QCOMPARE(inner, QList<qint64>({1, 2, 3, 2, 3, 3}));

    // The list read whole while each row moves the current record.
    QStringList seen;
    QVERIFY(rs().readAll({kName}, [&seen](int n, const QStringList &values) {
        QVERIFY(rs().goTo(n));
        seen.append(rs().readText(kName).valueOr(QString()) + values.value(0));
    }));
    QCOMPARE(seen, QStringList({"甲甲", "乙乙", "丙丙"}));
    QCOMPARE(rs().currentRecord(), 3);
}

// A file built beside its place and moved into it whole.
void moveIntoPlace(Fixture &f)
{
    const QString target = f.file(QStringLiteral("gly.dat"));
    const QString temp = target + QStringLiteral(".init");
    makeFile(target, {QStringLiteral("old")});
    makeFile(temp, {QStringLiteral("new")});
    if (f.server) {
        // Only when asked to: a move over a file holding rows is refused, and they stay.
        const Status refused = rs().moveInto(temp, target);
        QVERIFY(!refused);
        QVERIFY2(refused.error().contains(QStringLiteral("gly.dat")), qPrintable(refused.error()));
        QVERIFY(rs().ensureOpen(target, kKey));
        QCOMPARE(names(), QStringList{QStringLiteral("old")});
        rs().closeAll();
        // The copy that was to go in is dropped with the refusal.
        QVERIFY(rs().exists(temp).isAbsent());
        makeFile(temp, {QStringLiteral("new")});
    }
    QVERIFY(rs().moveInto(temp, target, RecordStore::Replace::Whole));
    QVERIFY(rs().exists(temp).isAbsent());
    QVERIFY(rs().ensureOpen(target, kKey));
    QCOMPARE(names(), QStringList{QStringLiteral("new")});
}

// The member file's money rules and ledger, with the check reading numbers as the program does.
void ledgerAndCheck(Fixture &f)
{
    const QString path = f.file(QStringLiteral("thy.dat"));
    QVERIFY(memberdb::initialise(path).created);
    const memberdb::OpenResult opened = memberdb::open(path);
    QVERIFY2(opened.ok(), qPrintable(opened.detail));
    const memberbook::Actor who{QStringLiteral("op"), QStringLiteral("desk1")};
    memberbook::NewMember m{QStringLiteral("C1"),     QStringLiteral("张三"),
                            QStringLiteral("男"),     QStringLiteral("1"),
                            QStringLiteral("次数卡"), QStringLiteral("10"),
                            QStringLiteral("100.5"),  QStringLiteral("2024-01-01")};
    QVERIFY(memberbook::enrol(m, who).ok());
    m.cardNumber = QStringLiteral("C2");
    QVERIFY(memberbook::enrol(m, who).ok());
    QCOMPARE(memberbook::enrol(m, who).outcome, memberbook::Outcome::CardHeld);
    const memberbook::Result swiped = memberbook::swipeVisits(2, QStringLiteral("C2"), "3", who);
    QVERIFY(swiped.ok());
    QCOMPARE(swiped.after.visits, 7);
    QVERIFY(memberbook::swipeMoney(1, QStringLiteral("C1"), "0.55", "1", who).ok());
    QVERIFY(memberbook::topUp(1, QStringLiteral("C1"), true, "2", "9.45", who).ok());
    QCOMPARE(memberbook::swipeVisits(1, QStringLiteral("C2"), "1", who).outcome,
             memberbook::Outcome::CardChanged);
    QVERIFY(memberbook::cancel(1, QStringLiteral("C1"), who).ok());
    QCOMPARE(rs().recordCount().valueOr(-1), 1);
    const memberbook::Verification v = memberbook::verify(path, kKey);
    QVERIFY2(v.ok(), qPrintable(v.status.error()));
    QCOMPARE(v.members, 1);
    QCOMPARE(v.ledgerRows, 6);

    // The ledger page's search by part of a name, as the desk reads it.
    ledger::Filter byName;
    byName.period = ledger::Period::ThisMonth;
    byName.member = QStringLiteral("三");
    QStringList found;
    const Status read = ledger::readRows(
        path, kKey, ledger::Selection::ofLedger(byName, {QString(), true}, ledger::today()),
        [&found](const ledger::Row &row) {
            found.append(row.kind + QLatin1Char(':') + row.card);
            return true;
        });
    QVERIFY2(read, qPrintable(read.error()));
    QCOMPARE(found.size(), 6);
}

// The report page's figures, the exports and the ledger page's operator list over one day of
// business: the same on every backend.
void reportsAndExports(Fixture &f)
{
    const QString path = f.file(QStringLiteral("thy.dat"));
    QVERIFY(memberdb::initialise(path).created);
    QVERIFY(memberdb::open(path).ok());
    const memberbook::Actor who{QStringLiteral("op"), QStringLiteral("desk1")};
    const memberbook::Actor other{QStringLiteral("小李"), QStringLiteral("desk2")};
    memberbook::NewMember m{QStringLiteral("C1"),     QStringLiteral("张三"),
                            QStringLiteral("女"),     QStringLiteral("1"),
                            QStringLiteral("储蓄卡"), QString(),
                            QStringLiteral("200"),    QStringLiteral("2024-01-01")};
    QVERIFY(memberbook::enrol(m, who).ok());
    m = {QStringLiteral("C2"),  QStringLiteral("李四"),      QStringLiteral("男"),
         QStringLiteral("2"),   QStringLiteral("次数卡"),    QStringLiteral("10"),
         QStringLiteral("300"), QStringLiteral("2024-01-01")};
    QVERIFY(memberbook::enrol(m, other).ok());
    QVERIFY(memberbook::swipeMoney(1, QStringLiteral("C1"), "20.5", "1", who).ok());
    QVERIFY(memberbook::swipeVisits(2, QStringLiteral("C2"), "3", other).ok());

    // An import: every member with its ledger row, or none when one card is already held.
    memberbook::NewMember imported = m;
    imported.cardNumber = QStringLiteral("C3");
    imported.name = QStringLiteral("王五");
    imported.visits = QStringLiteral("4");
    imported.amount = QStringLiteral("0");
    memberbook::NewMember held = imported;
    held.cardNumber = QStringLiteral("C1");
    QCOMPARE(memberbook::importMembers({{imported, {}, {}}, {held, {}, {}}}, who).outcome,
             memberbook::Outcome::CardHeld);
    QVERIFY(memberbook::importMembers({{imported, {}, {}}}, who).ok());

    const QDate today = ledger::today();
    const Expected<reports::Takings> takings = reports::takings(path, kKey, {today, today});
    QVERIFY2(takings, qPrintable(takings.error()));
    QCOMPARE(takings->total.newMembers, 2);
    QCOMPARE(takings->total.cashIn, 50000);
    QCOMPARE(takings->total.spent, 2050);
    QCOMPARE(takings->total.visitsSold, 10); // imported visits were sold before
    QCOMPARE(takings->total.visitsUsed, 3);
    QCOMPARE(takings->byOperator.value(QStringLiteral("小李")).visitsUsed, 3);
    const Expected<reports::Liabilities> owed = reports::liabilities(path, kKey);
    QVERIFY2(owed, qPrintable(owed.error()));
    QCOMPARE(owed->storedValue, 17950);
    QCOMPARE(owed->visitsOutstanding, 11);
    QCOMPARE(owed->memberCount, 3);

    const std::atomic_bool cancel{false};
    const Expected<QStringList> operators = ledger::operatorNames(path, kKey, cancel);
    QVERIFY2(operators, qPrintable(operators.error()));
    QCOMPARE(operators.value(), QStringList({QStringLiteral("op"), QStringLiteral("小李")}));

    const exports::Source source{path, kKey};
    const QString csv = f.file(QStringLiteral("ledger.csv"));
    const Status exported =
        exports::ledger(source, csv, tableexport::Format::CsvUtf8, {today, today});
    QVERIFY2(exported, qPrintable(exported.error()));
    QFile written(csv);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    QCOMPARE(text.count(QLatin1Char('\n')), 6); // the header and five rows
    QVERIFY(text.contains(QStringLiteral("李四")));
    const QString xlsx = f.file(QStringLiteral("members.xlsx"));
    const Status listed = exports::members(source, xlsx, tableexport::Format::Xlsx);
    QVERIFY2(listed, qPrintable(listed.error()));
    QVERIFY(QFileInfo(xlsx).size() > 0);
}

// opsadmin's writes: each account change with its audit row, read back as its window does.
void accountsAndTheirAudit(Fixture &f)
{
    const QString path = f.file(QStringLiteral("gly.dat"));
    QVERIFY(admindb::create(path, admindb::Layout::ThreeFields));
    const memberbook::Actor who{QStringLiteral("QMX7软件"), QStringLiteral("desk1")};
    const Expected<admindb::Refusal> added = admindb::addAccount(
        path, {QStringLiteral("小王"), admindb::hashPassword(QStringLiteral("p")), false}, who);
    QVERIFY2(added, qPrintable(added.error()));
    QCOMPARE(added.value(), admindb::Refusal::None);
    const Expected<admindb::Refusal> again = admindb::addAccount(
        path, {QStringLiteral("小王"), admindb::hashPassword(QStringLiteral("q")), false}, who);
    QVERIFY2(again, qPrintable(again.error()));
    QCOMPARE(again.value(), admindb::Refusal::NameTaken);
    const Expected<QList<admindb::AuditRow>> audit = admindb::readAudit(path);
    QVERIFY2(audit, qPrintable(audit.error()));
    QCOMPARE(audit->size(), 1);
    QCOMPARE(audit->first().account, QStringLiteral("小王"));
    QCOMPARE(audit->first().desk, QStringLiteral("desk1"));

    // Data initialisation: the default account only, the audit carried over with its own row.
    const Status wiped = admindb::initialise(path, who);
    QVERIFY2(wiped, qPrintable(wiped.error()));
    const Expected<QList<admindb::Account>> accounts = admindb::list(path);
    QVERIFY2(accounts, qPrintable(accounts.error()));
    QCOMPARE(accounts->size(), 1);
    QCOMPARE(accounts->first().name, QStringLiteral("QMX7软件"));
    const Expected<QList<admindb::AuditRow>> after = admindb::readAudit(path);
    QVERIFY2(after, qPrintable(after.error()));
    QCOMPARE(after->size(), 2);
}

// Wrong passwords are counted in the account file on every backend: the table made at the first,
// the count carried on by a second connection (another desk, a restart), cleared by a right one.
void failedLoginsAreCounted(Fixture &f)
{
    const QString path = f.file(QStringLiteral("gly.dat"));
    QVERIFY(admindb::create(path, admindb::Layout::FourFields));
    QDateTime now(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
    admindb::setClock([&now] { return now; });
    const auto restore = qScopeGuard([] { admindb::setClock({}); });
    const QString name = admindb::kDefaultName;
    QCOMPARE(admindb::secondsToWait(path, name).valueOr(-1), 0);
    for (int i = 1; i <= 8; ++i) {
        const Expected<int> wait = admindb::recordFailure(path, name);
        QVERIFY2(wait, qPrintable(wait.error()));
        QCOMPARE(wait.value(), admindb::waitAfterFailures(i));
        if (i == 3) {
            // The whole lifetime of the file, not of this connection.
            rs().closeAll();
            rs().dropConnections();
        }
    }
    now = now.addSecs(10);
    QCOMPARE(admindb::secondsToWait(path, name).valueOr(-1), 20);
    QCOMPARE(admindb::secondsToWait(path, QStringLiteral("别人")).valueOr(-1), 0);
    QVERIFY(admindb::clearFailures(path, name));
    QCOMPARE(admindb::secondsToWait(path, name).valueOr(-1), 0);
    // The accounts themselves are untouched.
    QCOMPARE(admindb::checkFirstByName(path, name, defaultAdminPassword()).valueOr({}),
             admindb::Check::Super);
}

// The check's number readings agree with the program's on every backend, on every odd text an
// older file or another tool may hold: what the ledger's opening rows, its check, the reports and
// the push to a server read is what the desk reads.
void numberReadings(Fixture &f)
{
    const QString path = f.file(QStringLiteral("thy.dat"));
    QVERIFY(memberdb::initialise(path).created);
    QVERIFY(memberdb::open(path).ok());
    QStringList samples{
        "12", "12.5", " 3.456", "１２.５", "-2.005", "abc", "", "1e3", "+.5", "7.", "0.125", "-0.5",
        "2.5", "1e400x", "3abc", ".", "１e２", "  -7.49", "0.015",
        // Beyond what a double carries exactly once read and scaled.
        "999999999999999", "99999999999999.9", "9999999999999.99", "4503599627370495.5",
        "123456789012.3", "123456789012.34", "9999999999999", "99999999999.99", "99999999999.999",
        "1000000000000000", "1e+15", "1e15", "9223372036854775807", "-9223372036854775808",
        "9.2e18", "92233720368547758.07", "1e30", "-1e30",
        // Just below one half, once read: rounds down.
        "0.49999999999999994", "-0.49999999999999994", "0.004999999999999999", "2.675", "1.005",
        "1.015", "0.285", "1.115",
        // Out of a double's range, with or without an exponent.
        "1e-400", "-1e-400", "1e309", "-1e309", "0.0001e-320", "1e-310",
        QStringLiteral("0.") + QString(400, u'0') + QStringLiteral("1"),
        QStringLiteral("1") + QString(400, u'0'), QStringLiteral("-1") + QString(400, u'0'),
        "0e5000", "1e-99999999999999999999", "1e99999999999999999999",
        // Forms and noise.
        "-0", "0.0", "00", "007", "12.50", "\t12", "\v5", "\n-3", QStringLiteral("\u3000５"),
        "12元", "1,000", "1e", "1e+", "--5", "+-5", "5-", "0x1A", "inf", "nan", "Infinity",
        "１.２ｅ－１", QStringLiteral("－３．５")};
    for (const QString &text : samples) {
        qint64 whole = -1, hundredths = -1;
        bool exactWhole = false, exactHundredths = false;
        QVERIFY2(rs().query(QStringLiteral("SELECT md_whole(?), md_hundredths(?), "
                                           "CASE WHEN md_exact(?, 1) THEN 1 ELSE 0 END, "
                                           "CASE WHEN md_exact(?, 100) THEN 1 ELSE 0 END"),
                            {text, text, text, text},
                            [&](const QVariantList &r) {
                                whole = r.value(0).toLongLong();
                                hundredths = r.value(1).toLongLong();
                                exactWhole = r.value(2).toInt() == 1;
                                exactHundredths = r.value(3).toInt() == 1;
                                return false;
                            }),
                 qPrintable(text));
        const QByteArray what = text.toUtf8();
        QVERIFY2(whole == texts::toWhole(text), what.constData());
        QVERIFY2(hundredths == texts::toHundredths(text), what.constData());
        QVERIFY2(exactWhole == texts::isStoredForm(text, false), what.constData());
        QVERIFY2(exactHundredths == texts::isStoredForm(text, true), what.constData());
    }
    // The same texts stored in the records: the fast path of the files reads column values.
    // Written without ledger rows, as another tool would.
    QVERIFY(test::setServerChecksAside());
    QVERIFY(rs().inTransaction([&] {
        for (const QString &text : samples) {
            if (Status s = rs().addBlankRecord(); !s)
                return s;
            if (Status s = rs().writeField(memberdb::kMoney, text); !s)
                return s;
        }
        return Status::success();
    }));
    int i = 0;
    QVERIFY(rs().query(QStringLiteral("SELECT md_whole(\"充值金额\"), md_hundredths(\"充值金额\") "
                                      "FROM records ORDER BY _recno"),
                       {}, [&](const QVariantList &r) {
                           const QString &text = samples.at(i++);
                           if (r.value(0).toLongLong() != texts::toWhole(text) ||
                               r.value(1).toLongLong() != texts::toHundredths(text)) {
                               qWarning() << "stored" << text << r;
                               i = -1000;
                               return false;
                           }
                           return true;
                       }));
    QCOMPARE(i, samples.size());
}

// A server set up by an earlier version, whose readings rounded 0.49999999999999994 up and
// whose ledgers had no checks of the server's own, is brought up to this version's once, when a
// desk first connects.
void olderServerSchemaIsBroughtUp(Fixture &f)
{
    const QString path = f.file(QStringLiteral("thy.dat"));
    QVERIFY(memberdb::initialise(path).created);
    QVERIFY(memberdb::open(path).ok());
    rs().closeAll();
    rs().dropConnections();
    const QString checks = QStringLiteral(
        "SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace "
        "n ON n.oid = c.relnamespace WHERE n.nspname = 'thy.dat' AND t.tgname IN "
        "('md_keep_ledger', 'md_keep_records')");
    QCOMPARE(f.server->scalar(f.db, checks), QStringLiteral("2"));
    f.server->scalar(f.db, QStringLiteral("DROP TRIGGER md_keep_ledger ON \"thy.dat\".ledger; "
                                          "DROP TRIGGER md_keep_records ON \"thy.dat\".records"));
    f.server->scalar(
        f.db,
        QStringLiteral("UPDATE public.md_schema SET version = 1; CREATE OR REPLACE FUNCTION "
                       "public.md_round(v double precision) RETURNS bigint LANGUAGE sql "
                       "IMMUTABLE AS $f$ SELECT (sign(v) * floor(abs(v) + 0.5))::bigint $f$"));
    QCOMPARE(f.server->scalar(f.db, "SELECT md_whole('0.49999999999999994')"), QStringLiteral("1"));
    QVERIFY(memberdb::open(path).ok());
    qint64 whole = -1;
    QVERIFY(rs().query(QStringLiteral("SELECT md_whole(?)"),
                       {QStringLiteral("0.49999999999999994")}, [&whole](const QVariantList &r) {
                           whole = r.value(0).toLongLong();
                           return false;
                       }));
    QCOMPARE(whole, 0);
    QCOMPARE(f.server->scalar(f.db, "SELECT max(version) FROM public.md_schema"),
             QStringLiteral("4"));
    QCOMPARE(f.server->scalar(f.db, checks), QStringLiteral("2"));
}

// A record an older file marked deleted and never purged is nobody's, on every backend: lookups
// and walks pass over it, writes by its number are refused, the ledger's opening rows and its
// check leave it out, and its card number is free.
void deletedRecordIsNoMember(Fixture &f)
{
    const QString path = f.file(QStringLiteral("thy.dat"));
    QVERIFY(memberdb::initialise(path).created);
    QVERIFY(memberdb::open(path).ok());
    const memberbook::Actor who{QStringLiteral("op"), QStringLiteral("desk1")};
    for (const char *card : {"C1", "C2", "C3"})
        QVERIFY(
            memberbook::enrol({QString::fromUtf8(card), QStringLiteral("某"), QStringLiteral("男"),
                               QStringLiteral("1"), QStringLiteral("次数卡"), QStringLiteral("5"),
                               QStringLiteral("10"), QStringLiteral("2024-01-01")},
                              who)
                .ok());
    QVERIFY(rs().executeScript(QStringLiteral("DROP TABLE ledger;")));
    QVERIFY(rs().goTo(2));
    QVERIFY(rs().deleteCurrent());
    rs().closeAll();
    const memberdb::OpenResult reopened = memberdb::open(path);
    QVERIFY2(reopened.ok(), qPrintable(reopened.detail));

    QCOMPARE(rs().findFirst(memberdb::kCardNumber, QStringLiteral("C2")).valueOr(-1), 0);
    QCOMPARE(rs().findAll(memberdb::kCardNumber, QStringLiteral("C2")).valueOr({-1}), QList<int>());
    QStringList cards;
    QVERIFY(rs().readAll({memberdb::kCardNumber},
                         [&cards](int, const QStringList &v) { cards.append(v.at(0)); }));
    QCOMPARE(cards, (QStringList{"C1", "C3"}));
    cards.clear();
    QVERIFY(
        rs().readSnapshot(path, kKey, {memberdb::kCardNumber}, [&cards](int, const QStringList &v) {
            cards.append(v.at(0));
            return true;
        }));
    QCOMPARE(cards, (QStringList{"C1", "C3"}));
    qint64 opening = -1;
    QVERIFY(rs().query(QStringLiteral("SELECT count(*) FROM ledger WHERE card = 'C2'"), {},
                       [&opening](const QVariantList &r) {
                           opening = r.value(0).toLongLong();
                           return false;
                       }));
    QCOMPARE(opening, 0);

    QCOMPARE(memberbook::swipeVisits(2, QStringLiteral("C2"), "1", who).outcome,
             memberbook::Outcome::CardChanged);
    QCOMPARE(memberbook::topUp(2, QStringLiteral("C2"), true, "1", "1", who).outcome,
             memberbook::Outcome::CardChanged);
    QVERIFY(memberbook::enrol({QStringLiteral("C2"), QStringLiteral("新"), QStringLiteral("女"),
                               QStringLiteral("2"), QStringLiteral("次数卡"), QStringLiteral("3"),
                               QStringLiteral("0"), QStringLiteral("2024-01-02")},
                              who)
                .ok());
    QVERIFY(memberbook::swipeVisits(4, QStringLiteral("C2"), "1", who).ok());
    const memberbook::Verification v = memberbook::verify(path, kKey);
    QVERIFY2(v.ok(), qPrintable(v.status.error()));
    QCOMPARE(v.members, 3);
    // A cancel purges the marked record with the cancelled one.
    QVERIFY(memberbook::cancel(1, QStringLiteral("C1"), who).ok());
    QCOMPARE(rs().recordCount().valueOr(-1), 2);
    QVERIFY(memberbook::verify(path, kKey).ok());
}

// Another desk purges under this one: a write goes to the record it read, or fails when that
// record is gone; it never lands on the record that now has its number.
void writesFollowTheRecordNotItsNumber(Fixture &f)
{
    const QString path = f.file(QStringLiteral("a.dat"));
    makeFile(path, {"A", "B", "C"});
    QVERIFY(rs().openWithPassword(path, kKey));
    QVERIFY(rs().goTo(2));
    const QString other = QStringLiteral(
        "DELETE FROM \"a.dat\".records WHERE \"名称\" = '%1'; UPDATE \"a.dat\".records SET _recno "
        "= m.n FROM (SELECT _id, row_number() OVER (ORDER BY _recno) AS n FROM \"a.dat\".records) "
        "m WHERE records._id = m._id");
    f.server->scalar(f.db, other.arg(QStringLiteral("A")));
    QVERIFY(rs().writeField(QStringLiteral("密码"), QStringLiteral("for B")));
    QCOMPARE(
        f.server->scalar(f.db, "SELECT \"名称\" FROM \"a.dat\".records WHERE \"密码\" = 'for B'"),
        QStringLiteral("B"));
    f.server->scalar(f.db, other.arg(QStringLiteral("B")));
    const Status gone = rs().writeField(QStringLiteral("密码"), QStringLiteral("lost"));
    QVERIFY(!gone);
    QVERIFY(gone.error().contains(QStringLiteral("不存在")));
    QVERIFY(!rs().deleteCurrent());
    QCOMPARE(f.server->scalar(f.db,
                              "SELECT count(*) FROM \"a.dat\".records WHERE \"密码\" = 'lost' "
                              "OR _deleted <> 0"),
             QStringLiteral("0"));
    QCOMPARE(names(), QStringList{QStringLiteral("C")});

    // Inside a transaction the write goes with the statement after it, or alone before the
    // commit: either way a record gone fails the transaction and nothing is kept.
    makeFile(f.file(QStringLiteral("b.dat")), {"A", "B"});
    QVERIFY(rs().openWithPassword(f.file(QStringLiteral("b.dat")), kKey));
    for (const bool readAfter : {true, false}) {
        QVERIFY(rs().goTo(1));
        f.server->scalar(f.db, QStringLiteral("DELETE FROM \"b.dat\".records WHERE _recno = 1"));
        const Status s = rs().inTransaction([readAfter] {
            if (Status w = rs().writeField(QStringLiteral("密码"), QStringLiteral("lost")); !w)
                return w;
            if (!readAfter)
                return Status::success();
            return rs().query(QStringLiteral("SELECT count(*) FROM records"), {},
                              [](const QVariantList &) { return false; });
        });
        QVERIFY(!s);
        QVERIFY2(s.error().contains(QStringLiteral("不存在")), qPrintable(s.error()));
        QCOMPARE(f.server->scalar(f.db, "SELECT count(*) FROM \"b.dat\".records WHERE "
                                        "\"密码\" = 'lost'"),
                 QStringLiteral("0"));
        f.server->scalar(f.db, QStringLiteral("UPDATE \"b.dat\".records SET _recno = 1"));
    }
}

// A swipe on the server: the look-up with its record, the locked read, the member's change with
// the read of the card's given part, the ledger row with the commit; the member's list fields
// afterwards come from what was written. The copies still follow another desk after a "go to".
// Statements run again are kept prepared on the connection: they read what is there now, also
// after another session made their table anew, and one the server refuses to prepare (its table
// gone since its first run) fails with its own error, alone and as a transaction's first
// statement, leaving the connection usable.
void statementsKeptPrepared(Fixture &f)
{
    const QString path = f.file(QStringLiteral("prep.dat"));
    makeFile(path, {QStringLiteral("甲")});
    QVERIFY(rs().openWithPassword(path, kKey));
    QVERIFY(rs().executeScript(QStringLiteral("CREATE TABLE p (n INTEGER, t TEXT);")));
    const auto readOne = [](const QString &table, qint64 n) -> Expected<QString> {
        QString text = QStringLiteral("none");
        const Status s = rs().query(QStringLiteral("SELECT t FROM %1 WHERE n = ?").arg(table), {n},
                                    [&text](const QVariantList &row) {
                                        text = row.value(0).toString();
                                        return false;
                                    });
        if (!s)
            return s;
        return text;
    };
    for (qint64 round = 0; round < 8; ++round) { // run once, then prepared and run prepared
        QVERIFY(rs().execute(QStringLiteral("INSERT INTO p VALUES (?, ?)"),
                             {round, QStringLiteral("第%1").arg(round)}));
        QCOMPARE(readOne(QStringLiteral("p"), round).valueOr({}),
                 QStringLiteral("第%1").arg(round));
    }
    f.server->scalar(f.db, "DROP TABLE \"prep.dat\".p; CREATE TABLE \"prep.dat\".p (t TEXT, n "
                           "INTEGER); INSERT INTO \"prep.dat\".p VALUES ('新', 1)");
    QCOMPARE(readOne(QStringLiteral("p"), 1).valueOr({}), QStringLiteral("新"));

    // Alone, as a transaction's first statement (it goes with the start) and after another.
    for (const int where : {0, 1, 2}) {
        const QString table = QStringLiteral("q%1").arg(where);
        QVERIFY(
            rs().executeScript(QStringLiteral("CREATE TABLE %1 (n INTEGER, t TEXT);").arg(table)));
        const auto run = [&]() -> Expected<QString> {
            if (where == 0)
                return readOne(table, 1);
            QString read;
            const Status s = rs().inTransaction([&] {
                if (where == 2)
                    if (const Expected<QString> before = readOne(QStringLiteral("p"), 1); !before)
                        return before.status();
                const Expected<QString> got = readOne(table, 1);
                read = got.valueOr({});
                return got.status();
            });
            if (!s)
                return s;
            return read;
        };
        QCOMPARE(run().valueOr({}), QStringLiteral("none")); // run once: not prepared
        f.server->scalar(f.db, QStringLiteral("DROP TABLE \"prep.dat\".%1").arg(table));
        const Expected<QString> refused = run(); // prepared now, and refused
        QVERIFY(!refused);
        QVERIFY2(refused.error().contains(table), qPrintable(refused.error()));
        QCOMPARE(readOne(QStringLiteral("p"), 1).valueOr({}), QStringLiteral("新"));
        f.server->scalar(f.db, QStringLiteral("CREATE TABLE \"prep.dat\".%1 (n INTEGER, t TEXT); "
                                              "INSERT INTO \"prep.dat\".%1 VALUES (1, '又')")
                                   .arg(table));
        for (int again = 0; again < 2; ++again)
            QCOMPARE(run().valueOr({}), QStringLiteral("又"));
    }
}

void swipeRoundTrips(Fixture &f)
{
    const QString path = f.file(QStringLiteral("trips.dat"));
    QVERIFY(memberdb::initialise(path).created);
    const memberdb::OpenResult opened = memberdb::open(path);
    QVERIFY2(opened.ok(), qPrintable(opened.detail));
    const memberbook::Actor who{QStringLiteral("op"), QStringLiteral("desk1")};
    memberbook::NewMember m{QStringLiteral("C1"), QStringLiteral("张三"),      QStringLiteral("男"),
                            QStringLiteral("1"),  QStringLiteral("次数卡"),    QStringLiteral("10"),
                            QStringLiteral("0"),  QStringLiteral("2024-01-01")};
    QVERIFY(memberbook::enrol(m, who).ok());
    m.cardNumber = QStringLiteral("C2");
    m.name = QStringLiteral("李四");
    QVERIFY(memberbook::enrol(m, who).ok());
    rs().dropConnections();
    QVERIFY(memberdb::open(path).ok());
    // What a session reads once (the ledger's columns) is read by its first swipe.
    QVERIFY(memberbook::swipeVisits(1, QStringLiteral("C1"), "1", who).ok());

    const quint64 t0 = PgStore::roundTrips();
    QCOMPARE(rs().findFirst(memberdb::kCardNumber, QStringLiteral("C2")).valueOr(-1), 2);
    QVERIFY(rs().goTo(2));
    QCOMPARE(rs().readText(memberdb::kName).valueOr({}), QStringLiteral("李四"));
    QCOMPARE(PgStore::roundTrips() - t0, 1u);
    const memberbook::Result swiped = memberbook::swipeVisits(2, QStringLiteral("C2"), "1", who);
    QVERIFY2(swiped.ok(), qPrintable(swiped.error));
    QCOMPARE(PgStore::roundTrips() - t0, 3u);
    QCOMPARE(rs().readText(memberdb::kCount).valueOr({}), QStringLiteral("9"));
    QCOMPARE(rs().readText(memberdb::kSwipes).valueOr({}), QStringLiteral("1"));
    QCOMPARE(PgStore::roundTrips() - t0, 3u);
    QCOMPARE(f.server->scalar(f.db, "SELECT \"充值次数\" || '/' || \"刷卡次数\" FROM "
                                    "\"trips.dat\".records WHERE \"会员卡号\" = 'C2'"),
             QStringLiteral("9/1"));

    f.server->scalar(f.db, "UPDATE \"trips.dat\".records SET \"会员姓名\" = '王五' WHERE "
                           "\"会员卡号\" = 'C2'");
    QVERIFY(rs().goTo(2));
    QCOMPARE(rs().readText(memberdb::kName).valueOr({}), QStringLiteral("王五"));
    QCOMPARE(rs().findFirst(memberdb::kCardNumber, QStringLiteral("C3")).valueOr(-1), 0);
    const memberbook::Verification v = memberbook::verify(path, kKey);
    QVERIFY2(v.ok(), qPrintable(v.status.error()));
}

struct Entry
{
    const char *name;
    Case run;
    bool serverOnly = false;
};

const QList<Entry> &cases()
{
    static const QList<Entry> all{
        {"create, open and count", createOpenAndCount},
        {"field errors", fieldErrors},
        {"open, replace, ensure open", openAndReplace},
        {"purge renumbers densely", purgeRenumbersDensely},
        {"values survive whole", valuesSurviveWhole},
        {"failed transaction writes nothing", failedTransactionWritesNothing},
        {"walks and lookups", walksAndLookups},
        {"raw statements", rawStatements},
        {"statements nested in their own rows", nestedStatements},
        {"snapshot reads stream every row", snapshotReadsStream},
        {"move into place", moveIntoPlace},
        {"ledger and check", ledgerAndCheck},
        {"accounts and their audit", accountsAndTheirAudit},
        {"failed logins are counted", failedLoginsAreCounted},
        {"reports and exports", reportsAndExports},
        {"number readings", numberReadings},
        {"a record marked deleted is no member", deletedRecordIsNoMember},
        {"an older server's readings are brought up", olderServerSchemaIsBroughtUp, true},
        {"writes follow the record, not its number", writesFollowTheRecordNotItsNumber, true},
        {"a swipe's round trips", swipeRoundTrips, true},
        {"statements kept prepared", statementsKeptPrepared, true},
    };
    return all;
}

} // namespace

class TestBackends : public QObject
{
    Q_OBJECT

    test::Backends m_backends;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_backends.start(), qPrintable(m_backends.missing())); }

    void cleanup() { test::Backends::reset(); }

    void cleanupTestCase() { m_backends.stop(); }

    void recordStore_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("server");
        for (int i = 0; i < cases().size(); ++i) {
            if (!cases().at(i).serverOnly)
                QTest::addRow("files: %s", cases().at(i).name) << i << false;
            QTest::addRow("server: %s", cases().at(i).name) << i << true;
        }
    }

    void recordStore()
    {
        QFETCH(int, index);
        QFETCH(bool, server);
        Fixture f;
        if (server) {
            if (!m_backends.server())
                QSKIP(qPrintable(m_backends.missing()));
            f.server = m_backends.server();
            QVERIFY2(m_backends.use(true, &f.db), qPrintable(m_backends.missing()));
            QVERIFY(RecordStore::usingServer());
        }
        cases().at(index).run(f);
    }

    // On the files only "no such file" is missing: a path the system cannot resolve (a link
    // loop) is a look-up that could not tell, so nothing is offered to be made there.
    void unresolvablePathIsNoMissingFile()
    {
        test::TempRunDir dir;
        const QString loop = dir.file(QStringLiteral("thy.dat"));
        QVERIFY(QFile::link(loop, loop));
        const Presence there = RecordStore::localFiles().exists(loop);
        QVERIFY2(there.isUnknown(), qPrintable(there.error()));
        QVERIFY(RecordStore::localFiles().taken(loop));
        QVERIFY(RecordStore::localFiles().exists(dir.file(QStringLiteral("none.dat"))).isAbsent());
        QVERIFY(RecordStore::localFiles()
                    .exists(dir.file(QStringLiteral("none/inside.dat")))
                    .isAbsent());
        QVERIFY(!memberdb::initialise(loop).created);
    }

    // A look-up the server refuses (the catalog closed to the desk's role) while the server
    // answers: "could not tell", with the server's own error, never "missing"; nothing is offered
    // to be made over it, and making it anyway keeps the shop's rows.
    void failedLookUpIsNoMissingFile()
    {
        if (!m_backends.server())
            QSKIP(qPrintable(m_backends.missing()));
        test::TempRunDir dir;
        const QString db = QStringLiteral("lookup");
        QVERIFY(m_backends.server()->createDatabase(db));
        RecordStore::choose(m_backends.server()->connection(db));
        const QString path = dir.file(QStringLiteral("thy.dat"));
        QVERIFY(memberdb::initialise(path).created);
        QVERIFY(memberdb::open(path).ok());
        QVERIFY(
            memberbook::enrol({QStringLiteral("M1"), QStringLiteral("甲"), QStringLiteral("女"),
                               QStringLiteral("1"), QStringLiteral("次数卡"), QStringLiteral("3"),
                               QStringLiteral("0"), QStringLiteral("2024-01-01")},
                              {QStringLiteral("op"), QStringLiteral("t")})
                .ok());
        rs().closeAll();
        rs().dropConnections();
        const QString grants = QStringLiteral(
            "CREATE ROLE desk LOGIN; GRANT USAGE ON SCHEMA public, \"thy.dat\" TO desk; "
            "GRANT ALL ON ALL TABLES IN SCHEMA public, \"thy.dat\" TO desk; "
            "GRANT ALL ON ALL SEQUENCES IN SCHEMA public, \"thy.dat\" TO desk; "
            "REVOKE SELECT ON pg_catalog.pg_class FROM PUBLIC");
        (void)m_backends.server()->scalar(db, grants);
        QCOMPARE(
            m_backends.server()->scalar(db, QStringLiteral("SELECT count(*) FROM pg_roles WHERE "
                                                           "rolname = 'desk'")),
            QStringLiteral("1"));
        RecordStore::choose(m_backends.server()->connection(db) + QStringLiteral(" user=desk"));

        QVERIFY(rs().reach(path));
        const Presence there = rs().exists(path);
        QVERIFY2(there.isUnknown(), qPrintable(there.error()));
        QVERIFY2(there.error().contains(QStringLiteral("pg_class")), qPrintable(there.error()));
        QVERIFY(rs().taken(path));
        const memberdb::OpenResult opened = memberdb::open(path);
        QCOMPARE(int(opened.error), int(memberdb::OpenError::Unreachable));
        QVERIFY2(opened.message().contains(QStringLiteral("pg_class")),
                 qPrintable(opened.message()));
        const memberdb::InitResult made = memberdb::initialise(path);
        QVERIFY(!made.created);
        rs().closeAll();
        rs().dropConnections();

        // Made over it by other means all the same: refused, by name, and the member stays.
        RecordStore::choose(m_backends.server()->connection(db));
        const Status created = rs().create(path, sampleFields());
        QVERIFY(!created);
        QVERIFY2(created.error().contains(QStringLiteral("thy.dat")), qPrintable(created.error()));
        const QString temp = dir.file(QStringLiteral("thy.dat.new"));
        makeFile(temp, {QStringLiteral("x")});
        const Status moved = rs().moveInto(temp, path);
        QVERIFY(!moved);
        QVERIFY2(moved.error().contains(QStringLiteral("thy.dat")), qPrintable(moved.error()));
        QCOMPARE(m_backends.server()->scalar(
                     db, QStringLiteral("SELECT count(*) FROM \"thy.dat\".records")),
                 QStringLiteral("1"));
        QVERIFY(memberdb::open(path).ok());
        QCOMPARE(rs().findFirst(memberdb::kCardNumber, QStringLiteral("M1")).valueOr(0), 1);
        (void)m_backends.server()->scalar(
            db, QStringLiteral("GRANT SELECT ON pg_catalog.pg_class TO PUBLIC"));
    }

    // The server gone at the start: a clear message naming it, and the next try after it is
    // back works.
    void serverDownIsNamedAndRecovered()
    {
        if (!m_backends.server())
            QSKIP(qPrintable(m_backends.missing()));
        test::TempRunDir dir;
        const QString db = QStringLiteral("down");
        QVERIFY(m_backends.server()->createDatabase(db));
        RecordStore::choose(m_backends.server()->connection(db));
        const QString path = dir.file(QStringLiteral("a.dat"));
        makeFile(path, {QStringLiteral("A")});
        QVERIFY(rs().ensureOpen(path, kKey));
        QVERIFY(m_backends.server()->stop());
        QVERIFY(!rs().goTo(1) || true); // may be served from what was read
        const Status s = rs().writeField(kName, QStringLiteral("x"));
        QVERIFY(!s);
        QVERIFY2(s.error().contains(
                     QStringLiteral("127.0.0.1:%1/down").arg(m_backends.server()->port())),
                 qPrintable(s.error()));
        // Told apart from a missing file, which the windows would offer to make.
        const Status reached = rs().reach(path);
        QVERIFY(!reached);
        QVERIFY2(reached.error().contains(
                     QStringLiteral("127.0.0.1:%1/down").arg(m_backends.server()->port())),
                 qPrintable(reached.error()));
        rs().dropConnections();
        QVERIFY(!rs().reach(path));
        const Status opened = rs().ensureOpen(path, kKey);
        QVERIFY(!opened);
        QVERIFY2(opened.error().contains(QStringLiteral("无法连接数据库服务器 127.0.0.1")),
                 qPrintable(opened.error()));
        QVERIFY2(m_backends.server()->startAgain(), qPrintable(m_backends.server()->error()));
        QVERIFY(rs().reach(path));
        QVERIFY(rs().ensureOpen(path, kKey));
        QVERIFY(rs().goTo(1));
        QVERIFY(rs().writeField(kName, QStringLiteral("x")));
        // Restarted between two operations: the next one connects again by itself.
        QVERIFY(m_backends.server()->stop());
        QVERIFY(m_backends.server()->startAgain());
        QVERIFY(rs().inTransaction([] { return rs().writeField(kName, QStringLiteral("y")); }));
        QCOMPARE(names(), QStringList{QStringLiteral("y")});
    }
};

QTEST_GUILESS_MAIN(TestBackends)
#include "tst_backends.moc"
