#include "server/serverpush.h"

#include "core/runpaths.h"
#include "shop/admindb.h"
#include "shop/catalogue.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/pgstore.h"
#include "store/recordstore.h"
#include "store/sqlcipherkey.h"
#include "store/sqlcipherstore.h"

#include <QHash>
#include <QTemporaryDir>

#include <future>

namespace md::store {
namespace {

using Definitions = QHash<QString, QStringList>; // table name: CREATE TABLE and its indexes
constexpr int kDefinitionFiles = 2;              // the files ownDefinitions makes

// The program's own definitions of the tables beside the records, read from files it makes now
// for the purpose: what a pushed file's schema says never runs on the server (an edited
// definition there could carry any statement).
Expected<Definitions> ownDefinitions(const QString &key)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return Status::failure(QStringLiteral("无法建立临时文件夹"));
    const QString members = dir.filePath(kMemberFileName);
    const QString accounts = dir.filePath(kAdminFileName);
    Status s = memberdb::initialise(members).status;
    if (s) {
        const memberdb::OpenResult opened = memberdb::open(members); // makes the ledger
        if (!opened.ok())
            s = Status::failure(opened.message() + QLatin1Char(' ') + opened.detail);
    }
    if (s)
        s = catalogue::ensureTables(); // the price list and the swipes' lines
    if (s)
        s = admindb::create(accounts, admindb::Layout::FourFields);
    Definitions own;
    for (const QString &file : {members, accounts}) {
        if (!s)
            break;
        const Expected<Definitions> read = SqlCipherStore::instance().definitionsBeside(file, key);
        s = read.status();
        if (s)
            own.insert(read.value());
    }
    RecordStore::localFiles().closeAll();
    RecordStore::localFiles().dropConnections();
    if (!s)
        return s;
    return own;
}

// The file at path as it stands, read through the local files' store while it is sent; its
// tables beside the records are made on the server from own, the program's definitions. What it
// reads is counted into counts: live members, records, each table's rows.
Expected<FileImage> imageOf(const QString &path, const QString &key, const Definitions &own,
                            const std::shared_ptr<QHash<QString, qint64>> &counts)
{
    RecordStore &local = RecordStore::localFiles();
    if (Status s = local.ensureOpen(path, key); !s)
        return s;
    Expected<FieldList> fields = local.fields();
    if (!fields)
        return fields.status();
    FileImage image;
    image.path = path;
    image.fields = fields.value();
    QStringList names;
    for (const FieldDef &f : image.fields)
        names.append(quotedName(f.name));
    // _recno is given anew, densely, on the server.
    const QString records = QStringLiteral("SELECT _deleted, %1 FROM records ORDER BY _recno")
                                .arg(names.join(QLatin1Char(',')));
    image.records = [path, key, records, counts](const RowReader &row) {
        return SqlCipherStore::instance().querySnapshotRows(
            path, key, records, {}, [&](const ResultRow &values) {
                (*counts)[QStringLiteral("members")] += values.integer(0) == 0 ? 1 : 0;
                ++(*counts)[QStringLiteral("records")];
                return row(values);
            });
    };
    const Expected<QStringList> tables = SqlCipherStore::instance().tablesBeside(path, key);
    if (!tables)
        return tables.status();
    for (const QString &name : tables.value()) {
        FileImage::Table t;
        t.name = name;
        if (!own.contains(name))
            return Status::failure(
                QStringLiteral("%1：文件中有本程序不认识的表 %2，未复制").arg(path, name));
        t.definitions = own.value(name);
        const Expected<QStringList> present = local.tableColumns(path, key, name);
        if (!present)
            return present.status();
        t.columns = present.value();
        QStringList columns;
        for (const QString &column : t.columns)
            columns.append(quotedName(column));
        const QString select = QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                   .arg(columns.join(QLatin1Char(',')), quotedName(name));
        t.rows = [path, key, select, name, counts](const RowReader &row) {
            qint64 &read = (*counts)[name];
            return SqlCipherStore::instance().querySnapshotRows(path, key, select, {},
                                                                [&](const ResultRow &values) {
                                                                    ++read;
                                                                    return row(values);
                                                                });
        };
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

} // namespace

std::future<void> preparePush(const QString &memberPath, const QString &key)
{
    return std::async(std::launch::async, [memberPath, password = key.toUtf8()] {
        std::future<void> own = std::async(std::launch::async, [&password] {
            sqlcipherkey::prepareNewFileKeys(password, kDefinitionFiles);
        });
        (void)sqlcipherkey::forFile(memberPath, password);
        own.wait();
    });
}

Expected<PushReport> pushToServer(const QString &memberPath, const QString &adminPath,
                                  const QString &key, const QString &server)
{
    RecordStore &local = RecordStore::localFiles();
    QList<FileImage> images;
    PushReport report;
    QStringList foundHere;
    const Presence memberFile = local.exists(memberPath), accountFile = local.exists(adminPath);
    if (Status s = memberFile.status(); !s)
        return s;
    if (Status s = accountFile.status(); !s)
        return s;
    RecordStore::choose(QString());
    // The files' keys are derived (a quarter of a second each) while the program's definitions
    // are made.
    std::future<void> keys = std::async(std::launch::async, [&] {
        for (const QString &path : {memberPath, adminPath})
            (void)sqlcipherkey::forFile(path, key.toUtf8());
    });
    const Expected<Definitions> own = ownDefinitions(key);
    keys.wait();
    if (!own)
        return own.status();
    const auto memberCounts = std::make_shared<QHash<QString, qint64>>();
    const auto accountCounts = std::make_shared<QHash<QString, qint64>>();
    if (memberFile.isPresent()) {
        // A file from before the ledger gets it first, as the desk would give it.
        RecordStore::choose(QString());
        const memberdb::OpenResult opened = memberdb::open(memberPath);
        if (!opened.ok())
            return Status::failure(memberPath + QStringLiteral("：") + opened.message() +
                                   QLatin1Char(' ') + opened.detail);
        // What the ledger's check finds here, the copy must find on the server: no more, no less
        // (a shop's file may hold a card number twice from before the desk refused it). The file
        // is checked through connections of its own once its rows are sent, while the server
        // makes the copy's keys and indexes (beside the sending, both would wait for the
        // processor); a file that could not be checked is not committed.
        Expected<FileImage> members = imageOf(memberPath, key, own.value(), memberCounts);
        if (!members)
            return members.status();
        FileImage image = members.value();
        image.sent = [&foundHere, memberPath, key]() -> Status {
            SqlCipherStore &beside = SqlCipherStore::secondReader();
            const memberbook::Verification here = memberbook::verify(beside, memberPath, key);
            beside.dropConnections();
            if (!here.status)
                return here.status;
            foundHere = problemLines(here);
            return Status::success();
        };
        images.append(image);
    }
    if (accountFile.isPresent()) {
        Expected<FileImage> accounts = imageOf(adminPath, key, own.value(), accountCounts);
        if (!accounts)
            return accounts.status();
        images.append(accounts.value());
    }
    local.closeAll();
    if (images.isEmpty())
        return Status::failure(QStringLiteral("没有可以复制的数据文件"));
    PgStore &pg = PgStore::instance();
    pg.setConnection(server);
    const Status pushed = pg.pushFiles(images);
    local.dropConnections();
    if (!pushed)
        return pushed;
    report.members = memberCounts->value(QStringLiteral("members"));
    report.ledgerRows = memberCounts->value(QStringLiteral("ledger"));
    report.accounts = accountCounts->value(QStringLiteral("records"));
    report.auditRows = accountCounts->value(QStringLiteral("audit"));
    // Read back through the server, as the desks will read it.
    if (memberFile.isPresent()) {
        RecordStore::choose(server);
        const memberbook::Verification v = memberbook::verify(memberPath, key);
        RecordStore::choose(QString());
        if (!v.status)
            return v.status;
        if (problemLines(v) != foundHere)
            return Status::failure(QStringLiteral("复制后检查账目不符"));
        if (v.members != report.members)
            return Status::failure(QStringLiteral("复制后会员数不符"));
    }
    return report;
}

} // namespace md::store
