#pragma once

// The tests' own servers, Python scripts run by Debian's interpreter on 127.0.0.1: each prints
// "PORT n" once it listens on a port the system picked, then a line for each event a test waits
// for.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace md::test {

class ScriptServer final
{
public:
    enum class Stop {
        Kill,       // killed at once
        EndOfInput, // its standard input closed (it ends with it), killed if it does not
    };

    explicit ScriptServer(Stop stop = Stop::Kill) : m_stop(stop) {}
    ~ScriptServer() { stop(); }
    ScriptServer(const ScriptServer &) = delete;
    ScriptServer &operator=(const ScriptServer &) = delete;

    // The script and its arguments; true once the server has told its port.
    bool start(const QStringList &arguments);
    void stop();

    quint16 port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }

    // The next line the server prints; empty when it prints none in time.
    QByteArray nextLine();
    // The lines printed since the start (after "PORT"), as far as they have arrived, without
    // waiting for more; callers wait for them with QTRY_*.
    QList<QByteArray> lines();
    // A line to the server's standard input.
    void tell(const QByteArray &line);

private:
    QProcess m_process;
    Stop m_stop;
    quint16 m_port = 0;
    QList<QByteArray> m_lines;
};

// The pyftpdlib test server (tests/ftp/ftpserver.py) with one account.
class TestFtpServer final
{
public:
    static inline const QString kUser = QStringLiteral("desk");
    static inline const QString kPassword = QStringLiteral("s3cret");

    enum class Logins {
        Printed,    // a "LOGIN <user>" line for every accepted login
        NotPrinted, // only the lines the server's options ask for
    };

    explicit TestFtpServer(Logins logins = Logins::Printed) : m_logins(logins) {}

    // Serves root; options go to the script as they are.
    bool start(const QString &root, const QStringList &options = {});
    void stop() { m_server.stop(); }

    quint16 port() const { return m_server.port(); }
    qint64 processId() const { return m_server.processId(); }

    QByteArray nextLine() { return m_server.nextLine(); }
    QList<QByteArray> lines() { return m_server.lines(); }
    int logins() { return int(lines().count(QByteArray("LOGIN ") + kUser.toUtf8())); }
    bool stalled() { return lines().contains(QByteArray("STALLED")); }

private:
    ScriptServer m_server;
    Logins m_logins;
};

} // namespace md::test
