/*
 * Turns a password into the raw key text SQLCipher takes, deriving it once per file salt and
 * keeping it for the process. forFile reads the salt from the file's first 16 bytes and looks up
 * or derives the key; forNewFile draws a fresh salt, or uses one prepared ahead by
 * prepareNewFileKeys, and files the result under that salt so the new file's later opens hit the
 * cache. refused marks a cached key as not working, after which forFile hands back the password
 * itself. All state sits in one static Cache behind one mutex.
 */
#include "store/sqlcipherkey.h"

#include <QFile>
#include <QHash>

#include <openssl/evp.h>
#include <sodium.h>

#include <future>
#include <mutex>
#include <utility>
#include <vector>

namespace md::sqlcipherkey {
namespace {

// SQLCipher 4's defaults, which every file of ours is made with.
constexpr int kIterations = 256000;
constexpr int kKeyBytes = 32;
constexpr int kSaltBytes = 16;

struct Cache
{
    std::mutex mutex;
    QHash<QByteArray, QByteArray> keys; // salt + password digest -> raw key text, or empty: refused
    QMultiHash<QByteArray, std::pair<QByteArray, QByteArray>> fresh; // password digest -> salt, key
};

Cache &cache()
{
    static Cache c;
    return c;
}

// The map key is the salt followed by a BLAKE2b digest of the password keyed with the salt; the
// fresh pool uses the digest with no salt.
QByteArray entryFor(const QByteArray &salt, const QByteArray &password)
{
    // The password itself is not kept as a map key.
    QByteArray digest(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(
        reinterpret_cast<unsigned char *>(digest.data()), size_t(digest.size()),
        reinterpret_cast<const unsigned char *>(password.constData()), size_t(password.size()),
        reinterpret_cast<const unsigned char *>(salt.constData()), size_t(salt.size()));
    return salt + digest;
}

QByteArray derive(const QByteArray &password, const QByteArray &salt)
{
    unsigned char key[kKeyBytes];
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), kIterations, EVP_sha512(), kKeyBytes, key) != 1)
        return {};
    // x' then 64 hex digits of key and 32 of salt, then ': 99 characters in all, a raw key
    // SQLCipher takes without deriving again.
    const QByteArray raw = "x'" +
                           QByteArray(reinterpret_cast<const char *>(key), kKeyBytes).toHex() +
                           salt.toHex() + "'";
    sodium_memzero(key, sizeof key);
    return raw;
}

// A fresh salt and the raw key derived with it (empty: none could be).
std::pair<QByteArray, QByteArray> freshKey(const QByteArray &password)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    randombytes_buf(salt.data(), size_t(salt.size()));
    QByteArray raw = derive(password, salt);
    return {salt, raw};
}

bool derivable(const QByteArray &password)
{
    // An empty password, or one already in raw x' form, is passed through untouched by every
    // function here.
    return !password.isEmpty() && !password.startsWith("x'");
}

QByteArray saltOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = f.read(kSaltBytes);
    // A file shorter than 16 bytes or starting with the plain SQLite header has no salt to use.
    if (head.size() != kSaltBytes || head.startsWith("SQLite format 3"))
        return {};
    return head;
}

} // namespace

QByteArray forFile(const QString &path, const QByteArray &password)
{
    if (!derivable(password))
        return password;
    const QByteArray salt = saltOf(path);
    if (salt.isEmpty())
        return password;
    const QByteArray entry = entryFor(salt, password);
    {
        std::lock_guard lock(cache().mutex);
        if (auto it = cache().keys.constFind(entry); it != cache().keys.constEnd())
            return it->isEmpty() ? password : *it;
    }
    // Two threads may both derive the same key here; the result is the same, so the later insert
    // changes nothing.
    const QByteArray raw = derive(password, salt); // off the lock: it takes a while
    if (raw.isEmpty())
        return password;
    std::lock_guard lock(cache().mutex);
    cache().keys.insert(entry, raw);
    return raw;
}

QByteArray forNewFile(const QByteArray &password)
{
    if (!derivable(password))
        return password;
    {
        std::lock_guard lock(cache().mutex);
        const auto it = cache().fresh.find(entryFor({}, password));
        if (it != cache().fresh.end()) {
            // Each prepared key is used once: taken out of the pool and filed under its own salt.
            const auto [salt, raw] = it.value();
            cache().fresh.erase(it);
            cache().keys.insert(entryFor(salt, password), raw);
            return raw;
        }
    }
    const auto [salt, raw] = freshKey(password);
    if (raw.isEmpty())
        return password;
    std::lock_guard lock(cache().mutex);
    cache().keys.insert(entryFor(salt, password), raw);
    return raw;
}

void prepareNewFileKeys(const QByteArray &password, int count)
{
    if (!derivable(password))
        return;
    std::vector<std::future<void>> each;
    for (int i = 0; i < count; ++i)
        each.push_back(std::async(std::launch::async, [&password] {
            std::pair<QByteArray, QByteArray> key = freshKey(password);
            if (key.second.isEmpty())
                return;
            std::lock_guard lock(cache().mutex);
            cache().fresh.insert(entryFor({}, password), std::move(key));
        }));
    for (std::future<void> &one : each)
        one.wait();
}

void refused(const QString &path, const QByteArray &password)
{
    const QByteArray salt = saltOf(path);
    if (salt.isEmpty() || !derivable(password))
        return;
    std::lock_guard lock(cache().mutex);
    cache().keys.insert(entryFor(salt, password), QByteArray());
}

} // namespace md::sqlcipherkey
