/*
 * Builds and drives a throwaway pg_auto_failover pair for the failover test: a monitor and two
 * data nodes, each a pg_autoctl process under the temporary directory, run as postgres when the
 * test runs as root. start() must come first: it picks ports, starts the monitor and waits for it
 * to answer, tightens its health checks, starts node 1 and waits for it to be primary, then node
 * 2, then waits for the pair. State is learned only by polling with short-lived libpq connections
 * (query, scalar, states); pg_autoctl's output goes to per-process log files that logTail reads
 * back for error messages. killNode and startNode share m_nodes and nodeData, so a killed node's
 * data directory is reused when it starts again.
 */
#include "pafcluster.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace md::test {
namespace {

// kServerUser is both the system user the servers run as under root and the database user in the
// connection strings; kDatabase is the database the nodes create with --dbname.
const char *const kServerUser = "postgres";
const char *const kDatabase = "shop";

// Ports below the kernel's range for outgoing connections (32768 and up by default): the nodes
// restart on their ports while desks connect and reconnect, and a port taken as a client's source
// port would keep a node from listening again.
int freePort()
{
    // Static, so successive calls go on scanning upwards and the monitor and both nodes get
    // different ports. The start is spread by pid: pid 12345 gives 12345 % 5000 = 2345, so 20000 +
    // 4690 = 24690. The highest start is 29998, and 2000 tries reach at most 31997, still below
    // 32768.
    static int next = 20000 + int(::getpid() % 5000) * 2;
    for (int tries = 0; tries < 2000; ++tries) {
        const int port = next++;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(quint16(port));
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok)
            return port;
    }
    // 0 means no socket could be made or no free port turned up in 2000 tries.
    return 0;
}

// The monitor decides quickly, as the README's settings for a shop do.
const char *const kMonitorSettings = "\n# a shop's failover within seconds\n"
                                     "pgautofailover.health_check_period = 1000\n"
                                     "pgautofailover.health_check_timeout = 1000\n"
                                     "pgautofailover.health_check_max_retries = 2\n"
                                     "pgautofailover.health_check_retry_delay = 500\n"
                                     "pgautofailover.node_considered_unhealthy_timeout = 5000\n"
                                     "pgautofailover.primary_demote_timeout = 5000\n";

// Opens a connection for the one statement and returns the first column of the first row as text.
// The result is empty when the connection fails, when the statement fails, or when it returns no
// rows, and callers read empty as "not ready yet". A statement with no rows, such as CHECKPOINT,
// returns empty without setting an error. `error` is only written when a pointer is passed.
QString query(const QString &conninfo, const QString &sql, QString *error = nullptr)
{
    // libpq hands back a PGconn even when connecting fails, so PQfinish below runs on every path.
    PGconn *pg = PQconnectdb(conninfo.toUtf8().constData());
    QString out;
    if (PQstatus(pg) == CONNECTION_OK) {
        PGresult *r = PQexec(pg, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(r);
        // PQgetvalue gives an empty string for SQL NULL, so a NULL answer, such as string_agg over
        // no rows in states(), also comes back empty.
        if (status == PGRES_TUPLES_OK && PQntuples(r) > 0)
            out = QString::fromUtf8(PQgetvalue(r, 0, 0));
        else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && error)
            *error = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
    } else if (error) {
        *error = QString::fromUtf8(PQerrorMessage(pg));
    }
    PQfinish(pg);
    return out;
}

// Every process whose process group is `group`, or whose parent is in the set already.
QList<pid_t> processesOf(pid_t group, pid_t postmaster)
{
    // Every pid read from /proc is recorded with its parent so the second pass can follow
    // children.
    QList<pid_t> out;
    QHash<pid_t, pid_t> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name in parentheses may itself hold spaces or ')', so fields are split only
        // after the last ')'. For "1234 (postgres) S 1200 1200 ..." the rest is "S 1200 1200 ...":
        // field 1 is the parent pid and field 2 the process group.
        const int close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 3)
            continue;
        parents.insert(pid, pid_t(fields.at(1).toInt()));
        // group must be positive because kernel threads report group 0, and a QProcess that never
        // started reports pid 0. The postmaster is matched by pid, whatever group it runs in.
        if ((group > 0 && pid_t(fields.at(2).toInt()) == group) || pid == postmaster)
            out.append(pid);
    }
    // Children of what is found (a postgres process started in another group).
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (!out.contains(it.key()) && out.contains(it.value())) {
                out.append(it.key());
                grew = true;
            }
    }
    return out;
}

