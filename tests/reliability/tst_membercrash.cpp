// The member file under a desk killed with SIGKILL at random moments while it enrols, tops up
// and swipes through its real pages: after every kill the file is whole, every operation the desk
// reported is in it, no member is half-written, and the ledger agrees with every balance.
#include "core/runpaths.h"
#include "store/rekey.h"
#include "crashplan.h"
#include "rawfile.h"
#include "shop/admindb.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <csignal>

using namespace md;
using namespace reliability;

namespace {

constexpr int kRounds = 50;
constexpr int kLongestFuseMs = 1000;

// One card as the file must hold it: its run, its place in the run, the steps done.
struct Card
{
    int run = 0;
    int index = 0;
    int steps = 0;
};

quint32 randomSeed()
{
    if (qEnvironmentVariableIsSet("MEMBERDESK_TEST_SEED"))
        return quint32(qEnvironmentVariableIntValue("MEMBERDESK_TEST_SEED"));
    return QRandomGenerator::system()->generate();
}

// One child run: its reported lines, and how it ended.
struct Run
{
    QList<QByteArray> lines; // operation lines, in order
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = 0;
    QByteArray errors;
};

} // namespace

class TestMemberCrash : public QObject
{
    Q_OBJECT

private:
    // Starts the child for run `run` and kills it either when it reported `killAtLine` operations
    // (if above 0) or `fuseMs` after it said it is ready.
    bool runChild(int run, int killAtLine, int fuseMs, Run &out)
    {
        QProcess child;
        QByteArray pending;
        QTimer fuse;
        fuse.setSingleShot(true);
        const auto kill = [&child] {
            if (child.state() != QProcess::NotRunning)
                ::kill(pid_t(child.processId()), SIGKILL);
        };
        const auto takeLines = [&] {
            pending += child.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line == "ready") {
                    if (killAtLine == 0)
                        fuse.start(fuseMs);
                    continue;
                }
                out.lines.append(line);
                if (killAtLine > 0 && out.lines.size() == killAtLine)
                    kill();
            }
        };
        connect(&child, &QProcess::readyReadStandardOutput, this, takeLines);
        connect(&fuse, &QTimer::timeout, this, kill);
        child.start(test::binaryDir() + QStringLiteral("/reliabilitychild"),
                    {QStringLiteral("members"), QString::number(run)});
        if (!child.waitForStarted())
            return false;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 60000); }();
        if (child.state() != QProcess::NotRunning) {
            kill();
            child.waitForFinished();
            return false;
        }
        takeLines();
        out.exitStatus = child.exitStatus();
        out.exitCode = child.exitCode();
        out.errors = child.readAllStandardError();
        return true;
    }

