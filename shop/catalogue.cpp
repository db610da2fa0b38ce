/*
 * Keeps the shop's price list (services, stylists, card discounts, top-up bonuses and payment
 * methods) in tables beside the member ledger. It prices counter lines from that list and sums the
 * ledger's item lines per stylist and per service for reports. ensureTables makes the tables on
 * demand and widens the ledger with its later columns; load reads everything back, falling back to
 * the default payment methods where a table is missing. Each Writer method checks the operator's
 * text first, then runs its check-and-write through writeChecked as one transaction, where a
 * refusal rolls everything back. Only a committed change is journaled, by Writer::journal, which
 * then reopens the member file.
 */
#include "shop/catalogue.h"

#include "shop/ledgerchain.h"

#include "core/texts.h"
#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QMap>

#include <algorithm>

namespace md::catalogue {
namespace {

// The shared record store; the queries here go to whatever file it has open, which Writer::journal
// sets back to the member file after each audit entry.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// Written for the files; the server's store reads INTEGER as 64 bits and the autoincrement key
// as an identity column, and runs the rest as it stands (standard SQL, as both backends take it).
const QString kCreateTables = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS services (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL UNIQUE, price INTEGER NOT NULL, visits INTEGER NOT NULL DEFAULT 0, "
    "commission_kind TEXT NOT NULL DEFAULT 'rate', commission INTEGER NOT NULL DEFAULT 0, "
    "active INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS stylists (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL UNIQUE, active INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS card_discounts (card_type TEXT PRIMARY KEY, "
    "rate INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS topup_bonuses (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "card_type TEXT NOT NULL, min_paid INTEGER NOT NULL, bonus_cents INTEGER NOT NULL DEFAULT 0, "
    "bonus_visits INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS ledger_items (seq INTEGER NOT NULL, line INTEGER NOT NULL, "
    "service TEXT, stylist TEXT, quantity INTEGER NOT NULL, price INTEGER NOT NULL, "
    "discount INTEGER NOT NULL, amount INTEGER NOT NULL, visits INTEGER NOT NULL, "
    "commission INTEGER NOT NULL, PRIMARY KEY (seq, line));"
    "CREATE INDEX IF NOT EXISTS ledger_items_stylist ON ledger_items (stylist);"
    "CREATE INDEX IF NOT EXISTS ledger_items_service ON ledger_items (service);"
    "CREATE TABLE IF NOT EXISTS payment_methods (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL UNIQUE, active INTEGER NOT NULL DEFAULT 1);");
// Checked by name in ensureTables and load, because a file may have the services table without
// this one; an absent table means the default methods.
const QString kMethodsTable = QStringLiteral("payment_methods");

// The two words stored in services.commission_kind; load reads any word other than the fixed one
// as a rate.
const QString kRateWord = QStringLiteral("rate");
const QString kFixedWord = QStringLiteral("fixed");

// Half up for the non-negative products the counter makes.
qint64 divideHalfUp(qint64 numerator, qint64 denominator)
{
    // Adds half the denominator before the truncating division: 7 over 2 gives (7+1)/2 = 4, and 5
    // over 4 gives (5+2)/4 = 1. The denominator must be positive.
    return (numerator + denominator / 2) / denominator;
}

QString cleanName(const QString &name)
{
    // Names are stored and compared in this trimmed form, so the uniqueness checks see the same
    // text the tables hold.
    return texts::trimmed(name);
}

// An amount the operator typed, or empty for 0.
std::optional<qint64> amountOrZero(const QString &text)
{
    // A blank box means 0; text that does not parse gives no value, which every caller turns into
    // a refusal.
    if (texts::isBlank(text))
        return qint64(0);
    return texts::parseAmount(text);
}

std::optional<qint64> wholeOrZero(const QString &text)
{
    // As amountOrZero, but for whole counts such as visits.
    if (texts::isBlank(text))
        return qint64(0);
    return texts::parseWhole(text);
}

Expected<qint64> countOf(const QString &sql, const QVariantList &binds)
{
    // Reads only the first column of the first row and stops there; n stays 0 when the query
    // yields no row.
    qint64 n = 0;
    const Status s = rs().query(sql, binds, [&n](const QVariantList &row) {
        n = row.value(0).toLongLong();
        return false;
    });
    if (!s)
        return s;
    return n;
}

// The three card kinds a top-up bonus may name; setDiscount accepts only the two money cards among
// them.
bool isCardType(const QString &type)
{
    return type == memberdb::kCountCard || type == memberdb::kStoredValueCard ||
           type == memberdb::kVipCard;
}

Outcome refusedWith(Refusal r)
{
    // A refusal with nothing written, for checks made before any transaction starts.
    Outcome o;
    o.refusal = r;
    return o;
}

} // namespace

QStringList defaultMethods()
{
    // Cash comes first. ensureTables inserts these in this order and load reads methods by id, so
    // a new file lists them in this order.
    return {memberbook::kCashMethod, QStringLiteral("微信"), QStringLiteral("支付宝"),
            QStringLiteral("银行卡"), QStringLiteral("其他")};
}

QStringList Catalogue::activeMethods() const
{
    // Keeps the stored order of methods, so the default order survives the filtering.
    QStringList names;
    for (const PaymentMethod &m : methods)
        if (m.active)
            names.append(m.name);
    return names;
}

qint64 Catalogue::discountFor(const QString &cardType) const
{
    // A count card pays in visits and is never discounted, even if card_discounts held a row for
    // it. Other types without a row pay the full price.
    if (cardType == memberdb::kCountCard)
        return kNoDiscount;
    return discounts.value(cardType, kNoDiscount);
}

qint64 lineAmount(qint64 price, qint64 quantity, qint64 discount)
{
    // price × quantity × discount, scaled back by kNoDiscount and rounded half up. With discount
    // equal to kNoDiscount the result is exactly price × quantity, because the added half never
    // reaches a whole unit.
    return divideHalfUp(price * quantity * discount, kNoDiscount);
}

qint64 lineCommission(const Service &service, qint64 amount, qint64 quantity)
{
    // A fixed commission is a sum per unit times the quantity. A rate is taken from the line's
    // discounted amount, on the same scale as discounts, so a rate equal to kNoDiscount pays the
    // whole amount.
    if (service.commissionKind == Commission::Fixed)
        return service.commission * quantity;
    return divideHalfUp(amount * service.commission, kNoDiscount);
}

memberbook::ItemLine priceLine(const Service &service, const QString &stylist, qint64 quantity,
                               const QString &cardType, const Catalogue &catalogue)
{
    // Fills one counter line. The discount comes from the card type and the amount is taken after
    // it. Visits are owed only on a count card, and the commission follows the discounted amount.
    memberbook::ItemLine l;
    l.service = service.name;
    l.stylist = stylist;
    l.quantity = quantity;
    l.price = service.price;
    l.discount = catalogue.discountFor(cardType);
    l.amount = lineAmount(service.price, quantity, l.discount);
    l.visits = cardType == memberdb::kCountCard ? service.visits * quantity : 0;
    l.commission = lineCommission(service, l.amount, quantity);
    return l;
}

std::optional<BonusRule> bonusFor(const QList<BonusRule> &rules, const QString &cardType,
                                  qint64 paid)
{
    // Picks this card type's rule with the highest threshold not above paid: with thresholds 500
    // and 1000, paying 800 gets the 500 rule and paying 1000 gets the 1000 rule. Among equal
    // thresholds the earlier rule stays, because the comparison is strict. A payment of 0 or less
    // gets no rule.
    std::optional<BonusRule> best;
    if (paid <= 0)
        return best;
    for (const BonusRule &r : rules)
        if (r.cardType == cardType && r.minPaid <= paid && (!best || r.minPaid > best->minPaid))
            best = r;
    return best;
}

Expected<bool> hasTables()
{
    // The services table stands for the whole set: an empty column list means the table is absent.
    const Expected<QStringList> columns = rs().tableColumns(QStringLiteral("services"));
    if (!columns)
        return columns.status();
    return !columns->isEmpty();
}

Status ensureTables()
{
    // Filled by each check so the set-up step knows the ledger's columns and whether a methods
    // table existed. The second check, under the lock, overwrites both. The defaults go only into
    // a methods table made here, so an existing methods table that an operator emptied is not
    // refilled.
    QStringList ledger;
    bool hadMethods = false;
    // Whether anything is missing; looked at once without a lock (a file in use has it all)
    // and again under the set-up lock, where another desk may have made it meanwhile.
    const auto missing = [&ledger, &hadMethods]() -> Expected<bool> {
        const Expected<QStringList> columns = rs().tableColumns(memberbook::kLedgerTable);
        if (!columns)
            return columns.status();
        ledger = columns.value();
        const Expected<bool> there = hasTables();
        if (!there)
            return there.status();
        const Expected<QStringList> items = rs().tableColumns(memberbook::kItemsTable);
        if (!items)
            return items.status();
        const Expected<QStringList> methods = rs().tableColumns(kMethodsTable);
        if (!methods)
            return methods.status();
        hadMethods = !methods->isEmpty();
        bool ledgerWhole = true;
        for (const QString &column : ledgerchain::laterLedgerColumns())
            ledgerWhole = ledgerWhole && ledger.contains(column);
        // Something is missing when the services or line table is absent, when any later ledger
        // column is absent, or when there is no methods table.
        return !there.value() || items->isEmpty() || !ledgerWhole || !hadMethods;
    };
    // An error, or a file that already has everything, returns here without taking the set-up
    // lock.
    if (const Expected<bool> first = missing(); !first || !first.value())
        return first.status();
    return rs().inSetUp([&] {
        const Expected<bool> still = missing();
        if (!still || !still.value())
            return still.status();
        // IF NOT EXISTS makes the script harmless over tables that are already there, so it can
        // run whenever anything at all is missing.
        Status s = rs().executeScript(kCreateTables);
        // Columns only ever go on at the end of the ledger, in their order, as the ledger's own
        // opening adds them.
        for (const QString &column : ledgerchain::laterLedgerColumns()) {
            // After a failure the remaining columns are skipped, and that failure is what the
            // set-up returns.
            if (!s || ledger.contains(column))
                continue;
            s = rs().executeScript(QStringLiteral("ALTER TABLE ledger ADD COLUMN ") +
                                   ledgerchain::laterLedgerColumnDefinition(column));
        }
        // A new list of methods starts as the defaults, in their order.
        for (const QString &name : defaultMethods())
            if (s && !hadMethods)
                s = rs().execute(QStringLiteral("INSERT INTO payment_methods (name) VALUES (?)"),
                                 {name});
        return s;
    });
}

Expected<Catalogue> load()
{
    // A file without the services table still offers the default methods, each with id 0 because
    // it is not stored.
    Catalogue c;
    const Expected<bool> there = hasTables();
    if (!there)
        return there.status();
    if (!there.value()) {
        for (const QString &name : defaultMethods())
            c.methods.append({0, name, true});
        return c;
    }
    // Each read runs only after the one before it succeeded; the first failure is returned and the
    // partial catalogue is dropped.
    Status s = rs().query(
        QStringLiteral("SELECT id, name, price, visits, commission_kind, commission, active FROM "
                       "services ORDER BY name"),
        {}, [&c](const QVariantList &row) {
            c.services.append(
                {row.value(0).toLongLong(), row.value(1).toString(), row.value(2).toLongLong(),
                 row.value(3).toLongLong(),
                 row.value(4).toString() == kFixedWord ? Commission::Fixed : Commission::Rate,
                 row.value(5).toLongLong(), row.value(6).toLongLong() != 0});
            return true;
        });
    if (s)
        s = rs().query(QStringLiteral("SELECT id, name, active FROM stylists ORDER BY name"), {},
                       [&c](const QVariantList &row) {
                           c.stylists.append({row.value(0).toLongLong(), row.value(1).toString(),
                                              row.value(2).toLongLong() != 0});
                           return true;
                       });
    if (s)
        s = rs().query(QStringLiteral("SELECT card_type, rate FROM card_discounts"), {},
                       [&c](const QVariantList &row) {
                           // Kept in a map by card type; card_type is the table's key, so each
                           // type has at most one rate.
                           c.discounts.insert(row.value(0).toString(), row.value(1).toLongLong());
                           return true;
                       });
    if (s)
        s = rs().query(QStringLiteral("SELECT id, card_type, min_paid, bonus_cents, bonus_visits "
                                      "FROM topup_bonuses ORDER BY card_type, min_paid, id"),
                       {}, [&c](const QVariantList &row) {
                           // Rows come ordered by card type, threshold and id, so bonusFor, which
                           // keeps the first of equal thresholds, keeps the one with the lowest
                           // id.
                           c.bonuses.append({row.value(0).toLongLong(), row.value(1).toString(),
                                             row.value(2).toLongLong(), row.value(3).toLongLong(),
                                             row.value(4).toLongLong()});
                           return true;
                       });
    if (s) {
        const Expected<QStringList> methodColumns = rs().tableColumns(kMethodsTable);
        s = methodColumns.status();
        // The methods table may be missing even where the services table exists; the unstored
        // defaults stand in then.
        if (s && methodColumns->isEmpty())
            for (const QString &name : defaultMethods())
                c.methods.append({0, name, true});
        else if (s)
            s = rs().query(
                QStringLiteral("SELECT id, name, active FROM payment_methods ORDER BY id"), {},
                [&c](const QVariantList &row) {
                    // Reading by id keeps the defaults in the order they were inserted.
                    c.methods.append({row.value(0).toLongLong(), row.value(1).toString(),
                                      row.value(2).toLongLong() != 0});
                    return true;
                });
    }
    if (!s)
        return s;
    // One order whatever the backend's collation: by the names' code points.
    std::sort(c.services.begin(), c.services.end(),
              [](const Service &a, const Service &b) { return a.name < b.name; });
    std::sort(c.stylists.begin(), c.stylists.end(),
              [](const Stylist &a, const Stylist &b) { return a.name < b.name; });
    return c;
}

namespace {

// The stamps of the days from..to, as the ledger writes them: from's midnight up to the
// midnight after to.
QVariantList periodBinds(const QDate &from, const QDate &to)
{
    // Fixed-width text, so comparing the ledger's stamps as strings orders them by time. The upper
    // bound is exclusive: from equal to to covers one whole day, and to before from covers none.
    const QString format = QStringLiteral("yyyy-MM-dd 00:00:00");
    return {from.toString(format), to.addDays(1).toString(format)};
}

} // namespace

Expected<QList<StylistFigures>> byStylist(const QString &path, const QString &key,
                                          const QDate &from, const QDate &to)
{
    // Keyed by name, so the result comes back in name order and the ledger's sums overwrite the
    // zero seed of the same stylist.
    QMap<QString, StylistFigures> figures;
    const Expected<QStringList> listColumns =
        rs().tableColumns(path, key, QStringLiteral("stylists"));
    // A file without a stylists table gives an empty list with success; only a failed column read
    // is an error.
    Status s = listColumns.status();
    const bool hasList = listColumns && !listColumns->isEmpty();
    if (s && hasList)
        s = rs().querySnapshot(path, key, QStringLiteral("SELECT name FROM stylists"), {},
                               [&figures](const QVariantList &row) {
                                   const QString name = row.value(0).toString();
                                   // Every listed stylist appears, with zeros when idle in the
                                   // period.
                                   figures.insert(name, {name, 0, 0, 0});
                                   return true;
                               });
    // count(*) counts lines, not quantities. Lines without a stylist gather under an empty name,
    // and a name on lines but no longer listed still gets its own row.
    if (s && hasList)
        s = rs().querySnapshot(
            path, key,
            QStringLiteral("SELECT coalesce(i.stylist, ''), count(*), sum(i.amount), "
                           "sum(i.commission) FROM ledger_items i JOIN ledger l ON l.seq = i.seq "
                           "WHERE l.at >= ? AND l.at < ? GROUP BY coalesce(i.stylist, '')"),
            periodBinds(from, to), [&figures](const QVariantList &row) {
                const QString name = row.value(0).toString();
                figures.insert(name, {name, row.value(1).toLongLong(), row.value(2).toLongLong(),
                                      row.value(3).toLongLong()});
                return true;
            });
    if (!s)
        return s;
    return figures.values();
}

Expected<QList<ServiceFigures>> byService(const QString &path, const QString &key,
                                          const QDate &from, const QDate &to)
{
    // Unlike byStylist, only services with lines in the period appear; a file without the line
    // table gives an empty list.
    QMap<QString, ServiceFigures> figures;
    const Expected<QStringList> lineColumns =
        rs().tableColumns(path, key, QStringLiteral("ledger_items"));
    Status s = lineColumns.status();
    const bool hasLines = lineColumns && !lineColumns->isEmpty();
    if (s && hasLines)
        s = rs().querySnapshot(
            path, key,
            QStringLiteral("SELECT coalesce(i.service, ''), sum(i.quantity), sum(i.amount) FROM "
                           "ledger_items i JOIN ledger l ON l.seq = i.seq WHERE l.at >= ? AND "
                           "l.at < ? GROUP BY coalesce(i.service, '')"),
            periodBinds(from, to), [&figures](const QVariantList &row) {
                const QString name = row.value(0).toString();
                figures.insert(name, {name, row.value(1).toLongLong(), row.value(2).toLongLong()});
                return true;
            });
    if (!s)
        return s;
    return figures.values();
}

QString refusalText(Refusal refusal)
{
    // Operator texts. None gives empty text, and so does a value outside the listed cases.
    switch (refusal) {
    case Refusal::None:
        return QString();
    case Refusal::NameEmpty:
        return QStringLiteral("名称不能为空！");
    case Refusal::NameTaken:
        return QStringLiteral("名称已存在，请换一个名称");
    case Refusal::BadPrice:
        return QStringLiteral("价格需要填写数字   最多%1位整数、两位小数")
            .arg(texts::kMaxWholeDigits);
    case Refusal::BadVisits:
        return QStringLiteral("扣次数需要填写整数   最多%1位数字").arg(texts::kMaxWholeDigits);
    case Refusal::BadCommission:
        return QStringLiteral("提成需要填写数字   比例不超过100，最多两位小数");
    case Refusal::BadRate:
        return QStringLiteral("折扣需要填写大于0、不超过100的数字   最多两位小数");
    case Refusal::BadBonus:
        return QStringLiteral("赠送规则需要填写充值金额和赠送金额或次数   最多%1位整数、两位小数")
            .arg(texts::kMaxWholeDigits);
    case Refusal::UnknownCardType:
        return QStringLiteral("卡类型不能为空！");
    case Refusal::NotFound:
        return QStringLiteral("该项目已不存在，请重新打开价目表");
    }
    return QString();
}

QString rateText(qint64 hundredthsOfPercent)
{
    // A rate is shown through the same hundredths formatting as money.
    return texts::fromHundredths(hundredthsOfPercent);
}

QString commissionText(const Service &service)
{
    // A fixed commission shows as a sum per service, a rate as a percent.
    if (service.commissionKind == Commission::Fixed)
        return texts::fromHundredths(service.commission) + QStringLiteral("元/次");
    return rateText(service.commission) + QLatin1Char('%');
}

// --- the writes --------------------------------------------------------------------------------

Status Writer::journal(const QString &subject, const QString &note) const
{
    // The audit entry goes to the account database at accountPath. The member file is then
    // reopened whether or not the entry was written.
    Status s = admindb::journal(accountPath, who, admindb::kAuditCatalogue, subject, note);
    // The member file is the one the pages work on.
    const Status back = rs().ensureOpen(memberPath, key);
    // The change itself is already committed, so a lost audit entry is reported as a failure that
    // says so. That failure is reported ahead of any failure to reopen.
    if (!s)
        return Status::failure(QStringLiteral("价目已保存，但操作记录未能写入：") + s.error());
    return back;
}

namespace {

// Runs check-and-write on the member file as one transaction; a refusal writes nothing. note
// gets what the audit says of the change.
Expected<Outcome> writeChecked(const std::function<Status(Outcome &, QString &note)> &write,
                               QString &note)
{
    // The tables are ensured outside the transaction, under their own set-up lock, so the write
    // never finds them absent.
    if (Status s = ensureTables(); !s)
        return s;
    Outcome outcome;
    // The body may run more than once when a transaction is run again, so outcome and note start
    // fresh on each run.
    const Status s = rs().inTransaction([&] {
        outcome = Outcome();
        note.clear();
        Status w = write(outcome, note);
        // A refusal must still undo what the body wrote, so it becomes a failure here and the
        // transaction rolls back.
        if (w && !outcome.ok())
            return Status::failure(QStringLiteral("refused"));
        return w;
    });
    // The refusal is checked before the status so the caller sees the reason, not the internal
    // refused failure.
    if (!outcome.ok())
        return outcome;
    if (!s)
        return s;
    return outcome;
}

QString serviceNote(const Service &s)
{
    // The audit's view of a service without its name, which the subject or the before text
    // carries.
    return QStringLiteral("价格:%1 扣次:%2 提成:%3 %4")
        .arg(texts::fromHundredths(s.price))
        .arg(s.visits)
        .arg(commissionText(s), s.active ? QStringLiteral("启用") : QStringLiteral("停用"));
}

} // namespace

Expected<Outcome> Writer::saveService(qint64 id, const ServiceEntry &entry) const
{
    // Every field is checked from the entered text before any transaction starts. Price goes
    // straight to parseAmount with no blank-as-zero step, while blank visits and commission mean
    // 0.
    Service sv;
    sv.id = id;
    sv.name = cleanName(entry.name);
    sv.active = entry.active;
    sv.commissionKind = entry.commissionKind;
    if (sv.name.isEmpty())
        return refusedWith(Refusal::NameEmpty);
    const std::optional<qint64> price = texts::parseAmount(entry.price);
    if (!price)
        return refusedWith(Refusal::BadPrice);
    sv.price = *price;
    const std::optional<qint64> visits = wholeOrZero(entry.visits);
    if (!visits)
        return refusedWith(Refusal::BadVisits);
    sv.visits = *visits;
    const std::optional<qint64> commission = amountOrZero(entry.commission);
    // A rate above kNoDiscount would pay more than the line's amount; a fixed commission has no
    // such cap.
    if (!commission || (sv.commissionKind == Commission::Rate && *commission > kNoDiscount))
        return refusedWith(Refusal::BadCommission);
    sv.commission = *commission;
    QString note;
    const Expected<Outcome> done = writeChecked(
        [&](Outcome &o, QString &n) -> Status {
            // Uniqueness is checked inside the transaction, so two desks cannot both take a name.
            // Excluding the service's own id lets a save keep its name, and a new service (id 0)
            // is checked against all rows. Checking here yields a refusal rather than the UNIQUE
            // constraint's failure.
            const Expected<qint64> taken =
                countOf(QStringLiteral("SELECT count(*) FROM services WHERE name = ? AND id <> ?"),
                        {sv.name, id});
            if (!taken)
                return taken.status();
            if (taken.value() > 0) {
                o.refusal = Refusal::NameTaken;
                return Status::success();
            }
            const QVariantList values{
                sv.name,       sv.price,
                sv.visits,     sv.commissionKind == Commission::Fixed ? kFixedWord : kRateWord,
                sv.commission, qint64(sv.active ? 1 : 0)};
            // Id 0 means a new row; its note is the new settings alone.
            if (id == 0) {
                o.done = Done::Added;
                n = serviceNote(sv);
                return rs().execute(QStringLiteral("INSERT INTO services (name, price, visits, "
                                                   "commission_kind, commission, active) VALUES "
                                                   "(?,?,?,?,?,?)"),
                                    values);
            }
            QString before;
            const Status read = rs().query(
                QStringLiteral("SELECT name, price, visits, commission_kind, commission, active "
                               "FROM services WHERE id = ?"),
                {id}, [&before](const QVariantList &row) {
                    Service old{0,
                                row.value(0).toString(),
                                row.value(1).toLongLong(),
                                row.value(2).toLongLong(),
                                row.value(3).toString() == kFixedWord ? Commission::Fixed
                                                                      : Commission::Rate,
                                row.value(4).toLongLong(),
                                row.value(5).toLongLong() != 0};
                    before = old.name + QLatin1Char(' ') + serviceNote(old);
                    return false;
                });
            if (!read)
                return read;
            // No row read means the service was removed meanwhile.
            if (before.isEmpty()) {
                o.refusal = Refusal::NotFound;
                return Status::success();
            }
            o.done = Done::Changed;
            // The note reads the old name and settings, then → and the new ones.
            n = before + QStringLiteral(" → ") + sv.name + QLatin1Char(' ') + serviceNote(sv);
            QVariantList binds = values;
            binds.append(id);
            return rs().execute(QStringLiteral("UPDATE services SET name = ?, price = ?, visits = "
                                               "?, commission_kind = ?, commission = ?, active = "
                                               "? WHERE id = ?"),
                                binds);
        },
        note);
    if (!done || !done->ok())
        return done;
    // Journaled only after the commit, under the saved name.
    if (Status s = journal(QStringLiteral("服务:") + sv.name, note); !s)
        return s;
    return done;
}

namespace {

// Removes the row id of table (services or stylists) when no line names it in column (no column:
// payment_methods, no ledger row names it), or makes it inactive.
Expected<Outcome> removeNamed(const QString &table, const QString &column, qint64 id, QString &name)
{
    QString note;
    return writeChecked(
        [&](Outcome &o, QString &) -> Status {
            // Cleared first because the body may run again. It carries the stored name out for the
            // caller's journal.
            name.clear();
            const Status read =
                rs().query(QStringLiteral("SELECT name FROM %1 WHERE id = ?").arg(table), {id},
                           [&name](const QVariantList &row) {
                               name = row.value(0).toString();
                               return false;
                           });
            if (!read)
                return read;
            if (name.isEmpty()) {
                o.refusal = Refusal::NotFound;
                return Status::success();
            }
            // A method is named by ledger rows, a service or stylist by their lines.
            const Expected<qint64> used = countOf(
                column.isEmpty()
                    ? QStringLiteral("SELECT count(*) FROM ledger WHERE method = ?")
                    : QStringLiteral("SELECT count(*) FROM ledger_items WHERE %1 = ?").arg(column),
                {name});
            if (!used)
                return used.status();
            // A name still on any ledger row or line is kept and made inactive, so old records
            // still name it; only an unused name is deleted. An empty column stands for
            // payment_methods, which is counted against ledger.method.
            o.id = id;
            if (used.value() > 0) {
                o.done = Done::Deactivated;
                return rs().execute(
                    QStringLiteral("UPDATE %1 SET active = 0 WHERE id = ?").arg(table), {id});
            }
            o.done = Done::Removed;
            return rs().execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table), {id});
        },
        note);
}

