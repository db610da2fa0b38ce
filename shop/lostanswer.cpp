/*
 * Finds out whether an operation whose commit answer was lost reached the ledger, by counting the
 * rows that carry its op identity and retrying every 500 ms until the patience runs out. Unsettled
 * operations are kept in one process-wide map from card to operation, guarded by a single mutex:
 * rememberUnsettled adds to it, unsettledOperation looks a card up and forgetUnsettled drops every
 * card of an operation. The remaining functions build the operator's texts for each outcome.
 */
#include "shop/lostanswer.h"

#include "core/runpaths.h"
#include "store/rekey.h"
#include "store/recordstore.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QThread>

#include <mutex>

namespace md::memberbook {
namespace {

struct Unsettled
{
    std::mutex mutex;
    QHash<QString, QString> opByCard;
};

Unsettled &unsettled()
{
    // A function-local static, built on first use and shared by all threads through its mutex.
    static Unsettled state;
    return state;
}

} // namespace

Settled lookUpOperation(const QString &memberPath, const QString &op, int patienceMs)
{
    // An empty identity gives NotKnown rather than NotDone.
    if (op.isEmpty())
        return Settled::NotKnown;
    QDeadlineTimer until(patienceMs);
    for (;;) {
        // If the query hands back no row, rows stays -1 and the attempt counts as failed, so it is
        // retried.
        qint64 rows = -1;
        const Status s = store::RecordStore::instance().querySnapshot(
            memberPath, databaseKey(), QStringLiteral("SELECT count(*) FROM ledger WHERE op = ?"),
            {op}, [&rows](const store::RecordStore::SqlRow &row) {
                rows = row.value(0).toLongLong();
                return false;
            });
        if (s && rows >= 0)
            return rows > 0 ? Settled::Done : Settled::NotDone;
        // Checked only after a failed attempt, so even a patience of 0 asks once. With 20000 ms
        // there are about 40 tries, plus the time the queries take.
        if (until.hasExpired())
            return Settled::NotKnown;
        QThread::msleep(500);
    }
}

void rememberUnsettled(const QStringList &cards, const QString &op)
{
    std::lock_guard lock(unsettled().mutex);
    for (const QString &card : cards)
        unsettled().opByCard.insert(card, op);
}

std::optional<QString> unsettledOperation(const QString &card)
{
    std::lock_guard lock(unsettled().mutex);
    const auto it = unsettled().opByCard.constFind(card);
    if (it == unsettled().opByCard.cend())
        return std::nullopt;
    return it.value();
}

void forgetUnsettled(const QString &op)
{
    std::lock_guard lock(unsettled().mutex);
    // erase returns the next position, so every card of this operation is removed in one pass.
    for (auto it = unsettled().opByCard.begin(); it != unsettled().opByCard.end();)
        it = it.value() == op ? unsettled().opByCard.erase(it) : std::next(it);
}

QString notKnownYetText(const QStringList &cards)
{
    return QStringLiteral("与数据库服务器的连接在保存时断开，卡号 %1 的这次操作是否完成尚不知道。"
                          "\r\n请勿重复操作：服务器恢复后再次查询该卡，会先确认这次操作的结果。")
        .arg(cards.join(QStringLiteral("、")));
}

QString settledText(const QString &card, Settled settled)
{
    switch (settled) {
    case Settled::Done:
        return QStringLiteral("卡号 %1 上次未能确认的操作已经完成，余额已按它记入").arg(card);
    case Settled::NotDone:
        return QStringLiteral("卡号 %1 上次未能确认的操作没有完成，余额未变").arg(card);
    case Settled::NotKnown:
        break;
    }
    // NotKnown gives the same text as notKnownYetText for this one card.
    return notKnownYetText({card});
}

} // namespace md::memberbook
