// A desk on a shop's pair, for the failover test: swipes one visit off and tops up 1.00 onto
// members picked at random, for a number of seconds, as an operator would (a failure is tried
// again after a pause, as a new operation).
//   faildesk CONNECTION SECONDS SEED NAME CARDS
// Each operation is written under an operator name of its own (NAME-n), so that the test can
// find it in the ledger. One line per operation: "done NAME-n KIND CARD", "notdone NAME-n KIND
// CARD OUTCOME TEXT" or "unknown NAME-n KIND CARD" (the desk could not learn the outcome yet); at
// the end, "settled NAME-n KIND CARD done|notdone|unknown" for each of those.
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

using namespace md;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return 2;
    store::RecordStore::choose(args.at(1));
    QDeadlineTimer until(qint64(args.at(2).toInt()) * 1000);
    QRandomGenerator random(quint32(args.at(3).toUInt()));
    const QString name = args.at(4);
    const int cards = args.at(5).toInt();
    const QString path = QDir::current().filePath(QStringLiteral("thy.dat"));
    store::RecordStore &rs = store::RecordStore::instance();
    struct Pending
    {
        QString op, kind, card;
    };
    QList<Pending> unknown;
    for (int n = 1; !until.hasExpired(); ++n) {
        const QString op = QStringLiteral("%1-%2").arg(name).arg(n);
        const bool swipe = random.bounded(2) == 0;
        const QString kind = swipe ? QStringLiteral("swipe") : QStringLiteral("topup");
        const QString card = QStringLiteral("F%1").arg(random.bounded(cards) + 1);
        const memberbook::Actor who = memberbook::actor(op);
        const memberdb::OpenResult opened = memberdb::open(path);
        memberbook::Result r;
        if (!opened.ok()) {
            r.error = opened.detail;
        } else if (const Expected<int> at = rs.findFirst(memberdb::kCardNumber, card);
                   !at || at.value() == 0) {
            r.error = at ? QStringLiteral("no such card") : at.error();
        } else {
            r = swipe ? memberbook::swipeVisits(at.value(), card, QStringLiteral("1"), who)
                      : memberbook::topUp(at.value(), card, false, QString(),
                                          QStringLiteral("1.00"), who);
        }
        if (r.ok()) {
            std::printf("done %s %s %s\n", qPrintable(op), qPrintable(kind), qPrintable(card));
        } else if (r.outcome == memberbook::Outcome::Unsettled) {
            std::printf("unknown %s %s %s\n", qPrintable(op), qPrintable(kind), qPrintable(card));
            unknown.append({op, kind, card});
        } else
            std::printf("notdone %s %s %s %d %s\n", qPrintable(op), qPrintable(kind),
                        qPrintable(card), int(r.outcome),
                        qPrintable(QString(r.error).replace(QLatin1Char('\n'), u' ')));
        std::fflush(stdout);
        if (!r.ok())
            QThread::msleep(200);
    }
    // What was not known is settled before the desk closes, as the next look-up of the card would.
    for (const Pending &p : unknown) {
        QDeadlineTimer patience(60000);
        memberbook::Settlement settled;
        do {
            if (memberdb::open(path).ok())
                settled = memberbook::settle(p.card);
        } while (!settled.known && !patience.hasExpired());
        std::printf("settled %s %s %s %s\n", qPrintable(p.op), qPrintable(p.kind),
                    qPrintable(p.card),
                    !settled.known ? "unknown" : (settled.done ? "done" : "notdone"));
        std::fflush(stdout);
    }
    return 0;
}
