#pragma once

#include "core/result.h"
#include "shop/memberbook.h"
#include "store/recordstore.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace md::admindb {

inline const QString kFieldId = QStringLiteral("ID");
inline const QString kFieldName = QStringLiteral("管理员名称");
inline const QString kFieldPassword = QStringLiteral("管理员密码");
inline const QString kFieldSuper = QStringLiteral("管理员权限");
inline const QString kDefaultName = QStringLiteral("QMX7软件");

// memberdesk and the data initialisation write four fields; opsadmin's first start writes three.
enum class Layout { FourFields, ThreeFields };
store::FieldList fieldList(Layout layout);

// Creation routine: a new file at path with the layout, one default super administrator
// (password from the settings, stored hashed) and an empty audit. Fails silently for the caller's
// purposes: the returned status says why, the caller decides whether to show anything.
Status create(const QString &path, Layout layout);

// --- the audit: who changed which account, when and where ------------------------------------

inline const QString kAuditTable = QStringLiteral("audit");
// The actions, as stored.
inline const QString kAuditAdd = QStringLiteral("add");
inline const QString kAuditModify = QStringLiteral("modify");
inline const QString kAuditDelete = QStringLiteral("delete");
inline const QString kAuditInit = QStringLiteral("init");
inline const QString kAuditRestore = QStringLiteral("restore"); // a backup put back
// 添加, 修改, 删除, 初始化, 恢复备份; the stored word itself for anything else.
QString auditActionText(const QString &action);
// The audit's columns, in table order. The last, hash, links each row to its account's previous
// one as the ledger's rows are linked (an audit from before it gets it at the first write).
QStringList auditColumns();

// Who changes accounts: the logged-in operator and the machine's host name. Rows are stamped by
// the ledger's clock (memberbook::setClock).
using Actor = memberbook::Actor;

struct AuditRow
{
    qint64 seq = 0;
    QString at;
    QString operatorName;
    QString desk;
    QString action;
    QString account;
    QString note;
    bool operator==(const AuditRow &) const = default;
};

// Every audit row of the file at path, newest first, read as one snapshot on a connection of its
// own. A file without the audit has none; an audit that lacks a column is an error.
Expected<QList<AuditRow>> readAudit(const QString &path);

// The audit's links recomputed: one line per row whose link fails (naming the account and row).
Expected<QStringList> verifyAudit(const QString &path);

// A restored backup, journaled in the account file at path (opened for writing, made current).
Status journalRestore(const QString &path, const Actor &by, const QString &note);

// Data initialisation: gly.dat rebuilt with the four fields and the default account only, moved
// over the old file whole. Its audit rows come along, followed by the initialisation's own. An
// old file whose audit cannot be read is left as it is.
Status initialise(const QString &path, const Actor &by);

struct Account
{
    QString name;
    int recordNumber = 0;
};

// The open step: opens gly.dat with the access password, replacing the current file, when it is
// not open. Errors as the store reports them.
Status open(const QString &path);

// The tables beside the accounts that the desks write (the audit, the login failures), made
// when missing: the server's set-up makes them, so that the desks' role never needs to.
Status ensureTables(const QString &path);

// Every record's name with its record number, in record order (count taken once).
Expected<QList<Account>> list(const QString &path);

// memberdesk's check: the first record whose name equals `name` decides.
enum class Check { NameNotFound, WrongPassword, Super, Business };
Expected<Check> checkFirstByName(const QString &path, const QString &name, const QString &password);

// opsadmin's check: the first record whose name and password both match, or 0.
struct Match
{
    int recordNumber = 0;
    bool isSuper = false;
};
Expected<Match> findByNameAndPassword(const QString &path, const QString &name,
                                      const QString &password);

// --- who is a super administrator: the one place the permission is read ----------------------

// Whether the account file at path names `name` a super administrator: the first record of that
// name decides; no such record, not one. Read on a connection of its own, so that the current
// file (the member file at the desk) stays current.
Expected<bool> isSuperAdministrator(const QString &path, const QString &password,
                                    const QString &name);

// The same as the desk asks it before an owner's action. A file that cannot be read takes no
// right away: it says why, in the words the login uses ("数据库文件已丢失", "数据库文件已损坏", or
// the server's own where it does not answer).
enum class Right { Super, NotSuper, Unreadable };
struct RightCheck
{
    Right right = Right::NotSuper;
    QString failure; // for Unreadable: what the operator is told
};
RightCheck checkSuperAdministrator(const QString &path, const QString &password,
                                   const QString &name);

