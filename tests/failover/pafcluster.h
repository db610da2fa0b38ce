#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace md::test {

// A shop's pair on pg_auto_failover, all of it the test's own: a monitor and two data nodes on
// free ports of 127.0.0.1, synchronous replication and self-signed TLS between them, each node run
// by its own pg_autoctl (as the user postgres when the test runs as root). A node is lost the hard
// way (SIGKILL to its pg_autoctl and every postgres process of it) and started again later, when
// it rejoins as the standby.
class PafCluster final
{
public:
    PafCluster();
    ~PafCluster();

    // Empty when pg_autoctl or the server programs are missing.
    static QString missing();

    // The monitor, then both nodes, until one is primary and the other its synchronous standby.
    bool start();
    // One node, as a machine lost: nothing of it is left running.
    bool killNode(int node);
    // A node that was killed, started again: true once it is the primary's standby.
    bool restartNode(int node);
    // Until one node is primary and the other secondary (or time is up).
    bool waitForPair(int timeoutMs);
    // Until a node other than `lost` accepts writes; its number (1 or 2), 0 when time is up.
    int waitForNewPrimary(int lost, int timeoutMs);
    // The node that accepts writes now, 0 when none does.
    int primary() const;

    // The desks' 连接: both nodes, the one that takes writes chosen by libpq.
    QString connection() const;
    // One node alone, for the tests' own looks.
    QString nodeConnection(int node) const;
    QString scalar(int node, const QString &sql) const;
    QString error() const { return m_error; }
    QString states() const; // the monitor's view, for failure messages

private:
    bool runOnce(const QStringList &command, int timeoutMs = 60000);
    QStringList asServerUser(const QStringList &command) const;
    QStringList environment() const;
    bool startNode(int node);
    QString monitorUri() const;
    QString nodeData(int node) const;
    QString logTail(const QString &name) const;

    QTemporaryDir m_dir;
    QString m_bin;
    int m_monitorPort = 0;
    int m_ports[3] = {0, 0, 0};
    std::unique_ptr<QProcess> m_monitor;
    std::unique_ptr<QProcess> m_nodes[3];
    QString m_error;
};

} // namespace md::test
