#pragma once

#include "core/result.h"
#include "store/recordstore.h"

#include <QString>
#include <QStringList>

namespace md::memberdb {

// Field names in schema order; positions are 1-based as modify() takes them.
inline const QString kId = QStringLiteral("ID");
inline const QString kCardNumber = QStringLiteral("会员卡号");
inline const QString kName = QStringLiteral("会员姓名");
inline const QString kSex = QStringLiteral("性别");
inline const QString kPhone = QStringLiteral("会员通讯");
inline const QString kCardType = QStringLiteral("会员类型");
inline const QString kCount = QStringLiteral("充值次数");
inline const QString kMoney = QStringLiteral("充值金额");
inline const QString kOperator = QStringLiteral("操作员");
inline const QString kPoints = QStringLiteral("累计积分");
inline const QString kEnrolDate = QStringLiteral("注册时间");
inline const QString kSwipes = QStringLiteral("刷卡次数");

inline const QString kCountCard = QStringLiteral("次数卡");
inline const QString kStoredValueCard = QStringLiteral("储蓄卡");
inline const QString kVipCard = QStringLiteral("贵宾卡");

inline const QString kFileMissing = QStringLiteral("数据库文件已丢失");
inline const QString kFileDamaged = QStringLiteral("数据库文件已损坏");

QStringList fieldNames();     // the twelve, in order
store::FieldList fieldList(); // text, maximum length 30

enum class OpenError { None, Missing, Damaged, Unreachable };
struct OpenResult
{
    OpenError error = OpenError::None;
    QString detail; // the store's text, for a damaged file or an unreachable server
    bool ok() const { return error == OpenError::None; }
    QString message() const; // kFileMissing / kFileDamaged / the server's text
};

// What a failed read of path tells the operator: the server's own words when it does not answer
// (a lost or damaged file it is not), otherwise filesText.
QString failureText(const QString &path, const QString &filesText);
// What a failed read of the member file at path tells the operator: kFileDamaged and the store's
// words; the server's words alone where it does not answer, or only said it was busy (another
// desk held the member past the lock wait): the file is not damaged then.
QString readFailureText(const QString &path, const QString &error);

// Open member database: missing -> Missing; not open -> open with the access password replacing
// the current file, failure -> Damaged; afterwards the member database is current.
OpenResult open(const QString &path);

// The file steps of Initialise member database. An existing file is opened and left unchanged
// (created = false); otherwise a new encrypted empty file is made and every file closed.
struct InitResult
{
    bool created = false;
    Status status = Status::success();
};
InitResult initialise(const QString &path);

} // namespace md::memberdb
