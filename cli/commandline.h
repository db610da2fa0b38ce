#pragma once

#include <QStringList>

#include <optional>

namespace md::cli {

enum class Program { Desk, Admin };

// True when the arguments ask only for console work (--help, --version, --backup, --restore,
// --verify, --export, --import and its options), so the program can run without a display.
bool isConsoleOnly(int argc, char **argv);

// True when the arguments only ask the program about itself (--help, --version): nothing in the
// data directory is touched then, and nothing but the answer is printed.
bool asksAboutItself(int argc, char **argv);

// Program name and version (the project's) on the application object, for --version and the
// per-user data folder.
void setApplicationNames(const QString &programName);

// Handles the command line: --data-dir DIR (the command-line form of MEMBERDESK_HOME), --help,
// --version, and for memberdesk --backup DIR, --restore DIR, --verify, --export, --push-to-server
// and --import FILE [--mapping FILE] [--dry-run]; all but --verify ask a super administrator's
// login first (--credentials FILE, or the terminal). Returns the exit code when the
// program should end now, nullopt when the windows should start. Needs the application object.
std::optional<int> handle(const QStringList &arguments, Program program);

} // namespace md::cli
