// A desk booking slots, for the test of two desks booking the same slots at once.
//   bookdesk CONNECTION MEMBERFILE GOFILE STYLIST START ROUNDS
// Waits for GOFILE, then books ROUNDS slots of 30 minutes for STYLIST from START
// ("yyyy-MM-dd HH:mm") one after another. Prints per slot "ok ID", "refused ID" (the booking in
// the way) or "fail TEXT". An empty CONNECTION: the local files.
#include "shop/bookings.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

using namespace md;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7)
        return 2;
    store::RecordStore::choose(args.at(1));
    const memberdb::OpenResult opened = memberdb::open(args.at(2));
    if (!opened.ok()) {
        std::printf("fail %s\n", qPrintable(opened.detail));
        return 1;
    }
    const QDateTime start = QDateTime::fromString(args.at(5), QStringLiteral("yyyy-MM-dd HH:mm"));
    const int rounds = args.at(6).toInt();
    const bookings::Book book{
        memberbook::actor(QStringLiteral("desk-%1").arg(QCoreApplication::applicationPid()))};
    // Both desks start together: a file the test makes once they are both waiting.
    while (!QFile::exists(args.at(3)))
        QThread::usleep(200);
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        bookings::Booking b;
        b.stylist = args.at(4);
        b.start = start.addSecs(qint64(i) * 30 * 60);
        b.minutes = 30;
        b.services = {QStringLiteral("洗剪吹")};
        b.name = QStringLiteral("散客%1").arg(QCoreApplication::applicationPid());
        const Expected<bookings::Outcome> o = book.add(b);
        if (!o) {
            ++failures;
            std::printf("fail %s\n", qPrintable(o.error()));
        } else if (o->ok()) {
            std::printf("ok %lld\n", qlonglong(o->id));
        } else {
            std::printf("refused %lld\n", qlonglong(o->clash ? o->clash->id : 0));
        }
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
