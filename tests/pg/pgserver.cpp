/*
 * Runs a private PostgreSQL server for tests and gives each server case its own database. start()
 * hands the temporary directory to the postgres user when running as root, runs initdb with trust
 * authentication for user md, picks a loopback port once, then launches pg_ctl through
 * startAgain(), which is also the way back after stop() or kill(). Every external program goes
 * through run(), which records the command line and its output in m_error when it fails. scalar()
 * and inOneTransaction() each open and close a libpq connection of their own. Backends starts one
 * server, creates a fresh database per server case, and reset() puts the record store back on the
 * local files.
 */
#include "pgserver.h"

#include "store/recordstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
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

const char *const kServerUser = "postgres";

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

} // namespace

// The folder is looked up once, here; an empty m_bin makes start() refuse.
PgServer::PgServer() : m_bin(binDir()) {}

PgServer::~PgServer()
{
    if (m_running)
        stop();
}

QString PgServer::binDir()
{
    const QString fromEnv = qEnvironmentVariable("MEMBERDESK_PG_BIN");
    // When the variable is set, it alone decides: only its pg_ctl is checked and the system
    // folders are not tried.
    if (!fromEnv.isEmpty())
        return QFile::exists(fromEnv + QStringLiteral("/pg_ctl")) ? fromEnv : QString();
    // The versions are checked in this order and the first folder holding both pg_ctl and initdb
    // wins, so with 15 and 16 both installed, 15 is used.
    for (const QString &version :
         {QStringLiteral("15"), QStringLiteral("16"), QStringLiteral("17")}) {
        const QString dir = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (QFile::exists(dir + QStringLiteral("/pg_ctl")) &&
            QFile::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    return QString();
}

QString PgServer::notInstalled()
{
    return binDir().isEmpty() ? QStringLiteral("PostgreSQL server programs are not installed "
                                               "(scripts/install-deps.sh installs postgresql-15)")
                              : QString();
}

QStringList PgServer::asServerUser(const QStringList &command) const
{
    // Under root the command is prefixed, so {pg_ctl, stop} becomes {runuser, -u, postgres, --,
    // pg_ctl, stop}.
    if (::geteuid() != 0)
        return command;
    return QStringList{QStringLiteral("runuser"), QStringLiteral("-u"),
                       QString::fromLatin1(kServerUser), QStringLiteral("--")} +
           command;
}

bool PgServer::run(const QStringList &command, int timeoutMs)
{
    const QStringList full = asServerUser(command);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir.path());
    p.start(full.first(), full.mid(1));
    // A timeout, a crash and a nonzero exit code all count as failure, and m_error is replaced
    // rather than appended to.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        m_error = full.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

bool PgServer::start()
{
    if (m_bin.isEmpty()) {
        m_error = QStringLiteral("PostgreSQL server programs not found");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    // initdb runs as postgres and must be able to write into the folder that root created.
    if (::geteuid() == 0) {
        const passwd *pw = ::getpwnam(kServerUser);
        if (!pw) {
            m_error = QStringLiteral("running as root and there is no user postgres");
            return false;
        }
        if (::chown(QFile::encodeName(m_dir.path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand the directory to postgres");
            return false;
        }
    }
    if (!run({m_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), m_dir.path() + "/data",
              QStringLiteral("-U"), QStringLiteral("md"), QStringLiteral("--auth=trust"),
              QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
              QStringLiteral("-N")}))
        return false;
    // The port is chosen once, so startAgain() reuses it and connection strings made earlier stay
    // valid.
    m_port = freePort();
    return startAgain();
}

bool PgServer::startAgain()
{
    const QString options =
        QStringLiteral("-p %1 -c listen_addresses=127.0.0.1 -c unix_socket_directories=%2 "
                       "-c max_connections=60%3")
            .arg(m_port)
            .arg(m_dir.path(), m_durable ? QString() : QStringLiteral(" -c fsync=off"));
    // After a crash the old server's last processes may still hold its shared memory a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Up to 50 tries, 200 ms apart. If all of them fail, m_error holds the last pg_ctl failure
        // and the tail of the server log is appended to it.
        if (run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dir.path() + "/data",
                 QStringLiteral("-l"), m_dir.path() + "/server.log", QStringLiteral("-w"),
                 QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options,
                 QStringLiteral("start")})) {
            m_running = true;
            return true;
        }
        QThread::msleep(200);
    }
    QFile log(m_dir.path() + "/server.log");
    if (log.open(QIODevice::ReadOnly))
        m_error += QString::fromLocal8Bit(log.readAll().right(2000));
    return false;
}

bool PgServer::stop()
{
    // Cleared before pg_ctl runs, so the destructor does not try to stop the server again even if
    // this stop fails.
    m_running = false;
    return run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dir.path() + "/data",
                QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                QStringLiteral("stop")});
}

