// Helper process of the shop key tests: re-keys a data directory (to be killed on the way), or
// works the keyring inside a private session bus.
#include "keys/shopkey.h"
#include "store/rekey.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

using namespace md;

namespace {

// Saved, read back, kept in the keyring (not in the file), removed.
int keyringRoundTrip(const QString &dir)
{
    const QString key = shopkey::newRandomKey();
    if (Status s = shopkey::save(dir, key); !s) {
        std::fprintf(stderr, "save: %s\n", qPrintable(s.error()));
        return 1;
    }
    const Expected<QString> back = shopkey::load(dir);
    std::printf("read-back %s\n", back && *back == key ? "same" : "different");
    std::printf("kept-in %s\n", qPrintable(shopkey::whereKept(dir)));
    const Expected<QString> pending = shopkey::load(dir, shopkey::Slot::Pending);
    std::printf("pending %s\n", pending && pending->isEmpty() ? "none" : "some");
    if (Status s = shopkey::remove(dir); !s)
        return 1;
    const Expected<QString> gone = shopkey::load(dir);
    std::printf("after-remove %s\n", gone && gone->isEmpty() ? "none" : "some");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString mode = args.at(1);
    const QString dir = args.at(2);
    if (mode == QLatin1String("rekey")) {
        // The sheet: the key on the output (flushed) before any file needs it.
        const Expected<QString> key = rekey::rekeyShop(dir, [](const QString &shown) {
            std::printf("sheet %s\n", qPrintable(shown));
            std::fflush(stdout);
            return true;
        });
        if (!key) {
            std::fprintf(stderr, "%s\n", qPrintable(key.error()));
            return 1;
        }
        std::printf("%s\n", qPrintable(*key));
        return 0;
    }
    if (mode == QLatin1String("keyring"))
        return keyringRoundTrip(dir);
    if (mode == QLatin1String("keyring-worker")) {
        // The desk's offer at login re-keys on a worker thread, which asks the keyring there.
        int code = 2;
        QThread *worker = QThread::create([&code, dir] { code = keyringRoundTrip(dir); });
        worker->start();
        worker->wait();
        delete worker;
        return code;
    }
    return 2;
}
