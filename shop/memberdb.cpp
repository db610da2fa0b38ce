#include "shop/memberdb.h"

#include "core/runpaths.h"
#include "store/rekey.h"
#include "shop/memberbook.h"
#include "store/pgconninfo.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>

namespace md::memberdb {
namespace {
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}
} // namespace

QStringList fieldNames()
{
    return {kId,    kCardNumber, kName,     kSex,    kPhone,     kCardType,
            kCount, kMoney,      kOperator, kPoints, kEnrolDate, kSwipes};
}

store::FieldList fieldList()
{
    store::FieldList fields;
    for (const QString &name : fieldNames())
        fields.append({name, store::FieldType::Text, 30});
    return fields;
}

QString OpenResult::message() const
{
    switch (error) {
    case OpenError::Missing:
        return kFileMissing;
    case OpenError::Damaged:
        return kFileDamaged;
    case OpenError::Unreachable:
        return detail;
    case OpenError::None:
        break;
    }
    return QString();
}

QString failureText(const QString &path, const QString &filesText)
{
    const Status reached = rs().reach(path);
    return reached ? filesText : reached.error();
}

QString readFailureText(const QString &path, const QString &error)
{
    if (error == store::pgconninfo::busyText(QStringLiteral("55P03")))
        return error;
    return failureText(path, kFileDamaged + QStringLiteral("\r\n") + error);
}

OpenResult open(const QString &path)
{
    const store::Presence there = rs().exists(path);
    // A look-up that failed is told as the server's error, never as a missing file.
    if (there.isUnknown())
        return {OpenError::Unreachable, there.error()};
    if (there.isAbsent()) {
        // Asked only now: the usual open costs the server no second round trip.
        if (Status reached = rs().reach(path); !reached)
            return {OpenError::Unreachable, reached.error()};
        return {OpenError::Missing, QString()};
    }
    if (Status s = rs().ensureOpen(path, databaseKey()); !s)
        return {OpenError::Damaged, s.error()};
    // Card lookups go through this index, and a swipe's commit costs one sync in write-ahead
    // mode (only this program opens the member file). A file that cannot take either still
    // works, only slower.
    (void)rs().ensureIndex(kCardNumber);
    (void)rs().useWriteAheadLog();
    // No write may land in a file whose ledger is missing or damaged.
    if (Status s = memberbook::ensureLedger(memberbook::sessionActor()); !s)
        return {OpenError::Damaged, s.error()};
    return {};
}

InitResult initialise(const QString &path)
{
    if (rs().taken(path)) {
        OpenResult r = open(path);
        return {false, r.ok() ? Status::success() : Status::failure(r.message())};
    }
    // Made beside the target and moved into place whole. On the server each desk builds its own
    // copy, so that desks making the file at once never build into one another's.
    const QString temp =
        path + QStringLiteral(".init") +
        (rs().usingServer()
             ? QStringLiteral("-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'))
             : QString());
    Status s = rs().create(temp, fieldList());
    if (s) {
        if (rs().isEncrypted(temp))
            s = rs().openWithPasswordReplacing(temp, databaseKey());
        else if ((s = rs().open(temp)))
            s = rs().setPassword(databaseKey());
    }
    if (s) {
        (void)rs().ensureIndex(kCardNumber);
        (void)rs().useWriteAheadLog();
    }
    rs().close(temp);
    if (s)
        s = rs().moveInto(temp, path);
    if (!s)
        QFile::remove(temp);
    rs().closeAll();
    // Another desk making it at the same moment got there first: its file is the one.
    if (!s && rs().exists(path).isPresent()) {
        const OpenResult r = open(path);
        rs().closeAll();
        return {false, r.ok() ? Status::success() : Status::failure(r.message())};
    }
    return {s.ok(), s};
}

} // namespace md::memberdb
