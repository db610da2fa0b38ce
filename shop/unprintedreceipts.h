#pragma once

#include "core/result.h"

#include <QList>
#include <QString>

// Receipts that did not print: the ledger rows whose receipt a printer refused or lost, kept in a
// small file beside the data until they are printed again, so that none is lost with the job.
namespace md::unprinted {

struct Receipt
{
    qint64 seq = 0; // the ledger row
    QString at;     // when its printing failed ("yyyy-MM-dd HH:mm:ss")
    QString reason; // what the printer said
    bool operator==(const Receipt &) const = default;
};

// The file in the run directory.
QString filePath();

// The receipts kept at path, oldest first (none when the file does not exist).
Expected<QList<Receipt>> read(const QString &path);
// Keeps one more (a row kept already keeps its first failure); the file replaced whole, safely.
Status add(const QString &path, const Receipt &receipt);
// Forgets the row's receipt (printed now); the file goes when none is left.
Status remove(const QString &path, qint64 seq);

} // namespace md::unprinted
