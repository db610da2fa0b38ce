#pragma once

#include "core/result.h"
#include "desk/reports/reportdata.h"

#include <QFuture>
#include <QList>
#include <QObject>

#include <atomic>
#include <memory>

namespace md::desk {

// Reads the report's figures on worker threads: the period's takings (a new read drops the one
// before, which stops early), and the shop's position now with the ledger check (which cannot
// stop early: one asked for while one runs is read once that one ends). Results arrive on this
// object's thread. The destructor stops what it can and waits for every worker.
class ReportLoader final : public QObject
{
    Q_OBJECT

public:
    explicit ReportLoader(QObject *parent = nullptr);
    ~ReportLoader() override;

    void readPeriod(const QString &path, const QString &key, const reports::Period &period,
                    const QString &operatorName);
    void readState(const QString &path, const QString &key);

    bool isReadingPeriod() const { return m_periodRunning; }
    bool isReadingState() const { return m_stateRunning; }

Q_SIGNALS:
    void periodRead(const md::Expected<md::desk::report::PeriodFigures> &figures);
    void stateRead(const md::Expected<md::desk::report::StateNow> &state);

private:
    void startState();
    void keep(const QFuture<void> &future);

    quint64 m_periodGeneration = 0;
    bool m_periodRunning = false;
    std::shared_ptr<std::atomic_bool> m_periodCancel;

    bool m_stateRunning = false;
    bool m_stateAgain = false;
    QString m_statePath, m_stateKey;

    QList<QFuture<void>> m_workers;
};

} // namespace md::desk
