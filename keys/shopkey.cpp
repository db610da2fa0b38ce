#include "keys/shopkey.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <qt6keychain/keychain.h>
#include <sodium.h>

namespace md::shopkey {
namespace {

const QString kService = QStringLiteral("memberdesk");
constexpr int kKeyringWaitMs = 3000;

// One file for all the user's shops; its writes are serialised within the process.
QMutex g_fileMutex;
// Once the keyring has not answered, the process does not ask again (each ask would wait).
bool g_keyringDead = false;

QString entryName(const QString &dataDirectory, Slot slot)
{
    QString dir = QFileInfo(dataDirectory).canonicalFilePath();
    if (dir.isEmpty())
        dir = QDir::cleanPath(QDir(dataDirectory).absolutePath());
    return slot == Slot::Pending ? dir + QStringLiteral("#pending") : dir;
}

bool keyringWanted()
{
    if (qEnvironmentVariable("MEMBERDESK_KEYRING") == QLatin1String("off"))
        return false;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // No session bus, no keyring: asking anyway would have D-Bus start a bus (and keyring
    // daemons) of its own that outlive the desk.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
#endif
    // The keyring's jobs need a running application object to deliver their answers.
    return QCoreApplication::instance() != nullptr && !g_keyringDead;
}

enum class Answer { Found, NotFound, NoKeyring };

struct KeyringResult
{
    Answer answer = Answer::NoKeyring;
    QString value;
};

// Runs one keyring job to its end or the timeout. A job that times out is left to finish on its
// own (it deletes itself), and the keyring is not asked again in this process.
KeyringResult runJob(QKeychain::Job *job)
{
    KeyringResult result;
    job->setAutoDelete(true);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *j) {
        finished = true;
        if (j->error() == QKeychain::NoError) {
            result.answer = Answer::Found;
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j))
                result.value = read->textData();
        } else if (j->error() == QKeychain::EntryNotFound) {
            result.answer = Answer::NotFound;
        }
        loop.quit();
    });
    QTimer::singleShot(kKeyringWaitMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec();
    if (!finished || result.answer == Answer::NoKeyring)
        g_keyringDead = true;
    return result;
}

KeyringResult keyringRead(const QString &name)
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(name);
    return runJob(job);
}

bool keyringWrite(const QString &name, const QString &key)
{
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(name);
    job->setTextData(key);
    return runJob(job).answer == Answer::Found;
}

bool keyringDelete(const QString &name)
{
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(name);
    const Answer a = runJob(job).answer;
    return a == Answer::Found || a == Answer::NotFound;
}

QJsonObject readKeyFile(Status *error = nullptr)
{
    QFile f(keyFilePath());
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = Status::failure(keyFilePath() + QStringLiteral(": ") + f.errorString());
        return {};
    }
    return QJsonDocument::fromJson(f.readAll()).object();
}

Status writeKeyFile(const QJsonObject &entries)
{
    const QString path = keyFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Status::failure(QStringLiteral("无法创建目录：") + folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return Status::failure(path + QStringLiteral(": ") + out.errorString());
    // Tightened before a byte of a key is written, so the file is never readable by others.
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray bytes = QJsonDocument(entries).toJson();
    if (out.write(bytes) != bytes.size() || !out.flush() || !out.commit())
        return Status::failure(path + QStringLiteral(": ") + out.errorString());
    return Status::success();
}

Status fileSet(const QString &name, const QString *key)
{
    QMutexLocker lock(&g_fileMutex);
    Status error = Status::success();
    QJsonObject entries = readKeyFile(&error);
    if (!error)
        return error;
    if (key)
        entries.insert(name, *key);
    else if (entries.contains(name))
        entries.remove(name);
    else
        return Status::success();
    return writeKeyFile(entries);
}

} // namespace

QString keyFilePath()
{
    QString folder = qEnvironmentVariable("MEMBERDESK_KEY_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/memberdesk");
    return QDir::cleanPath(folder) + QStringLiteral("/shopkeys.json");
}

Expected<QString> load(const QString &dataDirectory, Slot slot)
{
    const QString name = entryName(dataDirectory, slot);
    if (keyringWanted()) {
        const KeyringResult r = keyringRead(name);
        if (r.answer == Answer::Found)
            return r.value;
    }
    // Also read when the keyring answers: a key saved while it was away stays in the file.
    QMutexLocker lock(&g_fileMutex);
    Status error = Status::success();
    const QJsonObject entries = readKeyFile(&error);
    if (!error)
        return error;
    return entries.value(name).toString();
}

Status save(const QString &dataDirectory, const QString &key, Slot slot)
{
    const QString name = entryName(dataDirectory, slot);
    if (keyringWanted() && keyringWrite(name, key)) {
        // An older copy in the file would otherwise be read when the keyring is away.
        return fileSet(name, nullptr);
    }
    return fileSet(name, &key);
}

Status remove(const QString &dataDirectory, Slot slot)
{
    const QString name = entryName(dataDirectory, slot);
    if (keyringWanted())
        keyringDelete(name);
    return fileSet(name, nullptr);
}

QString newRandomKey()
{
    unsigned char bytes[32];
    if (sodium_init() < 0)
        return {};
    randombytes_buf(bytes, sizeof bytes);
    // SQLCipher's raw-key form: the bytes are the key itself, no slow derivation at each open.
    const QString key = QStringLiteral("x'%1'").arg(QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex()));
    sodium_memzero(bytes, sizeof bytes);
    return key;
}

QString whereKept(const QString &dataDirectory)
{
    const QString name = entryName(dataDirectory, Slot::Current);
    {
        QMutexLocker lock(&g_fileMutex);
        if (readKeyFile().contains(name))
            return keyFilePath();
    }
    return QStringLiteral("keyring");
}

} // namespace md::shopkey