QString doneWord(Done d)
{
    // The journal word for the outcome: deactivated because records exist, or deleted.
    return d == Done::Deactivated ? QStringLiteral("停用（已有消费记录）") : QStringLiteral("删除");
}

} // namespace

Expected<Outcome> Writer::removeService(qint64 id) const
{
    QString name;
    const Expected<Outcome> done =
        removeNamed(QStringLiteral("services"), QStringLiteral("service"), id, name);
    if (!done || !done->ok())
        return done;
    if (Status s = journal(QStringLiteral("服务:") + name, doneWord(done->done)); !s)
        return s;
    return done;
}

namespace {

// Adds (id 0) or changes a name with its state in table (stylists, payment_methods).
Expected<Outcome> saveNamed(const QString &table, qint64 id, const QString &name, bool active,
                            QString &note)
{
    return writeChecked(
        [&](Outcome &o, QString &n) -> Status {
            // The same uniqueness rule as for services, within one table: a name may repeat
            // between stylists and methods, but not inside either.
            const Expected<qint64> taken = countOf(
                QStringLiteral("SELECT count(*) FROM %1 WHERE name = ? AND id <> ?").arg(table),
                {name, id});
            if (!taken)
                return taken.status();
            if (taken.value() > 0) {
                o.refusal = Refusal::NameTaken;
                return Status::success();
            }
            const QString state = active ? QStringLiteral("启用") : QStringLiteral("停用");
            if (id == 0) {
                o.done = Done::Added;
                n = state;
                return rs().execute(
                    QStringLiteral("INSERT INTO %1 (name, active) VALUES (?, ?)").arg(table),
                    {name, qint64(active ? 1 : 0)});
            }
            QString before;
            const Status read =
                rs().query(QStringLiteral("SELECT name, active FROM %1 WHERE id = ?").arg(table),
                           {id}, [&before](const QVariantList &row) {
                               // The before text always holds a state word, so it stays empty only
                               // when no row was read.
                               before = row.value(0).toString() + (row.value(1).toLongLong()
                                                                       ? QStringLiteral(" 启用")
                                                                       : QStringLiteral(" 停用"));
                               return false;
                           });
            if (!read)
                return read;
            if (before.isEmpty()) {
                o.refusal = Refusal::NotFound;
                return Status::success();
            }
            o.done = Done::Changed;
            n = before + QStringLiteral(" → ") + name + QLatin1Char(' ') + state;
            return rs().execute(
                QStringLiteral("UPDATE %1 SET name = ?, active = ? WHERE id = ?").arg(table),
                {name, qint64(active ? 1 : 0), id});
        },
        note);
}

} // namespace

