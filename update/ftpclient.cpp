/*
 * An FTP client over one libcurl handle, guarded by one mutex. connect logs in, learns the login
 * directory and MLSD support, and keeps a Session. Each later public call takes the lock, checks
 * the session, resolves its path against a directory kept on the client and encodes it. It then
 * runs a Transfer through perform. Listings are parsed from MLSD facts or Unix and DOS LIST lines,
 * and recursive copies and sizes walk them to a fixed depth. close sets a flag that the progress
 * callback polls, so a running transfer gives up its lock.
 */
#include "update/ftpclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QUrl>

#include <curl/curl.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <algorithm>

namespace md::update {

namespace {

// Deeper trees than this are taken for a loop (a link pointing upwards), not for data.
constexpr int kMaxTreeDepth = 32;
// Server replies kept per call; FEAT is the only one read, and it is short.
constexpr qsizetype kMaxReplyBytes = 64 * 1024;

#ifdef _WIN32
// The platform's name for shutting both directions of a socket, used when a session is torn down.
constexpr int kShutdownBoth = SD_BOTH;
#else
constexpr int kShutdownBoth = SHUT_RDWR;
#endif

const char *encodingName(FtpPathEncoding encoding)
{
    // Only two encodings exist here: anything other than Gb18030 is sent as UTF-8.
    return encoding == FtpPathEncoding::Gb18030 ? "GB18030" : "UTF-8";
}

Expected<QByteArray> encodeText(const QString &text, FtpPathEncoding encoding)
{
    QStringEncoder encoder(encodingName(encoding));
    if (!encoder.isValid())
        return Status::failure(QStringLiteral("text encoding %1 is not available")
                                   .arg(QLatin1String(encodingName(encoding))));
    QByteArray bytes = encoder.encode(text);
    // A character the encoding cannot hold sets hasError, and the call fails rather than sending a
    // changed path or name.
    if (encoder.hasError())
        return Status::failure(QStringLiteral("\"%1\" cannot be written in %2")
                                   .arg(text, QLatin1String(encodingName(encoding))));
    return bytes;
}

QString decodeText(const QByteArray &bytes, FtpPathEncoding encoding)
{
    QStringDecoder decoder(encodingName(encoding));
    // If the codec is missing, the bytes are read as Latin-1, so every byte still becomes one
    // character.
    return decoder.isValid() ? QString(decoder.decode(bytes)) : QString::fromLatin1(bytes);
}

// A line break or NUL in a path would end the command early and start another one.
bool hasControlCharacters(const QString &text)
{
    // Below 0x20 covers CR, LF and NUL; 0x7f is DEL.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// "/a/./b/../c" -> "/a/c"; never climbs above the root.
QString normalisedPath(const QString &path)
{
    // For example, "/a/../../b": the first ".." removes "a", the second finds nothing to remove
    // and is ignored, giving "/b"; an empty path gives "/".
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QString parentOf(const QString &absolutePath)
{
    const qsizetype slash = absolutePath.lastIndexOf(QLatin1Char('/'));
    // "/a" and a text with no slash at all both give "/"; "/a/b" gives "/a".
    return slash <= 0 ? QStringLiteral("/") : absolutePath.left(slash);
}

QString lastPartOf(const QString &absolutePath)
{
    // With no slash, lastIndexOf gives -1 and the whole text is returned; for "/" or a path ending
    // in a slash the result is empty.
    return absolutePath.mid(absolutePath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joined(const QString &dir, const QString &name)
{
    // joined("/", "x") gives "/x" and joined("/a", "x") gives "/a/x": never a doubled slash.
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

bool hasWildcards(const QString &text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

bool sameName(const QString &a, const QString &b)
{
    // Names are matched without regard to case everywhere in this file.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A name from a listing that could lead a local path out of its folder is not used.
bool isSafeLocalName(const QString &name)
{
    // Backslashes are rejected too, since a Windows path takes them as separators.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !hasControlCharacters(name);
}

bool isVisible(const FtpEntry &entry, quint32 filter)
{
    // The filter must share at least one attribute bit with the entry, and a name starting with a
    // dot is hidden whatever the filter.
    return (entry.attributes & filter) != 0 && !entry.name.startsWith(QLatin1Char('.'));
}

void ensureCurlGlobalInitOnce()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

} // namespace

void ensureCurlGlobalInit()
{
    // call_once runs the global initialisation once per process, even when clients are created on
    // several threads at the same time; libcurl needs it before any handle is made.
    static std::once_flag once;
    std::call_once(once, ensureCurlGlobalInitOnce);
}

// ---------------------------------------------------------------------------------------------

// One libcurl request: what to send, where the data goes, and what happened on the way.
struct FtpClient::Transfer
{
    // The full, already percent-encoded URL, starting with the session's base.
    QByteArray url;
    // Sets CURLOPT_NOBODY: commands and replies only, no file data.
    bool noBody = false;
    bool ascii = false;
    // Replaces libcurl's listing command, for example with MLSD.
    const char *customRequest = nullptr;
    // Raw commands sent before the transfer; a leading '*' makes libcurl go on when that command
    // fails.
    QList<QByteArray> quote;
    QIODevice *sink = nullptr;    // download into a device ...
    QByteArray *buffer = nullptr; // ... or into memory
    QIODevice *source = nullptr;  // upload from a device
    // -1 when unknown; then no size is given to libcurl.
    qint64 sourceSize = -1;

    // The server's reply lines, collected through the header callback up to kMaxReplyBytes.
    QByteArray replies;
    // The download cap, copied from the limits by perform; 0 or less means no cap.
    qint64 cap = 0;
    qint64 received = 0;
    // Set by the callbacks when they abort, so perform can tell its own stops from the server's
    // errors.
    bool tooLarge = false;
    bool localError = false;
    // Points at the client's m_cancel, which the progress callback reads.
    const std::atomic<bool> *cancel = nullptr;
};

struct FtpClient::Session
{
    CURL *curl = nullptr;
    QByteArray base; // "ftp://host:port/"
    QByteArray user;
    QByteArray password;
    // Kept on the client and changed only after the server accepts a CWD; every path is resolved
    // against it and sent absolute.
    QString currentDir = QStringLiteral("/");
    // Set at login when FEAT names MLST or MLSD; listDirectory then asks for MLSD and parses facts
    // instead of LIST lines.
    bool mlsd = false;
    // Where the callbacks point between requests: the QUIT of a cleanup still reports its reply.
    Transfer idle;

    ~Session()
    {
        if (!curl)
            return;
        // libcurl says QUIT from an internal handle that neither our bounds nor close()'s cancel
        // reach: a server that keeps the line open without answering would hold the caller (the
        // user-interface thread at the end of a session) for two minutes. Cutting the line first
        // makes the QUIT fail at once; servers take a closed connection as a logout.
        curl_socket_t control = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK &&
            control != CURL_SOCKET_BAD)
            ::shutdown(control, kShutdownBoth);
        // curl_easy_cleanup also ends the connection and frees the handle, so a Session owns its
        // handle alone.
        curl_easy_cleanup(curl);
    }
};

FtpClient::FtpClient()
{
    ensureCurlGlobalInit();
}

FtpClient::~FtpClient()
{
    close();
}

void FtpClient::setLimits(const FtpLimits &limits)
{
    // Operations read limits and encoding under the same lock, so a change never takes effect
    // halfway through one.
    std::lock_guard lock(m_mutex);
    m_limits = limits;
}

FtpLimits FtpClient::limits() const
{
    std::lock_guard lock(m_mutex);
    return m_limits;
}

void FtpClient::setPathEncoding(FtpPathEncoding encoding)
{
    std::lock_guard lock(m_mutex);
    m_encoding = encoding;
}

FtpPathEncoding FtpClient::pathEncoding() const
{
    std::lock_guard lock(m_mutex);
    return m_encoding;
}

FtpError FtpClient::lastError() const
{
    // Atomic, so it can be read without the lock while another thread runs an operation.
    return m_lastError.load();
}

bool FtpClient::isConnected() const
{
    return m_connected.load();
}

Status FtpClient::fail(FtpError error, const QString &text)
{
    // Every failure goes through here, so lastError always matches the text of the Status
    // returned.
    m_lastError = error;
    return Status::failure(text);
}

Status FtpClient::requireConnection()
{
    // Clearing first means a success after an earlier failure leaves None.
    m_lastError = FtpError::None;
    if (!m_session)
        return fail(FtpError::NotConnected, QStringLiteral("not connected to the FTP server"));
    return Status::success();
}

// ---------------------------------------------------------------------------------------------
// Connection

Status FtpClient::connect(const QString &host, const QString &user, const QString &password,
                          quint16 port)
{
    std::lock_guard lock(m_mutex);
    m_lastError = FtpError::None;
    return connectLocked(host, user, password, port);
}

Status FtpClient::connectLocked(const QString &host, const QString &user, const QString &password,
                                quint16 port)
{
    // Any earlier session is dropped first, so a failed connect leaves the client disconnected
    // rather than on the old server.
    closeLocked();

    const QString trimmedHost = host.trimmed();
    if (trimmedHost.isEmpty() || port == 0)
        return fail(FtpError::InvalidArgument, QStringLiteral("no FTP server given"));
    // toAce turns an international host name into its ASCII form; the pattern then admits only
    // letters, digits, dots, underscores, dashes and colons into the URL.
    QByteArray asciiHost = QUrl::toAce(trimmedHost);
    static const QRegularExpression hostPattern(QStringLiteral("^[A-Za-z0-9._:-]+$"));
    if (asciiHost.isEmpty() || !hostPattern.match(QString::fromLatin1(asciiHost)).hasMatch())
        return fail(FtpError::InvalidArgument,
                    QStringLiteral("\"%1\" is not a host name or address").arg(trimmedHost));
    // A colon can only come from an IPv6 address here, which a URL must bracket: "::1" becomes
    // "[::1]".
    if (asciiHost.contains(':'))
        asciiHost = '[' + asciiHost + ']';
    if (hasControlCharacters(user) || hasControlCharacters(password))
        return fail(FtpError::InvalidArgument, QStringLiteral("invalid user name or password"));
    // The user name and password are sent in the path encoding as well.
    const auto userBytes = encodeText(user, m_encoding);
    const auto passwordBytes = encodeText(password, m_encoding);
    if (!userBytes || !passwordBytes)
        return fail(FtpError::InvalidArgument,
                    userBytes ? passwordBytes.error() : userBytes.error());

    auto session = std::make_unique<Session>();
    session->curl = curl_easy_init();
    if (!session->curl)
        return fail(FtpError::Protocol, QStringLiteral("the FTP library could not start"));
    session->base = "ftp://" + asciiHost + ':' + QByteArray::number(port) + '/';
    session->user = *userBytes;
    session->password = *passwordBytes;
    // Stored before the login so perform can use it; reset again if the login fails.
    m_session = std::move(session);

    // Logging in alone proves that the server takes the account; FEAT tells whether it lists
    // in the machine-readable form. A server that does not know FEAT is fine ("*").
    Transfer login;
    login.url = m_session->base;
    login.noBody = true;
    // The base URL with no body and one quoted command: log in, send FEAT, fetch nothing.
    login.quote = {QByteArrayLiteral("*FEAT")};
    if (Status done = perform(login, "login"); !done) {
        m_session.reset();
        return done;
    }

    char *entryPath = nullptr;
    // The entry path is the server's directory at login; it is taken only when absolute, otherwise
    // the current directory stays "/".
    if (curl_easy_getinfo(m_session->curl, CURLINFO_FTP_ENTRY_PATH, &entryPath) == CURLE_OK &&
        entryPath && *entryPath == '/')
        m_session->currentDir = normalisedPath(decodeText(entryPath, m_encoding));
    for (const QByteArray &line : login.replies.split('\n')) {
        const QByteArray feature = line.trimmed().toUpper();
        // FEAT lists one feature per line, indented by one space; a line such as " MLST
        // type*;size*;" turns on MLSD listings, and the unindented status lines are skipped.
        if (line.startsWith(' ') && (feature.startsWith("MLST") || feature.startsWith("MLSD")))
            m_session->mlsd = true;
    }
    m_connected = true;
    return Status::success();
}

void FtpClient::close()
{
    // Cleared only once the session is gone, so operations after the close are not aborted by it.
    m_cancel = true; // a transfer under way gives up the lock within about a second
    std::lock_guard lock(m_mutex);
    closeLocked();
    m_cancel = false;
}

void FtpClient::closeLocked()
{
    m_connected = false;
    m_session.reset();
}

// ---------------------------------------------------------------------------------------------
// One request

Status FtpClient::perform(Transfer &transfer, const char *what)
{
    // Callers hold the lock and have already checked that a session exists.
    CURL *curl = m_session->curl;
    curl_easy_reset(curl); // options only: the open connection stays for reuse

    // libcurl writes its message here during the perform; the option is unset afterwards because
    // the buffer lives on this frame.
    char errorText[CURL_ERROR_SIZE] = {};
    transfer.cap = m_limits.maxDownloadBytes;
    transfer.cancel = &m_cancel;

    curl_easy_setopt(curl, CURLOPT_URL, transfer.url.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    // Restricts the handle to ftp, so no URL can make it speak another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, long(CURLPROTO_FTP));
#endif
    curl_easy_setopt(curl, CURLOPT_USERNAME, m_session->user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, m_session->password.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // called on worker threads
    // Paths go out whole and absolute: no walking the tree with CWD, no state on the server.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    // Passive data connections go to the control connection's address, not to the address in the
    // server's PASV reply.
    curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);

    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_limits.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(m_limits.overallTimeout.count()));
    // This timeout is given in whole seconds: 1500 ms becomes 2 s, and 0 becomes 1 s rather than
    // no timeout.
    const auto replySeconds =
        std::max<long>(1, long((m_limits.responseTimeout.count() + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, replySeconds);
    // Both stall settings are at least 1, so zeros in the limits still abort a transfer that stays
    // below 1 byte a second for 1 second.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, m_limits.stallBytesPerSecond));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(m_limits.stallTime.count())));
    // MAXFILESIZE refuses a download whose announced size is already over the cap before any data
    // flows; onData covers unannounced sizes.
    if (transfer.cap > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer.cap));

    curl_slist *quote = nullptr;
    // curl_slist_append copies each command; the list is freed after the perform.
    for (const QByteArray &command : std::as_const(transfer.quote))
        quote = curl_slist_append(quote, command.constData());
    if (quote)
        curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
    if (transfer.noBody)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (transfer.ascii)
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 1L);
    if (transfer.customRequest)
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, transfer.customRequest);

    // libcurl leaves the cap to us when the size is not announced: count while receiving.
    auto onData = +[](char *data, size_t size, size_t count, void *user) -> size_t {
        auto *t = static_cast<Transfer *>(user);
        const qint64 bytes = qint64(size * count);
        // Returning fewer bytes than given makes libcurl stop with a write error; for example,
        // with a cap of 100 and 80 received, a 30-byte block gives 110 and aborts.
        if (t->cap > 0 && t->received + bytes > t->cap) {
            t->tooLarge = true;
            return 0;
        }
        t->received += bytes;
        if (t->buffer) {
            t->buffer->append(data, bytes);
        } else if (t->sink && t->sink->write(data, bytes) != bytes) {
            t->localError = true;
            return 0;
        }
        return size_t(bytes);
    };
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    auto onReply = +[](char *data, size_t size, size_t count, void *user) -> size_t {
        auto *t = static_cast<Transfer *>(user);
        const qsizetype bytes = qsizetype(size * count);
        // Reply text past the cap is dropped but still acknowledged in full, so a long reply never
        // fails the transfer.
        if (t->replies.size() + bytes <= kMaxReplyBytes)
            t->replies.append(data, bytes);
        return size * count;
    };
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onReply);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

    auto onProgress = +[](void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which perform
        // reports as Cancelled.
        return static_cast<Transfer *>(user)->cancel->load() ? 1 : 0;
    };
    // Without turning progress on, libcurl never calls the progress callback and cancelling could
    // not work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    if (transfer.source) {
        auto onRead = +[](char *data, size_t size, size_t count, void *user) -> size_t {
            auto *t = static_cast<Transfer *>(user);
            const qint64 got = t->source->read(data, qint64(size * count));
            // A read error aborts the upload; returning 0 would instead end it as a complete,
            // shorter file.
            if (got < 0) {
                t->localError = true;
                return CURL_READFUNC_ABORT;
            }
            return size_t(got);
        };
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        if (transfer.sourceSize >= 0)
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(transfer.sourceSize));
    }

    const CURLcode code = curl_easy_perform(curl);
    // Nothing may point at this frame or the list once it is gone.
    m_session->idle.cancel = &m_cancel;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &m_session->idle);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &m_session->idle);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_session->idle);
    curl_easy_setopt(curl, CURLOPT_READDATA, &m_session->idle);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);

    if (code == CURLE_OK)
        return Status::success();

    // The error buffer's text is more specific; curl_easy_strerror gives only the general text for
    // the code.
    const QString detail = errorText[0] ? QString::fromLocal8Bit(errorText)
                                        : QString::fromLatin1(curl_easy_strerror(code));
    const QString prefix = QStringLiteral("FTP %1 failed: ").arg(QLatin1String(what));
    // Checked before the switch: the callbacks' own aborts show up as write or read errors, which
    // would otherwise say nothing about the cap or the local file.
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return fail(FtpError::TooLarge,
                    prefix + QStringLiteral("more than %1 bytes").arg(transfer.cap));
    if (transfer.localError)
        return fail(FtpError::LocalFile, prefix + QStringLiteral("local file error"));
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    // A reply libcurl cannot understand is counted with the failures to reach the server.
    case CURLE_WEIRD_SERVER_REPLY:
        return fail(FtpError::Unreachable, prefix + detail);
    case CURLE_LOGIN_DENIED:
        return fail(FtpError::LoginRefused, prefix + detail);
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
    case CURLE_UPLOAD_FAILED:
        return fail(FtpError::Refused, prefix + detail);
    case CURLE_OPERATION_TIMEDOUT:
        // libcurl reports a transfer below the speed limit with this code too.
        if (qstrncmp(errorText, "Operation too slow", 18) == 0)
            return fail(FtpError::Stalled, prefix + detail);
        return fail(FtpError::TimedOut, prefix + detail);
    case CURLE_ABORTED_BY_CALLBACK:
        return fail(FtpError::Cancelled, prefix + QStringLiteral("the connection was closed"));
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
        return fail(FtpError::LocalFile, prefix + detail);
    default:
        return fail(FtpError::Protocol, prefix + detail);
    }
}

