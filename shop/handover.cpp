/*
 * Works out what one operator's ledger rows at a desk took in and paid out, by payment method,
 * since that desk's last handover. It then journals a handover as a hash-linked record with its
 * method lines, reads records back for a period, rechecks each desk's chain and formats a record
 * for printing. currentShift reads a snapshot of a given file, while handOver writes to the
 * store's current file in one transaction. handOver compares the desk's latest record with the one
 * the Shift was read against, so a Shift should be read again after any other handover at the same
 * desk.
 */
#include "shop/handover.h"

#include "shop/ledgerchain.h"
#include "store/recordstore.h"

#include <QHash>
#include <QMap>

#include <algorithm>

namespace md::handover {
namespace {

// Every read and write here goes through this one store instance.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// Written for the files; the server's store reads the autoincrement key as an identity column.
const QString kCreateTables = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS handovers (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
    "at TEXT NOT NULL, operator TEXT, desk TEXT, since TEXT, after_seq INTEGER NOT NULL, "
    "last_seq INTEGER NOT NULL, ledger_rows INTEGER NOT NULL, cash_expected INTEGER NOT NULL, "
    "cash_counted INTEGER NOT NULL, cash_difference INTEGER NOT NULL, note TEXT, op TEXT, "
    "hash TEXT);"
    "CREATE TABLE IF NOT EXISTS handover_lines (handover INTEGER NOT NULL, line INTEGER NOT NULL, "
    "method TEXT NOT NULL, enrolments INTEGER NOT NULL, topups INTEGER NOT NULL, "
    "sales INTEGER NOT NULL, refunds INTEGER NOT NULL, PRIMARY KEY (handover, line));"
    "CREATE INDEX IF NOT EXISTS handovers_desk ON handovers (desk, seq);"
    "CREATE INDEX IF NOT EXISTS handovers_at ON handovers (at);");

// The order must match recordOf's indices 0 to 13. records() also turns this list into
// "h."-prefixed names by replacing each ", ", so the separators must stay exactly ", ".
const QString kRecordColumns =
    QStringLiteral("seq, at, operator, desk, since, after_seq, last_seq, ledger_rows, "
                   "cash_expected, cash_counted, cash_difference, note, op, hash");

// Reads purely by position in kRecordColumns order. methods is left empty here; readLines fills it
// in afterwards.
Record recordOf(const QVariantList &row)
{
    Record r;
    r.seq = row.value(0).toLongLong();
    r.at = row.value(1).toString();
    r.operatorName = row.value(2).toString();
    r.desk = row.value(3).toString();
    r.since = row.value(4).toString();
    r.afterSeq = row.value(5).toLongLong();
    r.lastSeq = row.value(6).toLongLong();
    r.rows = row.value(7).toLongLong();
    r.cashExpected = row.value(8).toLongLong();
    r.cashCounted = row.value(9).toLongLong();
    r.difference = row.value(10).toLongLong();
    r.note = row.value(11).toString();
    r.op = row.value(12).toString();
    r.hash = row.value(13).toString();
    return r;
}

// The result is compared as text with the at column, so only this zero-padded year-month-day form
// keeps text order the same as date order.
QString stamp(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// 现金 first, then the methods in name order, "" (none named) last.
void sortMethods(QList<MethodLine> &methods)
{
    // Rank 0 is cash, 1 is any named method and 2 is the unnamed "". Ties compare by QString
    // order, so {"", "B", cash, "A"} sorts to cash, "A", "B", "".
    std::sort(methods.begin(), methods.end(), [](const MethodLine &a, const MethodLine &b) {
        const auto rank = [](const MethodLine &m) {
            return m.method == kCash ? 0 : m.method.isEmpty() ? 2 : 1;
        };
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return a.method < b.method;
    });
}

// The desk's latest handover. found stays false, with zero seqs and an empty hash, when the desk
// has none.
struct Previous
{
    bool found = false;
    qint64 seq = 0;
    qint64 lastSeq = 0;
    QString at;
    QString hash;
};

using Reader = std::function<Status(const QString &, const QVariantList &,
                                    const std::function<bool(const QVariantList &)> &)>;

// Only the desk's highest seq is wanted, and the callback returns false after the first row. The
// Reader lets currentShift read a snapshot of a path while handOver reads inside its own
// transaction.
Expected<Previous> previousAt(const Reader &read, const QString &desk)
{
    Previous p;
    const Status s =
        read(QStringLiteral("SELECT last_seq, at, hash, seq FROM handovers WHERE desk = ? ORDER BY "
                            "seq DESC LIMIT 1"),
             {desk}, [&p](const QVariantList &row) {
                 p.found = true;
                 p.lastSeq = row.value(0).toLongLong();
                 p.at = row.value(1).toString();
                 p.hash = row.value(2).toString();
                 p.seq = row.value(3).toLongLong();
                 return false;
             });
    if (!s)
        return s;
    return p;
}

// The order is the handover_lines columns after (handover, line). linkedFields appends these same
// five per line, so a change here changes every hash.
QVariantList lineFields(const MethodLine &m)
{
    return {m.method, m.enrolments, m.topUps, m.sales, m.refunds};
}

} // namespace

// The magnitude is negated through unsigned arithmetic, so even the most negative qint64 does not
// overflow. For example, -305 gives "-" + "3" + "." + "05" = "-3.05", and 7 gives "0.07".
QString moneyText(qint64 hundredths)
{
    const QString sign = hundredths < 0 ? QStringLiteral("-") : QString();
    const quint64 magnitude =
        hundredths < 0 ? quint64(0) - quint64(hundredths) : quint64(hundredths);
    return sign + QStringLiteral("%1.%2")
                      .arg(magnitude / 100)
                      .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

// Returns the cash line's net, or 0 when there is no cash line; currentShift always adds one.
qint64 Shift::cashExpected() const
{
    for (const MethodLine &m : methods)
        if (m.method == kCash)
            return m.net();
    return 0;
}

Expected<Shift> currentShift(const QString &path, const QString &key, const memberbook::Actor &who,
                             const QDate &today)
{
    Shift shift;
    shift.operatorName = who.operatorName;
    shift.desk = who.desk;
    // An empty column list is taken to mean the table is absent. That is why the optional columns
    // and tables below are tested with isEmpty() and contains().
    const Expected<QStringList> table = rs().tableColumns(path, key, kTable);
    if (!table)
        return table.status();
    const Expected<QStringList> ledger = rs().tableColumns(path, key, memberbook::kLedgerTable);
    if (!ledger)
        return ledger.status();
    const Expected<QStringList> items = rs().tableColumns(path, key, memberbook::kItemsTable);
    if (!items)
        return items.status();
    // All reads go to one snapshot, so the previous handover and the ledger rows are seen in the
    // same state.
    const Reader read = [&](const QString &sql, const QVariantList &binds,
                            const std::function<bool(const QVariantList &)> &row) {
        return rs().querySnapshot(path, key, sql, binds, row);
    };
    // Without a handovers table the Shift keeps its defaults: first is true, afterSeq is 0 and
    // previous is 0.
    if (!table->isEmpty()) {
        const Expected<Previous> p = previousAt(read, who.desk);
        if (!p)
            return p.status();
        shift.first = !p->found;
        shift.afterSeq = p->lastSeq;
        shift.since = p->at;
        shift.previous = p->seq;
    }
    // A desk's first handover is bounded by time from today's midnight, not by seq. Every later
    // one uses the seq after afterSeq instead.
    if (shift.first)
        shift.since = stamp(today) + QStringLiteral(" 00:00:00");
    // lastSeq starts at afterSeq. A shift with no new rows then still hands the next shift the
    // same starting row instead of 0.
    shift.lastSeq = shift.afterSeq;

    // Ledger files without these columns get constants in their place (no method name, no bonus),
    // so the same query works on them.
    const bool bonus = ledger->contains(QStringLiteral("bonus"));
    const bool method = ledger->contains(QStringLiteral("method"));
    // The desk's rows of the shift (through the key after the last handover, or the time index
    // for a desk's first), this operator's summed by kind and method; the desk's highest row.
    const QString sql =
        QStringLiteral("SELECT CASE WHEN l.operator = ? THEN 1 ELSE 0 END, l.kind, %1, count(*), "
                       "sum(l.cents), %2, %3, max(l.seq) FROM ledger l WHERE l.desk = ? AND %4 "
                       "GROUP BY 1, 2, 3")
            .arg(method ? QStringLiteral("coalesce(l.method, '')") : QStringLiteral("''"),
                 bonus ? QStringLiteral("sum(coalesce(l.bonus, 0))") : QStringLiteral("0"),
                 items->isEmpty()
                     ? QStringLiteral("0")
                     : QStringLiteral("sum(CASE WHEN l.kind = 'sale' THEN (SELECT "
                                      "sum(i.amount) FROM ledger_items i WHERE i.seq = l.seq) "
                                      "ELSE 0 END)"),
                 shift.first ? QStringLiteral("l.at >= ?") : QStringLiteral("l.seq > ?"));
    // This bind fills %4: the since time for a first handover, otherwise afterSeq.
    const QVariant after = shift.first ? QVariant(shift.since) : QVariant(shift.afterSeq);
    QMap<QString, MethodLine> lines;
    lines.insert(kCash, MethodLine{kCash});
    // Rows are grouped by (is this operator, kind, method). Every group, other operators' too, can
    // raise lastSeq, so the next shift starts after the desk's highest row, but only this
    // operator's groups are summed.
    const Status s = read(sql, {who.operatorName, who.desk, after}, [&](const QVariantList &row) {
        shift.lastSeq = std::max(shift.lastSeq, row.value(7).toLongLong());
        if (row.value(0).toInt() != 1)
            return true;
        const QString kind = row.value(1).toString();
        const QString name = row.value(2).toString();
        const qint64 rows = row.value(3).toLongLong();
        // paid is cents less bonus. For example, an enrolment of 1200 cents with a 200 bonus
        // counts as 1000 paid.
        const qint64 paid = row.value(4).toLongLong() - row.value(5).toLongLong();
        // Rows are counted before the zero-paid skip, so such rows still show in the row count
        // without creating a method line.
        shift.rows += rows;
        // A refund's write-off of the given part moved no money.
        if (paid == 0 && kind != memberbook::kSale)
            return true;
        // A method's line is created only when a kind actually posts to it. Kinds outside the four
        // below are counted in rows but add no line.
        const auto line = [&]() -> MethodLine & {
            auto it = lines.find(name);
            if (it == lines.end())
                it = lines.insert(name, MethodLine{name});
            return it.value();
        };
        // Sales take column 6, the summed item amounts, not the cents. Refunds subtract paid, so
        // refund rows with negative cents give a positive refunds figure.
        if (kind == memberbook::kEnrol)
            line().enrolments += paid;
        else if (kind == memberbook::kTopUp)
            line().topUps += paid;
        else if (kind == memberbook::kSale)
            line().sales += row.value(6).toLongLong();
        else if (kind == memberbook::kRefund)
            line().refunds -= paid;
        return true;
    });
    if (!s)
        return s;
    // QMap yields its values in key order; sortMethods then puts cash first and "" last.
    shift.methods = lines.values();
    sortMethods(shift.methods);
    return shift;
}

// The tables are checked once without the set-up lock so the usual case takes no lock. They are
// checked again under the lock, since they may have been created in between. When both tables
// already exist, the returned status is the success of that check.
Status ensureTables()
{
    const auto missing = []() -> Expected<bool> {
        const Expected<QStringList> records = rs().tableColumns(kTable);
        if (!records)
            return records.status();
        const Expected<QStringList> lines = rs().tableColumns(kLinesTable);
        if (!lines)
            return lines.status();
        return records->isEmpty() || lines->isEmpty();
    };
    if (const Expected<bool> first = missing(); !first || !first.value())
        return first.status();
    return rs().inSetUp([&] {
        const Expected<bool> still = missing();
        if (!still || !still.value())
            return still.status();
        return rs().executeScript(kCreateTables);
    });
}

// Twelve head fields come first, without seq or hash, then five per method line; two lines give 22
// fields. handOver binds the first 12 as the INSERT values, so their order must follow its column
// list.
QVariantList linkedFields(const Record &r)
{
    QVariantList fields{r.at,   r.operatorName, r.desk,        r.since,      r.afterSeq, r.lastSeq,
                        r.rows, r.cashExpected, r.cashCounted, r.difference, r.note,     r.op};
    for (const MethodLine &m : r.methods)
        fields += lineFields(m);
    return fields;
}

Expected<Record> handOver(const Shift &shift, qint64 cashCounted, const QString &note)
{
    if (Status s = ensureTables(); !s)
        return s;
    // The scope is held for the whole handover. r.op is read while it is in place and is later
    // used to find the inserted row.
    const ledgerchain::OperationScope scope;
    Record r;
    r.operatorName = shift.operatorName;
    r.desk = shift.desk;
    r.since = shift.since;
    r.afterSeq = shift.afterSeq;
    r.lastSeq = shift.lastSeq;
    r.rows = shift.rows;
    r.cashExpected = shift.cashExpected();
    r.cashCounted = cashCounted;
    // Counted less expected: an expected 50000 with 49800 counted gives -200, a shortfall.
    r.difference = cashCounted - r.cashExpected;
    r.note = note;
    r.op = ledgerchain::currentOperation();
    r.methods = shift.methods;
    // Keeps a refusal because another handover came in apart from a store error, so the caller
    // gets the desk-specific message.
    bool overtaken = false;
    // Reads go through the store's current connection, inside the transaction below, not through a
    // snapshot.
    const Reader read = [](const QString &sql, const QVariantList &binds,
                           const std::function<bool(const QVariantList &)> &row) {
        return rs().query(sql, binds, row);
    };
    const Status s = rs().inTransaction([&]() -> Status {
        overtaken = false;
        const Expected<Previous> p = previousAt(read, shift.desk);
        if (!p)
            return p.status();
        // If the desk now has a record while the Shift was read as its first (or the reverse), or
        // the latest seq differs from shift.previous, someone handed over in between.
        if (p->found == shift.first || p->seq != shift.previous) {
            overtaken = true;
            return Status::failure(QStringLiteral("overtaken"));
        }
        // The time is stamped only after the check and before the link, since at is one of the
        // linked fields.
        r.at = memberbook::stampNow();
        // For a desk's first record the previous hash is the empty default. chainProblems also
        // starts each desk from an empty QString, so the two computations agree.
        r.hash = ledgerchain::link(p->hash, linkedFields(r));
        QVariantList binds = linkedFields(r).mid(0, 12);
        binds.append(r.hash);
        if (Status w = rs().execute(
                QStringLiteral("INSERT INTO handovers (at, operator, desk, since, after_seq, "
                               "last_seq, ledger_rows, cash_expected, cash_counted, "
                               "cash_difference, note, op, hash) VALUES "
                               "(?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                binds);
            !w)
            return w;
        // seq is an autoincrement key, not among the inserted values. It is read back by the op
        // just written, and the lines are keyed on it.
        r.seq = 0;
        if (Status q = rs().query(QStringLiteral("SELECT seq FROM handovers WHERE op = ?"), {r.op},
                                  [&r](const QVariantList &row) {
                                      r.seq = row.value(0).toLongLong();
                                      return false;
                                  });
            !q)
            return q;
        // Lines are numbered from 1 in methods order. readLines orders by line, so a recomputed
        // link sees the fields in the same order.
        for (int i = 0; i < r.methods.size(); ++i) {
            QVariantList line{r.seq, i + 1};
            line += lineFields(r.methods.at(i));
            if (Status w = rs().execute(
                    QStringLiteral("INSERT INTO handover_lines (handover, line, method, "
                                   "enrolments, topups, sales, refunds) VALUES (?,?,?,?,?,?,?)"),
                    line);
                !w)
                return w;
        }
        return Status::success();
    });
    // Checked before s, so an overtaken handover reports the desk message rather than the bare
    // failure status.
    if (overtaken)
        return Status::failure(QStringLiteral("本收银台刚有人交班，请重新读取本班收支"));
    if (!s)
        return s;
    return r;
}

namespace {

// Records are found by seq. Lines whose handover is not in the list are ignored. The where and
// binds are the caller's own and name the alias h, which the join supplies.
Status readLines(const QString &path, const QString &key, QList<Record> &records,
                 const QString &where, const QVariantList &binds)
{
    QHash<qint64, qsizetype> bySeq;
    for (qsizetype i = 0; i < records.size(); ++i)
        bySeq.insert(records.at(i).seq, i);
    return rs().querySnapshot(
        path, key,
        QStringLiteral("SELECT x.handover, x.method, x.enrolments, x.topups, x.sales, x.refunds "
                       "FROM handover_lines x JOIN handovers h ON h.seq = x.handover") +
            where + QStringLiteral(" ORDER BY x.handover, x.line"),
        binds, [&](const QVariantList &row) {
            const auto it = bySeq.constFind(row.value(0).toLongLong());
            if (it != bySeq.cend())
                records[it.value()].methods.append(
                    {row.value(1).toString(), row.value(2).toLongLong(), row.value(3).toLongLong(),
                     row.value(4).toLongLong(), row.value(5).toLongLong()});
            return true;
        });
}

} // namespace

Expected<QList<Record>> records(const QString &path, const QString &key,
                                const reports::Period &period)
{
    QList<Record> out;
    const Expected<QStringList> table = rs().tableColumns(path, key, kTable);
    if (!table)
        return table.status();
    // A file without the handovers table gives an empty list, not an error.
    if (table->isEmpty())
        return out;
    QString where;
    QVariantList binds;
    // The period ends on its last day inclusive: the upper bound is the start of the following
    // day, compared as text against at. A period with either end invalid reads every record.
    if (period.from.isValid() && period.to.isValid()) {
        where = QStringLiteral(" WHERE h.at >= ? AND h.at < ?");
        binds = {stamp(period.from), stamp(period.to.addDays(1))};
    }
    // "seq, at, ..." becomes "h.seq, h.at, ..." so the columns cannot clash with the joined
    // table's.
    Status s = rs().querySnapshot(path, key,
                                  QStringLiteral("SELECT ") +
                                      QString(kRecordColumns)
                                          .replace(QStringLiteral(", "), QStringLiteral(", h."))
                                          .prepend(QStringLiteral("h.")) +
                                      QStringLiteral(" FROM handovers h") + where +
                                      QStringLiteral(" ORDER BY h.seq DESC"),
                                  binds, [&out](const QVariantList &row) {
                                      out.append(recordOf(row));
                                      return true;
                                  });
    // Lines are read only when the records query succeeded, with the same filter.
    if (s)
        s = readLines(path, key, out, where, binds);
    if (!s)
        return s;
    return out;
}

Expected<QStringList> chainProblems(const QString &path, const QString &key)
{
    const Expected<QList<Record>> read = records(path, key);
    if (!read)
        return read.status();
    QList<Record> all = read.value();
    // records() returns newest first by seq, so reversing gives chain order within each desk.
    std::reverse(all.begin(), all.end()); // oldest first
    QHash<QString, QString> last;
    QStringList problems;
    for (const Record &r : std::as_const(all)) {
        // The reference into the hash table creates each desk's entry as an empty QString on first
        // use, matching the first link handOver makes.
        QString &previous = last[r.desk];
        if (ledgerchain::link(previous, linkedFields(r)) != r.hash)
            problems.append(QStringLiteral("handover %1 (desk \"%2\", %3): its hash does not "
                                           "link it to the desk's previous handover")
                                .arg(r.seq)
                                .arg(r.desk, r.at));
        // The stored hash carries forward, not a recomputed one, so one altered record is reported
        // on its own rather than every record after it.
        previous = r.hash;
    }
    return problems;
}

QStringList printLines(const Record &r)
{
    QStringList lines;
    lines.append(QStringLiteral("交班单 No.%1").arg(r.seq));
    lines.append(QStringLiteral("收银台：") + r.desk);
    lines.append(QStringLiteral("操作员：") + r.operatorName);
    lines.append(QStringLiteral("起：") + r.since);
    lines.append(QStringLiteral("止：") + r.at);
    lines.append(QStringLiteral("账目笔数：%1").arg(r.rows));
    for (const MethodLine &m : r.methods) {
        lines.append(QStringLiteral("【%1】").arg(reports::methodName(m.method)));
        lines.append(
            QStringLiteral("  开卡 %1  充值 %2").arg(moneyText(m.enrolments), moneyText(m.topUps)));
        lines.append(
            QStringLiteral("  散客 %1  退款 %2").arg(moneyText(m.sales), moneyText(m.refunds)));
        lines.append(QStringLiteral("  净额 %1").arg(moneyText(m.net())));
    }
    lines.append(QStringLiteral("应有现金：") + moneyText(r.cashExpected));
    lines.append(QStringLiteral("清点现金：") + moneyText(r.cashCounted));
    // The suffix follows the sign: one word for a positive difference, another for a negative one,
    // and none at zero.
    lines.append(QStringLiteral("差额：") + moneyText(r.difference) +
                 (r.difference > 0   ? QStringLiteral("（长款）")
                  : r.difference < 0 ? QStringLiteral("（短款）")
                                     : QString()));
    // The note line is printed only when a note was given.
    if (!r.note.isEmpty())
        lines.append(QStringLiteral("备注：") + r.note);
    return lines;
}

} // namespace md::handover
