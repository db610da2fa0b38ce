/*
 * Coordinates access to a data folder through a hidden lock file inside it, locked on one byte
 * with LockFileEx on Windows or flock elsewhere. holdShared keeps one shared hold per folder for
 * the rest of the process, in a map guarded by a mutex. Alone either turns that hold exclusive for
 * its lifetime and back again, or takes an exclusive hold of its own. Both try once without
 * waiting and report failure. Turn is separate: it waits as long as needed for an exclusive lock
 * on a file the caller names, such as loginTurnFile().
 */
#include "core/runlock.h"

#include "core/runpaths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace md::runlock {

const QString kInUse = QStringLiteral("另一个会员管理或用户管理窗口正在使用这个数据文件夹。\r\n"
                                      "请先关闭其他电脑或窗口上的会员管理和用户管理，再试一次。");

namespace {

// The lock file sits inside the data folder itself, so every program that opens that folder meets
// the same file.
const QString kLockName = QStringLiteral(".memberdesk.lock");

QMutex g_mutex;
// Entries are added by holdShared and never removed, so each handle stays open until the process
// ends; every read or write of the map happens under g_mutex.
QHash<QString, qintptr> g_shared; // folder -> the process's shared hold

QString keyOf(const QString &directory)
{
    // Absolute path as the key, so a relative and an absolute spelling of the same folder share
    // one entry; symbolic links are not resolved.
    return QDir(directory).absolutePath();
}

enum class Kind { Shared, Exclusive, Unlock };

#ifdef Q_OS_WIN
qintptr openLock(const QString &directory)
{
    const QString path = QDir::toNativeSeparators(QDir(directory).filePath(kLockName));
    // The sharing flags let other processes open the same file while this handle is open;
    // OPEN_ALWAYS creates the file when it is missing.
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : qintptr(h);
}

bool lock(qintptr fd, Kind kind)
{
    HANDLE h = HANDLE(fd);
    OVERLAPPED at{};
    if (kind == Kind::Unlock)
        return UnlockFileEx(h, 0, 1, 0, &at);
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (kind == Kind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : DWORD(0));
    // One byte at offset zero is the lock region in every call; LOCKFILE_FAIL_IMMEDIATELY makes a
    // lock held elsewhere fail at once instead of waiting.
    return LockFileEx(h, flags, 0, 1, 0, &at);
}

// Windows turns no lock in place: the shared hold is given up, then the exclusive one tried.
bool convert(qintptr fd, Kind to)
{
    // Between this unlock and the new lock another process can take the folder; when the exclusive
    // try fails the shared hold is asked for again, and that request's result is not checked.
    lock(fd, Kind::Unlock);
    if (lock(fd, to))
        return true;
    lock(fd, Kind::Shared);
    return false;
}

void closeLock(qintptr fd)
{
    CloseHandle(HANDLE(fd));
}
#else
qintptr openLock(const QString &directory)
{
    const QByteArray path = QFile::encodeName(QDir(directory).filePath(kLockName));
    return ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

bool lock(qintptr fd, Kind kind)
{
    const int op = kind == Kind::Unlock   ? LOCK_UN
                   : kind == Kind::Shared ? LOCK_SH | LOCK_NB
                                          : LOCK_EX | LOCK_NB;
    // LOCK_NB makes a conflicting hold return an error at once instead of blocking; LOCK_UN
    // ignores it.
    return ::flock(int(fd), op) == 0;
}

// flock turns a hold in place (not atomically: another shared holder may come between).
bool convert(qintptr fd, Kind to)
{
    if (lock(fd, to))
        return true;
    // After a failed turn the shared hold is asked for again, so the process keeps a shared hold
    // either way.
    lock(fd, Kind::Shared);
    return false;
}

void closeLock(qintptr fd)
{
    ::close(int(fd));
}
#endif

} // namespace

QString loginTurnFile()
{
    return runDirectory() + QStringLiteral("/.memberdesk.login-lock");
}

Turn::Turn(const QString &lockFile)
{
#ifdef Q_OS_WIN
    const QString path = QDir::toNativeSeparators(lockFile);
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED at{};
    // No fail-immediately flag here: the call waits until the lock is free.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        CloseHandle(h);
        return;
    }
    m_fd = qintptr(h);
#else
    const int fd =
        ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    int r;
    // flock without LOCK_NB blocks; a signal that interrupts the wait gives EINTR, and the wait
    // begins again.
    do
        r = ::flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
#endif
}

Turn::~Turn()
{
    if (m_fd < 0)
        return;
    // m_fd below zero means nothing was taken, so there is nothing to unlock or close.
    lock(m_fd, Kind::Unlock);
    closeLock(m_fd);
}

bool holdShared(const QString &directory)
{
    QMutexLocker guard(&g_mutex);
    const QString key = keyOf(directory);
    // A second call for the same folder returns true without opening a second handle.
    if (g_shared.contains(key))
        return true;
    const qintptr fd = openLock(key);
    if (fd < 0)
        return false;
    // Fails while another process holds the folder exclusively; the handle is then closed, so
    // nothing is kept.
    if (!lock(fd, Kind::Shared)) {
        closeLock(fd);
        return false;
    }
    g_shared.insert(key, fd);
    return true;
}

Alone::Alone(const QString &directory) : m_directory(keyOf(directory))
{
    QMutexLocker guard(&g_mutex);
    // With the process's shared hold in place, that same handle is converted: an exclusive lock
    // through a second handle would conflict with the process's own shared hold.
    if (const auto it = g_shared.constFind(m_directory); it != g_shared.constEnd()) {
        m_converted = convert(*it, Kind::Exclusive);
        m_held = m_converted;
        return;
    }
    m_own = openLock(m_directory);
    if (m_own < 0)
        return;
    // False whenever another process holds the folder in any way; the handle is then closed and
    // m_own reset.
    m_held = lock(m_own, Kind::Exclusive);
    if (!m_held) {
        closeLock(m_own);
        m_own = -1;
    }
}

Alone::~Alone()
{
    QMutexLocker guard(&g_mutex);
    // Only a successful conversion is turned back; a failed one already asked for the shared hold
    // again in convert.
    if (m_converted) {
        if (const auto it = g_shared.constFind(m_directory); it != g_shared.constEnd())
            convert(*it, Kind::Shared);
    }
    // A hold of its own is given up completely.
    if (m_own >= 0) {
        lock(m_own, Kind::Unlock);
        closeLock(m_own);
    }
}

} // namespace md::runlock
