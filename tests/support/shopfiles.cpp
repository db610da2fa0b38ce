/*
 * Makes template shop files once in a temporary directory and copies them into run directories;
 * also writes accounts and holds the account clock still. Store connections are closed before
 * templates are copied and after an account is added.
 */
#include "support/shopfiles.h"

#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QFile>

namespace md::test {
namespace {

store::RecordStore &records()
{
    return store::RecordStore::instance();
}

} // namespace

ShopTemplate::ShopTemplate(Files files)
{
    // MemberFileOnly skips the account file and counts that step as done.
    const bool accounts =
        files == Files::MemberFileOnly ||
        admindb::create(m_dir.filePath(kAdminFileName), admindb::Layout::FourFields).ok();
    // Only a newly created member file counts as success.
    m_ok = accounts && memberdb::initialise(m_dir.filePath(kMemberFileName)).created;
    // Nothing of the templates may stay open while they are copied.
    records().closeAll();
}

bool ShopTemplate::copyAccountFile(const QString &runDir) const
{
    return copy(kAdminFileName, runDir);
}

bool ShopTemplate::copyMemberFile(const QString &runDir) const
{
    return copy(kMemberFileName, runDir);
}

bool ShopTemplate::copy(const QString &name, const QString &runDir) const
{
    // QFile::copy does not overwrite, so a run directory already holding the file makes this
    // false.
    return QFile::copy(m_dir.filePath(name), runDir + QLatin1Char('/') + name);
}

Status writeAccount(const QString &name, const QString &password, bool isSuper)
{
    return records().inTransaction([&] {
        // Each step runs only if the one before succeeded; the first failure is what the
        // transaction returns.
        Status s = records().addBlankRecord();
        if (s)
            s = records().writeField(admindb::kFieldName, name);
        if (s)
            s = records().writeField(admindb::kFieldPassword, admindb::hashPassword(password));
        if (s)
            s = records().writeField(admindb::kFieldSuper, isSuper);
        return s;
    });
}

bool addAccount(const QString &name, const QString &password, bool isSuper)
{
    if (!admindb::open(adminDatabasePath()))
        return false;
    const Status written = writeAccount(name, password, isSuper);
    records().closeAll();
    return written.ok();
}

AccountClock::AccountClock(const QDateTime &start) : now(start)
{
    // The clock reads this object's now on every call, so advance takes effect at once.
    admindb::setClock([this] { return now; });
}

AccountClock::~AccountClock()
{
    // Cleared in the destructor, so admindb keeps no function that refers to this object.
    admindb::setClock({});
}

} // namespace md::test
