// The other program's side of the account file, for the two-program tests. The run directory
// comes from MEMBERDESK_HOME, inherited from the test.
//   adminchild add NAME PASSWORD S|B   adds one account in one transaction, prints "added"
//   adminchild rebuild                 rebuilds gly.dat with the default account, prints "rebuilt"
//   adminchild turn NAME N             takes the logins' turn on the account file, prints "held",
//                                      and on a line from standard input counts N wrong passwords
//                                      for NAME and gives the turn back, printing "released"
//                                      ("timed out" when no line came within 60 s)
//   adminchild watch                   keeps gly.dat open; prints the listed names now and again
//                                      after every line read from standard input
#include "core/runlock.h"
#include "core/runpaths.h"
#include "shop/admindb.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>

#include <poll.h>
#include <unistd.h>

using namespace md;

namespace {

store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

void printNames()
{
    const Expected<QList<admindb::Account>> accounts = admindb::list(adminDatabasePath());
    QStringList names;
    if (accounts) {
        for (const admindb::Account &a : accounts.value())
            names.append(a.name);
    } else {
        names.append(QStringLiteral("error: ") + accounts.error());
    }
    std::printf("names: %s\n", names.join(QLatin1Char('|')).toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("add") && args.size() == 5) {
        if (Status s = admindb::open(adminDatabasePath()); !s)
            return 3;
        const QString hash = admindb::hashPassword(args.at(3));
        Status s = rs().inTransaction([&] {
            Status w = rs().addBlankRecord();
            if (w)
                w = rs().writeField(admindb::kFieldName, args.at(2));
            if (w)
                w = rs().writeField(admindb::kFieldPassword, hash);
            if (w)
                w = rs().writeField(admindb::kFieldSuper, args.at(4) == QLatin1String("S"));
            return w;
        });
        std::printf(s ? "added\n" : "failed\n");
        return s ? 0 : 4;
    }
    if (mode == QLatin1String("rebuild")) {
        const Status s = admindb::create(adminDatabasePath(), admindb::Layout::FourFields);
        std::printf(s ? "rebuilt\n" : "failed\n");
        return s ? 0 : 4;
    }
    if (mode == QLatin1String("turn") && args.size() == 4) {
        const runlock::Turn turn(runlock::loginTurnFile());
        std::printf(turn.held() ? "held\n" : "failed\n");
        std::fflush(stdout);
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const bool told = ::poll(&in, 1, 60000) == 1;
        for (int i = 0; i < args.at(3).toInt(); ++i)
            if (!admindb::recordFailure(adminDatabasePath(), args.at(2)))
                return 4;
        std::printf(told ? "released\n" : "timed out\n");
        return 0;
    }
    if (mode == QLatin1String("watch")) {
        printNames();
        std::string line;
        while (std::getline(std::cin, line))
            printNames();
        return 0;
    }
    return 2;
}
