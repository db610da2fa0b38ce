#include "desk/swipe/memberquery.h"

#include "core/texts.h"
#include "store/recordstore.h"

#include <QElapsedTimer>

namespace md::desk {
namespace {

// A batch goes out when it is this large or this old, whichever comes first.
constexpr int kBatchRows = 2000;
constexpr qint64 kBatchMs = 25;

} // namespace

bool matchesQuery(QueryMode mode, const QString &fieldText, const QString &searchText)
{
    const QString field = texts::trimmed(fieldText);
    const QString search = texts::trimmed(searchText);
    if (mode == QueryMode::Exact)
        return field == search;
    // UTF-16 matching of well-formed texts always starts on a character boundary.
    return !field.isEmpty() && field.contains(search, Qt::CaseSensitive);
}

QueryOutcome runMemberQuery(const MemberQuery &query, const std::atomic_bool &cancel,
                            const std::function<void(SwipeRows &&batch)> &deliver)
{
    QueryOutcome outcome;
    const QStringList &fields = SwipeListModel::memberFields();
    const qsizetype column = fields.indexOf(query.searchField);
    if (column < 0) {
        outcome.status = Status::failure(store::kNoSuchField);
        return outcome;
    }
    const QString search = texts::trimmed(query.searchText);

    SwipeRows batch;
    QElapsedTimer sinceDelivery;
    sinceDelivery.start();
    auto flush = [&] {
        if (batch.isEmpty())
            return;
        deliver(std::move(batch));
        batch = SwipeRows();
        sinceDelivery.restart();
    };

    using Pick = store::RecordStore::Pick;
    // Only the search field of each record is decoded; the rest only for the matches.
    outcome.status = store::RecordStore::instance().readSnapshot(
        query.path, query.key, fields, int(column),
        [&](const QString &value) {
            if (cancel.load(std::memory_order_relaxed))
                return Pick::Stop;
            outcome.visitedAny = true;
            if (!batch.isEmpty() && sinceDelivery.elapsed() >= kBatchMs)
                flush();
            return matchesQuery(query.mode, value, search) ? Pick::Take : Pick::Skip;
        },
        [&](int, const QStringList &values) {
            batch.append(outcome.matches, values);
            ++outcome.matches;
            if (batch.size() >= kBatchRows)
                flush();
            return true;
        });
    flush();
    return outcome;
}

} // namespace md::desk