// The base URL with no body makes libcurl log in or reuse the connection, run the commands in
// order and transfer nothing.
Status FtpClient::runCommands(const QList<QByteArray> &commands, const char *what)
{
    Transfer transfer;
    transfer.url = m_session->base;
    transfer.noBody = true;
    transfer.quote = commands;
    return perform(transfer, what);
}

// ---------------------------------------------------------------------------------------------
// Paths

QString FtpClient::resolve(const QString &path) const
{
    QString p = path;
    // Backslashes become slashes and a relative path joins currentDir: with "/pub", "a\\..\\b"
    // becomes "/pub/a/../b" and then "/pub/b".
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!p.startsWith(QLatin1Char('/')))
        p = joined(m_session->currentDir, p);
    return normalisedPath(p);
}

Expected<QByteArray> FtpClient::encodePath(const QString &absolutePath) const
{
    // Checked on the whole resolved path, before encoding, so no command is split by a line break
    // in a name.
    if (hasControlCharacters(absolutePath))
        return Status::failure(QStringLiteral("invalid remote path"));
    return encodeText(absolutePath, m_encoding);
}

QByteArray FtpClient::urlFor(const QByteArray &encodedPath, bool directory) const
{
    // "%2F" makes the path absolute: a plain "/" after the host means the login directory.
    QByteArray url = m_session->base + "%2F" + encodedPath.mid(1).toPercentEncoding("/");
    // A directory URL ends in a slash, which libcurl takes as a request to list; the root, of size
    // 1, gets none.
    if (directory && encodedPath.size() > 1)
        url += '/';
    return url;
}

