/*
 * Picks the record store for the whole process: an atomic pointer holds the chosen server store,
 * or null for the local SQLCipher files, and instance() falls back to the files whenever it is
 * null. The typed readers go through readField() and turn a value of the other kind into a failure
 * naming the field.
 */
#include "store/recordstore.h"

#include "store/pgstore.h"
#include "store/sqlcipherstore.h"

#include <atomic>

namespace md::store {
namespace {
std::atomic<RecordStore *> chosen{nullptr};
} // namespace

RecordStore &RecordStore::instance()
{
    RecordStore *store = chosen.load();
    return store ? *store : SqlCipherStore::instance();
}

RecordStore &RecordStore::localFiles()
{
    return SqlCipherStore::instance();
}

void RecordStore::choose(const QString &serverConnection)
{
    if (serverConnection.trimmed().isEmpty()) {
        chosen.store(nullptr);
        return;
    }
    PgStore &server = PgStore::instance();
    // The connection text is set before the pointer is stored, so instance() never hands out the
    // server before it has its connection text.
    server.setConnection(serverConnection.trimmed());
    chosen.store(&server);
}

bool RecordStore::usingServer()
{
    return chosen.load() != nullptr;
}

Expected<QString> RecordStore::readText(const QString &name)
{
    Expected<FieldValue> v = readField(name);
    if (!v)
        return v.status();
    if (const QString *s = std::get_if<QString>(&v.value()))
        return *s;
    return Status::failure(QStringLiteral("字段类型不符：") + name);
}

Expected<bool> RecordStore::readLogical(const QString &name)
{
    Expected<FieldValue> v = readField(name);
    if (!v)
        return v.status();
    if (const bool *b = std::get_if<bool>(&v.value()))
        return *b;
    return Status::failure(QStringLiteral("字段类型不符：") + name);
}

} // namespace md::store