Expected<Outcome> Writer::saveStylist(qint64 id, const QString &entered, bool active) const
{
    // Trimmed and checked for emptiness before any transaction; the rest is saveNamed on the
    // stylists table.
    const QString name = cleanName(entered);
    if (name.isEmpty())
        return refusedWith(Refusal::NameEmpty);
    QString note;
    const Expected<Outcome> done = saveNamed(QStringLiteral("stylists"), id, name, active, note);
    if (!done || !done->ok())
        return done;
    if (Status s = journal(QStringLiteral("发型师:") + name, note); !s)
        return s;
    return done;
}

Expected<Outcome> Writer::saveMethod(qint64 id, const QString &entered, bool active) const
{
    const QString name = cleanName(entered);
    if (name.isEmpty())
        return refusedWith(Refusal::NameEmpty);
    QString note;
    const Expected<Outcome> done = saveNamed(kMethodsTable, id, name, active, note);
    if (!done || !done->ok())
        return done;
    if (Status s = journal(QStringLiteral("付款方式:") + name, note); !s)
        return s;
    return done;
}

Expected<Outcome> Writer::removeMethod(qint64 id) const
{
    QString name;
    // An empty column makes removeNamed count the ledger's method column instead of a line column.
    const Expected<Outcome> done = removeNamed(kMethodsTable, QString(), id, name);
    if (!done || !done->ok())
        return done;
    if (Status s = journal(QStringLiteral("付款方式:") + name, doneWord(done->done)); !s)
        return s;
    return done;
}

