#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QThread;

namespace md::update {
class FtpClient;
}

namespace md::desk {

class LoginWindow;
class MainWindow;

// The membership desk as a whole: the program-wide update client, the login window as start
// window, one session (main window) at a time, and the end of each session.
class DeskApp final : public QObject
{
    Q_OBJECT

public:
    explicit DeskApp(QObject *parent = nullptr);
    // The exit routine: waits for a session end still deciding, then destroys the update client.
    ~DeskApp() override;

    // Creates and prepares the login window and shows it. False when the program already ended
    // during the first start (declined, or a restart requested).
    bool start();

    LoginWindow *loginWindow() const;
    MainWindow *mainWindow() const; // null between sessions
    update::FtpClient &updateClient() const { return *m_updateClient; }
    bool hasEnded() const { return m_ended; }

Q_SIGNALS:
    // The login window is gone: the program ends.
    void ended();
    // A session end was decided and carried out (back at the login window, or ended).
    void sessionEndDone();

private:
    void openSession(const QString &operatorName, bool isSuperAdministrator);
    // Asks for a missing member file. False when the instance ends instead of the session going on.
    bool offerMemberDatabase();
    bool initialiseMemberDatabase();

    void onMainWindowDestroyed();
    void decideSessionEnd(); // worker thread
    void returnToLogin();    // user-interface thread
    void endProgram();       // user-interface thread
    void endInstance();      // closes the main window and the login window together
    void onLoginDestroyed();

    std::unique_ptr<update::FtpClient> m_updateClient;
    QPointer<LoginWindow> m_login;
    QPointer<MainWindow> m_main;
    QList<QThread *> m_deciders;
    bool m_ending = false;
    bool m_ended = false;
    bool m_shuttingDown = false;
};

// The program: fonts, the desk, the message loop. Returns the exit code.
int runDesk();

} // namespace md::desk