// A typed password before an action only a super administrator may take, against the account file
// open() made current, every record named `name` in record order: the first whose password does
// not match answers WrongPassword, the first that matches with the permission Permitted; one that
// matches without it leaves the answer to the later ones (NotPermitted when none grants it). A
// password or permission that cannot be read counts as none; a name that cannot be read (or the
// count) makes the file Unreadable.
enum class SuperCheck {
    Unreadable,
    NoAccounts,
    WrongPassword,
    Permitted,
    NotPermitted,
    NameNotFound
};
SuperCheck checkSuperPassword(const QString &name, const QString &password);

// One account as stored, record `record` of the account file at path (opened as the current file),
// read afresh.
struct AccountRecord
{
    QString name;
    QString passwordHash;
    bool isSuper = false;
};
Expected<AccountRecord> readAccountRecord(const QString &path, int record);

// A name or password of white space only (also the ideographic space of Chinese input) is as good
// as empty: nobody can tell it from an empty box at the desk.
bool isBlank(const QString &text);

// Why an account write was refused; nothing was written then.
enum class Refusal {
    None,
    NameTaken, // another account holds the name
    LastSuper, // the change would leave no super administrator
};

struct NewAccount
{
    QString name;
    QString passwordHash;
    bool isSuper = false;
};

struct AccountChange
{
    int record = 0;
    QString name;
    QString passwordHash;        // empty: the stored password stays
    std::optional<bool> isSuper; // unset: the stored permission stays
};

// The account writes of opsadmin. Each checks its rules against the file and writes the change
// with its audit row in one transaction, so another program's change in between cannot slip past
// the rules and the audit never disagrees with the accounts. A file without an audit gets one
// first; one with a damaged audit takes no change.
Expected<Refusal> addAccount(const QString &path, const NewAccount &account, const Actor &by);
Expected<Refusal> modifyAccount(const QString &path, const AccountChange &change, const Actor &by);
// Deletes the record and purges it (the later records are renumbered).
Expected<Refusal> deleteAccount(const QString &path, int record, const Actor &by);
// True when record is the only super administrator in the file.
Expected<bool> isLastSuper(const QString &path, int record);

// Changes made elsewhere that the audit journals too (the member file's price list), each in a
// transaction of its own on gly.dat, after the change itself committed.
inline const QString kAuditCatalogue = QStringLiteral("catalogue");
Status journal(const QString &path, const Actor &by, const QString &action, const QString &subject,
               const QString &note);

// --- guessing costs time: wrong passwords per account, kept in the file -----------------------

inline const QString kFailuresTable = QStringLiteral("login_failures");

// The clock of the waits; tests set their own. An empty function restores the real one.
void setClock(std::function<QDateTime()> clock);

// The wait after `failures` wrong passwords in a row: none for the first two, then 1 s doubling
// up to 30 s (from the eighth on).
inline constexpr int kFirstCostlyFailure = 3; // the first wrong password that costs a wait
int waitAfterFailures(int failures);

// Seconds (rounded up) before the account named `name` may try a password again; 0 when it may
// now. A file that never counted a failure has nothing to wait for.
Expected<int> secondsToWait(const QString &path, const QString &name);
// One more wrong password for the account; the count and its time are kept in gly.dat (the table
// is made at first need). Returns the wait the next attempt has ahead of it.
Expected<int> recordFailure(const QString &path, const QString &name);
// A right password: the account starts afresh.
Status clearFailures(const QString &path, const QString &name);
// Whether some account is named `name` (the waits are counted for accounts only).
Expected<bool> hasAccountNamed(const QString &path, const QString &name);

// True when a password is the one new account files start with (the setting), or the built-in
// one, which every copy's help text shows.
bool isInitialPassword(const QString &password);

// The operator-facing texts of the above.
QString waitText(int seconds); // "密码错误次数过多，请 N 秒后再试"
// After a login with the initial password: at the desk (the way leads through 用户管理) and in
// opsadmin itself.
QString initialPasswordNoticeAtDesk();
QString initialPasswordNoticeInTool();
inline const QString kInitialPasswordNoticeName = QStringLiteral("提示_初始密码");

// Password hashing (Argon2id). verify() is false for an empty stored text unless the typed
// password is empty too (a record left blank by a failed add).
QString hashPassword(const QString &password);
bool verifyPassword(const QString &storedHash, const QString &password);

} // namespace md::admindb
