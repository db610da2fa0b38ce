#pragma once

#include "core/result.h"
#include "desk/swipe/swipelistmodel.h"

#include <QString>

#include <atomic>
#include <functional>

namespace md::desk {

enum class QueryMode { Exact, Fuzzy };

// One record's search field against the search text. Both are compared trimmed (ASCII and
// full-width spaces), case-sensitive. Exact: equal. Fuzzy: the field contains the text; an empty
// text is contained in every non-empty field and in no empty one.
bool matchesQuery(QueryMode mode, const QString &fieldText, const QString &searchText);

struct MemberQuery
{
    QString path;        // the member database
    QString key;         // its access password
    QString searchField; // 会员卡号, 会员姓名 or 会员通讯
    QString searchText;  // as typed; trimmed here
    QueryMode mode = QueryMode::Exact;
};

struct QueryOutcome
{
    Status status = Status::success();
    bool visitedAny = false; // at least one record was read
    int matches = 0;
};

// Runs on a worker thread: reads one consistent snapshot of the member database on a connection
// of its own and hands the matching rows over in batches (ID column = position among the matches,
// from 0). Batches are small enough, and far enough apart, that the receiving thread stays
// responsive. Stops early when cancel becomes true.
QueryOutcome runMemberQuery(const MemberQuery &query, const std::atomic_bool &cancel,
                            const std::function<void(SwipeRows &&batch)> &deliver);

} // namespace md::desk
