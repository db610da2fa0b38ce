/*
 * Runs ledger reads on short-lived worker threads and posts their results back as queued calls to
 * this object's thread. Each read gets its own shared cancel flag, which the worker polls. A row
 * read also carries the generation it started in, and any posted batch or end whose generation no
 * longer matches is dropped on arrival.
 */
#include "desk/ledger/ledgerloader.h"

#include <QElapsedTimer>
#include <QThread>

namespace md::desk {
namespace {

// The first batch goes out with the first screenful; later ones when this large or this old.
constexpr int kFirstBatchRows = 100;
// Example: after the first 100 rows, the next batch goes out at 2000 rows or once 25 ms have
// passed with rows waiting, whichever comes first.
constexpr int kBatchRows = 2000;
constexpr qint64 kBatchMs = 25;
// Past the list limit only the totals move; they are shown this often.
constexpr qint64 kTotalsMs = 100;

} // namespace

LedgerLoader::LedgerLoader(QObject *parent) : QObject(parent) {}

LedgerLoader::~LedgerLoader()
{
    // A read stops at its next row; it must be gone before this object or the store.
    for (const auto &flag : {m_cancel, m_cancelNames})
        if (flag)
            flag->store(true);
    // Waiting here, before QObject's destructor deletes the child threads, keeps a thread object
    // from being destroyed while its thread still runs.
    for (QThread *worker : std::as_const(m_workers))
        worker->wait();
}

void LedgerLoader::runOnWorker(std::function<void()> work)
{
    QThread *worker = QThread::create(std::move(work));
    worker->setParent(this);
    m_workers.append(worker);
    // finished is emitted on the worker, so with this as context the cleanup runs queued on this
    // object's thread; removing the entry leaves m_workers holding only threads the destructor
    // must still wait for.
    connect(worker, &QThread::finished, this, [this, worker] {
        m_workers.removeOne(worker);
        worker->deleteLater();
    });
    worker->start();
}

void LedgerLoader::cancel()
{
    if (m_cancel)
        m_cancel->store(true);
    // Batches and the end already posted by the old read carry the old generation and are dropped
    // when they arrive.
    ++m_generation;
    m_reading = false;
}

void LedgerLoader::start(const QString &path, const QString &key,
                         const ledger::Selection &selection, int listLimit)
{
    cancel();
    // Each read gets a fresh flag, so the old worker keeps the one cancel() has just set.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    m_reading = true;
    const quint64 generation = m_generation;
    runOnWorker([this, path, key, selection, listLimit, generation, cancel = m_cancel] {
        ledger::Totals totals;
        LedgerRows batch;
        int listed = 0;
        bool delivered = false;
        QElapsedTimer since;
        since.start();
        auto deliver = [&] {
            QMetaObject::invokeMethod(
                this,
                [this, generation, rows = std::move(batch), totals] {
                    if (generation == m_generation)
                        Q_EMIT rowsArrived(rows, totals);
                },
                Qt::QueuedConnection);
            // The batch was moved from, so it is reassigned to give the next rows a known empty
            // one.
            batch = LedgerRows();
            delivered = true;
            since.restart();
        };
        const Status status = ledger::readRows(path, key, selection, [&](const ledger::Row &row) {
            if (cancel->load(std::memory_order_relaxed))
                return false;
            totals.add(row);
            if (listed < listLimit) {
                batch.append(row);
                ++listed;
            }
            const qint64 age = since.elapsed();
            // Fires on a full batch, on a non-empty batch 25 ms old, or every 100 ms regardless;
            // past listLimit that sends empty batches carrying only the totals.
            if (batch.size() >= (delivered ? kBatchRows : kFirstBatchRows) ||
                (!batch.isEmpty() && age >= kBatchMs) || age >= kTotalsMs)
                deliver();
            return true;
        });
        if (!batch.isEmpty())
            deliver();
        QMetaObject::invokeMethod(
            this,
            [this, generation, totals, status] {
                // A cancelled read's end is dropped as well, so it cannot clear m_reading for the
                // read that replaced it.
                if (generation != m_generation)
                    return;
                m_reading = false;
                Q_EMIT finished(totals, status);
            },
            Qt::QueuedConnection);
    });
}

void LedgerLoader::startOperatorNames(const QString &path, const QString &key)
{
    if (m_cancelNames)
        m_cancelNames->store(true);
    m_cancelNames = std::make_shared<std::atomic_bool>(false);
    runOnWorker([this, path, key, cancel = m_cancelNames] {
        const Expected<QStringList> names = ledger::operatorNames(path, key, *cancel);
        if (!names || cancel->load())
            return; // the list keeps what it has; the rows' own read reports a bad file
        QMetaObject::invokeMethod(
            this,
            [this, list = names.value(), cancel] {
                // Checked again because a newer names read may set the flag after this call was
                // posted.
                if (!cancel->load())
                    Q_EMIT operatorsArrived(list);
            },
            Qt::QueuedConnection);
    });
}

} // namespace md::desk