Expected<Outcome> Writer::removeStylist(qint64 id) const
{
    QString name;
    const Expected<Outcome> done =
        removeNamed(QStringLiteral("stylists"), QStringLiteral("stylist"), id, name);
    if (!done || !done->ok())
        return done;
    if (Status s = journal(QStringLiteral("发型师:") + name, doneWord(done->done)); !s)
        return s;
    return done;
}

Expected<Outcome> Writer::setDiscount(const QString &cardType, const QString &rate) const
{
    // Only the two money cards take a discount; a count card is refused here, just as discountFor
    // ignores it.
    if (cardType != memberdb::kStoredValueCard && cardType != memberdb::kVipCard)
        return refusedWith(Refusal::UnknownCardType);
    // A blank rate means kNoDiscount, that is full price. Any rate must be above 0 and at most
    // kNoDiscount.
    const std::optional<qint64> r =
        texts::isBlank(rate) ? std::optional<qint64>(kNoDiscount) : texts::parseAmount(rate);
    if (!r || *r <= 0 || *r > kNoDiscount)
        return refusedWith(Refusal::BadRate);
    QString note;
    const Expected<Outcome> done = writeChecked(
        [&](Outcome &o, QString &n) -> Status {
            o.done = Done::Changed;
            n = QStringLiteral("折扣:") + rateText(*r) + QLatin1Char('%');
            // Delete then insert replaces the type's single rate within the transaction, so the
            // outcome is Changed even when no rate existed before.
            if (Status s = rs().execute(
                    QStringLiteral("DELETE FROM card_discounts WHERE card_type = ?"), {cardType});
                !s)
                return s;
            return rs().execute(
                QStringLiteral("INSERT INTO card_discounts (card_type, rate) VALUES (?, ?)"),
                {cardType, *r});
        },
        note);
    if (!done || !done->ok())
        return done;
    if (Status s = journal(QStringLiteral("折扣:") + cardType, note); !s)
        return s;
    return done;
}

