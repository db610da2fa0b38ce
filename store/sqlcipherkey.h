#pragma once

#include <QByteArray>
#include <QString>

// What to give sqlite3_key for an encrypted file. Deriving the key from a password costs a
// quarter of a second of hashing; the derived key is kept for the life of the process and handed
// to SQLCipher as a raw key, so every further connection to the same file opens at once.
namespace md::sqlcipherkey {

// The raw key for the file at path under password, or password itself where no key can be
// derived here (a plain file, a raw key already, an unreadable header, a file made with other
// settings).
QByteArray forFile(const QString &path, const QByteArray &password);

// A raw key with a fresh salt, for a file about to be made under password.
QByteArray forNewFile(const QByteArray &password);

// Derives count such keys at once (in threads of their own) and keeps them until forNewFile asks
// for one under the same password: for a caller about to make files, beside other work.
void prepareNewFileKeys(const QByteArray &password, int count);

// The raw key forFile gave did not open the file: it is not offered for this file again.
void refused(const QString &path, const QByteArray &password);

} // namespace md::sqlcipherkey
