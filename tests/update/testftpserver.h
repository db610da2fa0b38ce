#pragma once

#include <QProcess>
#include <QStringList>

namespace md::test {

// The pyftpdlib test server (tests/ftp/ftpserver.py) on 127.0.0.1, run by Debian's interpreter,
// on a port the system picked, with one account. Stopped when the object goes.
class TestFtpServer final
{
public:
    static inline const QString kUser = QStringLiteral("desk");
    static inline const QString kPassword = QStringLiteral("s3cret");

    ~TestFtpServer() { stop(); }

    bool start(const QString &root, const QStringList &options = {})
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments(QStringList{QStringLiteral(MD_FTP_SERVER_SCRIPT),
                                           QStringLiteral("--root"), root, QStringLiteral("--user"),
                                           kUser, QStringLiteral("--password"), kPassword,
                                           QStringLiteral("--log-logins")} +
                               options);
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
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    quint16 port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }

    // The lines printed since the start (after "PORT"), as far as they have arrived; callers
    // wait for them with QTRY_*.
    QList<QByteArray> lines()
    {
        // Whatever the server has written by now, without waiting for more.
        while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0)) {
        }
        while (m_process.canReadLine())
            m_lines.append(m_process.readLine().trimmed());
        return m_lines;
    }
    int logins() { return int(lines().count(QByteArray("LOGIN ") + kUser.toUtf8())); }
    bool stalled() { return lines().contains(QByteArray("STALLED")); }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QList<QByteArray> m_lines;
};

} // namespace md::test
