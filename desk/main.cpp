#include "cli/commandline.h"
#include "desk/login/deskapp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Backups, help and version need no display.
    if (md::cli::isConsoleOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        md::cli::setApplicationNames(QStringLiteral("memberdesk"));
        return md::cli::handle(app.arguments(), md::cli::Program::Desk).value_or(0);
    }
    QApplication app(argc, argv);
    md::cli::setApplicationNames(QStringLiteral("memberdesk"));
    if (const std::optional<int> code = md::cli::handle(app.arguments(), md::cli::Program::Desk))
        return *code;
    return md::desk::runDesk();
}
