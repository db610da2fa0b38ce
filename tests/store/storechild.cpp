// Helper process for the store's multi-process tests.
//   storechild write PATH KEY FIRST COUNT   adds COUNT records in their own transactions, printing
//                                           "committed N" after each durable commit
//   storechild hold PATH KEY                writes half a record inside a transaction, prints
//                                           "inside" and waits to be killed
#include "store/recordstore.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

using md::Status;
using md::store::RecordStore;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    RecordStore &rs = RecordStore::instance();
    const QString mode = args.at(1), path = args.at(2), key = args.at(3);
    if (Status s = rs.ensureOpen(path, key); !s) {
        std::fprintf(stderr, "open: %s\n", qPrintable(s.error()));
        return 3;
    }
    if (mode == QLatin1String("write") && args.size() >= 6) {
        const int first = args.at(4).toInt(), count = args.at(5).toInt();
        for (int i = first; i < first + count; ++i) {
            const QString tag = QString::number(i);
            Status s = rs.inTransaction([&] {
                Status w = rs.addBlankRecord();
                if (w)
                    w = rs.writeField(QStringLiteral("a"), tag);
                if (w)
                    w = rs.writeField(QStringLiteral("b"), tag);
                if (w)
                    w = rs.writeField(QStringLiteral("c"), tag);
                return w;
            });
            if (!s) {
                std::fprintf(stderr, "write %d: %s\n", i, qPrintable(s.error()));
                return 4;
            }
            std::printf("committed %d\n", i);
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == QLatin1String("hold")) {
        (void)rs.inTransaction([&] {
            Status w = rs.addBlankRecord();
            if (w)
                w = rs.writeField(QStringLiteral("a"), QStringLiteral("half"));
            std::printf("inside\n");
            std::fflush(stdout);
            for (;;)
                QThread::sleep(1);
            return w;
        });
        return 0;
    }
    return 2;
}
