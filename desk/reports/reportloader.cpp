/*
 * Runs the report's reads on QtConcurrent workers and hands each result back to this object's
 * thread through a queued call. A period read gets a fresh cancel flag and a generation number;
 * starting another sets the old flag and bumps the generation, so the old worker stops early or
 * its result is dropped. A state read is never cancelled: a request while one runs only marks it
 * to run again with the latest path and key. Every worker's future is kept so the destructor can
 * wait for all of them.
 */
#include "desk/reports/reportloader.h"

#include "core/runpaths.h"

#include <QtConcurrent/QtConcurrentRun>

namespace md::desk {

ReportLoader::ReportLoader(QObject *parent) : QObject(parent) {}

ReportLoader::~ReportLoader()
{
    // Only the latest period read can still be told to stop; state reads run on until they finish.
    if (m_periodCancel)
        m_periodCancel->store(true);
    for (QFuture<void> &worker : m_workers)
        worker.waitForFinished();
}

void ReportLoader::keep(const QFuture<void> &future)
{
    // Finished futures are dropped first, so the list holds only workers that may still be
    // running.
    m_workers.removeIf([](const QFuture<void> &f) { return f.isFinished(); });
    m_workers.append(future);
}

namespace {

// The period's splits by stylist and by service beside its takings.
Expected<report::PeriodFigures> withSplits(const QString &path, const QString &key,
                                           const reports::Period &period,
                                           report::PeriodFigures figures,
                                           const std::atomic_bool *cancel)
{
    Expected<QList<catalogue::StylistFigures>> stylists =
        catalogue::byStylist(path, key, period.from, period.to);
    // A failure reading stylists, services, handovers or bookings fails the whole result; only the
    // books keep their own error beside the figures.
    if (!stylists)
        return stylists.status();
    Expected<QList<catalogue::ServiceFigures>> services =
        catalogue::byService(path, key, period.from, period.to);
    if (!services)
        return services.status();
    figures.stylists = std::move(stylists).value();
    figures.services = std::move(services).value();
    // The books read what the ledger held up to the period's end: a failure there leaves the
    // rest of the report standing.
    Expected<reports::Reconciliation> books = reports::reconcile(path, key, period, cancel);
    if (books)
        figures.books = std::move(books).value();
    else
        figures.booksError = books.error();
    Expected<QList<handover::Record>> handovers = handover::records(path, key, period);
    if (!handovers)
        return handovers.status();
    figures.handovers = std::move(handovers).value();
    Expected<QList<bookings::Booking>> booked =
        bookings::between(path, key, period.from, period.to);
    if (!booked)
        return booked.status();
    figures.bookings = bookings::byStylistDay(*booked);
    return figures;
}

} // namespace

void ReportLoader::readPeriod(const QString &path, const QString &key,
                              const reports::Period &period, const QString &operatorName)
{
    if (m_periodCancel)
        m_periodCancel->store(true);
    // Each worker holds its own copy of the shared flag, so replacing it here never frees a flag
    // an older worker still reads.
    m_periodCancel = std::make_shared<std::atomic_bool>(false);
    const quint64 generation = ++m_periodGeneration;
    m_periodRunning = true;
    keep(QtConcurrent::run(
        [this, path, key, period, operatorName, generation, cancel = m_periodCancel] {
            Expected<reports::Takings> read =
                reports::takings(path, key, period, operatorName, cancel.get());
            // Checked after the takings and again after the splits, so a dropped read neither goes
            // on to the slower reads nor posts a result.
            if (cancel->load())
                return;
            Expected<report::PeriodFigures> result = read.status();
            if (read) {
                report::PeriodFigures figures;
                figures.takings = std::move(read).value();
                figures.operatorName = operatorName;
                result = withSplits(path, key, period, std::move(figures), cancel.get());
            }
            if (cancel->load())
                return;
            // The destructor waits for this worker, so this object is still there.
            QMetaObject::invokeMethod(
                this,
                [this, generation, result = std::move(result)] {
                    if (generation != m_periodGeneration)
                        return; // a newer read is on its way
                    // m_periodRunning turns false only when the newest read answers; a cancelled
                    // worker posts nothing, so the flag stays true for the read that replaced it.
                    m_periodRunning = false;
                    Q_EMIT periodRead(result);
                },
                Qt::QueuedConnection);
        }));
}

void ReportLoader::readState(const QString &path, const QString &key)
{
    // Path and key are stored even while a read runs, so the rerun reads the latest ones.
    m_statePath = path;
    m_stateKey = key;
    if (m_stateRunning) {
        m_stateAgain = true;
        return;
    }
    startState();
}

namespace {

void readRestores(report::StateNow &state)
{
    const QString accounts = adminDatabasePath();
    const store::Presence there = store::RecordStore::instance().exists(accounts);
    if (!there.isPresent()) {
        // A missing account file means no restores and no error; only a presence that cannot be
        // determined reports one.
        state.restoresError = there.isUnknown() ? there.error() : QString();
        return;
    }
    const Expected<QList<admindb::AuditRow>> audit = admindb::readAudit(accounts);
    if (!audit) {
        state.restoresError = audit.error();
        return;
    }
    // Only restore rows are kept, in the audit's own order.
    for (const admindb::AuditRow &row : audit.value())
        if (row.action == admindb::kAuditRestore)
            state.restores.append(row);
}

} // namespace

void ReportLoader::startState()
{
    m_stateRunning = true;
    m_stateAgain = false;
    keep(QtConcurrent::run([this, path = m_statePath, key = m_stateKey] {
        // Both branches below overwrite this placeholder.
        Expected<report::StateNow> result = Status::failure(QString());
        Expected<reports::Liabilities> liabilities = reports::liabilities(path, key);
        if (liabilities) {
            report::StateNow state{
                std::move(liabilities).value(), memberbook::verify(path, key), {}, {}};
            readRestores(state);
            result = std::move(state);
        } else
            result = liabilities.status();
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result)] {
                // While a rerun is asked for, this result is dropped and m_stateRunning stays
                // true, so callers see one read running until the last one answers.
                if (m_stateAgain) {
                    startState(); // the file may have changed since this read began
                    return;
                }
                m_stateRunning = false;
                Q_EMIT stateRead(result);
            },
            Qt::QueuedConnection);
    }));
}

} // namespace md::desk
