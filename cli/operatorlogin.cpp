/*
 * Checks a super administrator's login for console commands, taking the name and password from an
 * owner-only file or from the terminal with echo off. Each check waits its turn under a run lock,
 * sits out any wait earned by earlier wrong passwords, and then asks admindb. With countFailures
 * set, wrong passwords are counted in the accounts database itself. Otherwise, as for a backup's
 * accounts, they go to a tab-separated file in the data folder, which is read and rewritten whole
 * on every change. Any right password clears the name's count, but only a super administrator
 * passes.
 */
#include "cli/operatorlogin.h"

#include "core/runlock.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "store/recordstore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace md::cli {

namespace {

// Wrong passwords against a backup's accounts (a restore onto a folder without accounts of its
// own) are counted in the data folder: the backup itself stays as it was.
const QString kBackupFailures = QStringLiteral(".memberdesk.restore-failures");

// Wrong-password count for one name in the data-folder file, with the time of the latest miss.
struct Counted
{
    int failures = 0;
    qint64 last = 0; // seconds since the epoch
};

// Reads lines of the form "percent-encoded name, tab, failures, tab, last". Lines without exactly
// three fields are skipped, including the empty one after the final newline. A missing or
// unreadable file gives no counts, so every name then starts from zero.
QHash<QString, Counted> readCounts(const QString &file)
{
    QHash<QString, Counted> counts;
    QFile in(file);
    if (!QFileInfo(file).isFile() || !in.open(QIODevice::ReadOnly))
        return counts;
    for (const QByteArray &line : in.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 3)
            counts.insert(QUrl::fromPercentEncoding(parts.at(0)),
                          {parts.at(1).toInt(), parts.at(2).toLongLong()});
    }
    return counts;
}

// Percent-encoding the name keeps a tab or newline in it from splitting the record. QSaveFile
// replaces the file only on commit, so a failed write keeps the old counts and only prints a
// warning.
void writeCounts(const QString &file, const QHash<QString, Counted> &counts)
{
    QByteArray text;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        text += QUrl::toPercentEncoding(it.key()) + '\t' + QByteArray::number(it->failures) + '\t' +
                QByteArray::number(it->last) + '\n';
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        std::fprintf(stderr, "a wrong password could not be counted: %s\n",
                     qPrintable(out.errorString()));
}

// Seconds still to wait before the next try. For example, with last = 1000, a wait of 30 for the
// count, and now = 1010, the result is 20. Once the due time has passed, the result is 0. An
// unknown name counts as zero failures at time 0.
int backupWait(const QString &name)
{
    const Counted c = readCounts(runDirectory() + QLatin1Char('/') + kBackupFailures).value(name);
    const qint64 due = c.last + admindb::waitAfterFailures(c.failures);
    return int(std::max<qint64>(0, due - QDateTime::currentSecsSinceEpoch()));
}

// A wrong password raises the count and stamps the time, while a right one drops the name. When
// there is nothing to drop, the file is left untouched rather than rewritten.
void countBackupFailure(const QString &name, bool wrong)
{
    const QString file = runDirectory() + QLatin1Char('/') + kBackupFailures;
    QHash<QString, Counted> counts = readCounts(file);
    if (wrong) {
        Counted &c = counts[name];
        ++c.failures;
        c.last = QDateTime::currentSecsSinceEpoch();
    } else if (!counts.remove(name)) {
        return;
    }
    writeCounts(file, counts);
}

const QString kWrongPassword = QStringLiteral("密码不正确");
const QString kUnknownName =
    QStringLiteral("管理员名称与密码错误\r\n\r\n     请重新输入！！！\r\n\r\n"
                   "或者联系超级管理员添加新管理员");
const QString kNoPermission = QStringLiteral("没有权限执行此操作");

// Removes every trailing CR and LF, so a name or password from a CRLF file or a Windows console
// keeps no line-end characters.
QString stripLineEnd(QString line)
{
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

bool inputIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

// Echo of the typed characters off (false) or back on (true).
void setEcho(bool on)
{
#ifdef Q_OS_WIN
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode))
        return;
    SetConsoleMode(in, on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~DWORD(ENABLE_ECHO_INPUT)));
#else
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) != 0)
        return;
    if (on)
        t.c_lflag |= ECHO;
    else
        t.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
#endif
}

// Returns false at end of input or on a read error. The bytes are decoded in the local 8-bit
// encoding.
bool readLine(QString &line)
{
    std::string bytes;
    if (!std::getline(std::cin, bytes))
        return false;
    line = stripLineEnd(QString::fromLocal8Bit(bytes));
    return true;
}

} // namespace

// Outside Windows, the file is refused when any group or other permission bit is set, before it is
// even opened.
Expected<QString> readOwnersFile(const QString &path)
{
#ifndef Q_OS_WIN
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return Status::failure(path + QStringLiteral(": cannot be read"));
    // It holds a secret: nobody else on this machine may see or change it.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return Status::failure(path + QStringLiteral(": others may read it; make it the owner's "
                                                     "alone (chmod 600)"));
#endif
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Status::failure(path + QStringLiteral(": ") + file.errorString());
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Only the first 4096 bytes are read, which is plenty for a name and a password. Invalid UTF-8
    // anywhere in them fails the read.
    QString text = utf8.decode(file.read(4096));
    if (utf8.hasError())
        return Status::failure(path + QStringLiteral(": not UTF-8 text"));
    // A byte-order mark some editors write is no part of the text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

