#include "desk/shared/refusaltext.h"

#include "core/runpaths.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"

namespace md::desk {

using memberbook::Outcome;
using ui::MessageKind;

Refusal refusalText(const memberbook::Result &result, const RefusalWords &words)
{
    // The page's words for an entry it refuses, if it has any.
    const auto worded = [](const std::optional<QString> &text,
                           RefusedEntry entry) -> std::optional<Refusal> {
        if (!text)
            return std::nullopt;
        return Refusal{*text, MessageKind::OkError, entry};
    };
    std::optional<Refusal> refusal;
    switch (result.outcome) {
    case Outcome::CardHeld:
        if (words.cardHeld)
            refusal = Refusal{words.cardHeld->arg(result.holderName), MessageKind::OkError,
                              RefusedEntry::CardNumber};
        break;
    case Outcome::BadCardNumber:
        refusal = worded(words.badCardNumber, RefusedEntry::CardNumber);
        break;
    case Outcome::NotEnoughVisits:
        refusal = worded(words.notEnoughVisits, RefusedEntry::None);
        break;
    case Outcome::NotEnoughPoints:
        refusal = worded(words.notEnoughPoints, RefusedEntry::None);
        break;
    case Outcome::BadCount:
        refusal = worded(words.badCount, RefusedEntry::Count);
        break;
    case Outcome::BadAmount:
        refusal = worded(words.badAmount, RefusedEntry::Amount);
        break;
    case Outcome::BadPoints:
        refusal = worded(words.badPoints, RefusedEntry::Points);
        break;
    case Outcome::Unsettled:
    case Outcome::BadBalance:
        // The member book's own words. Unsettled: not known whether it was kept, so never shown
        // as a failed save to be tried again; a bad balance: refused before anything was saved.
        return Refusal{.text = result.error};
    default:
        break;
    }
    if (refusal)
        return *refusal;
    if (result.readFailed) {
        // Nothing was being saved: a failed read is not a failed save.
        if (words.readFailure == RefusalWords::ReadFailure::DamagedFile)
            return Refusal{.text =
                               memberdb::failureText(memberDatabasePath(), memberdb::kFileDamaged),
                           .kind = MessageKind::Ok};
        return Refusal{.text = memberdb::readFailureText(memberDatabasePath(), result.error)};
    }
    return Refusal{.text = saveFailureText(result.error)};
}

QString saveFailureText(const QString &error)
{
    return QStringLiteral("数据保存失败\r\n") + error;
}

} // namespace md::desk