Expected<Outcome> Writer::saveBonus(qint64 id, const QString &cardType, const QString &minPaid,
                                    const QString &bonusMoney, const QString &bonusVisits) const
{
    if (!isCardType(cardType))
        return refusedWith(Refusal::UnknownCardType);
    // The threshold must be given and above 0. Blank bonus money or visits mean 0, but they may
    // not both be 0.
    const std::optional<qint64> paid = texts::parseAmount(minPaid);
    const std::optional<qint64> money = amountOrZero(bonusMoney);
    const std::optional<qint64> visits = wholeOrZero(bonusVisits);
    // Visits given onto a money card would be nothing the card can use.
    if (!paid || *paid <= 0 || !money || !visits || (*money == 0 && *visits == 0) ||
        (*visits > 0 && cardType != memberdb::kCountCard))
        return refusedWith(Refusal::BadBonus);
    const BonusRule rule{id, cardType, *paid, *money, *visits};
    QString note;
    const Expected<Outcome> done = writeChecked(
        [&](Outcome &o, QString &n) -> Status {
            // The note is written before the branch, so an add and a change journal the same text.
            n = QStringLiteral("充%1送%2元%3次")
                    .arg(texts::fromHundredths(rule.minPaid),
                         texts::fromHundredths(rule.bonusCents))
                    .arg(rule.bonusVisits);
            if (id == 0) {
                o.done = Done::Added;
                return rs().execute(
                    QStringLiteral("INSERT INTO topup_bonuses (card_type, "
                                   "min_paid, bonus_cents, bonus_visits) VALUES "
                                   "(?, ?, ?, ?)"),
                    {rule.cardType, rule.minPaid, rule.bonusCents, rule.bonusVisits});
            }
            // The row is checked by count, because no old text is needed for this note.
            const Expected<qint64> there =
                countOf(QStringLiteral("SELECT count(*) FROM topup_bonuses WHERE id = ?"), {id});
            if (!there)
                return there.status();
            if (there.value() == 0) {
                o.refusal = Refusal::NotFound;
                return Status::success();
            }
            o.done = Done::Changed;
            return rs().execute(
                QStringLiteral("UPDATE topup_bonuses SET card_type = ?, min_paid "
                               "= ?, bonus_cents = ?, bonus_visits = ? WHERE id "
                               "= ?"),
                {rule.cardType, rule.minPaid, rule.bonusCents, rule.bonusVisits, id});
        },
        note);
    if (!done || !done->ok())
        return done;
    if (Status s = journal(QStringLiteral("充值赠送:") + cardType, note); !s)
        return s;
    return done;
}

