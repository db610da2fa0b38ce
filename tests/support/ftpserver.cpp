#include "support/ftpserver.h"

namespace md::test {

// Runs a Python script as a child process and talks to it over its standard streams: start waits
// for the "PORT n" line, nextLine waits for one further line, lines gathers whatever has arrived
// without waiting, and tell writes to its input. stop ends the process according to the Stop mode.
// TestFtpServer builds the FTP script's command line with its one account and, if asked, login
// logging.
bool ScriptServer::start(const QStringList &arguments)
{
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments(arguments);
    // Standard error goes to the test's output, so standard output carries only the protocol
    // lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    const QByteArray line = nextLine();
    if (!line.startsWith("PORT "))
        return false;
    // The number after "PORT ", e.g. "PORT 40123" gives 40123; a non-number gives 0 and start
    // fails.
    m_port = quint16(line.mid(5).toUInt());
    return m_port != 0;
}

void ScriptServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    if (m_stop == Stop::EndOfInput) {
        m_process.closeWriteChannel();
        if (m_process.waitForFinished(5000))
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
        return;
    }
    m_process.kill();
    m_process.waitForFinished(10000);
}

QByteArray ScriptServer::nextLine()
{
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(20000))
            return QByteArray();
    }
    return m_process.readLine().trimmed();
}

QList<QByteArray> ScriptServer::lines()
{
    // Whatever the server has written by now, without waiting for more.
    while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0)) {
    }
    // Only complete lines are taken; lines already returned by nextLine never reach m_lines.
    while (m_process.canReadLine())
        m_lines.append(m_process.readLine().trimmed());
    return m_lines;
}

void ScriptServer::tell(const QByteArray &line)
{
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(5000);
}

bool TestFtpServer::start(const QString &root, const QStringList &options)
{
    QStringList arguments{QStringLiteral(MD_FTP_SERVER_SCRIPT),
                          QStringLiteral("--root"),
                          root,
                          QStringLiteral("--user"),
                          kUser,
                          QStringLiteral("--password"),
                          kPassword};
    if (m_logins == Logins::Printed)
        arguments.append(QStringLiteral("--log-logins"));
    // Caller options follow the fixed ones, unchanged.
    return m_server.start(arguments + options);
}

} // namespace md::test
