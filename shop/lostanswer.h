#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace md::memberbook {

// What became of an operation whose answer to its commit was lost (the server may have made it
// durable before the connection broke): its ledger rows carry its identity, so asking the server
// again tells.
enum class Settled {
    Done,     // its rows are in the ledger
    NotDone,  // they are not: nothing of it was kept
    NotKnown, // the server could not be asked within the patience
};

// Asks the member file at path (on a connection of its own, made again as often as needed) for
// the operation's rows, for up to patienceMs while the server cannot be reached.
Settled lookUpOperation(const QString &memberPath, const QString &op, int patienceMs);

// How long an operation waits for the server to answer that question before the operator is told
// its outcome is not known yet: a failover's promotion fits in it.
inline constexpr int kSettlePatienceMs = 20000;
// How long a later operation on such a card waits for the answer before it is refused.
inline constexpr int kSettleAgainMs = 3000;

// Cards whose last operation is not known yet, with that operation: nothing more is written to
// them until it is settled (for this program's life; a restarted desk asks nothing and the
// ledger still holds what the server kept).
void rememberUnsettled(const QStringList &cards, const QString &op);
std::optional<QString> unsettledOperation(const QString &card);
void forgetUnsettled(const QString &op);

// The operator's texts: an outcome not known yet, and one settled later.
QString notKnownYetText(const QStringList &cards);
QString settledText(const QString &card, Settled settled);

} // namespace md::memberbook
