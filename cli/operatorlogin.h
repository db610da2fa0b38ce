#pragma once

#include "core/result.h"

#include <QString>

namespace md::cli {

// The login behind the command line's work on the shop's data: an operator's name and password,
// checked as the desk's login checks them, and the super administrator's right.
struct Credentials
{
    QString name;
    QString password;
};

// A nightly job's file: the name on the first line, the password on the second (UTF-8). Refused
// when anyone but the owner may read or write it (on Windows the folder's own rights count).
Expected<Credentials> readCredentialsFile(const QString &path);

// The text of a file holding a secret (at most 4 KB of UTF-8, a byte-order mark dropped), refused
// when anyone but its owner may read it.
Expected<QString> readOwnersFile(const QString &path);

// Asked on the terminal, the password without echo; an error when the input is no terminal.
Expected<Credentials> askOnTerminal();

// One line asked on the terminal without echo (an access password), after `prompt` on stderr;
// an error when the input is no terminal.
Expected<QString> askHiddenOnTerminal(const QString &prompt);

// The name and password against the account file at `accountsPath`, as at the desk: while the
// account's wait after wrong passwords runs the attempt waits it out first (said on stderr); a
// wrong password counts and a right one clears the count (in the account file with
// countFailures, else, for a backup's accounts, in the data folder beside it); then only a super
// administrator passes. The logins of every process take turns, their waits included. The error
// is the text for the operator.
Status checkSuperAdministrator(const QString &accountsPath, const Credentials &credentials,
                               bool countFailures);

} // namespace md::cli
