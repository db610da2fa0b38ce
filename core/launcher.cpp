/*
 * Starts a program detached from this one, or hands the request to a hook set with setStartHook,
 * which then replaces the real start entirely.
 */
#include "core/launcher.h"

#include <QFileInfo>
#include <QProcess>

namespace md::launcher {
namespace {
// The hook lives in a function-local static made on first use; while it is empty, programs are
// really started.
StartHook &hook()
{
    static StartHook h;
    return h;
}
} // namespace

void setStartHook(StartHook h) { hook() = std::move(h); }

Status startDetached(const QString &program, const QStringList &arguments)
{
    if (hook())
        return hook()(program, arguments);
    if (!QFileInfo(program).isExecutable())
        return Status::failure(QStringLiteral("程序不存在：") + program);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!process.startDetached())
        return Status::failure(process.errorString());
    return Status::success();
}

} // namespace md::launcher
