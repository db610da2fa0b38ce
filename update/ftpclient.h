#pragma once

#include "core/result.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace md::update {

// Attribute bits of a listed entry, with the values callers filter by.
namespace ftpattr {
inline constexpr quint32 ReadOnly = 1;
inline constexpr quint32 Hidden = 2;
inline constexpr quint32 System = 4;
inline constexpr quint32 Directory = 16;
inline constexpr quint32 Archive = 32;
inline constexpr quint32 Normal = 128; // a plain file
inline constexpr quint32 All = 183;    // the default filter: every kind above
} // namespace ftpattr

struct FtpEntry
{
    QString name;
    quint32 attributes = 0; // ftpattr::Directory or ftpattr::Normal
    qint64 size = 0;        // 0 for directories
    QDateTime lastWrite;    // UTC, as the server reports it; invalid when it reports none
};

enum class FtpTransfer { Binary, Ascii };

// How remote paths, names, the user name and the password travel as bytes. The shops' update
// servers keep GBK names (covered by GB18030); some newer servers speak UTF-8.
enum class FtpPathEncoding { Utf8, Gb18030 };

// Why the last operation failed, for callers that react differently to a refused login and a
// missing file. The error text of the returned status says the same for people.
enum class FtpError {
    None,
    NotConnected,
    InvalidArgument,
    Unreachable, // no answer, refused, name not resolved
    LoginRefused,
    Refused,   // the server refused the path or the command (missing, no permission)
    TooLarge,  // more bytes than the size cap
    Stalled,   // the transfer stopped moving
    TimedOut,  // the call took longer than its overall bound
    Cancelled, // close() was called meanwhile
    LocalFile, // the local file could not be read or written
    Protocol,  // anything else the server or the connection did
};

// Every call is bounded in time, and a download in size.
struct FtpLimits
{
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds responseTimeout{10'000}; // wait for one reply on the control line
    long stallBytesPerSecond = 1;                      // slower than this ...
    std::chrono::seconds stallTime{10};                // ... for this long fails the transfer
    std::chrono::milliseconds overallTimeout{60'000};  // one operation, from start to end
    qint64 maxDownloadBytes = 1024 * 1024;             // per file or listing; 0: no cap
};

// Process-wide libcurl set-up; the client's constructor calls it, so others need not.
void ensureCurlGlobalInit();

// A small FTP client (passive mode) for the update check. It keeps one control connection open
// between calls and reopens it by itself when the server has dropped it. No call shows anything:
// failures come back as values. One thread at a time: calls wait for each other, except
// isConnected() and close(), which cuts short a transfer that is under way.
class FtpClient final
{
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient &) = delete;
    FtpClient &operator=(const FtpClient &) = delete;

    void setLimits(const FtpLimits &limits);
    FtpLimits limits() const;
    void setPathEncoding(FtpPathEncoding encoding); // GB18030 unless set
    FtpPathEncoding pathEncoding() const;
    FtpError lastError() const;

    bool isConnected() const;
    // Logs in and checks that the server accepted the login. A client already connected is
    // closed first.
    Status connect(const QString &host, const QString &user = QStringLiteral("anonymous"),
                   const QString &password = QString(), quint16 port = 21);
    void close(); // harmless when not connected

    // Entries whose attributes share a bit with filter, without names beginning with ".".
    // The pattern's last part may hold * and ?, matched without regard to case; a pattern that
    // names a directory lists that directory, and an empty one the current directory.
    Expected<QList<FtpEntry>> list(const QString &pattern, quint32 filter = ftpattr::All);

    // False whenever it cannot tell: not connected, listing failed, no such plain file.
    bool fileExists(const QString &path);
    bool directoryExists(const QString &path);

    // Writes a temporary file beside the target and renames it, so a failed download leaves
    // the target as it was.
    Status downloadFile(const QString &remote, const QString &local,
                        FtpTransfer mode = FtpTransfer::Binary);
    Status uploadFile(const QString &local, const QString &remote,
                      FtpTransfer mode = FtpTransfer::Binary);
    Status downloadDirectory(const QString &remote, const QString &local,
                             FtpTransfer mode = FtpTransfer::Binary);
    Status uploadDirectory(const QString &local, const QString &remote,
                           FtpTransfer mode = FtpTransfer::Binary);

    Status createDirectory(const QString &path);
    Status removeDirectory(const QString &path);
    Status deleteFile(const QString &path);
    Status renameFile(const QString &from, const QString &to);
    Status setCurrentDirectory(const QString &path);
    QString currentDirectory() const; // empty when not connected

    Expected<qint64> fileSize(const QString &path);
    Expected<qint64> directorySize(const QString &path); // all files below it
    Expected<quint32> fileAttributes(const QString &path);
    Expected<quint32> directoryAttributes(const QString &path);
    Expected<QDateTime> fileTime(const QString &path);
    Expected<QDateTime> directoryTime(const QString &path);

private:
    struct Session;
    struct Transfer;

    Status connectLocked(const QString &host, const QString &user, const QString &password,
                         quint16 port);
    void closeLocked();
    Status requireConnection();
    Status perform(Transfer &transfer, const char *what);
    Status runCommands(const QList<QByteArray> &commands, const char *what);
    Status runOnPath(const QByteArray &verb, const QString &path, const char *what);
    Expected<QByteArray> encodePath(const QString &absolutePath) const;
    QString resolve(const QString &path) const;
    QByteArray urlFor(const QByteArray &encodedPath, bool directory) const;
    Expected<QList<FtpEntry>> listDirectory(const QString &absoluteDir);
    Expected<QList<FtpEntry>> listLocked(const QString &pattern, quint32 filter);
    Expected<FtpEntry> findEntry(const QString &path, quint32 filter);
    bool existsLocked(const QString &path, quint32 filter);
    Status downloadLocked(const QString &remote, const QString &local, FtpTransfer mode);
    Status uploadLocked(const QString &local, const QString &remote, FtpTransfer mode);
    Status downloadTree(const QString &remote, const QString &local, FtpTransfer mode, int depth);
    Status uploadTree(const QString &local, const QString &remote, FtpTransfer mode, int depth);
    Expected<qint64> treeSize(const QString &remote, int depth);
    Status fail(FtpError error, const QString &text);

    mutable std::mutex m_mutex;
    std::unique_ptr<Session> m_session; // null when not connected
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<FtpError> m_lastError{FtpError::None};
    FtpLimits m_limits;
    FtpPathEncoding m_encoding = FtpPathEncoding::Gb18030;
};

// Parsing of directory listings, exposed for tests.
namespace ftplisting {
// One line of an MLSD reply ("type=file;size=3;modify=20240101120000; name"); nullopt for the
// entries of the directory itself and its parent and for lines it cannot read.
std::optional<FtpEntry> parseMlsdLine(const QString &line);
// One line of a LIST reply in unix ("-rw-r--r-- 1 u g 3 Jan 01 12:00 name") or DOS
// ("01-01-24  12:00PM  <DIR>  name") form. now decides the year of recent unix entries.
std::optional<FtpEntry> parseListLine(const QString &line, const QDateTime &now);
// True when name matches the pattern of * and ?, without regard to case. "*.*" matches all.
bool matchesPattern(const QString &name, const QString &pattern);
} // namespace ftplisting

} // namespace md::update
