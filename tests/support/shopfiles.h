#pragma once

// A shop's files as the tests start from them: made once per test program (a password hash and
// key derivations are the slow part) and copied into each run directory; accounts written as the
// administrator tool writes them; the accounts' clock held still.
#include "core/result.h"
#include "core/runpaths.h"

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

namespace md::test {

class ShopTemplate final
{
public:
    enum class Files {
        AccountAndMemberFile, // gly.dat with the default account, and an empty thy.dat
        MemberFileOnly,       // an empty thy.dat
    };

    explicit ShopTemplate(Files files = Files::AccountAndMemberFile);
    ShopTemplate(const ShopTemplate &) = delete;
    ShopTemplate &operator=(const ShopTemplate &) = delete;

    bool isValid() const { return m_ok; }
    // The template's own file, for a test program that adds to it once before it is copied.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // gly.dat with the default account "QMX7软件" / "908070".
    bool copyAccountFile(const QString &runDir = runDirectory()) const;
    // An empty thy.dat.
    bool copyMemberFile(const QString &runDir = runDirectory()) const;

private:
    bool copy(const QString &name, const QString &runDir) const;

    QTemporaryDir m_dir;
    bool m_ok = false;
};

// One more account in the account file the store has open, in one transaction, as the
// administrator tool writes it (the password stored hashed).
Status writeAccount(const QString &name, const QString &password, bool isSuper);

// One more account in the run directory's account file (which must exist), closed afterwards.
bool addAccount(const QString &name, const QString &password, bool isSuper);

// The clock of the accounts' login waits, held at `now` while the object lives; advance() moves it.
class AccountClock final
{
public:
    explicit AccountClock(const QDateTime &start = QDateTime(QDate(2026, 5, 1), QTime(9, 0),
                                                             Qt::UTC));
    ~AccountClock();
    AccountClock(const AccountClock &) = delete;
    AccountClock &operator=(const AccountClock &) = delete;

    void advance(qint64 ms) { now = now.addMSecs(ms); }

    QDateTime now;
};

} // namespace md::test
