#pragma once

#include "core/result.h"
#include "shop/memberbook.h"

#include <QString>

namespace md::backup {

// A consistent copy of the run directory's data (gly.dat, thy.dat, 配置文件.ini, 图片/gx.ini) into
// the folder `target` (created; must be empty or absent). The databases are copied through
// SQLite's online backup, so a program writing meanwhile never leaves a torn copy.
// Beside the copy it writes the day's closing of the copied files (closinganchor, 日结.txt). The
// folder and every file in it are its owner's alone.
Status create(const QString &runDirectory, const QString &target);

// A backup folder and everything under it made its owner's alone (folders 0700, files 0600).
void tighten(const QString &folder);

// Puts a backup folder back into the run directory, after checking that every database in it
// opens with the access password. Each file is replaced whole (temporary file + rename). The
// restored member file goes on numbering its ledger after the highest number either file gave,
// so no number a closing printed is given to another row; the restore is journaled in the account
// file's audit (which backup, the highest ledger number it held and the replaced file held).
Status restore(const QString &source, const QString &runDirectory,
               const memberbook::Actor &by = memberbook::sessionActor());

} // namespace md::backup
