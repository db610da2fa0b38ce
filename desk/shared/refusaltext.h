#pragma once

#include "ui/messagebox.h"

#include <QString>

#include <optional>

namespace md::memberbook {
struct Result;
}

namespace md::desk {

// The box a refusal sends the operator back to, to correct what was typed there.
enum class RefusedEntry { None, CardNumber, Count, Amount, Points };

// How a page words the member book's refusals of what was typed; the pages word them
// differently. A refusal a page has no words for is told as the failed save it would be there.
struct RefusalWords
{
    std::optional<QString> cardHeld = std::nullopt; // %1: the name of the member holding the card
    std::optional<QString> badCardNumber = std::nullopt;
    std::optional<QString> notEnoughVisits = std::nullopt;
    std::optional<QString> notEnoughPoints = std::nullopt;
    std::optional<QString> badCount = std::nullopt;
    std::optional<QString> badAmount = std::nullopt;
    std::optional<QString> badPoints = std::nullopt;
    // A member file that could not be read, before anything was being saved: told in the store's
    // words with the error icon (the swipe page), or only as a damaged file without it (the
    // member form, as its failed lookup tells it).
    enum class ReadFailure { StoreWords, DamagedFile };
    ReadFailure readFailure = ReadFailure::StoreWords;
};

// What the operator is told of a result the member book wrote nothing for.
struct Refusal
{
    QString text;
    ui::MessageKind kind = ui::MessageKind::OkError;
    RefusedEntry entry = RefusedEntry::None;
};

Refusal refusalText(const memberbook::Result &result, const RefusalWords &words);

// A write of the store that failed: nothing was written.
QString saveFailureText(const QString &error);

} // namespace md::desk
