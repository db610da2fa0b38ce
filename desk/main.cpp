#include "cli/commandline.h"
#include "core/fileaccess.h"
#include "core/runlock.h"
#include "core/runpaths.h"
#include "desk/login/deskapp.h"
#include "store/pgstore.h"
#include "ui/messagebox.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before anything is written: the shop's files are for this account alone.
    md::fileaccess::restrictNewFiles();
    // Backups, help and version need no display.
    if (md::cli::isConsoleOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        md::cli::setApplicationNames(QStringLiteral("memberdesk"));
        if (!md::cli::asksAboutItself(argc, argv))
            md::fileaccess::secureAtStart();
        return md::cli::handle(app.arguments(), md::cli::Program::Desk).value_or(0);
    }
    QApplication app(argc, argv);
    md::cli::setApplicationNames(QStringLiteral("memberdesk"));
    md::fileaccess::secureAtStart();
    if (const std::optional<int> code = md::cli::handle(app.arguments(), md::cli::Program::Desk))
        return *code;
    if (const QString problem = md::runDirectoryProblem(); !problem.isEmpty()) {
        md::ui::showMessage(nullptr, problem, md::ui::MessageKind::OkError);
        return 2;
    }
    // Held while the desk runs: re-keying and restores wait for it to close.
    md::runlock::holdShared(md::runDirectory());
    // And on the server, when the shop's data are there (desks on other PCs are counted too).
    if (md::store::RecordStore::usingServer())
        md::store::PgStore::instance().holdShared();
    return md::desk::runDesk();
}
