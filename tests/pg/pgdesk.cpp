// A desk on a server, for the tests that run several at once.
//   pgdesk CONNECTION swipe CARD N   N swipes of one visit off CARD
//   pgdesk CONNECTION topup CARD N   N top-ups of 1.00 onto CARD
//   pgdesk CONNECTION churn PREFIX N cancels N members whose card starts with PREFIX, first first
//   pgdesk CONNECTION create - 1     makes the member file as the desk's first start does
//                                    ("ok 1": made here, "ok 0": found made by another desk)
//   pgdesk CONNECTION open - 1       opens the member file once, as a desk's start does
//   pgdesk CONNECTION hold - 1       a desk window's run: the server's shared lock held, the
//                                    member file opened ("ok 1": the lock held, "ok 0": not);
//                                    again at every line "open" on standard input, to its end
//   pgdesk CONNECTION swipe-until CARD STOPFILE
//                                    swipes of one visit off CARD until STOPFILE exists; a
//                                    failure is not tried again
// An empty CONNECTION: the local files.
// Prints "ok VALUE" after each reported success (VALUE: the balance it reported) and "fail TEXT"
// after each reported failure; a failure is tried again after a pause, as an operator would.
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/pgstore.h"
#include "store/recordstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

using namespace md;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    store::RecordStore::choose(args.at(1));
    const QString mode = args.at(2), card = args.at(3);
    const int wanted = args.at(4).toInt();
    const QString path = QDir::current().filePath(QStringLiteral("thy.dat"));
    const memberbook::Actor who =
        memberbook::actor(QStringLiteral("desk-%1").arg(QCoreApplication::applicationPid()));
    store::RecordStore &rs = store::RecordStore::instance();
    if (mode == QLatin1String("create")) {
        const memberdb::InitResult made = memberdb::initialise(path);
        if (made.status.ok())
            std::printf("ok %d\n", made.created ? 1 : 0);
        else
            std::printf("fail %s\n", qPrintable(made.status.error()));
        std::fflush(stdout);
        return made.status.ok() ? 0 : 1;
    }
    if (mode == QLatin1String("open")) {
        const memberdb::OpenResult opened = memberdb::open(path);
        if (opened.ok())
            std::printf("ok 1\n");
        else
            std::printf("fail %s %s\n", qPrintable(opened.message()), qPrintable(opened.detail));
        std::fflush(stdout);
        return opened.ok() ? 0 : 1;
    }
    if (mode == QLatin1String("hold")) {
        store::PgStore::instance().holdShared();
        const auto openOnce = [&] {
            rs.closeAll();
            const memberdb::OpenResult opened = memberdb::open(path);
            if (opened.ok())
                std::printf("ok %d\n", store::PgStore::instance().holdsShared() ? 1 : 0);
            else
                std::printf("fail %s %s\n", qPrintable(opened.message()),
                            qPrintable(opened.detail));
            std::fflush(stdout);
        };
        openOnce();
        std::string line;
        while (std::getline(std::cin, line))
            if (line == "open")
                openOnce();
        return 0;
    }
    if (mode == QLatin1String("swipe-until")) {
        bool allDone = true;
        while (!QFile::exists(args.at(4))) {
            const memberdb::OpenResult opened = memberdb::open(path);
            const Expected<int> at =
                opened.ok() ? rs.findFirst(memberdb::kCardNumber, card) : Expected<int>(0);
            const memberbook::Result r =
                at && at.value() > 0
                    ? memberbook::swipeVisits(at.value(), card, QStringLiteral("1"), who)
                    : memberbook::Result{};
            if (r.ok()) {
                std::printf("ok %lld\n", qlonglong(r.after.visits));
            } else {
                allDone = false;
                std::printf("fail %s\n", qPrintable(!opened.ok() ? opened.detail
                                                    : !at        ? at.error()
                                                                 : r.error));
            }
            std::fflush(stdout);
        }
        return allDone ? 0 : 1;
    }
    int done = 0;
    for (int attempt = 0; done < wanted && attempt < wanted * 20; ++attempt) {
        const memberdb::OpenResult opened = memberdb::open(path);
        if (!opened.ok()) {
            std::printf("fail %s\n", qPrintable(opened.detail));
            std::fflush(stdout);
            QThread::msleep(50);
            continue;
        }
        memberbook::Result r;
        if (mode == QLatin1String("churn")) {
            int first = 0;
            const Status s = rs.readAll({memberdb::kCardNumber}, [&](int n, const QStringList &v) {
                if (!first && v.first().startsWith(card))
                    first = n;
            });
            if (!s || first == 0) {
                std::printf("fail %s\n", s ? "none left" : qPrintable(s.error()));
                std::fflush(stdout);
                QThread::msleep(50);
                continue;
            }
            (void)rs.goTo(first);
            r = memberbook::cancel(first, rs.readText(memberdb::kCardNumber).valueOr(QString()),
                                   who);
        } else {
            const Expected<int> at = rs.findFirst(memberdb::kCardNumber, card);
            if (!at || at.value() == 0) {
                std::printf("fail %s\n", at ? "no such card" : qPrintable(at.error()));
                std::fflush(stdout);
                QThread::msleep(50);
                continue;
            }
            r = mode == QLatin1String("swipe")
                    ? memberbook::swipeVisits(at.value(), card, QStringLiteral("1"), who)
                    : memberbook::topUp(at.value(), card, false, QString(), QStringLiteral("1.00"),
                                        who);
        }
        if (r.ok()) {
            ++done;
            std::printf("ok %lld\n",
                        qlonglong(mode == QLatin1String("swipe") ? r.after.visits : r.after.cents));
        } else if (r.outcome != memberbook::Outcome::CardChanged) {
            std::printf("fail %d %s\n", int(r.outcome), qPrintable(r.error));
            QThread::msleep(50);
        }
        std::fflush(stdout);
    }
    return done == wanted ? 0 : 1;
}
