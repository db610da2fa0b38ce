#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace md::test {

// A PostgreSQL server of the test's own: initdb in a temporary directory, started on a free port
// of 127.0.0.1 (and a Unix socket in that directory), stopped when the object goes. Run as an
// unprivileged user when the test runs as root (the server refuses root).
class PgServer final
{
public:
    PgServer();
    ~PgServer();

    // The folder of initdb and pg_ctl; empty when the server is not installed.
    static QString binDir();
    // Why no server can start here when it is not installed; empty when it is.
    static QString notInstalled();

    // Commits synced to disk, as on a shop's server. Off by default: the tests need the
    // server's answers, not this disk's syncs, and run quicker without them. Before start().
    void setDurableCommits(bool durable) { m_durable = durable; }
    bool start();
    bool stop();
    bool kill();       // SIGKILL to the server's main process, as a crash
    bool startAgain(); // after stop() or kill()
    bool isRunning() const { return m_running; }
    QString error() const { return m_error; }

    // A connection string for database db (made by createDatabase).
    QString connection(const QString &db = QStringLiteral("postgres")) const;
    bool createDatabase(const QString &db);
    // One statement on db; the first column of the first row, or an empty text.
    QString scalar(const QString &db, const QString &sql);
    int port() const { return m_port; }
    // The statements in one transaction on a connection of its own (search_path first, when
    // given): empty when the commit took them, else the server's words on the statement or the
    // commit it refused (the transaction then rolled back).
    static QString inOneTransaction(const QString &connection, const QStringList &statements,
                                    const QString &searchPath = QString());

private:
    bool run(const QStringList &command, int timeoutMs = 60000);
    QStringList asServerUser(const QStringList &command) const;

    QTemporaryDir m_dir;
    QString m_bin;
    int m_port = 0;
    bool m_running = false;
    bool m_durable = false;
    QString m_error;
};

// Edits made as the owner of the server's tables, outside the program (what --verify must
// catch): the server's own checks on the ledger are set aside for the current file's connection,
// as only the owner or a superuser can. Nothing on the files.
bool setServerChecksAside();

// For tests that run their cases on the local files and on a server of their own: the server is
// started once, and each server case gets a database of its own.
class Backends final
{
public:
    // Starts the server where it is installed; false only when an installed one does not start.
    bool start();
    void stop() { m_server.reset(); }
    PgServer *server() const { return m_server.get(); }
    // Why a server case cannot run: the server is not installed, or what went wrong.
    QString missing() const;
    // The local files (server false), or a fresh database made the store's backend (named in
    // *db); false when there is no server or the database cannot be made.
    bool use(bool server, QString *db = nullptr);
    // After each case: every connection dropped, back to the local files.
    static void reset();

private:
    std::unique_ptr<PgServer> m_server;
    QString m_missing;
    int m_databases = 0;
};

} // namespace md::test
