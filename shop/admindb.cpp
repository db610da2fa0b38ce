/*
 * Keeps the shop's account file and its companions: accounts with a name, a libsodium password
 * hash and a super flag, a hash-chained audit table, and a per-name count of failed logins that
 * sets a growing wait. The code works on the record store's current file: most entry points call
 * open(path) first, then read by record number and field. The login checks walk the records in
 * order, and the first record with a given name decides. Account changes go through writeChecked,
 * which reads every row inside one transaction before a callback checks the rules and writes.
 * readAudit, auditHashes and isSuperAdministrator read snapshots by path and key instead.
 * initialise and create build a whole new file and move it over the old one.
 */
#include "shop/admindb.h"

#include "core/runpaths.h"
#include "shop/ledgerchain.h"
#include "shop/memberdb.h"
#include "store/rekey.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QVariant>

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

namespace md::admindb {
namespace {

// The process-wide record store. Every call below acts on whichever file it currently has open.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// libsodium is started once per process, from whichever thread gets here first. A failed start
// only logs a warning, and the hashing calls that follow go ahead regardless.
void initSodium()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            qWarning("libsodium could not start");
    });
}

// The permission of the account record the store stands on: every walk over the records reads it
// here.
Expected<bool> readSuper()
{
    // Reads the current record, so the caller must already have moved to it with goTo.
    return rs().readLogical(kFieldSuper);
}

} // namespace

// FourFields puts the id field first. Any other layout has only name, password and the super flag.
store::FieldList fieldList(Layout layout)
{
    store::FieldList fields;
    if (layout == Layout::FourFields)
        fields.append({kFieldId, store::FieldType::Text, 50});
    fields.append({kFieldName, store::FieldType::Text, 50});
    fields.append({kFieldPassword, store::FieldType::Text, 50});
    fields.append({kFieldSuper, store::FieldType::Logical, 20});
    return fields;
}

