// The account file under the administrator tool killed with SIGKILL at random moments while it
// adds accounts through its real window, and read all the while by the desk (its account list
// and its login window): after every kill the file is whole, every account the tool reported is
// there in full, and the desk lists and logs in what was reported.
#include "crashplan.h"
#include "desk/login/loginwindow.h"
#include "rawfile.h"
#include "shop/admindb.h"
#include "store/recordstore.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

using namespace md;
using namespace reliability;

namespace {

constexpr int kRounds = 50;
constexpr int kLongestFuseMs = 800;
const QString kDefaultName = QStringLiteral("QMX7软件");
// What crypto_pwhash_str writes: parameters, salt and hash, nothing cut short.
const QRegularExpression kWholeHash(QStringLiteral(
    "^\\$argon2id\\$v=19\\$m=\\d+,t=\\d+,p=\\d+\\$[A-Za-z0-9+/]{22}\\$[A-Za-z0-9+/]{43}$"));

quint32 randomSeed()
{
    if (qEnvironmentVariableIsSet("MEMBERDESK_TEST_SEED"))
        return quint32(qEnvironmentVariableIntValue("MEMBERDESK_TEST_SEED"));
    return QRandomGenerator::system()->generate();
}

// The names a list must show when accounts 1 to n are in the file.
QStringList namesUpTo(int n)
{
    QStringList names{kDefaultName};
    for (int i = 1; i <= n; ++i)
        names.append(accountName(i));
    return names;
}

QStringList listedNames(const desk::LoginWindow &login)
{
    auto *box = login.findChild<QComboBox *>(QStringLiteral("组合框_用户名"));
    QStringList names;
    for (int i = 0; i < box->count(); ++i)
        names.append(box->itemText(i));
    return names;
}

} // namespace

