#pragma once

#include <QString>
#include <QStringList>

namespace md::fileaccess {

// The shop's data is for the account that runs the desk alone. On Unix-like systems files and
// folders made from now on are the user's only (umask 077: SQLite, QSaveFile and mkpath honour
// it); elsewhere the per-user folder's own rights stand and nothing changes.
void restrictNewFiles();

// What tightening did: one line per path changed, one per path that could not be changed.
struct Report
{
    QStringList tightened;
    QStringList failed;
};

// Takes the group's and others' rights from the shop's files in a data directory (one holding
// gly.dat or thy.dat) and in the backup folders kept in it: the data files become 0600, and the
// folder 0700 unless programs live in it too (an installed or portable copy keeps its data
// beside the executable, and the folder must stay usable). Other files, links and folders without
// the shop's files are left alone. Nothing happens off Unix.
Report tighten(const QString &directory);

// A file about to be written over through a temporary file (which takes the old file's rights):
// its rights made the owner's alone first, so that an export or a closing written over a file
// others could read is not readable by them either. Nothing when there is no such file.
void ownerOnlyBeforeReplacing(const QString &path);

// Both of the above for the run directory, with a note in the log per change: the first thing
// each program does once it knows its run directory.
void secureAtStart();

} // namespace md::fileaccess
