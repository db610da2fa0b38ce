#pragma once

#include "core/result.h"

#include <QString>

namespace md::shopkey {

// A shop's own access password of its record-store files, one per data directory (named by the
// directory's canonical path). It is kept in the operating system's keyring (Secret Service,
// Credential Manager) or, where no keyring answers within a few seconds, in a file only the user
// can read in the per-user configuration folder.
//
// MEMBERDESK_KEY_DIR names that file's folder instead; MEMBERDESK_KEYRING=off leaves the keyring
// out (the tests set both, so that they never touch the user's own keyring or configuration).

// The key in use, and the one a re-keying has made but not yet finished moving in.
enum class Slot { Current, Pending };

// The stored key, or an empty string when there is none.
Expected<QString> load(const QString &dataDirectory, Slot slot = Slot::Current);
Status save(const QString &dataDirectory, const QString &key, Slot slot = Slot::Current);
Status remove(const QString &dataDirectory, Slot slot = Slot::Current);

// 32 random bytes in SQLCipher's raw-key form: x'<64 hex digits>'.
QString newRandomKey();

// Where a key is: "keyring" or the key file's path (for the operator's recovery sheet).
QString whereKept(const QString &dataDirectory);

// The file used when no keyring answers.
QString keyFilePath();

} // namespace md::shopkey