Expected<Credentials> readCredentialsFile(const QString &path)
{
    const Expected<QString> read = readOwnersFile(path);
    if (!read)
        return read.status();
    const QString &text = read.value();
    const QStringList lines = text.split(QLatin1Char('\n'));
    // QStringList::value gives an empty string for a missing line, so a one-line file fails the
    // check below. Lines after the second are ignored.
    const Credentials c{stripLineEnd(lines.value(0)), stripLineEnd(lines.value(1))};
    if (c.name.isEmpty() || c.password.isEmpty())
        return Status::failure(path +
                               QStringLiteral(": the name on the first line, the password on the "
                                              "second"));
    return c;
}

// Prompts go to stderr, which keeps stdout free for the command's own output. The name is echoed
// and the password is not.
Expected<Credentials> askOnTerminal()
{
    if (!inputIsTerminal())
        return Status::failure(QStringLiteral(
            "this needs a super administrator's login: run it on a terminal, or name a file "
            "with the name and password with --credentials FILE"));
    Credentials c;
    std::fputs("管理员名称: ", stderr);
    std::fflush(stderr);
    if (!readLine(c.name))
        return Status::failure(QStringLiteral("no name given"));
    // Echo goes off before the prompt shows: whatever is typed after it is never shown.
    setEcho(false);
    std::fputs("密码: ", stderr);
    std::fflush(stderr);
    const bool read = readLine(c.password);
    setEcho(true);
    std::fputs("\n", stderr);
    if (!read)
        return Status::failure(QStringLiteral("no password given"));
    return c;
}

// Echo is off before the prompt appears, and it is switched back on whether or not a line was
// read.
Expected<QString> askHiddenOnTerminal(const QString &prompt)
{
    if (!inputIsTerminal())
        return Status::failure(QStringLiteral("no terminal to ask on"));
    setEcho(false);
    std::fputs(qPrintable(prompt), stderr);
    std::fflush(stderr);
    QString line;
    const bool read = readLine(line);
    setEcho(true);
    std::fputs("\n", stderr);
    if (!read)
        return Status::failure(QStringLiteral("nothing given"));
    return line;
}

Status checkSuperAdministrator(const QString &accountsPath, const Credentials &credentials,
                               bool countFailures)
{
    // An unknown presence, meaning the store could not tell, is reported with its own error,
    // distinct from a missing file.
    const store::Presence there = store::RecordStore::instance().exists(accountsPath);
    if (there.isUnknown())
        return Status::failure(accountsPath + QStringLiteral(": ") + there.error());
    if (!there.isPresent())
        return Status::failure(accountsPath + QStringLiteral(": 数据库文件已丢失"));
    // A blank name or empty password gets the same message as an unknown name, and is rejected
    // before any lock or wait.
    if (admindb::isBlank(credentials.name) || credentials.password.isEmpty())
        return Status::failure(kUnknownName);

    // Guessing costs time here too: the attempt waits the account's wait out, then is checked,
    // one process at a time (ten logins started at once wait as ten, not as one).
    const runlock::Turn turn(runlock::loginTurnFile());
    // Chooses where the wait comes from, the database or the data-folder file. If the database
    // wait cannot be read, the check goes ahead without waiting.
    if (const Expected<int> wait = countFailures
                                       ? admindb::secondsToWait(accountsPath, credentials.name)
                                       : Expected<int>(backupWait(credentials.name));
        wait && wait.value() > 0) {
        std::fprintf(stderr, "%s\n", qPrintable(admindb::waitText(wait.value())));
        QThread::sleep(static_cast<unsigned long>(wait.value()));
    }
    const Expected<admindb::Check> check =
        admindb::checkFirstByName(accountsPath, credentials.name, credentials.password);
    if (!check)
        return Status::failure(accountsPath + QStringLiteral(": 数据库文件已损坏"));
    switch (check.value()) {
    case admindb::Check::NameNotFound:
        return Status::failure(kUnknownName);
    case admindb::Check::WrongPassword:
        // Backup accounts are counted in the data folder, so the backup itself is never written.
        if (!countFailures)
            countBackupFailure(credentials.name, true);
        if (countFailures) {
            if (const Expected<int> counted =
                    admindb::recordFailure(accountsPath, credentials.name);
                !counted)
                std::fprintf(stderr, "a wrong password could not be counted: %s\n",
                             qPrintable(counted.error()));
        }
        return Status::failure(kWrongPassword);
    case admindb::Check::Super:
    case admindb::Check::Business:
        break;
    }
    // Clearing happens before the role is checked, so a business account's right password also
    // resets its count even though it is refused below.
    if (!countFailures)
        countBackupFailure(credentials.name, false);
    if (countFailures) {
        if (const Status cleared = admindb::clearFailures(accountsPath, credentials.name); !cleared)
            std::fprintf(stderr, "the wrong-password count could not be cleared: %s\n",
                         qPrintable(cleared.error()));
    }
    if (check.value() != admindb::Check::Super)
        return Status::failure(kNoPermission);
    return Status::success();
}

} // namespace md::cli