// The first line of postmaster.pid is the postmaster's pid. The result is 0 when the file is
// absent or unreadable, and 0 matches no pid in processesOf.
pid_t postmasterOf(const QString &data)
{
    QFile file(data + QStringLiteral("/postmaster.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(file.readLine().trimmed().toInt());
}

} // namespace

PafCluster::PafCluster()
{
    // Takes the first of versions 15 and 16 that has pg_ctl. m_bin stays empty when neither does,
    // and start() reports that.
    for (const QString &version : {QStringLiteral("15"), QStringLiteral("16")}) {
        const QString dir = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (QFile::exists(dir + QStringLiteral("/pg_ctl"))) {
            m_bin = dir;
            break;
        }
    }
}

// Nothing is shut down cleanly; processes are killed. m_dir is the first member declared, so it is
// destroyed last, and the temporary directory is only removed after every process writing into it
// is gone.
PafCluster::~PafCluster()
{
    // killNode just returns false for a node that was never started or is already killed.
    for (int node : {1, 2})
        killNode(node);
    // m_monitor is still null if start() never reached the monitor.
    if (m_monitor) {
        const pid_t group = pid_t(m_monitor->processId());
        for (pid_t pid : processesOf(group, postmasterOf(m_dir.path() + "/monitor")))
            ::kill(pid, SIGKILL);
        m_monitor->waitForFinished(5000);
    }
}

// Checks that pg_autoctl is on PATH and that the monitor extension exists for version 15. Returns
// the reason text, or an empty string when both are present; initTestCase skips the test on a
// non-empty answer.
QString PafCluster::missing()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pg_autoctl")).isEmpty())
        return QStringLiteral("pg_autoctl is not installed (scripts/install-deps.sh installs "
                              "pg-auto-failover-cli and postgresql-15-auto-failover)");
    if (!QFile::exists(QStringLiteral("/usr/lib/postgresql/15/lib/pgautofailover.so")))
        return QStringLiteral("the monitor's extension is not installed "
                              "(postgresql-15-auto-failover)");
    return QString();
}

QStringList PafCluster::environment() const
{
    // PATH starts with m_bin, so pg_autoctl finds the chosen version's server programs. HOME and
    // the XDG folders point inside the temporary directory (start() creates them), so whatever
    // pg_autoctl keeps there stays with the test.
    const QString root = m_dir.path();
    return {QStringLiteral("PATH=%1:/usr/bin:/bin").arg(m_bin),
            QStringLiteral("HOME=%1/home").arg(root),
            QStringLiteral("XDG_CONFIG_HOME=%1/config").arg(root),
            QStringLiteral("XDG_DATA_HOME=%1/share").arg(root),
            QStringLiteral("XDG_RUNTIME_DIR=%1/run").arg(root)};
}

QStringList PafCluster::asServerUser(const QStringList &command) const
{
    // env with assignments overrides only these variables for the command. For example, ["pg_ctl",
    // "reload"] becomes ["env", "PATH=...", ..., "pg_ctl", "reload"], and under root it is
    // prefixed with runuser -u postgres --.
    QStringList full{QStringLiteral("env")};
    full += environment();
    full += command;
    if (::geteuid() != 0)
        return full;
    return QStringList{QStringLiteral("runuser"), QStringLiteral("-u"),
                       QString::fromLatin1(kServerUser), QStringLiteral("--")} +
           full;
}

bool PafCluster::runOnce(const QStringList &command, int timeoutMs)
{
    const QStringList full = asServerUser(command);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir.path());
    p.start(full.first(), full.mid(1));
    // Fails on a timeout, a crash or a non-zero exit. m_error then names the command as given,
    // without the env/runuser wrapping, followed by its merged output.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        m_error = command.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

