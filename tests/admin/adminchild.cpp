// The other program's side of the account file, for the two-program tests. The run directory
// comes from MEMBERDESK_HOME, inherited from the test.
//   adminchild add NAME PASSWORD S|B   adds one account in one transaction, prints "added"
//   adminchild rebuild                 rebuilds gly.dat with the default account, prints "rebuilt"
//   adminchild watch                   keeps gly.dat open; prints the listed names now and again
//                                      after every line read from standard input
#include "core/runpaths.h"
#include "shop/admindb.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>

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
    if (mode == QLatin1String("watch")) {
        printNames();
        std::string line;
        while (std::getline(std::cin, line))
            printNames();
        return 0;
    }
    return 2;
}
