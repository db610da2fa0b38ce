/*
 * Keeps receipts that were not printed as a JSON array of objects with seq, at and reason, in a
 * file in the run directory. read loads the whole list, and add and remove each read it, change it
 * and write the whole list back, keyed by seq. An empty list is kept as no file at all.
 */
#include "shop/unprintedreceipts.h"

#include "core/runpaths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace md::unprinted {
namespace {

Status write(const QString &path, const QList<Receipt> &receipts)
{
    // An empty list deletes the file rather than writing an empty array, and read turns a missing
    // file back into an empty list.
    if (receipts.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path))
            return Status::failure(QStringLiteral("无法删除文件：") + path);
        return Status::success();
    }
    QJsonArray list;
    for (const Receipt &r : receipts)
        list.append(QJsonObject{{QStringLiteral("seq"), r.seq},
                                {QStringLiteral("at"), r.at},
                                {QStringLiteral("reason"), r.reason}});
    // QSaveFile replaces the target only on commit, so a failed write leaves the previous list in
    // place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(list).toJson()) < 0 ||
        !file.commit())
        return Status::failure(QStringLiteral("无法写入文件：") + path + QStringLiteral("（") +
                               file.errorString() + QStringLiteral("）"));
    return Status::success();
}

} // namespace

QString filePath()
{
    return runDirectory() + QStringLiteral("/未打印小票.json");
}

Expected<QList<Receipt>> read(const QString &path)
{
    QFile file(path);
    // A missing file means no receipts are waiting, not an error.
    if (!file.exists())
        return QList<Receipt>{};
    if (!file.open(QIODevice::ReadOnly))
        return Status::failure(QStringLiteral("无法读取文件：") + path);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return Status::failure(QStringLiteral("文件已损坏：") + path);
    QList<Receipt> receipts;
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject o = v.toObject();
        const qint64 seq = o.value(QStringLiteral("seq")).toInteger();
        // An entry whose seq is missing or not a positive integer reads as 0 or less and is
        // dropped without error.
        if (seq > 0)
            receipts.append({seq, o.value(QStringLiteral("at")).toString(),
                             o.value(QStringLiteral("reason")).toString()});
    }
    return receipts;
}

Status add(const QString &path, const Receipt &receipt)
{
    Expected<QList<Receipt>> receipts = read(path);
    if (!receipts)
        return receipts.status();
    // A seq already listed is not added twice; this returns success without rewriting the file.
    if (std::any_of(receipts->cbegin(), receipts->cend(),
                    [&receipt](const Receipt &r) { return r.seq == receipt.seq; }))
        return Status::success();
    receipts.value().append(receipt);
    return write(path, receipts.value());
}

Status remove(const QString &path, qint64 seq)
{
    Expected<QList<Receipt>> receipts = read(path);
    if (!receipts)
        return receipts.status();
    const auto n = receipts.value().removeIf([seq](const Receipt &r) { return r.seq == seq; });
    // When no entry had this seq the file is not rewritten.
    return n == 0 ? Status::success() : write(path, receipts.value());
}

} // namespace md::unprinted