// ---------------------------------------------------------------------------------------------
// Listing

Expected<QList<FtpEntry>> FtpClient::listDirectory(const QString &absoluteDir)
{
    const auto encoded = encodePath(absoluteDir);
    if (!encoded)
        return fail(FtpError::InvalidArgument, encoded.error());
    QByteArray data;
    Transfer transfer;
    transfer.url = urlFor(*encoded, true);
    transfer.buffer = &data;
    // Without MLSD, libcurl's own listing command is sent and each line is parsed as LIST output.
    if (m_session->mlsd)
        transfer.customRequest = "MLSD";
    if (Status done = perform(transfer, "listing"); !done)
        return done;

    // One "now" for every line, used to give a year to Unix entries that show only a time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<FtpEntry> entries;
    for (QByteArray line : data.split('\n')) {
        // Lines may end in CRLF or LF; the CR is cut so it never ends up in a name.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QString text = decodeText(line, m_encoding);
        auto entry = m_session->mlsd ? ftplisting::parseMlsdLine(text)
                                     : ftplisting::parseListLine(text, now);
        // Entries that fail to parse, and "." and "..", are skipped rather than failing the
        // listing.
        if (entry && entry->name != QLatin1String(".") && entry->name != QLatin1String(".."))
            entries.append(std::move(*entry));
    }
    return entries;
}