QString PafCluster::monitorUri() const
{
    // The monitor's own user and database. sslmode=require matches --ssl-self-signed. The same URI
    // is used for this test's polls and handed to each node with --monitor.
    return QStringLiteral("postgres://autoctl_node@127.0.0.1:%1/pg_auto_failover?sslmode=require")
        .arg(m_monitorPort);
}

QString PafCluster::nodeData(int node) const
{
    return m_dir.path() + QStringLiteral("/node%1").arg(node);
}

QString PafCluster::logTail(const QString &name) const
{
    QFile log(m_dir.path() + QLatin1Char('/') + name + QStringLiteral(".log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    // Only the last 3000 bytes, so failure messages stay short. Empty when the log does not exist
    // yet.
    return QString::fromLocal8Bit(log.readAll().right(3000));
}

bool PafCluster::start()
{
    // m_dir is invalid when QTemporaryDir could not create its folder.
    if (m_bin.isEmpty() || !m_dir.isValid()) {
        m_error = QStringLiteral("no server programs or no temporary directory");
        return false;
    }
    const QString root = m_dir.path();
    for (const char *sub : {"home", "config", "share", "run"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    // Under root the servers run as postgres, so the whole tree is handed to that user. The user
    // is looked up first so that chown is never tried for a user that is not there.
    if (::geteuid() == 0) {
        const passwd *pw = ::getpwnam(kServerUser);
        if (!pw) {
            m_error = QStringLiteral("running as root and there is no user postgres");
            return false;
        }
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("postgres:"), root});
        // pg_autoctl talks to its own server through the default socket folder, which the
        // server package makes at install time; a machine started without it gets it here.
        const QString sockets = QStringLiteral("/var/run/postgresql");
        if (!QFile::exists(sockets) && QDir().mkpath(sockets))
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres:"), sockets});
        // Owner-only access on the folder given as XDG_RUNTIME_DIR, as that convention requires.
        QFile::setPermissions(root + "/run",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Three successive calls give three different ports, because freePort's counter only grows.
    m_monitorPort = freePort();
    m_ports[1] = freePort();
    m_ports[2] = freePort();

    m_monitor = std::make_unique<QProcess>();
    m_monitor->setStandardOutputFile(root + "/monitor.log");
    // With MergedChannels the monitor's stderr goes into monitor.log as well.
    m_monitor->setProcessChannelMode(QProcess::MergedChannels);
    const QStringList monitor = asServerUser(
        {QStringLiteral("pg_autoctl"), QStringLiteral("create"), QStringLiteral("monitor"),
         QStringLiteral("--pgctl"), m_bin + "/pg_ctl", QStringLiteral("--pgdata"),
         root + "/monitor", QStringLiteral("--pgport"), QString::number(m_monitorPort),
         QStringLiteral("--hostname"), QStringLiteral("127.0.0.1"), QStringLiteral("--auth"),
         QStringLiteral("trust"), QStringLiteral("--ssl-self-signed"), QStringLiteral("--run")});
    // Run under setsid, so pg_autoctl and what it spawns share a process group that the destructor
    // finds from processId(). Postgres processes that leave the group are still caught through the
    // postmaster pid and parent links.
    m_monitor->start(QStringLiteral("setsid"), monitor);
    // The monitor answers once its extension is in.
    QDeadlineTimer until(120000);
    QString answer;
    while (!until.hasExpired() && answer.isEmpty()) {
        QThread::msleep(300);
        // The query only returns a row once the formation table exists and holds one, so an empty
        // answer means keep waiting. Polls every 300 ms for up to 120 s.
        answer = query(monitorUri(), QStringLiteral("SELECT 1 FROM pgautofailover.formation"));
    }
    if (answer.isEmpty()) {
        m_error =
            QStringLiteral("the monitor did not start: ") + logTail(QStringLiteral("monitor"));
        return false;
    }
    QFile conf(root + "/monitor/postgresql.conf");
    // Appended lines override earlier settings in postgresql.conf. The reload below applies them
    // without restarting the monitor.
    if (!conf.open(QIODevice::Append) || conf.write(kMonitorSettings) < 0)
        return (m_error = QStringLiteral("cannot write the monitor's settings"), false);
    conf.close();
    if (!runOnce(
            {m_bin + "/pg_ctl", QStringLiteral("reload"), QStringLiteral("-D"), root + "/monitor"}))
        return false;

    for (int node : {1, 2}) {
        if (!startNode(node))
            return false;
        // The second node joins after the first is primary: the first is the shop's primary.
        if (node == 1) {
            QDeadlineTimer first(120000);
            // Polls node 1 directly, every 300 ms for up to 120 s, until it accepts writes.
            while (!first.hasExpired() && primary() != 1)
                QThread::msleep(300);
            if (primary() != 1) {
                m_error = QStringLiteral("the first node did not become primary: ") +
                          logTail(QStringLiteral("node1"));
                return false;
            }
        }
    }
    // The second node still has to copy the primary and reach the secondary state, hence the long
    // wait.
    return waitForPair(180000);
}

bool PafCluster::startNode(int node)
{
    const QString data = nodeData(node);
    QStringList command{QStringLiteral("pg_autoctl")};
    // PG_VERSION exists only in an initialised data folder. Its node is then run again with the
    // port, name and monitor it was created with, which is how a killed node rejoins on its old
    // port.
    if (QFile::exists(data + QStringLiteral("/PG_VERSION"))) {
        command += {QStringLiteral("run"), QStringLiteral("--pgdata"), data};
    } else {
        command += {QStringLiteral("create"),
                    QStringLiteral("postgres"),
                    QStringLiteral("--pgctl"),
                    m_bin + "/pg_ctl",
                    QStringLiteral("--pgdata"),
                    data,
                    QStringLiteral("--pgport"),
                    QString::number(m_ports[node]),
                    QStringLiteral("--hostname"),
                    QStringLiteral("127.0.0.1"),
                    QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1"),
                    QStringLiteral("--auth"),
                    QStringLiteral("trust"),
                    QStringLiteral("--ssl-self-signed"),
                    QStringLiteral("--monitor"),
                    monitorUri(),
                    QStringLiteral("--name"),
                    QStringLiteral("node%1").arg(node),
                    QStringLiteral("--dbname"),
                    QString::fromLatin1(kDatabase),
                    QStringLiteral("--run")};
    }
    // Replaces any earlier QProcess for this node. The log is opened in Append, so a restart adds
    // to the node's log instead of wiping what logTail reads.
    m_nodes[node] = std::make_unique<QProcess>();
    m_nodes[node]->setStandardOutputFile(m_dir.path() + QStringLiteral("/node%1.log").arg(node),
                                         QIODevice::Append);
    m_nodes[node]->setProcessChannelMode(QProcess::MergedChannels);
    m_nodes[node]->start(QStringLiteral("setsid"), asServerUser(command));
    // This only waits for the process to start. Whether postgres is up is left to the caller's
    // polls (primary(), waitForPair).
    if (!m_nodes[node]->waitForStarted(10000)) {
        m_error = QStringLiteral("pg_autoctl did not start");
        return false;
    }
    return true;
}

bool PafCluster::killNode(int node)
{
    // False when the node was never started or is already killed.
    if (!m_nodes[node])
        return false;
    // The group and postmaster pid are taken before the QProcess is reset, since its processId is
    // gone afterwards.
    const pid_t group = pid_t(m_nodes[node]->processId());
    const pid_t postmaster = postmasterOf(nodeData(node));
    // Three rounds catch processes forked between one scan and its kills, such as a child that
    // pg_autoctl starts again just before it dies itself.
    for (int round = 0; round < 3; ++round)
        for (pid_t pid : processesOf(group, postmaster))
            ::kill(pid, SIGKILL);
    m_nodes[node]->waitForFinished(10000);
    m_nodes[node].reset();
    // Gone when nothing of it answers any more.
    QDeadlineTimer until(10000);
    // Waits up to 10 s for the killed processes to vanish from /proc. The result is true either
    // way.
    while (!until.hasExpired() && !processesOf(group, postmaster).isEmpty())
        QThread::msleep(100);
    return true;
}

bool PafCluster::restartNode(int node)
{
    // Returns false at once when the start fails, without waiting. Otherwise it waits up to 240 s
    // for the node to rejoin.
    return startNode(node) && waitForPair(240000);
}

QString PafCluster::states() const
{
    // One line in node id order, such as "node1=primary/primary, node2=secondary/secondary". Empty
    // when the monitor does not answer.
    return query(monitorUri(),
                 QStringLiteral("SELECT string_agg(nodename || '=' || reportedstate || '/' || "
                                "goalstate, ', ' ORDER BY nodeid) FROM pgautofailover.node"));
}

bool PafCluster::waitForPair(int timeoutMs)
{
    QDeadlineTimer until(timeoutMs);
    while (!until.hasExpired()) {
        const QString now = states();
        const QStringList nodes = now.split(QStringLiteral(", "));
        int primaries = 0, secondaries = 0;
        for (const QString &n : nodes) {
            // A node counts only when its reported state and goal state agree. An empty states()
            // splits into one empty entry and counts as neither.
            primaries += n.endsWith(QLatin1String("=primary/primary"));
            secondaries += n.endsWith(QLatin1String("=secondary/secondary"));
        }
        if (primaries == 1 && secondaries == 1)
            return true;
        // A standby's base backup waits for a checkpoint: ask the primary for one now.
        const int p = primary();
        if (p)
            scalar(p, QStringLiteral("CHECKPOINT"));
        QThread::msleep(500);
    }
    m_error = QStringLiteral("no primary with its standby: ") + states() + QLatin1Char('\n') +
              logTail(QStringLiteral("node1")) + logTail(QStringLiteral("node2"));
    return false;
}

int PafCluster::primary() const
{
    // A node counts only when it is out of recovery and does not default to read-only
    // transactions, so a server that is up but read-only is not taken. An unreachable node answers
    // empty. Node 1 is asked first and wins if both answer yes.
    for (int node : {1, 2})
        if (scalar(node, QStringLiteral("SELECT CASE WHEN pg_is_in_recovery() OR "
                                        "current_setting('default_transaction_read_only') = 'on' "
                                        "THEN 'no' ELSE 'yes' END")) == QLatin1String("yes"))
            return node;
    return 0;
}

int PafCluster::waitForNewPrimary(int lost, int timeoutMs)
{
    QDeadlineTimer until(timeoutMs);
    while (!until.hasExpired()) {
        const int p = primary();
        // A node other than `lost` is required, so an old primary that still answers cannot end
        // the wait. Polls every 200 ms.
        if (p && p != lost)
            return p;
        QThread::msleep(200);
    }
    return 0;
}

QString PafCluster::connection() const
{
    // Two hosts with target_session_attrs=read-write: libpq tries them in order and keeps the
    // first that accepts writes. connect_timeout=3 bounds the wait on a dead node. The first two
    // arg calls fill %1 and %2, and the two-argument arg fills %3 and %4.
    return QStringLiteral("host=127.0.0.1,127.0.0.1 port=%1,%2 dbname=%3 user=%4 "
                          "target_session_attrs=read-write sslmode=require connect_timeout=3")
        .arg(m_ports[1])
        .arg(m_ports[2])
        .arg(QString::fromLatin1(kDatabase), QString::fromLatin1(kServerUser));
}

QString PafCluster::nodeConnection(int node) const
{
    // A single host and no target_session_attrs, so this also reaches a standby.
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 sslmode=require "
                          "connect_timeout=2")
        .arg(m_ports[node])
        .arg(QString::fromLatin1(kDatabase), QString::fromLatin1(kServerUser));
}

QString PafCluster::scalar(int node, const QString &sql) const
{
    // Answers as query() does: empty when the node is down or returns nothing.
    return query(nodeConnection(node), sql);
}

} // namespace md::test
