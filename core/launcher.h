#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace md::launcher {

// Starts a program without waiting for it (the restart after a first start, opsadmin from the
// login window). The child inherits the environment, MEMBERDESK_HOME included.
Status startDetached(const QString &program, const QStringList &arguments = {});

// Tests replace the start with a recorder; an empty function restores the real start.
using StartHook = std::function<Status(const QString &program, const QStringList &arguments)>;
void setStartHook(StartHook hook);

} // namespace md::launcher