Expected<QList<FtpEntry>> FtpClient::list(const QString &pattern, quint32 filter)
{
    std::lock_guard lock(m_mutex);
    if (Status ok = requireConnection(); !ok)
        return ok;
    return listLocked(pattern, filter);
}

Expected<QList<FtpEntry>> FtpClient::listLocked(const QString &pattern, quint32 filter)
{
    QString dir;
    QString namePattern = QStringLiteral("*");
    QString text = pattern;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.isEmpty() || text.endsWith(QLatin1Char('/'))) {
        dir = resolve(text);
    } else {
        const QString absolute = resolve(text);
        dir = parentOf(absolute);
        namePattern = lastPartOf(absolute);
        if (namePattern.isEmpty()) // the root itself
            namePattern = QStringLiteral("*");
    }

    auto entries = listDirectory(dir);
    if (!entries)
        return entries;

    QList<FtpEntry> matches;
    if (hasWildcards(namePattern)) {
        for (const FtpEntry &entry : *entries) {
            if (ftplisting::matchesPattern(entry.name, namePattern))
                matches.append(entry);
        }
    } else {
        for (const FtpEntry &entry : *entries) {
            // Without wildcards the name is still matched without regard to case, so "A.txt" and
            // "a.txt" can both match.
            if (sameName(entry.name, namePattern))
                matches.append(entry);
        }
        // Like a server's LIST: a path that names a directory lists what is in it.
        if (matches.size() == 1 && (matches.first().attributes & ftpattr::Directory)) {
            entries = listDirectory(joined(dir, matches.first().name));
            if (!entries)
                return entries;
            matches = *entries;
        }
    }

    QList<FtpEntry> kept;
    for (const FtpEntry &entry : std::as_const(matches)) {
        // The filter is applied last, so after the step into a named directory it filters that
        // directory's contents.
        if (isVisible(entry, filter))
            kept.append(entry);
    }
    return kept;
}

