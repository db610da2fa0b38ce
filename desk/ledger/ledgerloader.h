#pragma once

#include "core/result.h"
#include "desk/ledger/ledgermodel.h"
#include "shop/ledgerquery.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace md::desk {

// Reads ledger rows on a worker thread and hands them to this (user-interface) thread in
// batches: the first as soon as a screenful is read, the others at most every few dozen
// milliseconds, so that appending one never holds the user-interface thread up. A new read
// cancels the one before; its batches are dropped. The destructor stops and waits for every
// worker.
class LedgerLoader final : public QObject
{
    Q_OBJECT

public:
    explicit LedgerLoader(QObject *parent = nullptr);
    ~LedgerLoader() override;

    // Rows beyond listLimit still count in the totals but are not handed over.
    void start(const QString &path, const QString &key, const ledger::Selection &selection,
               int listLimit);
    // Every operator name of the ledger (operatorsArrived).
    void startOperatorNames(const QString &path, const QString &key);
    // Drops the current read (nothing more of it arrives).
    void cancel();
    bool isReading() const { return m_reading; }

Q_SIGNALS:
    // Rows of the current read, with the totals of every row read so far.
    void rowsArrived(const md::desk::LedgerRows &rows, const md::ledger::Totals &totals);
    // The current read has ended: every row read (or the read failed: status).
    void finished(const md::ledger::Totals &totals, const md::Status &status);
    void operatorsArrived(const QStringList &names);

private:
    void runOnWorker(std::function<void()> work);

    quint64 m_generation = 0;
    bool m_reading = false;
    std::shared_ptr<std::atomic_bool> m_cancel;
    std::shared_ptr<std::atomic_bool> m_cancelNames;
    QList<QThread *> m_workers;
};

} // namespace md::desk
