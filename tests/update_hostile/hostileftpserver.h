#pragma once

#include "support/ftpserver.h"

namespace md::test {

// The misbehaving FTP server of tests/update_hostile/hostileftp.py. It ends with its standard
// input, so it never outlives the test, and is stopped when the object goes.
class HostileFtpServer final
{
public:
    bool start(const QString &mode)
    {
        return m_server.start(
            {QStringLiteral(MD_HOSTILE_FTP_SCRIPT), QStringLiteral("--mode"), mode});
    }
    void stop() { m_server.stop(); }

    quint16 port() const { return m_server.port(); }
    qint64 processId() const { return m_server.processId(); }

    // From now on every connection goes to the good server on goodPort; the open ones are
    // dropped. recovered() turns true once the server has switched.
    void recover(quint16 goodPort) { m_server.tell("good " + QByteArray::number(goodPort)); }
    bool recovered() { return m_server.lines().contains(QByteArray("GOOD")); }

    // How often a connection has started to misbehave, and how many logins it accepted.
    int hostileCount() { return int(m_server.lines().count(QByteArray("HOSTILE"))); }
    int logins() { return int(m_server.lines().count(QByteArray("LOGIN"))); }
    // How many control connections the client has closed.
    int closedCount() { return int(m_server.lines().count(QByteArray("CLOSED"))); }

private:
    ScriptServer m_server{ScriptServer::Stop::EndOfInput};
};

} // namespace md::test