// Callers hold the lock. An exact match wins over case-folded ones; otherwise the first
// case-folded match in listing order is returned.
Expected<FtpEntry> FtpClient::findEntry(const QString &path, quint32 filter)
{
    if (Status ok = requireConnection(); !ok)
        return ok;
    const QString absolute = resolve(path);
    const QString name = lastPartOf(absolute);
    // A path that resolves to "/" has no parent listing to look it up in.
    if (name.isEmpty())
        return fail(FtpError::InvalidArgument, QStringLiteral("the root has no entry of its own"));
    const auto entries = listDirectory(parentOf(absolute));
    if (!entries)
        return entries.status();
    const FtpEntry *found = nullptr;
    for (const FtpEntry &entry : *entries) {
        if ((entry.attributes & filter) == 0 || !sameName(entry.name, name))
            continue;
        if (entry.name == name)
            return entry;
        if (!found)
            found = &entry;
    }
    if (found)
        return *found;
    // Not finding the entry is reported as Refused, like a server that refuses a missing file.
    return fail(FtpError::Refused, QStringLiteral("\"%1\" not found on the server").arg(absolute));
}

bool FtpClient::fileExists(const QString &path)
{
    std::lock_guard lock(m_mutex);
    return existsLocked(path, ftpattr::Normal);
}

bool FtpClient::directoryExists(const QString &path)
{
    std::lock_guard lock(m_mutex);
    return existsLocked(path, ftpattr::Directory);
}

bool FtpClient::existsLocked(const QString &path, quint32 filter)
{
    if (!requireConnection())
        return false;
    QString target = path;
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Trailing slashes are stripped, so "/pub/" asks about "pub".
    while (target.endsWith(QLatin1Char('/')))
        target.chop(1);
    if (filter == ftpattr::Directory) {
        // The parent is listed for directories: listing the directory would show its contents.
        if (target.isEmpty() && path.startsWith(QLatin1Char('/')))
            return listDirectory(QStringLiteral("/")).ok();
        // The parent is listed with a trailing slash so listLocked returns all of it, filtered to
        // directories; the name is then compared without regard to case.
        const QString absolute = resolve(target);
        const auto entries = listLocked(parentOf(absolute) + QLatin1Char('/'), filter);
        if (!entries)
            return false;
        return std::any_of(entries->begin(), entries->end(), [&](const FtpEntry &entry) {
            return sameName(entry.name, lastPartOf(absolute));
        });
    }
    const QString name = target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
    // Empty only when the path was empty or only slashes.
    if (name.isEmpty())
        return false;
    // The path goes in unchanged: listLocked resolves it, lists its parent and filters to normal
    // files.
    const auto entries = listLocked(path, filter);
    if (!entries)
        return false;
    return std::any_of(entries->begin(), entries->end(),
                       [&](const FtpEntry &entry) { return sameName(entry.name, name); });
}

// ---------------------------------------------------------------------------------------------
// Files

Status FtpClient::downloadFile(const QString &remote, const QString &local, FtpTransfer mode)
{
    std::lock_guard lock(m_mutex);
    if (Status ok = requireConnection(); !ok)
        return ok;
    // Resolved under the lock, so currentDir cannot change between resolving and transferring.
    return downloadLocked(resolve(remote), local, mode);
}

Status FtpClient::downloadLocked(const QString &remote, const QString &local, FtpTransfer mode)
{
    const auto encoded = encodePath(remote);
    if (!encoded)
        return fail(FtpError::InvalidArgument, encoded.error());
    if (local.isEmpty())
        return fail(FtpError::InvalidArgument, QStringLiteral("no local file given"));

    // The data lands in a temporary file beside the target and replaces it only when complete.
    QSaveFile file(local);
    if (!file.open(QIODevice::WriteOnly))
        return fail(FtpError::LocalFile,
                    QStringLiteral("cannot write %1: %2").arg(local, file.errorString()));
    Transfer transfer;
    transfer.url = urlFor(*encoded, false);
    transfer.ascii = mode == FtpTransfer::Ascii;
    transfer.sink = &file;
    if (Status done = perform(transfer, "download"); !done) {
        // cancelWriting throws the temporary file away, so a failed download leaves the target as
        // it was.
        file.cancelWriting();
        return done;
    }
    // The last buffered bytes must reach the disk before the rename: a full disk otherwise
    // replaces the target with a short file.
    if (!file.flush() || !file.commit())
        return fail(FtpError::LocalFile,
                    QStringLiteral("cannot write %1: %2").arg(local, file.errorString()));
    return Status::success();
}

