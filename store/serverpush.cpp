/*
 * Copies the shop's member file and account file, whichever exist, to the server and proves the
 * copy. imageOf reads one local file into a FileImage: its fields, its records as text without the
 * record number, and every other table's definitions, columns and typed rows. pushToServer runs
 * the ledger check on the local member file, builds the images, closes the local connections,
 * hands the images to PgStore, then switches RecordStore to the server and repeats the check
 * there. RecordStore::choose is a process-wide choice, so it is set back to the local files right
 * after the server's check.
 */
#include "store/serverpush.h"

#include "store/memberbook.h"
#include "store/memberdb.h"
#include "store/pgstore.h"
#include "store/recordstore.h"

namespace md::store {
namespace {

// The file at path as it stands, read through the local files' store.
Expected<FileImage> imageOf(const QString &path, const QString &key)
{
    // ensureOpen makes this file the store's current one, which fields() then reads; a failure to
    // open returns here.
    RecordStore &local = RecordStore::localFiles();
    if (Status s = local.ensureOpen(path, key); !s)
        return s;
    Expected<FieldList> fields = local.fields();
    if (!fields)
        return fields.status();
    FileImage image;
    image.path = path;
    image.fields = fields.value();
    Status s =
        local.querySnapshot(path, key, QStringLiteral("SELECT * FROM records ORDER BY _recno"), {},
                            [&image](const QVariantList &row) {
                                QStringList values;
                                // _recno is given anew, densely, on the server.
                                for (int i = 1; i < row.size(); ++i)
                                    values.append(row.at(i).toString());
                                image.records.append(values);
                                return true;
                            });
    if (!s)
        return s;
    QStringList tables;
    // Only the tables beside fields and records, skipping SQLite's own, in name order.
    s = local.querySnapshot(path, key,
                            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                           "AND name NOT IN ('fields', 'records') AND name NOT "
                                           "LIKE 'sqlite%' ORDER BY name"),
                            {}, [&tables](const QVariantList &row) {
                                tables.append(row.value(0).toString());
                                return true;
                            });
    if (!s)
        return s;
    for (const QString &name : tables) {
        FileImage::Table t;
        t.name = name;
        // Every statement that made this table or hangs on it, leaving out entries without SQL
        // text such as SQLite's automatic indexes.
        s = local.querySnapshot(path, key,
                                QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = ? "
                                               "AND sql IS NOT NULL ORDER BY type DESC, name"),
                                {name}, [&t](const QVariantList &row) {
                                    t.definitions.append(row.value(0).toString());
                                    return true;
                                });
        // Each query runs only while the ones before it succeeded; the first failure is returned
        // below and the table is not added.
        if (s)
            s = local.querySnapshot(path, key,
                                    QStringLiteral("SELECT name FROM pragma_table_info(?)"), {name},
                                    [&t](const QVariantList &row) {
                                        t.columns.append(row.value(0).toString());
                                        return true;
                                    });
        QString quotedName = name;
        // Doubles any double quote so the name can sit inside a quoted identifier: a name a"b is
        // written as "a""b".
        quotedName.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        if (s)
            s = local.querySnapshot(
                path, key, QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(quotedName),
                {}, [&t](const QVariantList &row) {
                    // Rows are kept as typed values in rowid order, unlike the records, which
                    // become text.
                    t.rows.append(row);
                    return true;
                });
        if (!s)
            return s;
        image.tables.append(t);
    }
    return image;
}

// The check's lines, in one order whatever the backend's collation.
QStringList problemLines(const memberbook::Verification &v)
{
    QStringList lines;
    for (const memberbook::Problem &p : v.problems)
        lines.append(memberbook::problemLine(p));
    lines.sort();
    return lines;
}

// Row count of the named table in an image; a table the file lacks counts as 0, the same as an
// empty one.
qint64 rowsOf(const FileImage &image, const QString &table)
{
    for (const FileImage::Table &t : image.tables)
        if (t.name == table)
            return t.rows.size();
    return 0;
}

} // namespace

Expected<PushReport> pushToServer(const QString &memberPath, const QString &adminPath,
                                  const QString &key, const QString &server)
{
    RecordStore &local = RecordStore::localFiles();
    QList<FileImage> images;
    PushReport report;
    // Stays empty when there is no member file; the check after the push is then skipped too.
    QStringList foundHere;
    if (local.exists(memberPath)) {
        // A file from before the ledger gets it first, as the desk would give it.
        RecordStore::choose(QString());
        const memberdb::OpenResult opened = memberdb::open(memberPath);
        if (!opened.ok())
            return Status::failure(memberPath + QStringLiteral("：") + opened.message() +
                                   QLatin1Char(' ') + opened.detail);
        // What the ledger's check finds here, the copy must find on the server: no more, no less
        // (a shop's file may hold a card number twice from before the desk refused it).
        const memberbook::Verification here = memberbook::verify(memberPath, key);
        if (!here.status)
            return here.status;
        foundHere = problemLines(here);
        Expected<FileImage> members = imageOf(memberPath, key);
        if (!members)
            return members.status();
        for (const QStringList &record : members->records)
            report.members += record.value(0) == QLatin1String("0") ? 1 : 0;
        report.ledgerRows = rowsOf(members.value(), QStringLiteral("ledger"));
        images.append(members.value());
    }
    if (local.exists(adminPath)) {
        Expected<FileImage> accounts = imageOf(adminPath, key);
        if (!accounts)
            return accounts.status();
        report.accounts = accounts->records.size();
        report.auditRows = rowsOf(accounts.value(), QStringLiteral("audit"));
        images.append(accounts.value());
    }
    local.closeAll();
    // Neither file exists: nothing is sent to the server.
    if (images.isEmpty())
        return Status::failure(QStringLiteral("没有可以复制的数据文件"));
    PgStore &pg = PgStore::instance();
    pg.setConnection(server);
    if (Status s = pg.pushFiles(images); !s)
        return s;
    // Read back through the server, as the desks will read it.
    if (local.exists(memberPath)) {
        // The check reads through the server only while it is chosen; the local store is chosen
        // again before either result is acted on, so a failure does not leave the process pointed
        // at the server.
        RecordStore::choose(server);
        const memberbook::Verification v = memberbook::verify(memberPath, key);
        RecordStore::choose(QString());
        if (!v.status)
            return v.status;
        // Both lists are sorted and keep duplicates, so each problem must appear on the server
        // exactly as many times as locally.
        if (problemLines(v) != foundHere)
            return Status::failure(QStringLiteral("复制后检查账目不符"));
        if (v.members != report.members)
            return Status::failure(QStringLiteral("复制后会员数不符"));
    }
    return report;
}

} // namespace md::store