Expected<Outcome> Writer::removeBonus(qint64 id) const
{
    QString note;
    QString type;
    const Expected<Outcome> done = writeChecked(
        [&](Outcome &o, QString &n) -> Status {
            // The type and the note come from the stored row, so the journal names the rule that
            // was removed; an empty type means no row was found.
            const Status read = rs().query(
                QStringLiteral("SELECT card_type, min_paid, bonus_cents, bonus_visits FROM "
                               "topup_bonuses WHERE id = ?"),
                {id}, [&](const QVariantList &row) {
                    type = row.value(0).toString();
                    n = QStringLiteral("删除 充%1送%2元%3次")
                            .arg(texts::fromHundredths(row.value(1).toLongLong()),
                                 texts::fromHundredths(row.value(2).toLongLong()))
                            .arg(row.value(3).toLongLong());
                    return false;
                });
            if (!read)
                return read;
            if (type.isEmpty()) {
                o.refusal = Refusal::NotFound;
                return Status::success();
            }
            o.done = Done::Removed;
            return rs().execute(QStringLiteral("DELETE FROM topup_bonuses WHERE id = ?"), {id});
        },
        note);
    if (!done || !done->ok())
        return done;
    if (Status s = journal(QStringLiteral("充值赠送:") + type, note); !s)
        return s;
    return done;
}

} // namespace md::catalogue