Status FtpClient::uploadFile(const QString &local, const QString &remote, FtpTransfer mode)
{
    std::lock_guard lock(m_mutex);
    if (Status ok = requireConnection(); !ok)
        return ok;
    return uploadLocked(local, resolve(remote), mode);
}

Status FtpClient::uploadLocked(const QString &local, const QString &remote, FtpTransfer mode)
{
    const auto encoded = encodePath(remote);
    if (!encoded)
        return fail(FtpError::InvalidArgument, encoded.error());
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly))
        return fail(FtpError::LocalFile,
                    QStringLiteral("cannot read %1: %2").arg(local, file.errorString()));
    Transfer transfer;
    transfer.url = urlFor(*encoded, false);
    transfer.ascii = mode == FtpTransfer::Ascii;
    transfer.source = &file;
    // The size is passed to libcurl with the upload.
    transfer.sourceSize = file.size();
    return perform(transfer, "upload");
}

Status FtpClient::downloadDirectory(const QString &remote, const QString &local, FtpTransfer mode)
{
    std::lock_guard lock(m_mutex);
    if (Status ok = requireConnection(); !ok)
        return ok;
    return downloadTree(resolve(remote), local, mode, 0);
}

Status FtpClient::downloadTree(const QString &remote, const QString &local, FtpTransfer mode,
                               int depth)
{
    // Depth counts from 0, so at most 33 levels are entered before the walk fails.
    if (depth > kMaxTreeDepth)
        return fail(FtpError::Protocol,
                    QStringLiteral("directory tree too deep at %1").arg(remote));
    const auto entries = listDirectory(remote);
    if (!entries)
        return entries.status();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(local))
        return fail(FtpError::LocalFile, QStringLiteral("cannot create %1").arg(local));
    for (const FtpEntry &entry : *entries) {
        // Hidden dot-names and names that could lead out of the local folder are skipped silently,
        // not reported.
        if (!isVisible(entry, ftpattr::All) || !isSafeLocalName(entry.name))
            continue;
        const QString from = joined(remote, entry.name);
        const QString to = QDir(local).filePath(entry.name);
        // The first failure stops the walk; files already written stay on disk.
        const Status done = (entry.attributes & ftpattr::Directory)
                                ? downloadTree(from, to, mode, depth + 1)
                                : downloadLocked(from, to, mode);
        if (!done)
            return done;
    }
    return Status::success();
}

Status FtpClient::uploadDirectory(const QString &local, const QString &remote, FtpTransfer mode)
{
    std::lock_guard lock(m_mutex);
    if (Status ok = requireConnection(); !ok)
        return ok;
    if (!QFileInfo(local).isDir())
        return fail(FtpError::LocalFile, QStringLiteral("%1 is not a directory").arg(local));
    return uploadTree(local, resolve(remote), mode, 0);
}

Status FtpClient::uploadTree(const QString &local, const QString &remote, FtpTransfer mode,
                             int depth)
{
    if (depth > kMaxTreeDepth)
        return fail(FtpError::LocalFile,
                    QStringLiteral("directory tree too deep at %1").arg(local));
    const auto encoded = encodePath(remote);
    if (!encoded)
        return fail(FtpError::InvalidArgument, encoded.error());
    // The root is never created.
    if (remote != QLatin1String("/")) {
        // Most likely it exists already; a real problem shows in the first file's upload.
        (void)runCommands({"*MKD " + *encoded}, "create directory");
    }
    // Sorted by name, files and folders together; without QDir::Hidden, hidden local files are not
    // listed and so not uploaded.
    const auto items =
        QDir(local).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &item : items) {
        const QString to = joined(remote, item.fileName());
        const Status done = item.isDir() ? uploadTree(item.filePath(), to, mode, depth + 1)
                                         : uploadLocked(item.filePath(), to, mode);
        if (!done)
            return done;
    }
    return Status::success();
}

// ---------------------------------------------------------------------------------------------
// Commands

// One command naming one remote path.
Status FtpClient::runOnPath(const QByteArray &verb, const QString &path, const char *what)
{
    std::lock_guard lock(m_mutex);
    if (Status ok = requireConnection(); !ok)
        return ok;
    const auto encoded = encodePath(resolve(path));
    if (!encoded)
        return fail(FtpError::InvalidArgument, encoded.error());
    // Each verb carries its trailing space: "DELE " + "/pub/a.txt".
    return runCommands({verb + *encoded}, what);
}

Status FtpClient::createDirectory(const QString &path)
{
    return runOnPath("MKD ", path, "create directory");
}

Status FtpClient::removeDirectory(const QString &path)
{
    return runOnPath("RMD ", path, "remove directory");
}

Status FtpClient::deleteFile(const QString &path)
{
    return runOnPath("DELE ", path, "delete");
}

Status FtpClient::renameFile(const QString &from, const QString &to)
{
    std::lock_guard lock(m_mutex);
    if (Status ok = requireConnection(); !ok)
        return ok;
    const auto encodedFrom = encodePath(resolve(from));
    const auto encodedTo = encodePath(resolve(to));
    if (!encodedFrom || !encodedTo)
        return fail(FtpError::InvalidArgument, QStringLiteral("invalid remote path"));
    // RNFR and RNTO go in one command list over one connection, in that order.
    return runCommands({"RNFR " + *encodedFrom, "RNTO " + *encodedTo}, "rename");
}

