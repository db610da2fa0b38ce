#pragma once

#include <QProcess>
#include <QStringList>

namespace md::test {

// The misbehaving FTP server of tests/update_hostile/hostileftp.py on 127.0.0.1, run by
// Debian's interpreter, on a port the system picked. It ends with its standard input, so it
// never outlives the test, and is stopped when the object goes.
class HostileFtpServer final
{
public:
    ~HostileFtpServer() { stop(); }

    bool start(const QString &mode)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments(
            {QStringLiteral(MD_HOSTILE_FTP_SCRIPT), QStringLiteral("--mode"), mode});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(20000))
                return false;
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("PORT "))
            return false;
        m_port = quint16(line.mid(5).toUInt());
        return m_port != 0;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    quint16 port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }

    // From now on every connection goes to the good server on goodPort; the open ones are
    // dropped. recovered() turns true once the server has switched.
    void recover(quint16 goodPort)
    {
        m_process.write("good " + QByteArray::number(goodPort) + '\n');
        m_process.waitForBytesWritten(5000);
    }
    bool recovered() { return lines().contains(QByteArray("GOOD")); }

    // How often a connection has started to misbehave, and how many logins it accepted.
    int hostileCount() { return int(lines().count(QByteArray("HOSTILE"))); }
    int logins() { return int(lines().count(QByteArray("LOGIN"))); }
    // How many control connections the client has closed.
    int closedCount() { return int(lines().count(QByteArray("CLOSED"))); }

private:
    // What the server has printed by now, without waiting for more.
    QList<QByteArray> lines()
    {
        while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0)) {
        }
        while (m_process.canReadLine())
            m_lines.append(m_process.readLine().trimmed());
        return m_lines;
    }

    QProcess m_process;
    quint16 m_port = 0;
    QList<QByteArray> m_lines;
};

} // namespace md::test
