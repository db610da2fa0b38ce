#pragma once

// The import tests' spreadsheets, written once per test program into a temporary folder by the
// tools that made them: openpyxl (fixtures.py, run with Debian's interpreter) and libxlsxwriter.
#include "support/testenv.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace md::test {

inline bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(120'000) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), qPrintable(p.errorString()));
        return false;
    }
    return true;
}

// The folder with every fixture, or an empty text when a tool failed.
inline QString fixtureDir()
{
    static QTemporaryDir dir;
    static const bool made =
        dir.isValid() &&
        runTool(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(MD_IMPORT_FIXTURE_SCRIPT), dir.path()}) &&
        runTool(binaryDir() + QStringLiteral("/xlsxwriterfixture"), {dir.path()});
    return made ? dir.path() : QString();
}

inline QString fixture(const QString &name)
{
    return fixtureDir() + QLatin1Char('/') + name;
}

} // namespace md::test