class TestAccountCrash : public QObject
{
    Q_OBJECT

private:
    // What the desk reads now, through the account list and through a press on the login
    // window's name list. Fails on a read error or a list that is not accounts 1..n in order.
    int deskReads(desk::LoginWindow &login, bool throughTheWindow)
    {
        QStringList names;
        if (throughTheWindow) {
            QLineEdit *edit =
                login.findChild<QComboBox *>(QStringLiteral("组合框_用户名"))->lineEdit();
            QTest::mousePress(edit, Qt::LeftButton);
            QTest::mouseRelease(edit, Qt::LeftButton);
            names = listedNames(login);
        } else {
            const Expected<QList<admindb::Account>> accounts = admindb::list(adminDatabasePath());
            if (!accounts) {
                qWarning("the desk could not read the accounts: %s", qPrintable(accounts.error()));
                return -1;
            }
            for (int i = 0; i < accounts->size(); ++i) {
                if (accounts->at(i).recordNumber != i + 1)
                    return -1;
                names.append(accounts->at(i).name);
            }
        }
        const int n = int(names.size()) - 1;
        if (names != namesUpTo(n)) {
            qWarning("the desk read %s", qPrintable(names.join(QLatin1Char('|'))));
            return -1;
        }
        return n;
    }

private Q_SLOTS:
    void killedAtRandomMomentsLosesNothing()
    {
        test::TempRunDir dir;
        const QString path = adminDatabasePath();
        QVERIFY(admindb::create(path, admindb::Layout::FourFields));
        store::RecordStore::instance().dropConnections();
        const QStringList columns{admindb::kFieldName, admindb::kFieldPassword,
                                  admindb::kFieldSuper};
        RawFile file(path);
        const RawRows initial = file.read(columns);
        QCOMPARE(initial.rows.size(), 1);
        const QStringList defaultAccount = initial.rows.first();

        ui::MessageScript script; // the desk shows nothing while it only reads
        QApplication::setQuitOnLastWindowClosed(false);
        desk::LoginWindow login;
        QCOMPARE(login.prepare(), desk::LoginWindow::Preparation::Ready);
        login.show();
        QString loggedIn;
        connect(&login, &desk::LoginWindow::loggedIn, this,
                [&loggedIn](const QString &name) { loggedIn = name; });

        const quint32 seed = randomSeed();
        qInfo("seed %u (set MEMBERDESK_TEST_SEED to repeat)", seed);
        QRandomGenerator random(seed);

        int inFile = 0; // accounts 1..inFile are in the file, checked
        int kills = 0;
        int reportedTotal = 0;
        int deskReadsDone = 0;
        int landedUnreported = 0;
        for (int round = 0; round < kRounds; ++round) {
            QProcess child;
            child.start(test::binaryDir() + QStringLiteral("/reliabilitychild"),
                        {QStringLiteral("accounts"), QString::number(inFile + 1)});
            QVERIFY(child.waitForStarted());
            const int fuseMs = int(random.bounded(kLongestFuseMs));
            QElapsedTimer sinceReady;
            int reported = inFile;
            QByteArray pending;
            const auto takeLines = [&] {
                pending += child.readAllStandardOutput();
                qsizetype end;
                while ((end = pending.indexOf('\n')) >= 0) {
                    const QByteArray line = pending.left(end);
                    pending.remove(0, end + 1);
                    if (line == "ready") {
                        sinceReady.start();
                        continue;
                    }
                    QCOMPARE(line, QByteArray("added ") + QByteArray::number(reported + 1));
                    ++reported;
                }
            };

            // The desk reads while the tool writes, until the fuse burns down.
            bool throughTheWindow = false;
            while (child.state() != QProcess::NotRunning) {
                child.waitForReadyRead(10);
                takeLines();
                if (QTest::currentTestFailed())
                    return;
                if (sinceReady.isValid() && sinceReady.elapsed() >= fuseMs) {
                    ::kill(pid_t(child.processId()), SIGKILL);
                    QVERIFY(child.waitForFinished());
                    break;
                }
                const int before = reported;
                const int seen = deskReads(login, throughTheWindow);
                throughTheWindow = !throughTheWindow;
                ++deskReadsDone;
                QVERIFY2(seen >= before, qPrintable(QStringLiteral("the desk read %1 accounts "
                                                                   "after %2 were reported")
                                                        .arg(seen)
                                                        .arg(before)));
            }
            takeLines();
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(child.exitStatus() == QProcess::CrashExit,
                     qPrintable(QStringLiteral("the tool ended by itself (%1): %2")
                                    .arg(child.exitCode())
                                    .arg(QString::fromUtf8(child.readAllStandardError()))));
            ++kills;
            reportedTotal += reported - inFile;

            // The desk first: its kept connection meets whatever the kill left behind.
            const int listed = deskReads(login, false);
            QVERIFY(listed == reported || listed == reported + 1);
            QCOMPARE(deskReads(login, true), listed);

            const RawRows stored = file.read(columns);
            QCOMPARE(stored.integrity, QStringLiteral("ok"));
            QVERIFY2(stored.error.isEmpty(), qPrintable(stored.error));
            QCOMPARE(stored.rows.size(), listed + 1);
            QCOMPARE(stored.rows.first(), defaultAccount);
            for (int i = 1; i <= listed; ++i) {
                const QStringList &row = stored.rows.at(i);
                QCOMPARE(row.at(0), QString::number(i + 1));
                QCOMPARE(row.at(1), QStringLiteral("0"));
                QCOMPARE(row.at(2), accountName(i));
                QCOMPARE(row.at(4), QStringLiteral("0")); // business administrator
                // A whole hash; the newest one is proven below by logging in with it.
                QVERIFY2(kWholeHash.match(row.at(3)).hasMatch(), qPrintable(row.at(3)));
            }
            if (listed > reported)
                ++landedUnreported;

            // The newest account logs in at the desk.
            if (listed > 0) {
                loggedIn.clear();
                auto *names = login.findChild<QComboBox *>(QStringLiteral("组合框_用户名"));
                names->setEditText(accountName(listed));
                login.findChild<QLineEdit *>(QStringLiteral("编辑框_登录密码"))
                    ->setText(accountPassword(listed));
                QTest::mouseClick(login.findChild<QPushButton *>(QStringLiteral("按钮登陆")),
                                  Qt::LeftButton);
                QCOMPARE(loggedIn, accountName(listed));
                login.show();
            }
            inFile = listed;
        }
        QVERIFY2(script.shown().isEmpty(), qPrintable(script.texts().join(QLatin1Char('|'))));
        store::RecordStore::instance().dropConnections();
        qInfo("kills survived: %d; accounts reported: %d, all found whole; accounts found "
              "committed though the kill came before their report: %d; reads by the desk while "
              "the tool wrote: %d; lost: 0",
              kills, reportedTotal, landedUnreported, deskReadsDone);
    }
};

QTEST_MAIN(TestAccountCrash)
#include "tst_accountcrash.moc"