Status FtpClient::setCurrentDirectory(const QString &path)
{
    std::lock_guard lock(m_mutex);
    if (Status ok = requireConnection(); !ok)
        return ok;
    const QString absolute = resolve(path);
    const auto encoded = encodePath(absolute);
    if (!encoded)
        return fail(FtpError::InvalidArgument, encoded.error());
    // The server checks the directory; the client keeps it and sends every path absolute.
    if (Status done = runCommands({"CWD " + *encoded}, "change directory"); !done)
        return done;
    // Stored only after the server accepted the CWD, so currentDir always names a directory the
    // server took.
    m_session->currentDir = absolute;
    return Status::success();
}

QString FtpClient::currentDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_session ? m_session->currentDir : QString();
}

// ---------------------------------------------------------------------------------------------
// Sizes, attributes, times

Expected<qint64> FtpClient::fileSize(const QString &path)
{
    std::lock_guard lock(m_mutex);
    if (Status ok = requireConnection(); !ok)
        return ok;
    const auto encoded = encodePath(resolve(path));
    if (!encoded)
        return fail(FtpError::InvalidArgument, encoded.error());
    Transfer transfer; // SIZE, without fetching the file
    transfer.url = urlFor(*encoded, false);
    transfer.noBody = true;
    if (Status done = perform(transfer, "file size"); !done)
        return done;
    // The size is libcurl's content length for the request without a body; -1 means the server
    // gave none.
    curl_off_t size = -1;
    if (curl_easy_getinfo(m_session->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK ||
        size < 0)
        return fail(FtpError::Protocol, QStringLiteral("the server did not tell the size"));
    return qint64(size);
}

Expected<qint64> FtpClient::directorySize(const QString &path)
{
    std::lock_guard lock(m_mutex);
    if (Status ok = requireConnection(); !ok)
        return ok;
    return treeSize(resolve(path), 0);
}

Expected<qint64> FtpClient::treeSize(const QString &remote, int depth)
{
    if (depth > kMaxTreeDepth)
        return fail(FtpError::Protocol,
                    QStringLiteral("directory tree too deep at %1").arg(remote));
    const auto entries = listDirectory(remote);
    if (!entries)
        return entries.status();
    qint64 total = 0;
    for (const FtpEntry &entry : *entries) {
        if (!isVisible(entry, ftpattr::All))
            continue;
        if (entry.attributes & ftpattr::Directory) {
            // The same name check as downloadTree, so the sum covers the tree that
            // downloadDirectory would fetch.
            if (!isSafeLocalName(entry.name))
                continue;
            const auto below = treeSize(joined(remote, entry.name), depth + 1);
            if (!below)
                return below;
            total += *below;
        } else {
            // Only files add their listed size; the parsers set a directory's size to 0.
            total += entry.size;
        }
    }
    return total;
}

Expected<quint32> FtpClient::fileAttributes(const QString &path)
{
    std::lock_guard lock(m_mutex);
    // Every attribute except Directory, so any entry that is not a directory counts as a file;
    // findEntry checks the connection itself.
    const auto entry = findEntry(path, ftpattr::All & ~ftpattr::Directory);
    return entry ? Expected<quint32>(entry->attributes) : Expected<quint32>(entry.status());
}

Expected<quint32> FtpClient::directoryAttributes(const QString &path)
{
    std::lock_guard lock(m_mutex);
    const auto entry = findEntry(path, ftpattr::Directory);
    return entry ? Expected<quint32>(entry->attributes) : Expected<quint32>(entry.status());
}

Expected<QDateTime> FtpClient::fileTime(const QString &path)
{
    std::lock_guard lock(m_mutex);
    const auto entry = findEntry(path, ftpattr::All & ~ftpattr::Directory);
    return entry ? Expected<QDateTime>(entry->lastWrite) : Expected<QDateTime>(entry.status());
}

Expected<QDateTime> FtpClient::directoryTime(const QString &path)
{
    std::lock_guard lock(m_mutex);
    const auto entry = findEntry(path, ftpattr::Directory);
    return entry ? Expected<QDateTime>(entry->lastWrite) : Expected<QDateTime>(entry.status());
}

// ---------------------------------------------------------------------------------------------
// Listing formats

namespace ftplisting {

std::optional<FtpEntry> parseMlsdLine(const QString &line)
{
    // "fact=value;fact=value; name": the name follows the first space and may hold anything.
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    // A line needs facts before the first space and a name after it; "type=file;size=12; a b.txt"
    // gives the name "a b.txt".
    if (space <= 0 || space + 1 >= line.size())
        return std::nullopt;
    FtpEntry entry;
    entry.name = line.mid(space + 1);
    entry.attributes = ftpattr::Normal;
    bool typed = false;
    const QStringList facts = line.left(space).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &fact : facts) {
        const qsizetype eq = fact.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = fact.left(eq).toLower();
        const QString value = fact.mid(eq + 1);
        if (key == QLatin1String("type")) {
            const QString type = value.toLower();
            // cdir and pdir stand for the listed directory and its parent, so they are dropped.
            if (type == QLatin1String("cdir") || type == QLatin1String("pdir"))
                return std::nullopt;
            // Any type other than "dir", such as a link, counts as Normal.
            entry.attributes = type == QLatin1String("dir") ? ftpattr::Directory : ftpattr::Normal;
            typed = true;
        } else if (key == QLatin1String("size")) {
            entry.size = value.toLongLong();
        } else if (key == QLatin1String("modify")) {
            // The first 14 characters are read as yyyyMMddHHmmss in UTC, and anything after them
            // is ignored; an invalid time leaves lastWrite unset.
            const QDateTime time(QDate::fromString(value.left(8), QStringLiteral("yyyyMMdd")),
                                 QTime::fromString(value.mid(8, 6), QStringLiteral("HHmmss")),
                                 Qt::UTC);
            if (time.isValid())
                entry.lastWrite = time;
        }
    }
    // A line without a type fact is dropped, since its kind is unknown.
    if (!typed)
        return std::nullopt;
    if (entry.attributes & ftpattr::Directory)
        entry.size = 0;
    return entry;
}

namespace {

int monthNumber(const QString &name)
{
    static const QStringList months = {
        QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"), QStringLiteral("apr"),
        QStringLiteral("may"), QStringLiteral("jun"), QStringLiteral("jul"), QStringLiteral("aug"),
        QStringLiteral("sep"), QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    // An unknown name gives -1 + 1 = 0, which the caller rejects.
    return int(months.indexOf(name.toLower())) + 1;
}

std::optional<FtpEntry> parseUnixLine(const QString &line, const QDateTime &now)
{
    // Kind and permissions, links, owner and group, then size, month, day and a time (recent
    // entries) or a year, then one space and the name.
    static const QRegularExpression pattern(
        QStringLiteral("^([-dlbcps])\\S{9}\\S*\\s+.*?\\s(\\d+)\\s+([A-Za-z]{3})\\s+(\\d{1,2})\\s+"
                       "(?:(\\d{1,2}):(\\d{2})|(\\d{4})) (.+)$"));
    const QRegularExpressionMatch m = pattern.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const int month = monthNumber(m.captured(3));
    const int day = m.captured(4).toInt();
    if (month == 0)
        return std::nullopt;

    FtpEntry entry;
    entry.name = m.captured(8);
    const QString kind = m.captured(1);
    entry.attributes = kind == QLatin1String("d") ? ftpattr::Directory : ftpattr::Normal;
    // Links keep only the part before " -> ", so "docs -> /srv/docs" gives "docs"; a link is
    // Normal, not Directory.
    if (kind == QLatin1String("l")) {
        const qsizetype arrow = entry.name.indexOf(QLatin1String(" -> "));
        if (arrow > 0)
            entry.name.truncate(arrow);
    }
    entry.size = entry.attributes == ftpattr::Directory ? 0 : m.captured(2).toLongLong();
    if (m.captured(7).isEmpty()) {
        // No year: the last half year, so a date after today belongs to last year.
        const QTime time(m.captured(5).toInt(), m.captured(6).toInt());
        const int year = now.date().year();
        QDateTime stamp(QDate(year, month, day), time, Qt::UTC);
        // A stamp more than a day ahead of now, or one that does not exist in this year, is moved
        // back one year.
        if (!stamp.isValid() || stamp > now.addDays(1))
            stamp = QDateTime(QDate(year - 1, month, day), time, Qt::UTC);
        entry.lastWrite = stamp;
    } else {
        // Entries that show a year get midnight as their time.
        entry.lastWrite = QDateTime(QDate(m.captured(7).toInt(), month, day), QTime(0, 0), Qt::UTC);
    }
    return entry;
}

std::optional<FtpEntry> parseDosLine(const QString &line)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{2})-(\\d{2})-(\\d{2}|\\d{4})\\s+(\\d{1,2}):(\\d{2})\\s*([AaPp][Mm])?"
                       "\\s+(<DIR>|\\d+)\\s+(.+)$"));
    const QRegularExpressionMatch m = pattern.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    int year = m.captured(3).toInt();
    if (m.captured(3).size() == 2)
        year += year < 70 ? 2000 : 1900;
    int hour = m.captured(4).toInt();
    const QString half = m.captured(6).toUpper();
    // "01:15PM" gives 13:15 and "12:05AM" gives 00:05; 12 PM stays 12.
    if (half == QLatin1String("PM") && hour < 12)
        hour += 12;
    else if (half == QLatin1String("AM") && hour == 12)
        hour = 0;
    FtpEntry entry;
    entry.name = m.captured(8);
    const bool directory = m.captured(7).compare(QLatin1String("<DIR>"), Qt::CaseInsensitive) == 0;
    entry.attributes = directory ? ftpattr::Directory : ftpattr::Normal;
    entry.size = directory ? 0 : m.captured(7).toLongLong();
    // The first capture is the month and the second the day, as in "03-05-24".
    entry.lastWrite = QDateTime(QDate(year, m.captured(1).toInt(), m.captured(2).toInt()),
                                QTime(hour, m.captured(5).toInt()), Qt::UTC);
    return entry;
}

} // namespace

