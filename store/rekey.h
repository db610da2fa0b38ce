#pragma once

#include "core/result.h"

#include <QString>

#include <functional>

namespace md::rekey {

// The key that opens the shop's files in place: its stored key, or the old default for a shop
// that has none yet. A re-keying cut short is settled first (see settle).
Expected<QString> shopKey(const QString &dataDirectory);

// Re-keys both record-store files of the data directory (those present) from the key in use to
// a new random one, and keeps the new key. Re-encrypted copies are made beside the files and
// checked (they open with the new key, are sound and hold the same rows); the new key is kept as
// "pending"; each copy is moved in; then the key is promoted. No program may have the files open.
// Once the copies are checked, and before the key is kept or any file moved, confirm is shown the
// new key (the recovery sheet, or the terminal) and answers whether the operator has it: when
// not, the copies go and nothing changed. Returns the new key.
using ConfirmKey = std::function<bool(const QString &newKey)>;
Expected<QString> rekeyShop(const QString &dataDirectory, const ConfirmKey &confirm);

// The key a settle() of this process adopted from a re-keying cut short after the operator was
// shown it (empty when none), once: the program shows it again.
QString takeAdoptedKey();

// Settles a re-keying that a kill cut short: whichever key opens the files in place is the key;
// copies that were checked are moved in when some already were, left-over copies are removed.
Status settle(const QString &dataDirectory);

// Gives a shop that has no files yet a new random key (kept before the files are made).
Expected<QString> startWithNewKey(const QString &dataDirectory);

// The old default, which every shop without a key of its own still uses.
QString defaultKey();

// Whether `key` opens the record-store file at `path` (its schema can be read).
bool opensWith(const QString &path, const QString &key);

// The operator's copy of a key, as printed on the recovery sheet (x'<64 hex digits>') or just
// its 64 hex digits, in the form the files take; other text is taken as it is.
QString normalisedKey(const QString &typed);

} // namespace md::rekey

namespace md {
// The access password of both record-store files: MEMBERDESK_DB_KEY when set, else the shop's
// own key, else the old default.
QString databaseKey();
// databaseKey() is MEMBERDESK_DB_KEY when set, else the shop's own key, else
// the old default; it reads the key once per data directory and process. This drops what it
// read (after the shop's key was changed in this process).
void forgetDatabaseKey();
// From now on databaseKey() is `key` for the run directory in this process (a restore of
// another machine's backup, whose key the operator typed).
void useDatabaseKey(const QString &key);
} // namespace md
