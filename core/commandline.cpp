/*
 * Handles the options both programs share before anything else runs. isConsoleOnly scans raw argv
 * for the options that end in console output; handle parses the full list with QCommandLineParser
 * and returns an exit code when an option finishes the run, or nothing when the program should go
 * on. The steps run in order: help, version, the data folder, then backup or restore, which exist
 * for the desk only.
 */
#include "core/commandline.h"

#include "core/runpaths.h"
#include "store/backup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstring>

namespace md::cli {

bool isConsoleOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"--help", "-h", "--version", "-v", "--backup", "--restore"}) {
            const size_t n = std::strlen(option);
            // Matches "--backup" and "--backup=DIR" but not "--backups" or "-hv": the byte after
            // the option must end the argument or be "=".
            if (std::strncmp(argv[i], option, n) == 0 && (argv[i][n] == '\0' || argv[i][n] == '='))
                return true;
        }
    }
    return false;
}

void setApplicationNames(const QString &programName)
{
    QCoreApplication::setApplicationName(programName);
    QCoreApplication::setApplicationVersion(QStringLiteral(MEMBERDESK_VERSION));
}

std::optional<int> handle(const QStringList &arguments, Program program)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(program == Program::Desk
                                         ? QStringLiteral("会员刷卡管理 — memberdesk")
                                         : QStringLiteral("管理员设置 — opsadmin"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Keep the data files in DIR (as MEMBERDESK_HOME)."), QStringLiteral("DIR"));
    parser.addOption(dataDir);
    const QCommandLineOption backupTo(
        QStringLiteral("backup"),
        QStringLiteral("Write a consistent copy of the data into the new folder DIR and exit."),
        QStringLiteral("DIR"));
    const QCommandLineOption restoreFrom(
        QStringLiteral("restore"),
        QStringLiteral("Check the backup folder DIR, put it back and exit."),
        QStringLiteral("DIR"));
    // For opsadmin these stay unknown, so parse() rejects them and the exit code is 2.
    if (program == Program::Desk) {
        parser.addOption(backupTo);
        parser.addOption(restoreFrom);
    }
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    // Handled before backup and restore, so runDirectory() is called only after MEMBERDESK_HOME
    // holds the new folder.
    if (parser.isSet(dataDir)) {
        const QString dir = QDir(parser.value(dataDir)).absolutePath();
        // Succeeds when the folder already exists; missing parents are created too.
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "cannot use %s\n", qPrintable(dir));
            return 2;
        }
        // The environment carries it on to a program this one starts.
        qputenv("MEMBERDESK_HOME", QFile::encodeName(dir));
    }
    if (program == Program::Desk && (parser.isSet(backupTo) || parser.isSet(restoreFrom))) {
        // When both options are given, the backup runs and the restore is ignored.
        const Status s = parser.isSet(backupTo)
                             ? backup::create(runDirectory(), parser.value(backupTo))
                             : backup::restore(parser.value(restoreFrom), runDirectory());
        if (!s) {
            std::fprintf(stderr, "%s\n", qPrintable(s.error()));
            return 1;
        }
        return 0;
    }
    // No option ended the run; the caller goes on, with MEMBERDESK_HOME possibly set.
    return std::nullopt;
}

} // namespace md::cli
