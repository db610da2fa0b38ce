#pragma once

#include "core/result.h"
#include "store/recordstore.h"

#include <QList>
#include <QString>

namespace md::admindb {

inline const QString kFieldId = QStringLiteral("ID");
inline const QString kFieldName = QStringLiteral("管理员名称");
inline const QString kFieldPassword = QStringLiteral("管理员密码");
inline const QString kFieldSuper = QStringLiteral("管理员权限");
inline const QString kDefaultName = QStringLiteral("QMX7软件");

// memberdesk and the data initialisation write four fields; opsadmin's first start writes three.
enum class Layout { FourFields, ThreeFields };
store::FieldList fieldList(Layout layout);

// Creation routine: a new file at path with the layout and one default super administrator
// (password from the settings, stored hashed). Fails silently for the caller's purposes: the
// returned status says why, the caller decides whether to show anything.
Status create(const QString &path, Layout layout);

struct Account
{
    QString name;
    int recordNumber = 0;
};

// The open step: opens gly.dat with the access password, replacing the current file, when it is
// not open. Errors as the store reports them.
Status open(const QString &path);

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

// Password hashing (Argon2id). verify() is false for an empty stored text unless the typed
// password is empty too (a record left blank by a failed add).
QString hashPassword(const QString &password);
bool verifyPassword(const QString &storedHash, const QString &password);

} // namespace md::admindb
