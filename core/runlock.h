#pragma once

#include <QString>

// Who has a data folder open: every desk and opsadmin window holds a shared lock on it while it
// runs; the work that replaces the files (re-keying, a restore, opsadmin's data initialisation)
// takes it alone or not at all, so that it never pulls the files from under a running desk.
namespace md::runlock {

// What the operator is told when another program has the folder open.
extern const QString kInUse;

// Held for the process's life by the windowed programs (a second hold of the same folder is a
// no-op). False when it could not be taken (a re-keying holds the folder; the desk goes on).
bool holdShared(const QString &directory);

// The folder alone while this lives: this process's shared hold is turned into the only one,
// or a hold of its own taken; given back (as it was) at the end.
class Alone final
{
public:
    explicit Alone(const QString &directory);
    ~Alone();
    Alone(const Alone &) = delete;
    Alone &operator=(const Alone &) = delete;
    bool held() const { return m_held; }

private:
    QString m_directory;
    bool m_held = false;
    bool m_converted = false; // the process's shared hold, turned exclusive
    qintptr m_own = -1;       // a hold of its own (a file descriptor or handle)
};

// The lock file the logins against the data folder's account file take their turns on: the
// command line's and the desk's and opsadmin's windows alike (Turn).
QString loginTurnFile();

// One process at a time through some work (the logins against one account file: each waits its
// turn, then the account's wait, then is checked and counted): the lock file at path held
// exclusively while this lives, waited for as long as it takes. held() false when the lock file
// cannot be made (the work goes on without it).
class Turn final
{
public:
    explicit Turn(const QString &lockFile);
    ~Turn();
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
    bool held() const { return m_fd >= 0; }

private:
    qintptr m_fd = -1;
};

} // namespace md::runlock