bool PgServer::kill()
{
    QFile pidFile(m_dir.path() + "/data/postmaster.pid");
    if (!pidFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no postmaster.pid");
        return false;
    }
    // The first line of postmaster.pid is the main process id; text that is not a number reads as
    // 0 and is refused.
    const pid_t pid = pid_t(pidFile.readLine().trimmed().toLongLong());
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0) {
        m_error = QStringLiteral("cannot kill the server");
        return false;
    }
    m_running = false;
    // Gone when its pid no longer answers.
    for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i)
        QThread::msleep(10);
    // Returns true even if the process still answers after the 5 s wait (500 × 10 ms).
    return true;
}

QString PgServer::connection(const QString &db) const
{
    return QStringLiteral("host=127.0.0.1 port=%1 user=md dbname=%2").arg(m_port).arg(db);
}

QString PgServer::scalar(const QString &db, const QString &sql)
{
    // scalar() sets m_error only on failure and never clears it, so callers that test m_error,
    // such as createDatabase, must clear it first.
    PGconn *c = PQconnectdb(connection(db).toUtf8().constData());
    QString out;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult *r = PQexec(c, sql.toUtf8().constData());
        const ExecStatusType st = PQresultStatus(r);
        // A command that returns no rows, or a query with zero rows, gives an empty text with no
        // error.
        if (st == PGRES_TUPLES_OK && PQntuples(r) > 0)
            out = QString::fromUtf8(PQgetvalue(r, 0, 0));
        else if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            m_error = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
    } else {
        m_error = QString::fromUtf8(PQerrorMessage(c));
    }
    PQfinish(c);
    return out;
}

QString PgServer::inOneTransaction(const QString &connection, const QStringList &statements,
                                   const QString &searchPath)
{
    PGconn *c = PQconnectdb(connection.toUtf8().constData());
    if (PQstatus(c) != CONNECTION_OK) {
        const QString e = QString::fromUtf8(PQerrorMessage(c));
        PQfinish(c);
        return QStringLiteral("not connected: ") + e;
    }
    PQsetClientEncoding(c, "UTF8");
    const auto run = [c](const QString &sql) {
        PGresult *r = PQexec(c, sql.toUtf8().constData());
        const ExecStatusType st = PQresultStatus(r);
        const QString e = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK
                              ? QString()
                              : QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        PQclear(r);
        return e;
    };
    // search_path is set before BEGIN, so it lasts for this connection's whole session. The first
    // error stops the remaining statements, triggers a ROLLBACK, and is returned. A refused COMMIT
    // is returned in the same way.
    QString refused =
        searchPath.isEmpty() ? QString() : run(QStringLiteral("SET search_path TO ") + searchPath);
    if (refused.isEmpty())
        refused = run(QStringLiteral("BEGIN"));
    for (const QString &sql : statements) {
        if (!refused.isEmpty())
            break;
        refused = run(sql);
    }
    if (refused.isEmpty())
        refused = run(QStringLiteral("COMMIT"));
    else
        (void)run(QStringLiteral("ROLLBACK"));
    PQfinish(c);
    return refused;
}

bool PgServer::createDatabase(const QString &db)
{
    m_error.clear();
    // The name is quoted as an identifier. Success is judged by m_error, because CREATE DATABASE
    // returns no value.
    scalar(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(db));
    return m_error.isEmpty();
}

bool Backends::start()
{
    // Not installed still counts as success: the server cases then skip, giving m_missing as the
    // reason.
    m_missing = PgServer::notInstalled();
    if (!m_missing.isEmpty())
        return true;
    m_server = std::make_unique<PgServer>();
    if (m_server->start())
        return true;
    m_missing = m_server->error();
    return false;
}

QString Backends::missing() const
{
    // When a server exists and nothing was recorded at start, the server's latest error is
    // reported instead.
    return m_server && m_missing.isEmpty() ? m_server->error() : m_missing;
}

bool Backends::use(bool server, QString *db)
{
    if (!server)
        return true;
    if (!m_server)
        return false;
    // Names run t1, t2, … across every call and are never reused, so each case starts on an empty
    // database.
    const QString name = QStringLiteral("t%1").arg(++m_databases);
    if (!m_server->createDatabase(name))
        return false;
    store::RecordStore::choose(m_server->connection(name));
    if (db)
        *db = name;
    return true;
}

void Backends::reset()
{
    store::RecordStore &rs = store::RecordStore::instance();
    // Files are closed before connections are dropped, and then an empty connection string returns
    // the store to local files.
    rs.closeAll();
    rs.dropConnections();
    store::RecordStore::choose(QString());
}

bool setServerChecksAside()
{
    // On the local files there is nothing to set aside. On the server, session_replication_role =
    // replica stops ordinary triggers from firing for this session only.
    if (!store::RecordStore::usingServer())
        return true;
    return store::RecordStore::instance()
        .execute(QStringLiteral("SET session_replication_role = replica"))
        .ok();
}

} // namespace md::test