// Uses libsodium's interactive limits. The stored string carries its own salt and parameters, so
// verifyPassword needs nothing else.
QString hashPassword(const QString &password)
{
    initSodium();
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return QString(); // out of memory: an empty hash matches only an empty password
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString &storedHash, const QString &password)
{
    if (storedHash.isEmpty())
        return password.isEmpty(); // a record left blank
    initSodium();
    // A hash produced by hashPassword is ASCII, so Latin-1 gives its bytes back unchanged.
    const QByteArray hash = storedHash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

namespace {

// The default account's password: the setting, unless it is blank, which would leave the shop
// with an account nobody can tell how to log in to.
QString initialPassword()
{
    // A password made only of spaces counts as blank too, because isBlank trims first.
    const QString password = defaultAdminPassword();
    return isBlank(password) ? QStringLiteral("908070") : password;
}

const QString kCreateAudit = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS audit (seq INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, "
    "operator TEXT, desk TEXT, action TEXT NOT NULL, account TEXT, note TEXT, hash TEXT);");
// Numbered after the highest row rather than by the key's own counter: rows carried over under
// their old numbers (data initialisation) do not move a server's identity counter on.
const QString kInsertAudit =
    QStringLiteral("INSERT INTO audit (seq, at, operator, desk, action, account, note, hash) "
                   "SELECT coalesce(max(seq), 0) + 1, ?, ?, ?, ?, ?, ?, ? FROM audit");
// The audit's one optional column: an audit made before the chain lacks it, and checkAuditColumns
// lets that pass.
const QString kHashColumn = QStringLiteral("hash");

// Each row linked to the account's previous row, as the ledger links a card's rows: the fields
// at, operator, desk, action, account and note, in the ledger's fixed text form.
Status appendAudit(const Actor &by, const QString &action, const QString &account,
                   const QString &note)
{
    // Stays empty when the account has no earlier row, so its first row links to an empty hash.
    // The callback returns false to stop after the newest row.
    QString previous;
    // coalesce lets an empty account name, such as journalRestore's, match rows whose account is
    // NULL.
    const Status read = rs().query(QStringLiteral("SELECT hash FROM audit WHERE "
                                                  "coalesce(account, '') = ? ORDER BY seq DESC "
                                                  "LIMIT 1"),
                                   {account}, [&previous](const QVariantList &row) {
                                       previous = row.value(0).toString();
                                       return false;
                                   });
    if (!read)
        return read;
    // The time, operator, desk, action, account and note, in this order, are exactly what
    // verifyAudit hashes again. Changing the order breaks every later check.
    const QVariantList fields{
        memberbook::stampNow(), by.operatorName, by.desk, action, account, note};
    QVariantList binds = fields;
    binds.append(ledgerchain::link(previous, fields));
    return rs().execute(kInsertAudit, binds);
}

// Any other missing column stops both reading and writing the audit. Extra columns are ignored.
Status checkAuditColumns(const QStringList &present)
{
    for (const QString &column : auditColumns())
        if (!present.contains(column) && column != kHashColumn)
            return Status::failure(QStringLiteral("操作记录表已损坏：缺少列 ") + column);
    return Status::success();
}

// The open for writing: gly.dat open and current, with a sound audit (made, empty, when missing).
// A damaged audit is reported and left as it is.
Status openForWriting(const QString &path)
{
    // open() also makes this file the current one, which the checks below read.
    if (Status s = open(path); !s)
        return s;
    const Expected<QStringList> present = rs().tableColumns(kAuditTable);
    if (!present)
        return present.status();
    // With no columns at all the table is missing. Falling through lets the locked section create
    // it.
    if (!present->isEmpty()) {
        if (Status s = checkAuditColumns(present.value()); !s)
            return s;
        // An audit from before the chain gets its column; its rows keep it empty.
        if (present->contains(kHashColumn))
            return Status::success();
    }
    // One desk at a time, looking again: another may have done it while this one waited.
    return rs().inSetUp([] {
        // The same test as outside, run again inside inSetUp, where no other desk can make or
        // alter the table at the same moment.
        const Expected<QStringList> now = rs().tableColumns(kAuditTable);
        if (!now)
            return now.status();
        if (now->isEmpty())
            return rs().executeScript(kCreateAudit);
        if (now->contains(kHashColumn))
            return Status::success();
        return rs().executeScript(QStringLiteral("ALTER TABLE audit ADD COLUMN hash TEXT"));
    });
}

// Builds a new account file beside path and moves it over path whole, so a crash never leaves an
// account file without its default account. more() adds to the new file in the same transaction
// as the default account. Only the data initialisation replaces a file holding accounts.
Status build(const QString &path, Layout layout, store::RecordStore::Replace replace,
             const std::function<Status()> &more)
{
    // The new file is built under `<path>.init`. If anything fails before the move, the temporary
    // file is removed and path stays as it was.
    const QString temp = path + QStringLiteral(".init");
    Status s = rs().create(temp, fieldList(layout));
    if (s) {
        // Whether the new file comes out encrypted depends on the record store. An encrypted file
        // is opened with the database key in place of its key; a plain one is opened and then
        // given that key.
        if (rs().isEncrypted(temp))
            s = rs().openWithPasswordReplacing(temp, databaseKey());
        else if ((s = rs().open(temp)))
            s = rs().setPassword(databaseKey());
    }
    if (s) {
        const QString hash = hashPassword(initialPassword());
        // The default account, the audit table and whatever more() adds are written in one
        // transaction, so the file never has one without the others.
        s = rs().inTransaction([&] {
            Status w = rs().addBlankRecord();
            if (w)
                w = rs().writeField(kFieldName, kDefaultName);
            if (w)
                w = rs().writeField(kFieldPassword, hash);
            if (w)
                w = rs().writeField(kFieldSuper, true);
            if (w)
                w = rs().executeScript(kCreateAudit);
            if (w && more)
                w = more();
            return w;
        });
    }
    // Closed before moveInto, which moves the file as a whole.
    rs().close(temp);
    if (s)
        s = rs().moveInto(temp, path, replace);
    if (!s)
        QFile::remove(temp);
    return s;
}

QString permissionText(bool isSuper)
{
    return isSuper ? QStringLiteral("超级管理员") : QStringLiteral("业务管理员");
}

QString permissionNote(bool isSuper)
{
    return QStringLiteral("管理员权限:") + permissionText(isSuper);
}

} // namespace

Status create(const QString &path, Layout layout)
{
    // Replace::Never: create refuses to overwrite a file that already exists at path.
    return build(path, layout, store::RecordStore::Replace::Never, {});
}

QString auditActionText(const QString &action)
{
    static const QHash<QString, QString> names{
        {kAuditAdd, QStringLiteral("添加")},         {kAuditModify, QStringLiteral("修改")},
        {kAuditDelete, QStringLiteral("删除")},      {kAuditInit, QStringLiteral("初始化")},
        {kAuditRestore, QStringLiteral("恢复备份")},
    };
    // Checked before the table and returned directly. Any action not known here comes back as its
    // own text.
    if (action == kAuditCatalogue)
        return QStringLiteral("价目");
    return names.value(action, action);
}

QStringList auditColumns()
{
    return {QStringLiteral("seq"),      QStringLiteral("at"),
            QStringLiteral("operator"), QStringLiteral("desk"),
            QStringLiteral("action"),   QStringLiteral("account"),
            QStringLiteral("note"),     kHashColumn};
}

Expected<QList<AuditRow>> readAudit(const QString &path)
{
    const QString key = databaseKey();
    const auto snapshot = [&](const QString &sql,
                              const std::function<bool(const QVariantList &)> &row) {
        // Reads by path and key into a snapshot instead of through the current file, so the audit
        // can be read before the file is opened or replaced.
        return rs().querySnapshot(path, key, sql, {}, row);
    };
    const Expected<QStringList> present = rs().tableColumns(path, key, kAuditTable);
    if (!present)
        return present.status();
    QList<AuditRow> rows;
    // A file with no audit table yields an empty list, not an error.
    if (present->isEmpty())
        return rows;
    if (Status s = checkAuditColumns(present.value()); !s)
        return s;
    const Status s = snapshot(
        QStringLiteral("SELECT seq, at, operator, desk, action, account, note FROM audit "
                       "ORDER BY seq DESC"),
        [&rows](const QVariantList &row) {
            rows.append({row.value(0).toLongLong(), row.value(1).toString(),
                         row.value(2).toString(), row.value(3).toString(), row.value(4).toString(),
                         row.value(5).toString(), row.value(6).toString()});
            return true;
        });
    if (!s)
        return s;
    return rows;
}

namespace {

// Every audit row's hash by its number; none when the audit has no such column (or no audit).
Expected<QHash<qint64, QString>> auditHashes(const QString &path)
{
    const QString key = databaseKey();
    const Expected<QStringList> present = rs().tableColumns(path, key, kAuditTable);
    if (!present)
        return present.status();
    QHash<qint64, QString> hashes;
    if (!present->contains(kHashColumn))
        return hashes;
    // Rows whose hash is NULL are left out, so a missing entry and an empty one read the same to
    // the callers.
    const Status s = rs().querySnapshot(path, key, QStringLiteral("SELECT seq, hash FROM audit"),
                                        {}, [&hashes](const QVariantList &row) {
                                            if (!row.value(1).isNull())
                                                hashes.insert(row.value(0).toLongLong(),
                                                              row.value(1).toString());
                                            return true;
                                        });
    if (!s)
        return s;
    return hashes;
}

} // namespace

Expected<QStringList> verifyAudit(const QString &path)
{
    Expected<QList<AuditRow>> rows = readAudit(path);
    if (!rows)
        return rows.status();
    Expected<QHash<qint64, QString>> hashes = auditHashes(path);
    if (!hashes)
        return hashes.status();
    // The number of the oldest row that has a hash, or 0 when no row has one. With hashed rows 4
    // and 9, chainStart is 4.
    qint64 chainStart = 0;
    for (const AuditRow &row : rows.value())
        if (!hashes->value(row.seq).isEmpty())
            chainStart = row.seq; // newest first: the last one met is the first
    QStringList problems;
    QHash<QString, QString> previous; // by account: the previous row's hash
    QSet<QString> chained;
    // Oldest to newest, so each row is checked against the hash of its account's row just before
    // it.
    for (auto it = rows->crbegin(); it != rows->crend(); ++it) {
        const QString stored = hashes->value(it->seq);
        const QString where =
            QStringLiteral("audit account \"%1\" row %2: ").arg(it->account).arg(it->seq);
        if (stored.isEmpty()) {
            // A row without a hash is accepted only before the chain began: its account has no
            // hashed row yet and it comes before chainStart. With chainStart 4, an unhashed row 6
            // is reported.
            if (chained.contains(it->account) || (chainStart > 0 && it->seq > chainStart))
                problems.append(where + QStringLiteral("the row has no hash, though the audit's "
                                                       "chain begins before it"));
        } else {
            const QVariantList fields{it->at,     it->operatorName, it->desk,
                                      it->action, it->account,      it->note};
            // The row's fields are hashed again with the account's previous hash, an empty text
            // for the account's first row, and the result must match what is stored.
            if (stored != ledgerchain::link(previous.value(it->account), fields))
                problems.append(where + QStringLiteral("the row's hash does not link it to its "
                                                       "account's previous row"));
            chained.insert(it->account);
        }
        // Updated even for an unhashed row, so the next hashed row of that account links to an
        // empty previous hash.
        previous.insert(it->account, stored);
    }
    // Each problem names its account and row. An empty list means every check passed.
    return problems;
}

Status journalRestore(const QString &path, const Actor &by, const QString &note)
{
    if (Status s = openForWriting(path); !s)
        return s;
    // An empty account name keeps restore entries in a chain of their own.
    return rs().inTransaction([&] { return appendAudit(by, kAuditRestore, QString(), note); });
}

Status initialise(const QString &path, const Actor &by)
{
    // What the old file holds, read before anything is replaced.
    QList<AuditRow> carried;
    // Keyed by row number. Rows that had no hash are missing here and are written back with an
    // empty hash.
    QHash<qint64, QString> carriedHashes; // their links come along unchanged
    QStringList formerNames;
    // Everything is read before build replaces the file, because build moves a new file over path.
    if (rs().taken(path)) {
        Expected<QList<AuditRow>> audit = readAudit(path);
        if (!audit)
            return audit.status();
        carried = std::move(audit).value();
        Expected<QHash<qint64, QString>> hashes = auditHashes(path);
        if (!hashes)
            return hashes.status();
        carriedHashes = std::move(hashes).value();
        // Only records not marked deleted, in record order. Their names end up in the
        // initialisation entry's note.
        const Status s = rs().querySnapshot(
            path, databaseKey(),
            QStringLiteral("SELECT \"%1\" FROM records WHERE _deleted = 0 ORDER BY _recno")
                .arg(kFieldName),
            {}, [&formerNames](const QVariantList &row) {
                formerNames.append(row.value(0).toString());
                return true;
            });
        if (!s)
            return s;
    }
    // Replace::Whole lets the new file overwrite the one that holds accounts.
    return build(path, Layout::FourFields, store::RecordStore::Replace::Whole, [&] {
        // Oldest first, each under its own number, so the numbering goes on after them.
        for (auto it = carried.crbegin(); it != carried.crend(); ++it) {
            Status w = rs().execute(
                QStringLiteral("INSERT INTO audit (seq, at, operator, desk, action, account, "
                               "note, hash) VALUES (?,?,?,?,?,?,?,?)"),
                {it->seq, it->at, it->operatorName, it->desk, it->action, it->account, it->note,
                 carriedHashes.value(it->seq)});
            if (!w)
                return w;
        }
        return appendAudit(by, kAuditInit, kDefaultName,
                           QStringLiteral("原有管理员:") + formerNames.join(QStringLiteral("、")));
    });
}

Status open(const QString &path)
{
    // Opens the file with the database key and makes it the current one.
    return rs().ensureOpen(path, databaseKey());
}

Expected<QList<Account>> list(const QString &path)
{
    if (Status s = open(path); !s)
        return s;
    Expected<int> count = rs().recordCount();
    if (!count)
        return count.status();
    QList<Account> accounts;
    // Record numbers start at 1. Each Account keeps its record's number for later calls by record.
    for (int i = 1; i <= count.value(); ++i) {
        if (Status s = rs().goTo(i); !s)
            return s;
        Expected<QString> name = rs().readText(kFieldName);
        if (!name)
            return name.status();
        accounts.append({name.value(), i});
    }
    return accounts;
}

namespace {

// One account record as the login checks see it.
struct Candidate
{
    // 0 means no record was taken.
    int recordNumber = 0;
    bool passwordMatches = false;
    bool isSuper = false;
};

// Walks the records whose name equals `name`, in record order, until take() accepts one.
// Returns that record, or one with record number 0 when none was taken.
Expected<Candidate> walkAccountsNamed(const QString &path, const QString &name,
                                      const QString &password,
                                      const std::function<bool(const Candidate &)> &take)
{
    if (Status s = open(path); !s)
        return s;
    Expected<int> count = rs().recordCount();
    if (!count)
        return count.status();
    for (int i = 1; i <= count.value(); ++i) {
        if (Status s = rs().goTo(i); !s)
            return s;
        Expected<QString> stored = rs().readText(kFieldName);
        if (!stored)
            return stored.status();
        // The password hash and super flag are read only for records with a matching name, so
        // other accounts cost no hash check.
        if (stored.value() != name)
            continue;
        Expected<QString> hash = rs().readText(kFieldPassword);
        if (!hash)
            return hash.status();
        Expected<bool> isSuper = readSuper();
        if (!isSuper)
            return isSuper.status();
        // verifyPassword runs libsodium's deliberately slow check once for each record with the
        // name that is visited.
        const Candidate candidate{i, verifyPassword(hash.value(), password), isSuper.value()};
        if (take(candidate))
            return candidate;
    }
    return Candidate{};
}

} // namespace

Expected<Check> checkFirstByName(const QString &path, const QString &name, const QString &password)
{
    // The first record with the name decides.
    const Expected<Candidate> found =
        walkAccountsNamed(path, name, password, [](const Candidate &) { return true; });
    if (!found)
        return found.status();
    if (found->recordNumber == 0)
        return Check::NameNotFound;
    if (!found->passwordMatches)
        return Check::WrongPassword;
    return found->isSuper ? Check::Super : Check::Business;
}

Expected<Match> findByNameAndPassword(const QString &path, const QString &name,
                                      const QString &password)
{
    // The first record whose name and password both match.
    const Expected<Candidate> found = walkAccountsNamed(
        path, name, password, [](const Candidate &c) { return c.passwordMatches; });
    if (!found)
        return found.status();
    // A record number of 0 means no account with both the name and the password was found.
    return Match{found->recordNumber, found->isSuper};
}

Expected<bool> isSuperAdministrator(const QString &path, const QString &password,
                                    const QString &name)
{
    std::optional<bool> found;
    // password is used as the file's key for the snapshot, not as an account's password. The first
    // record with the name decides, and a missing name counts as not super.
    const Status s = rs().readSnapshot(path, password, {kFieldName, kFieldSuper},
                                       [&](int, const QStringList &values) {
                                           if (values.value(0) != name)
                                               return true;
                                           // Stored as the record store writes logical fields.
                                           found = values.value(1) == QLatin1String("1");
                                           return false;
                                       });
    if (!s)
        return s;
    return found.value_or(false);
}

RightCheck checkSuperAdministrator(const QString &path, const QString &password,
                                   const QString &name)
{
    const Expected<bool> isSuper = isSuperAdministrator(path, password, name);
    if (isSuper)
        return {isSuper.value() ? Right::Super : Right::NotSuper, QString()};
    // Asked only after the read failed: the usual check costs no second look.
    const store::Presence there = rs().exists(path);
    if (there.isUnknown())
        return {Right::Unreadable, there.error()};
    if (there.isAbsent())
        return {Right::Unreadable, memberdb::failureText(path, memberdb::kFileMissing)};
    // The file is there but could not be read, so it is reported as damaged.
    return {Right::Unreadable, memberdb::failureText(path, memberdb::kFileDamaged)};
}

SuperCheck checkSuperPassword(const QString &name, const QString &password)
{
    // Works on the file already current in the store; the caller must have opened it.
    const Expected<int> count = rs().recordCount();
    if (!count)
        return SuperCheck::Unreadable;
    if (count.value() == 0)
        return SuperCheck::NoAccounts;
    bool matchedWithoutPermission = false;
    for (int n = 1; n <= count.value(); ++n) {
        Status went = rs().goTo(n);
        // A failed goTo is carried into `stored` so that one test reports both failures as
        // Unreadable.
        Expected<QString> stored = went ? rs().readText(kFieldName) : Expected<QString>(went);
        if (!stored)
            return SuperCheck::Unreadable;
        if (stored.value() != name)
            continue;
        // A password or a permission that cannot be read is none.
        const QString hash = rs().readText(kFieldPassword).valueOr(QString());
        // The first record with the name and a wrong password ends the check. A right password
        // without permission goes on to later records of the same name. With record 1 "a" (right
        // password, not super) and record 2 "a" (right password, super), the result is Permitted.
        if (!verifyPassword(hash, password))
            return SuperCheck::WrongPassword;
        if (readSuper().valueOr(false))
            return SuperCheck::Permitted;
        matchedWithoutPermission = true;
    }
    // NotPermitted only when every record with the name had the right password and none had the
    // super flag.
    return matchedWithoutPermission ? SuperCheck::NotPermitted : SuperCheck::NameNotFound;
}

Expected<AccountRecord> readAccountRecord(const QString &path, int record)
{
    if (Status s = open(path); !s)
        return s;
    // record is a 1-based record number, such as one taken from list().
    if (Status s = rs().goTo(record); !s)
        return s;
    Expected<QString> name = rs().readText(kFieldName);
    if (!name)
        return name.status();
    Expected<QString> hash = rs().readText(kFieldPassword);
    if (!hash)
        return hash.status();
    Expected<bool> isSuper = readSuper();
    if (!isSuper)
        return isSuper.status();
    return AccountRecord{name.value(), hash.value(), isSuper.value()};
}

namespace {

struct Row
{
    int record = 0;
    QString name;
    bool isSuper = false;
    bool deleted = false;
};

// Every record of the current file, read through the store (inside the caller's transaction).
Expected<QList<Row>> readRows()
{
    // Every record, deleted ones included and flagged. rows.at(n - 1) is record n, which
    // modifyAccount and deleteAccount rely on.
    Expected<int> count = rs().recordCount();
    if (!count)
        return count.status();
    QList<Row> rows;
    for (int i = 1; i <= count.value(); ++i) {
        if (Status s = rs().goTo(i); !s)
            return s;
        Expected<QString> name = rs().readText(kFieldName);
        if (!name)
            return name.status();
        Expected<bool> isSuper = readSuper();
        if (!isSuper)
            return isSuper.status();
        Expected<bool> deleted = rs().isDeleted();
        if (!deleted)
            return deleted.status();
        rows.append({i, name.value(), isSuper.value(), deleted.value()});
    }
    return rows;
}

// Passing record 0 checks against every account, because record numbers start at 1.
bool nameHeldByAnother(const QList<Row> &rows, const QString &name, int record)
{
    for (const Row &row : rows)
        if (row.record != record && !row.deleted && row.name == name)
            return true;
    return false;
}

// True only when record is the one non-deleted super account. Another super account, or record not
// being super, gives false. With supers at 2 and 5, onlySuper(rows, 2) is false.
bool onlySuper(const QList<Row> &rows, int record)
{
    bool found = false;
    for (const Row &row : rows) {
        if (row.deleted || !row.isSuper)
            continue;
        if (row.record != record)
            return false;
        found = true;
    }
    return found;
}

Status noSuchRecord(int record)
{
    return Status::failure(QStringLiteral("没有第%1条记录").arg(record));
}

// Runs check-and-write as one transaction on gly.dat; a refusal writes nothing.
Expected<Refusal> writeChecked(const QString &path,
                               const std::function<Status(const QList<Row> &, Refusal &)> &write)
{
    // openForWriting first, so the audit the callback writes to exists and is sound.
    if (Status s = openForWriting(path); !s)
        return s;
    Refusal refusal = Refusal::None;
    // The rows are read inside the same transaction as the writes, so the checks see the file as
    // the writes will change it. A refusal returns success with nothing written.
    const Status s = rs().inTransaction([&] {
        Expected<QList<Row>> rows = readRows();
        if (!rows)
            return rows.status();
        return write(rows.value(), refusal);
    });
    if (!s)
        return s;
    return refusal;
}

} // namespace

// Adds one audit entry for an action the caller names, with nothing else written.
Status journal(const QString &path, const Actor &by, const QString &action, const QString &subject,
               const QString &note)
{
    if (Status s = openForWriting(path); !s)
        return s;
    return rs().inTransaction([&] { return appendAudit(by, action, subject, note); });
}

Expected<Refusal> addAccount(const QString &path, const NewAccount &account, const Actor &by)
{
    return writeChecked(path, [&](const QList<Row> &rows, Refusal &refusal) {
        // Record 0 stands for the new account, so every existing account whose name is not deleted
        // blocks the name.
        if (nameHeldByAnother(rows, account.name, 0)) {
            refusal = Refusal::NameTaken;
            return Status::success();
        }
        Status w = rs().addBlankRecord();
        if (w)
            w = rs().writeField(kFieldName, account.name);
        if (w)
            w = rs().writeField(kFieldPassword, account.passwordHash);
        if (w)
            w = rs().writeField(kFieldSuper, account.isSuper);
        if (w)
            w = appendAudit(by, kAuditAdd, account.name, permissionNote(account.isSuper));
        return w;
    });
}

Expected<Refusal> modifyAccount(const QString &path, const AccountChange &change, const Actor &by)
{
    return writeChecked(path, [&](const QList<Row> &rows, Refusal &refusal) {
        // Checked against the row count because rows.at below would fail on a number outside the
        // file.
        if (change.record < 1 || change.record > rows.size())
            return noSuchRecord(change.record);
        const Row &stored = rows.at(change.record - 1);
        // Two accounts of one name: the desk only ever finds the first of them.
        if (change.name != stored.name && nameHeldByAnother(rows, change.name, change.record)) {
            refusal = Refusal::NameTaken;
            return Status::success();
        }
        // isSuper is optional. The comparison holds only when a change to not-super was asked for,
        // so a change that leaves the flag alone is never refused here.
        if (change.isSuper == false && onlySuper(rows, change.record)) {
            refusal = Refusal::LastSuper;
            return Status::success();
        }
        // What changes, for the audit: never the password itself, nor its hash.
        QStringList changed;
        if (change.name != stored.name)
            changed.append(QStringLiteral("管理员名称:") + stored.name + QStringLiteral(" → ") +
                           change.name);
        if (!change.passwordHash.isEmpty())
            changed.append(QStringLiteral("管理员密码:已更改"));
        if (change.isSuper && *change.isSuper != stored.isSuper)
            changed.append(QStringLiteral("管理员权限:") + permissionText(stored.isSuper) +
                           QStringLiteral(" → ") + permissionText(*change.isSuper));
        // Nothing differs from the stored record, so nothing is written and no audit entry is
        // made.
        if (changed.isEmpty())
            return Status::success();
        Status w = rs().goTo(change.record);
        // The name is written even when unchanged. The password and the flag are written only when
        // given.
        if (w)
            w = rs().writeField(kFieldName, change.name);
        if (w && !change.passwordHash.isEmpty())
            w = rs().writeField(kFieldPassword, change.passwordHash);
        if (w && change.isSuper)
            w = rs().writeField(kFieldSuper, *change.isSuper);
        // The entry is filed under the old name, so it joins the chain the account had before any
        // rename.
        if (w)
            w = appendAudit(by, kAuditModify, stored.name, changed.join(QStringLiteral("; ")));
        return w;
    });
}

Expected<Refusal> deleteAccount(const QString &path, int record, const Actor &by)
{
    return writeChecked(path, [&](const QList<Row> &rows, Refusal &refusal) {
        if (record < 1 || record > rows.size())
            return noSuchRecord(record);
        // Deleting the only remaining super account is refused.
        if (onlySuper(rows, record)) {
            refusal = Refusal::LastSuper;
            return Status::success();
        }
        // The row is read before the delete so that the audit can name the account that was
        // removed.
        const Row &stored = rows.at(record - 1);
        Status w = rs().goTo(record);
        if (w)
            w = rs().deleteCurrent();
        // Purged in the same transaction, so the account file has no record marked deleted once
        // this commits.
        if (w)
            w = rs().purgeDeleted();
        if (w)
            w = appendAudit(by, kAuditDelete, stored.name, permissionNote(stored.isSuper));
        return w;
    });
}

Expected<bool> isLastSuper(const QString &path, int record)
{
    if (Status s = open(path); !s)
        return s;
    Expected<QList<Row>> rows = readRows();
    if (!rows)
        return rows.status();
    // The same rule deleteAccount applies, so a caller can tell ahead of time whether a delete or
    // a demotion would be refused.
    return onlySuper(rows.value(), record);
}

namespace {

std::function<QDateTime()> &clock()
{
    // Empty until setClock sets it. nowMs then falls back to the current UTC time.
    static std::function<QDateTime()> current;
    return current;
}

qint64 nowMs()
{
    const std::function<QDateTime()> &c = clock();
    return (c ? c() : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
}

// Counted per account name: the desk's login finds accounts by name, and so does opsadmin's.
const QString kCreateFailures =
    QStringLiteral("CREATE TABLE IF NOT EXISTS login_failures (account TEXT PRIMARY KEY, "
                   "failures INTEGER NOT NULL, last_failure INTEGER NOT NULL);");

struct Failures
{
    int count = 0;
    qint64 lastMs = 0;
};

// The account's count on the current file; none when the file never counted one.
Expected<Failures> readFailures(const QString &name)
{
    // A file that has never counted a failure has no login_failures table and reads as count 0.
    Expected<QStringList> columns = rs().tableColumns(kFailuresTable);
    if (!columns)
        return columns.status();
    Failures found;
    if (columns->isEmpty())
        return found;
    const Status s = rs().query(QStringLiteral("SELECT failures, last_failure FROM login_failures "
                                               "WHERE account = ?"),
                                {name}, [&found](const QVariantList &row) {
                                    found = {row.value(0).toInt(), row.value(1).toLongLong()};
                                    // account is the primary key, so there is at most one row. The
                                    // callback stops after it.
                                    return false;
                                });
    if (!s)
        return s;
    return found;
}

int remainingSeconds(const Failures &failures)
{
    if (failures.count <= 0)
        return 0;
    // Example: a wait of 4 s whose last failure was 1500 ms ago leaves 2500 ms, which rounds up to
    // 3 s.
    const qint64 waitMs = qint64(waitAfterFailures(failures.count)) * 1000;
    // A clock set back must not lock the account for longer than its wait.
    const qint64 left = std::clamp<qint64>(failures.lastMs + waitMs - nowMs(), 0, waitMs);
    return int((left + 999) / 1000);
}

} // namespace

void setClock(std::function<QDateTime()> clock_)
{
    // Replaces the time source that every later wait calculation uses; an empty function returns
    // to the system clock.
    clock() = std::move(clock_);
}

int waitAfterFailures(int failures)
{
    // Two slips are free (a shop's operators mistype); then 1, 2, 4, 8, 16 s, then 30 s.
    if (failures < kFirstCostlyFailure)
        return 0;
    // The inner min keeps the shift at 5 or below, and the outer min caps 32 at 30. At
    // kFirstCostlyFailure + 2 failures the wait is 1 << 2 = 4 s.
    return std::min(1 << std::min(failures - kFirstCostlyFailure, 5), 30);
}

Expected<int> secondsToWait(const QString &path, const QString &name)
{
    if (Status s = open(path); !s)
        return s;
    const Expected<Failures> failures = readFailures(name);
    if (!failures)
        return failures.status();
    // Reads only; this never adds a failure.
    return remainingSeconds(failures.value());
}

Expected<int> recordFailure(const QString &path, const QString &name)
{
    if (Status s = open(path); !s)
        return s;
    const qint64 now = nowMs();
    Failures after;
    // Made once, by one desk, when missing: a desk's role on a server may not make tables.
    const Expected<QStringList> table = rs().tableColumns(kFailuresTable);
    if (!table)
        return table.status();
    // Only a missing table takes the setup section, which looks again before creating it.
    if (table->isEmpty()) {
        const Status made = rs().inSetUp([] {
            const Expected<QStringList> columns = rs().tableColumns(kFailuresTable);
            // When the read failed or the table now exists, its status is returned, success in the
            // second case.
            if (!columns || !columns->isEmpty())
                return columns.status();
            return rs().executeScript(kCreateFailures);
        });
        if (!made)
            return made;
    }
    const Status s = rs().inTransaction([&] {
        // The first failure for a name inserts a count of 1. Later ones add 1 and move the time
        // on, in one statement even when two desks fail at once.
        Status w = rs().execute(
            QStringLiteral("INSERT INTO login_failures (account, failures, last_failure) "
                           "VALUES (?, 1, ?) ON CONFLICT (account) DO UPDATE SET "
                           "failures = login_failures.failures + 1, "
                           "last_failure = excluded.last_failure"),
            {name, now});
        if (!w)
            return w;
        // Read back inside the same transaction, so the wait returned matches the count this call
        // left.
        Expected<Failures> read = readFailures(name);
        if (!read)
            return read.status();
        after = read.value();
        return Status::success();
    });
    if (!s)
        return s;
    // The wait in seconds that this latest failure has set.
    return waitAfterFailures(after.count);
}

Status ensureTables(const QString &path)
{
    if (Status s = openForWriting(path); !s)
        return s;
    // Sets up the failures table in advance, the same way recordFailure would, so that later
    // logins do not have to make it.
    return rs().inSetUp([] {
        const Expected<QStringList> columns = rs().tableColumns(kFailuresTable);
        if (!columns || !columns->isEmpty())
            return columns.status();
        return rs().executeScript(kCreateFailures);
    });
}

Status clearFailures(const QString &path, const QString &name)
{
    if (Status s = open(path); !s)
        return s;
    // Most logins have nothing to clear: no write then.
    const Expected<Failures> failures = readFailures(name);
    if (!failures)
        return failures.status();
    // No count means no row, so the write is skipped.
    if (failures->count == 0)
        return Status::success();
    return rs().inTransaction([&] {
        return rs().execute(QStringLiteral("DELETE FROM login_failures WHERE account = ?"), {name});
    });
}

Expected<bool> hasAccountNamed(const QString &path, const QString &name)
{
    if (Status s = open(path); !s)
        return s;
    // findFirst gives a record number that starts at 1, or 0 when no record has the name.
    Expected<int> found = rs().findFirst(kFieldName, name);
    if (!found)
        return found.status();
    return found.value() > 0;
}

bool isInitialPassword(const QString &password)
{
    // The built-in one too: it is printed in every copy's help text, whatever the setting is now.
    return password == initialPassword() || password == QLatin1String("908070");
}

QString waitText(int seconds)
{
    // The seconds come from secondsToWait or recordFailure.
    return QStringLiteral("密码错误次数过多，请 %1 秒后再试").arg(seconds);
}

QString initialPasswordNoticeAtDesk()
{
    return QStringLiteral("当前管理员仍在使用初始密码，请尽快更改！\r\n"
                          "更改方法：在登录窗口点击【用户管理】，点击【超级管理登录】，"
                          "在名称框的下拉列表中选此管理员并输入密码登录后，"
                          "在【管理员密码】中输入新密码，点击【修改】");
}

QString initialPasswordNoticeInTool()
{
    return QStringLiteral("当前管理员仍在使用初始密码，请尽快更改！\r\n"
                          "更改方法：在【管理员密码】中输入新密码，点击【修改】");
}

} // namespace md::admindb