std::optional<FtpEntry> parseListLine(const QString &line, const QDateTime &now)
{
    if (line.isEmpty())
        return std::nullopt;
    // A leading digit means a DOS-style line; anything else is tried as Unix.
    if (line.at(0).isDigit())
        return parseDosLine(line);
    return parseUnixLine(line, now);
}

bool matchesPattern(const QString &name, const QString &pattern)
{
    // "*.*" matches every name, even one without a dot.
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*"))
        return true;
    const QString n = name.toCaseFolded();
    const QString p = pattern.toCaseFolded();
    // Greedy match with one step back to the last star.
    qsizetype ni = 0, pi = 0, star = -1, resume = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p.at(pi) == QLatin1Char('?') || p.at(pi) == n.at(ni))) {
            ++ni;
            ++pi;
        } else if (pi < p.size() && p.at(pi) == QLatin1Char('*')) {
            star = pi++;
            resume = ni;
        } else if (star >= 0) {
            // On a mismatch after a star, the star takes one more character and matching starts
            // again after it: "*c" against "abc" tries from "a", then "b", then matches at "c".
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match nothing, so "ab*" matches "ab".
    while (pi < p.size() && p.at(pi) == QLatin1Char('*'))
        ++pi;
    return pi == p.size();
}

} // namespace ftplisting

} // namespace md::update