private Q_SLOTS:
    void killedAtRandomMomentsLosesNothing()
    {
        test::TempRunDir dir;
        const QString path = memberDatabasePath();
        QVERIFY(memberdb::initialise(path).created);
        // The operator's account, asked at each enrolment and top-up.
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields).ok());
        // The desk opens the file (and gives it its ledger) at login, before any kill can land.
        QVERIFY(memberdb::open(path).ok());
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();

        const quint32 seed = randomSeed();
        qInfo("seed %u (set MEMBERDESK_TEST_SEED to repeat)", seed);
        QRandomGenerator random(seed);

        RawFile file(path);
        QList<Card> cards; // in record order
        int kills = 0;
        int reported = 0;
        int landedUnreported = 0;
        for (int run = 0; run < kRounds; ++run) {
            // Killed right after a reported operation, or at any moment of the work.
            const int killAtLine = random.bounded(3) == 0 ? 1 + int(random.bounded(3)) : 0;
            const int fuseMs = int(random.bounded(kLongestFuseMs));
            Run child;
            QVERIFY(runChild(run, killAtLine, fuseMs, child));
            QVERIFY2(child.exitStatus == QProcess::CrashExit,
                     qPrintable(QStringLiteral("the child ended by itself (%1): %2")
                                    .arg(child.exitCode)
                                    .arg(QString::fromUtf8(child.errors))));
            ++kills;

            // The lines follow the plan: card after card, step after step.
            const int done = int(child.lines.size());
            for (int i = 0; i < done; ++i) {
                const int card = i / kStepsPerCard;
                const int step = i % kStepsPerCard;
                const char *verb = kCardSteps.at(step) == Operation::Enrol   ? "enrolled"
                                   : kCardSteps.at(step) == Operation::TopUp ? "topped"
                                                                             : "swiped";
                QCOMPARE(
                    QString::fromUtf8(child.lines.at(i)),
                    QStringLiteral("%1 %2 %3")
                        .arg(QLatin1String(verb), cardNumber(run, card), QString::number(step)));
            }
            reported += done;

            // Cards finished in this run, then the card in the middle of its steps (the step under
            // way may have landed without being reported).
            for (int card = 0; card < done / kStepsPerCard; ++card)
                cards.append({run, card, kStepsPerCard});
            const int open = done / kStepsPerCard;
            const int openSteps = done % kStepsPerCard;

            const RawRows stored = file.read(memberdb::fieldNames());
            QCOMPARE(stored.integrity, QStringLiteral("ok"));
            QVERIFY2(stored.error.isEmpty(), qPrintable(stored.error));
            const int known = int(cards.size());
            QVERIFY2(stored.rows.size() == known || stored.rows.size() == known + 1,
                     qPrintable(QStringLiteral("run %1: %2 records for %3 cards")
                                    .arg(run)
                                    .arg(stored.rows.size())
                                    .arg(known)));
            if (stored.rows.size() == known) {
                QVERIFY2(openSteps == 0, "a reported enrolment is missing");
            } else {
                const QStringList last = stored.rows.last().mid(2);
                int steps = 0;
                for (int s = qMax(1, openSteps); s <= openSteps + 1 && s <= kStepsPerCard; ++s)
                    if (last == memberAfter(run, open, s))
                        steps = s;
                QVERIFY2(steps > 0,
                         qPrintable(QStringLiteral("run %1, card %2 after %3 reported steps: %4")
                                        .arg(run)
                                        .arg(cardNumber(run, open))
                                        .arg(openSteps)
                                        .arg(last.join(QLatin1Char('|')))));
                if (steps > openSteps)
                    ++landedUnreported;
                cards.append({run, open, steps});
            }

            // Every record: numbered densely, not deleted, and exactly its card's state.
            for (int r = 0; r < stored.rows.size(); ++r) {
                const QStringList &row = stored.rows.at(r);
                QCOMPARE(row.at(0), QString::number(r + 1));
                QCOMPARE(row.at(1), QStringLiteral("0"));
                const Card &card = cards.at(r);
                const QStringList expected = memberAfter(card.run, card.index, card.steps);
                // The eleven fields of an enrolment, each one there (a stored-value card has no
                // count by design).
                for (int field = 0; field < 11; ++field)
                    QVERIFY2(!row.at(2 + field).isEmpty() || expected.at(field).isEmpty(),
                             "a half-written member");
                QCOMPARE(row.mid(2), expected);
            }

            // The journal holds one row for every step that landed, and agrees with every
            // balance.
            qint64 steps = 0;
            for (const Card &card : cards)
                steps += card.steps;
            const memberbook::Verification ledger = memberbook::verify(path, databaseKey());
            QVERIFY2(ledger.status, qPrintable(ledger.status.error()));
            QVERIFY2(ledger.disagreements.isEmpty(),
                     qPrintable(QStringLiteral("run %1: card %2 disagrees with its ledger")
                                    .arg(run)
                                    .arg(ledger.disagreements.value(0).card)));
            QCOMPARE(ledger.ledgerRows, steps);
        }

        // The desk's own store reads the file as the test does.
        QVERIFY(memberdb::open(path).ok());
        QCOMPARE(store::RecordStore::instance().recordCount().valueOr(-1), int(cards.size()));
        store::RecordStore::instance().dropConnections();
        qInfo("kills survived: %d; operations reported: %d, all found; operations found "
              "committed though the kill came before their report: %d; members: %lld; lost: 0",
              kills, reported, landedUnreported, qlonglong(cards.size()));
    }
};

QTEST_GUILESS_MAIN(TestMemberCrash)
#include "tst_membercrash.moc"
