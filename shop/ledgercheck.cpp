#include "shop/memberbook.h"

#include "core/texts.h"
#include "shop/closinganchor.h"
#include "shop/ledgerchain.h"
#include "shop/memberbookparts.h"
#include "shop/reports.h"
#include "store/recordcursor.h"
#include "store/recordstore.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The ledger's check: the whole file read in one pass against the ledger's invariant, and the
// problem lines it reports.
namespace md::memberbook {

using namespace detail;

namespace {

using store::RecordStore;

QString balancesText(const Balances &b)
{
    return QStringLiteral("visits=%1 money=%2 points=%3 swipes=%4")
        .arg(b.visits)
        .arg(texts::fromHundredths(b.cents), texts::fromHundredths(b.points))
        .arg(b.swipes);
}

// A ledger value read as text: a whole number, or nothing when it is none (or empty).
std::optional<qint64> wholeValue(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The scan's cells, read without a QVariant where the store lends them (the files): a text as
// its UTF-8 bytes, a whole number as such; anything else as QVariant::toString() gives it.
using store::ResultRow;

bool isWholeType(int type)
{
    return type == QMetaType::LongLong || type == QMetaType::Int;
}

// A text's bytes as a QString read from them gives them back: invalid UTF-8 as replacement
// characters, a leading byte order mark dropped.
QByteArray sound(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF") || !QByteArrayView(bytes).isValidUtf8())
        return QString::fromUtf8(bytes).toUtf8();
    return bytes;
}

// The cell as QVariant::toString() would give it, in UTF-8 (possibly lent: copy it to keep it).
QByteArray cellUtf8(const ResultRow &row, int column)
{
    const int type = row.typeOf(column);
    if (type == QMetaType::QString)
        return sound(row.utf8(column));
    if (type == QMetaType::UnknownType)
        return QByteArray();
    return row.value(column).toString().toUtf8();
}

// The cell as QVariant::toLongLong() would give it.
qint64 cellWhole(const ResultRow &row, int column)
{
    return isWholeType(row.typeOf(column)) ? row.integer(column) : row.value(column).toLongLong();
}

// Keeps bytes (lent ones too) in to, reusing its buffer.
void keep(QByteArray &to, const QByteArray &bytes)
{
    to.resize(bytes.size());
    if (!bytes.isEmpty())
        std::memcpy(to.data(), bytes.constData(), size_t(bytes.size()));
}

// ledgerchain::link's fixed text, written straight from the cells: the check computes one link
// for every row of the ledger.
void appendBytes(std::string &out, const char *bytes, qsizetype size)
{
    char length[24];
    char *end = std::to_chars(length, length + sizeof length - 1, size).ptr;
    *end++ = ':';
    out.append(length, size_t(end - length));
    out.append(bytes, size_t(size));
    out.push_back('\n');
}

void appendCell(std::string &out, const ResultRow &row, int column)
{
    const int type = row.typeOf(column);
    if (type == QMetaType::UnknownType) {
        out.append("0:\n", 3);
    } else if (isWholeType(type)) {
        // Numbers without a text of their own.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, row.integer(column)).ptr;
        appendBytes(out, digits, end - digits);
    } else {
        const QByteArray bytes = type == QMetaType::QString
                                     ? sound(row.utf8(column))
                                     : ledgerchain::cellText(row.value(column)).toUtf8();
        appendBytes(out, bytes.constData(), bytes.size());
    }
}

// The kinds the program writes.
enum class KindOf { Unknown, Cancel, Move, Swipe, Sale, TopUp, Enrol, Other };

KindOf kindOf(const QByteArray &kind)
{
    static const std::pair<QByteArray, KindOf> known[] = {
        {kOpen.toUtf8(), KindOf::Other},     {kEnrol.toUtf8(), KindOf::Enrol},
        {kTopUp.toUtf8(), KindOf::TopUp},    {kSwipe.toUtf8(), KindOf::Swipe},
        {kExchange.toUtf8(), KindOf::Other}, {kModify.toUtf8(), KindOf::Other},
        {kCancel.toUtf8(), KindOf::Cancel},  {kImport.toUtf8(), KindOf::Other},
        {QByteArray("move"), KindOf::Move},  {QByteArray("sale"), KindOf::Sale},
        {kRefund.toUtf8(), KindOf::Other}};
    for (const auto &[name, k] : known)
        if (kind == name)
            return k;
    return KindOf::Unknown;
}

// What the lines of one ledger row add up to, read before the rows.
struct LineSums
{
    qint64 lines = 0;
    qint64 amount = 0;
    qint64 visits = 0;
    qint64 firstLine = std::numeric_limits<qint64>::max();
    qint64 lastLine = 0;
    QString badValue; // the first value that is no whole number
    // Each line's fixed text (line, service, stylist, quantity, price, discount, amount, visits,
    // commission), by its number: what a row's hash covers once lines are chained.
    QList<std::pair<qint64, QByteArray>> texts;
};

// Card numbers to their place in a list, by their bytes: open addressing with a short number's
// bytes in its slot, so that a look-up (one for every row of the ledger, in no card's order)
// costs one slot read.
class CardPlaceTable
{
public:
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();

    // Where card is, or kNone; longer numbers are compared through keyOf(place).
    template <class KeyOf>
    size_t find(std::string_view card, const KeyOf &keyOf, size_t *slotOut, quint64 *hashOut) const
    {
        const quint64 hash = hashOf(card);
        *hashOut = hash;
        if (m_slots.empty()) {
            *slotOut = kNone;
            return kNone;
        }
        const size_t mask = m_slots.size() - 1;
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            const Slot &slot = m_slots[i];
            if (slot.place == 0) {
                *slotOut = i;
                return kNone;
            }
            if (slot.hash == hash && slot.size == card.size() &&
                (card.size() <= sizeof slot.bytes
                     ? std::memcmp(slot.bytes, card.data(), card.size()) == 0
                     : keyOf(slot.place - 1) == card))
                return slot.place - 1;
        }
    }

    // Adds card at place (after a find() that did not find it, with its slot and hash).
    void insert(std::string_view card, size_t place, size_t slotAt, quint64 hash)
    {
        if (m_slots.empty() || (m_used + 1) * 4 > m_slots.size() * 3) {
            grow();
            slotAt = kNone;
        }
        const size_t mask = m_slots.size() - 1;
        if (slotAt == kNone)
            for (slotAt = size_t(hash) & mask; m_slots[slotAt].place != 0;
                 slotAt = (slotAt + 1) & mask) {
            }
        Slot &slot = m_slots[slotAt];
        slot.hash = hash;
        slot.place = quint32(place + 1);
        slot.size = quint32(card.size());
        if (card.size() <= sizeof slot.bytes)
            std::memcpy(slot.bytes, card.data(), card.size());
        ++m_used;
    }

private:
    struct Slot
    {
        quint64 hash = 0;
        quint32 place = 0; // 1 + the place; 0: empty
        quint32 size = 0;
        char bytes[16];
    };

    static quint64 hashOf(std::string_view card)
    {
        return quint64(std::hash<std::string_view>{}(card));
    }

    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(std::max<size_t>(1024, old.size() * 2), Slot());
        const size_t mask = m_slots.size() - 1;
        for (const Slot &slot : old) {
            if (slot.place == 0)
                continue;
            size_t i = size_t(slot.hash) & mask;
            while (m_slots[i].place != 0)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_used = 0;
};

// The whole ledger as one pass meets it: the swipes' lines first (summed per row), then every
// live member, then the rows in seq order, each card's state kept by its number; no sort.
class LedgerCheck
{
public:
    LedgerCheck(Verification &v, qint64 chainStart, qint64 digestUpTo)
        : m_v(v), m_chainStart(chainStart), m_digestUpTo(digestUpTo)
    {
        m_text.reserve(512);
    }

    QList<ledgerchain::CardTip> tips;

    void line(qint64 seq, const ResultRow &row)
    {
        static const char *const names[] = {"visits", "amount", "line"};
        LineSums &sums = m_lines[seq];
        ++sums.lines;
        qint64 values[3] = {};
        for (int i = 0; i < 3; ++i) {
            const QVariant cell = row.value(4 + i);
            if (const std::optional<qint64> n = wholeValue(cell))
                values[i] = *n;
            else if (sums.badValue.isEmpty())
                sums.badValue = QStringLiteral("a line's %1 \"%2\" is no whole number")
                                    .arg(QLatin1String(names[i]), cell.toString());
        }
        sums.visits += values[0];
        sums.amount += values[1];
        sums.firstLine = std::min(sums.firstLine, values[2]);
        sums.lastLine = std::max(sums.lastLine, values[2]);
        keepLineText(sums, values[2], row);
    }

    void member(qint64 record, const ResultRow &row)
    {
        ++m_v.members;
        Holder h{record, {}};
        for (int i = 0; i < 4; ++i)
            h.texts[i] = row.value(4 + i).toString();
        cardOf(cellUtf8(row, 0)).holders.append(h);
    }

    void ledgerRow(qint64 seq, const ResultRow &row, bool withOp)
    {
        ++m_v.ledgerRows;
        m_rowLines.reset();
        const QByteArray card = cellUtf8(row, 0);
        Card &c = cardOf(card);
        c.lastSeq = seq;
        const QByteArray kindBytes = cellUtf8(row, 3);
        const KindOf kind = kindOf(kindBytes);
        if (kind == KindOf::Unknown)
            add(c, Problem::Kind::UnknownKind, seq,
                QStringLiteral("kind \"%1\" is none the program writes")
                    .arg(QString::fromUtf8(kindBytes)));
        static const char *const names[] = {"visits",       "cents",       "points",      "swipes",
                                            "visits_after", "cents_after", "points_after"};
        // A sale carries no card's balances: its balances after may be empty.
        const bool sale = kind == KindOf::Sale;
        qint64 values[7] = {};
        bool afterKnown = true;
        for (int i = 0; i < 7; ++i) {
            const int type = row.typeOf(4 + i);
            if (isWholeType(type)) {
                values[i] = row.integer(4 + i);
                continue;
            }
            const bool null = type == QMetaType::UnknownType;
            const QVariant cell = null ? QVariant() : row.value(4 + i);
            if (const std::optional<qint64> n = wholeValue(cell)) {
                values[i] = *n;
            } else {
                if (i >= 4)
                    afterKnown = false;
                if (!(sale && i >= 4 && null))
                    add(c, Problem::Kind::BadValue, seq,
                        QStringLiteral("%1 \"%2\" is no whole number")
                            .arg(QLatin1String(names[i]), cell.toString()));
            }
        }
        c.sums.visits += values[0];
        c.sums.cents += values[1];
        c.sums.points += values[2];
        c.sums.swipes += values[3];
        // A card held by several members has each one's balances after in its rows: the line
        // naming the shared card says it all.
        if (afterKnown && c.holders.size() < 2) {
            // Reported where the difference to the running sum first appears or changes: one
            // edited row is one line, not one for every row after it.
            const std::array<qint64, 3> sums{c.sums.visits, c.sums.cents, c.sums.points};
            QStringList wrong;
            for (int i = 0; i < 3; ++i) {
                const qint64 offset = values[4 + i] - sums[i];
                if (offset != 0 && offset != c.offset[i]) {
                    const bool count = i == 0;
                    auto text = [count](qint64 n) {
                        return count ? QString::number(n) : texts::fromHundredths(n);
                    };
                    wrong.append(
                        QStringLiteral("%1=%2 but its card's rows sum to %3 up to it")
                            .arg(QLatin1String(names[4 + i]), text(values[4 + i]), text(sums[i])));
                }
                c.offset[i] = offset;
            }
            if (!wrong.isEmpty())
                add(c, Problem::Kind::Running, seq, wrong.join(QStringLiteral("; ")));
        }
        checkGiven(c, seq, afterKnown && !sale, values, row);
        // A cancelled card starts counting swipes again (a cancel takes off the balances only);
        // so does a card a member moved off (the row putting them on the new card, with
        // swipes, does not, even when the balances it brings are all 0).
        if (kind == KindOf::Cancel || (kind == KindOf::Move && values[3] <= 0 && values[4] == 0 &&
                                       values[5] == 0 && values[6] == 0))
            c.sums.swipes = 0;
        const QByteArray op = withOp ? cellUtf8(row, 11) : QByteArray();
        if (withOp) {
            // Each run of one operation's rows starts once per card: a second start is a split.
            if (op != c.runOp) {
                if (!op.isEmpty()) {
                    const qsizetype before = m_opStarts.size();
                    m_opStarts.insert(
                        qHash(QByteArrayView(op), size_t(c.index) * 0x9E3779B97F4A7C15ULL + 1));
                    if (m_opStarts.size() == before)
                        add(c, Problem::Kind::SplitOperation, seq,
                            QStringLiteral("operation %1 has rows apart (another row between "
                                           "them)")
                                .arg(QString::fromUtf8(op)));
                }
                keep(c.runOp, op);
            }
        }
        checkLines(c, seq, kind, kindBytes, values, row);
        // The cells already read as text are linked as read (the same bytes appendCell writes).
        m_card = &card;
        m_kind = &kindBytes;
        m_op = withOp ? &op : nullptr;
        checkLink(c, seq, row);
    }

    // Every card's sums, the lines no row owns; the problems in card order, then row order.
    void finish()
    {
        for (Card &c : m_cards)
            finishCard(c);
        QList<qint64> orphans = m_lines.keys();
        std::sort(orphans.begin(), orphans.end());
        for (const qint64 seq : orphans)
            m_v.problems.append(
                {Problem::Kind::Lines, QString(), seq,
                 QStringLiteral("%1 lines belong to no ledger row").arg(m_lines.value(seq).lines)});
        m_v.cards = qint64(m_cards.size());
        std::stable_sort(m_v.problems.begin(), m_v.problems.end(),
                         [](const Problem &a, const Problem &b) { return a.card < b.card; });
        std::stable_sort(
            m_v.disagreements.begin(), m_v.disagreements.end(),
            [](const Disagreement &a, const Disagreement &b) { return a.card < b.card; });
    }

private:
    struct Holder
    {
        qint64 record = 0;
        QString texts[4]; // 充值次数, 充值金额, 累计积分, 刷卡次数 as stored
    };
    // What every row reads and writes first, together (the cards are met in no order: each row
    // is a cache miss or two).
    struct Card
    {
        Balances sums; // swipes: since the card's last cancel
        std::array<qint64, 3> offset{};
        qint64 lastSeq = 0;
        qint64 index = 0;
        QList<Holder> holders;
        QByteArray runOp;
        QByteArray previous; // the card's previous row's hash
        bool chained = false;
        bool givenWrong = false;       // the given part out of its bounds at the last row
        std::array<qint64, 2> given{}; // running sums of bonus and bonus_visits
        bool tipIsPrevious = true;     // no row past the digest's highest yet: the tip is previous
        bool tipRows = false;
        QByteArray tipHash;      // up to the digest's highest row
        QByteArray tipUnchained; // the chain its rows without a hash would have formed
        QByteArray recomputed;   // the last link as the rows make it (the stored one when sound)
        bool diverged = false;   // a link of the card did not hold
        qint64 tipSeq = 0;       // its last row up to the digest's highest
        QByteArray tipLines;     // the chain of its rows' lines up to there
        QByteArray key;          // the card number's bytes
        QString name;
    };

    // The card's state by its number's bytes (sound UTF-8, so equal bytes are equal texts).
    Card &cardOf(const QByteArray &card)
    {
        const std::string_view key(card.constData(), size_t(card.size()));
        size_t slot = 0;
        quint64 hash = 0;
        size_t place = m_index.find(
            key,
            [this](size_t at) {
                const QByteArray &k = m_cards[at].key;
                return std::string_view(k.constData(), size_t(k.size()));
            },
            &slot, &hash);
        if (place == CardPlaceTable::kNone) {
            place = m_cards.size();
            m_cards.emplace_back();
            Card &c = m_cards.back();
            c.key = QByteArray(card.constData(), card.size());
            c.name = QString::fromUtf8(card);
            c.index = qint64(m_cards.size());
            m_index.insert(key, place, slot, hash);
        }
        return m_cards[place];
    }

    // The lines of a row add up to its change: for a swipe the money taken off a money card or
    // the visits off a count card, for a sale the cash its note names, for a top-up or an
    // enrolment what was paid (or the visits put on); other kinds carry none.
    void checkLines(Card &c, qint64 seq, KindOf kind, const QByteArray &kindBytes,
                    const qint64 *values, const ResultRow &row)
    {
        const auto found = m_lines.constFind(seq);
        if (found == m_lines.cend()) {
            if (kind == KindOf::Sale)
                add(c, Problem::Kind::Lines, seq, QStringLiteral("a sale without lines"));
            return;
        }
        const LineSums l = *found;
        m_rowLines = l;
        m_lines.erase(found);
        if (!l.badValue.isEmpty()) {
            add(c, Problem::Kind::Lines, seq, l.badValue);
            return;
        }
        if (l.firstLine != 1 || l.lastLine != l.lines)
            add(c, Problem::Kind::Lines, seq,
                QStringLiteral("its %1 lines are numbered %2 to %3, not 1 to %1")
                    .arg(l.lines)
                    .arg(l.firstLine)
                    .arg(l.lastLine));
        const qint64 visits = values[0];
        const qint64 cents = values[1];
        const QString came = QStringLiteral("its lines come to %1 and %2 visits")
                                 .arg(texts::fromHundredths(l.amount))
                                 .arg(l.visits);
        if (kind == KindOf::Swipe) {
            if ((l.amount == -cents && visits == 0) || (l.visits == -visits && cents == 0))
                return;
            add(c, Problem::Kind::Lines, seq,
                came + QStringLiteral(", but the row takes %1 and %2 visits")
                           .arg(texts::fromHundredths(-cents))
                           .arg(-visits));
        } else if (kind == KindOf::Sale) {
            // The note names the method the row has (现金 for a sale from before methods).
            const QString method = row.value(19).toString();
            const QString cash = (method.isEmpty() ? kCashMethod : method) + QLatin1Char(' ');
            const QString note = row.value(16).toString();
            const std::optional<qint64> paid =
                note.startsWith(cash) ? texts::parseAmount(note.mid(cash.size())) : std::nullopt;
            if (paid && *paid == l.amount && l.amount > 0)
                return;
            add(c, Problem::Kind::Lines, seq,
                came + QStringLiteral(", but the sale's note says \"%1\"").arg(note));
        } else if (kind == KindOf::TopUp || kind == KindOf::Enrol) {
            const qint64 paid = cents - wholeValue(row.value(17)).value_or(0);
            if (l.amount == paid || l.visits == visits)
                return;
            add(c, Problem::Kind::Lines, seq,
                came + QStringLiteral(", but %1 was paid and %2 visits put on")
                           .arg(texts::fromHundredths(paid))
                           .arg(visits));
        } else {
            add(c, Problem::Kind::Lines, seq,
                QStringLiteral("a row of kind \"%1\" carries %2 lines")
                    .arg(QString::fromUtf8(kindBytes))
                    .arg(l.lines));
        }
    }

    // The given part of a row written with bonus_visits lies within 0 and the balance after it,
    // money and visits; told where it first goes out of bounds.
    void checkGiven(Card &c, qint64 seq, bool afterKnown, const qint64 *values,
                    const ResultRow &row)
    {
        const bool withLater =
            row.typeOf(19) != QMetaType::UnknownType || row.typeOf(20) != QMetaType::UnknownType;
        c.given[0] += wholeValue(row.value(17)).value_or(0);
        c.given[1] += wholeValue(row.value(20)).value_or(0);
        if (!withLater || !afterKnown || c.holders.size() > 1)
            return;
        const qint64 visits = values[4];
        const qint64 cents = values[5];
        const bool wrong = c.given[0] < 0 || c.given[0] > std::max<qint64>(0, cents) ||
                           c.given[1] < 0 || c.given[1] > std::max<qint64>(0, visits);
        if (wrong && !c.givenWrong)
            add(c, Problem::Kind::Given, seq,
                QStringLiteral("the given part (money %1, %2 visits) lies outside 0 and the "
                               "balance after the row (money %3, %4 visits)")
                    .arg(texts::fromHundredths(c.given[0]))
                    .arg(c.given[1])
                    .arg(texts::fromHundredths(cents))
                    .arg(visits));
        c.givenWrong = wrong;
    }

    // The row's link from previous: hex SHA-256 of the fixed text of previous and the row's
    // linked columns, in table order (see the scan's statement).
    QByteArray linkOf(const QByteArray &previous, const ResultRow &row, bool withLines = false)
    {
        static constexpr int kLinked[] = {12, 13, 14, 3,  0,  15, 4,  5,  6,
                                          7,  8,  9,  10, 16, 11, 17, 19, 20};
        // A row from before method and bonus_visits (both empty) is linked without them.
        const bool withLater =
            row.typeOf(19) != QMetaType::UnknownType || row.typeOf(20) != QMetaType::UnknownType;
        m_text.clear();
        appendBytes(m_text, previous.constData(), previous.size());
        for (const int column :
             std::span(kLinked, withLater ? std::size(kLinked) : std::size(kLinked) - 2)) {
            const QByteArray *read = column == 0    ? m_card
                                     : column == 3  ? m_kind
                                     : column == 11 ? m_op
                                                    : nullptr;
            if (read)
                appendBytes(m_text, read->constData(), read->size());
            else
                appendCell(m_text, row, column);
        }
        if (withLines && m_rowLines)
            appendLines(m_text, *m_rowLines);
        return ledgerchain::sha256Hex(QByteArrayView(m_text.data(), qsizetype(m_text.size())));
    }

    // The row's lines in their numbers' order, as ledgerchain::linesOfNextRow adds them.
    static void appendLines(std::string &out, LineSums &lines)
    {
        std::sort(lines.texts.begin(), lines.texts.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[number, text] : std::as_const(lines.texts))
            out.append(text.constData(), size_t(text.size()));
    }

    static void keepLineText(LineSums &sums, qint64 number, const ResultRow &row)
    {
        static constexpr int kItems[] = {6, 7, 8, 9, 10, 11, 5, 4, 12};
        std::string text;
        for (const int column : kItems)
            appendCell(text, row, column);
        sums.texts.append({number, QByteArray(text.data(), qsizetype(text.size()))});
    }

    // The card's chain of its rows' lines, up to the digest's highest row.
    void chainLines(Card &c, qint64 seq)
    {
        if (!m_rowLines)
            return;
        std::string text;
        appendBytes(text, c.tipLines.constData(), c.tipLines.size());
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, seq).ptr;
        appendBytes(text, digits, end - digits);
        appendLines(text, *m_rowLines);
        c.tipLines = ledgerchain::sha256Hex(QByteArrayView(text.data(), qsizetype(text.size())));
    }

    // The row's hash against its card's previous row's, and the card's tips for the digest.
    void checkLink(Card &c, qint64 seq, const ResultRow &row)
    {
        const QByteArray stored = cellUtf8(row, 18);
        const bool inDigest = seq <= m_digestUpTo;
        if (!inDigest && c.tipIsPrevious) {
            c.tipHash = c.recomputed;
            c.tipIsPrevious = false;
        }
        const bool lines = m_rowLines.has_value();
        if (stored.isEmpty()) {
            if (c.chained)
                add(c, Problem::Kind::BrokenLink, seq,
                    QStringLiteral("the row has no hash, though an earlier row of its card has"));
            else if (m_chainStart > 0 && seq > m_chainStart)
                add(c, Problem::Kind::BrokenLink, seq,
                    QStringLiteral("the row has no hash, though the ledger's chain begins at "
                                   "row %1")
                        .arg(m_chainStart));
            if (inDigest)
                c.tipUnchained = linkOf(c.tipUnchained, row, lines);
            c.recomputed.clear();
        } else {
            // A row written since lines are chained covers its lines; an older one does not.
            const QByteArray bare = linkOf(c.previous, row);
            bool holds = stored == bare;
            if (lines) {
                if (stored == linkOf(c.previous, row, true)) {
                    holds = true;
                    if (m_linesChainedFrom == 0)
                        m_linesChainedFrom = seq;
                } else if (holds && m_linesChainedFrom > 0) {
                    add(c, Problem::Kind::BrokenLink, seq,
                        QStringLiteral("the row's hash does not cover its lines, though row %1's "
                                       "does (its lines are chained)")
                            .arg(m_linesChainedFrom));
                }
            }
            if (!holds)
                add(c, Problem::Kind::BrokenLink, seq,
                    QStringLiteral("the row's hash does not link it to its card's previous row "
                                   "(the row, its lines, or the one before it, was changed, "
                                   "added or removed)"));
            // The chain as the rows make it: the closing's tip, so that an edit shows there
            // even where a link was left as it was.
            if (holds && !c.diverged) {
                keep(c.recomputed, stored);
            } else {
                c.diverged = true;
                c.recomputed = linkOf(c.recomputed, row, lines);
            }
            c.chained = true;
        }
        keep(c.previous, stored);
        if (inDigest) {
            c.tipRows = true;
            c.tipSeq = seq;
            chainLines(c, seq);
            m_v.highestSeq = std::max(m_v.highestSeq, seq);
        }
    }

    void finishCard(Card &c)
    {
        const QString &card = c.name;
        Balances held;
        static const char *const fields[] = {"充值次数", "充值金额", "累计积分", "刷卡次数"};
        for (const Holder &h : c.holders) {
            qint64 *targets[] = {&held.visits, &held.cents, &held.points, &held.swipes};
            for (int i = 0; i < 4; ++i) {
                const bool hundredths = i == 1 || i == 2;
                const texts::StoredReading r = hundredths ? texts::readStoredHundredths(h.texts[i])
                                                          : texts::readStoredWhole(h.texts[i]);
                *targets[i] += r.value;
                if (!r.ok())
                    add(c, Problem::Kind::BadBalance, c.lastSeq,
                        QStringLiteral("record %1: %2 \"%3\" %4")
                            .arg(h.record)
                            .arg(QString::fromUtf8(fields[i]), h.texts[i],
                                 r.state == texts::Stored::NotANumber
                                     ? QStringLiteral("is no number")
                                     : QStringLiteral("lies beyond what the program stores")));
            }
        }
        if (c.holders.size() > 1) {
            QStringList records;
            for (const Holder &h : c.holders)
                records.append(QString::number(h.record));
            add(c, Problem::Kind::SharedCard, c.lastSeq,
                QStringLiteral("%1 live members hold the card (records %2)")
                    .arg(c.holders.size())
                    .arg(records.join(QStringLiteral(", "))));
        }
        if (!c.holders.isEmpty() && held != c.sums) {
            add(c, Problem::Kind::Sums, c.lastSeq,
                QStringLiteral("members %1; ledger %2")
                    .arg(balancesText(held), balancesText(c.sums)));
            m_v.disagreements.append({card, held, c.sums});
        } else if (c.holders.isEmpty() && c.sums != Balances{}) {
            add(c, Problem::Kind::Unheld, c.lastSeq,
                QStringLiteral("no live member holds the card, yet its rows sum to %1")
                    .arg(balancesText(c.sums)));
            m_v.disagreements.append({card, Balances{}, c.sums});
        }
        if (c.tipRows)
            tips.append({card, QString::fromUtf8(c.tipIsPrevious ? c.recomputed : c.tipHash),
                         QString::fromUtf8(c.tipUnchained), c.tipSeq,
                         QString::fromUtf8(c.tipLines)});
    }

    void add(const Card &c, Problem::Kind kind, qint64 seq, const QString &detail)
    {
        m_v.problems.append({kind, c.name, seq, detail});
    }

    Verification &m_v;
    std::vector<Card> m_cards;       // in the order first met
    CardPlaceTable m_index;          // card number -> m_cards
    QHash<qint64, LineSums> m_lines; // by ledger row, until the row takes them
    QSet<size_t> m_opStarts;         // (card, operation) of every run of an operation's rows
    qint64 m_chainStart = 0;         // the ledger's first row with a hash (0: none)
    qint64 m_digestUpTo = 0;
    qint64 m_linesChainedFrom = 0;      // the first row whose hash covers its lines (0: none yet)
    std::optional<LineSums> m_rowLines; // the lines of the row being checked
    std::string m_text;                 // the fixed text of the row being linked
    // The row's card, kind and operation as read (the operation: null when not read).
    const QByteArray *m_card = nullptr;
    const QByteArray *m_kind = nullptr;
    const QByteArray *m_op = nullptr;
};

} // namespace

namespace {

// The file's pages, records and constraints sound. On the files SQLite's quick check of every
// table but the three the check's scan reads whole (records, ledger, ledger_items: a damaged
// page of theirs fails the scan); their indexes are left to the desk's own lookups. The quick
// check of the whole file would cost more than the scan itself.
Status quickIntegrity(RecordStore &from, const QString &path, const QString &password)
{
    return from.quickCheck(
        path, password,
        {QStringLiteral("records"), QStringLiteral("ledger"), QStringLiteral("ledger_items")});
}

// The four sums kept per card and month.
struct KeptSums
{
    qint64 visits = 0, cents = 0, bonus = 0, bonusVisits = 0;
    bool operator==(const KeptSums &) const = default;
    QString text() const
    {
        return QStringLiteral("visits %1, cents %2, given %3, given visits %4")
            .arg(visits)
            .arg(cents)
            .arg(bonus)
            .arg(bonusVisits);
    }
};

// The holdings the books keep at months' first moments must be the sums of their cards' rows
// before then, up to the row each month names: one pass over the rows by card (the running sums'
// index), every kept month at once.
Status checkKeptHoldings(RecordStore &from, const QString &path, const QString &password,
                         const QStringList &present, Verification &v)
{
    const Expected<QStringList> made = from.tableColumns(path, password, kKeptMonthsTable);
    if (!made || made->isEmpty())
        return made.status();
    QList<std::pair<QString, qint64>> months;
    Status s = from.querySnapshot(
        path, password,
        QStringLiteral("SELECT month, upto FROM ledger_holdings_made ORDER BY month"), {},
        [&months](const QVariantList &row) {
            months.append({row.value(0).toString(), row.value(1).toLongLong()});
            return true;
        });
    if (!s || months.isEmpty())
        return s;
    const qsizetype n = months.size();
    QHash<QString, QList<std::optional<KeptSums>>> kept;
    s = from.querySnapshot(
        path, password,
        QStringLiteral(
            "SELECT month, card, visits, cents, bonus, bonus_visits FROM ledger_holdings"),
        {}, [&](const QVariantList &row) {
            const QString month = row.value(0).toString();
            qsizetype i = 0;
            while (i < n && months.at(i).first != month)
                ++i;
            auto &slots = kept[row.value(1).toString()];
            slots.resize(n);
            if (i < n)
                slots[i] = KeptSums{row.value(2).toLongLong(), row.value(3).toLongLong(),
                                    row.value(4).toLongLong(), row.value(5).toLongLong()};
            return true;
        });
    if (!s)
        return s;
    const auto compare = [&](const QString &card, const QList<KeptSums> &rows) {
        const QList<std::optional<KeptSums>> slots = kept.take(card);
        for (qsizetype i = 0; i < n; ++i) {
            const KeptSums stored =
                i < slots.size() ? slots.at(i).value_or(KeptSums{}) : KeptSums{};
            const KeptSums summed = i < rows.size() ? rows.at(i) : KeptSums{};
            if (!(stored == summed))
                v.problems.append(
                    {Problem::Kind::Kept, card, months.at(i).second,
                     QStringLiteral("the holdings kept for %1 (%2) are not the sums of the card's "
                                    "rows before then (%3)")
                         .arg(months.at(i).first, stored.text(), summed.text())});
        }
    };
    const QString bonus = present.contains(QStringLiteral("bonus"))
                              ? QStringLiteral("coalesce(bonus, 0)")
                              : QStringLiteral("0");
    const QString bonusVisits = present.contains(QStringLiteral("bonus_visits"))
                                    ? QStringLiteral("coalesce(bonus_visits, 0)")
                                    : QStringLiteral("0");
    // A million rows: read as the backend holds them, the card compared as bytes.
    auto *cursor = dynamic_cast<store::RecordCursor *>(&from);
    if (!cursor)
        return Status::failure(QStringLiteral("this store cannot read the ledger's check"));
    QList<QByteArray> starts;
    for (const auto &[month, upto] : std::as_const(months))
        starts.append(month.toUtf8());
    QByteArray card;
    bool any = false;
    QList<KeptSums> rows(n);
    s = cursor->querySnapshotRows(
        path, password,
        QStringLiteral("SELECT card, at, seq, visits, cents, %1, %2 FROM ledger WHERE card <> '' "
                       "AND at < ? ORDER BY card")
            .arg(bonus, bonusVisits),
        {months.last().first}, [&](const store::ResultRow &row) {
            const QByteArray c = row.utf8(0);
            if (!any || c != card) {
                if (any)
                    compare(QString::fromUtf8(card), rows);
                card = QByteArray(c.constData(), c.size()); // its own copy: c is lent
                any = true;
                rows = QList<KeptSums>(n);
            }
            const QByteArray at = row.utf8(1);
            const qint64 seq = row.integer(2);
            for (qsizetype i = 0; i < n; ++i) {
                if (at >= starts.at(i) || seq > months.at(i).second)
                    continue;
                KeptSums &k = rows[i];
                k.visits += row.integer(3);
                k.cents += row.integer(4);
                k.bonus += row.integer(5);
                k.bonusVisits += row.integer(6);
            }
            return true;
        });
    if (!s)
        return s;
    if (any)
        compare(QString::fromUtf8(card), rows);
    // Cards kept that have no rows before the newest month at all.
    const QStringList left = kept.keys();
    for (const QString &c : left)
        compare(c, {});
    // The card type kept with a card is its live member's, unless a row since the keeping may
    // have changed it (the books then name it again).
    return from.querySnapshot(
        path, password,
        QStringLiteral("SELECT h.month, h.card, h.card_type, %1, m.upto FROM ledger_holdings h "
                       "JOIN ledger_holdings_made m ON m.month = h.month WHERE h.card_type IS NOT "
                       "NULL AND h.card_type IS NOT %1 AND NOT EXISTS (SELECT 1 FROM ledger l "
                       "WHERE l.card = h.card AND l.seq > m.upto AND l.kind IN (%2)) ORDER BY "
                       "h.card, h.month")
            .arg(reports::liveCardTypeSql(QStringLiteral("h.card")), reports::typeChangingKinds()),
        {}, [&v](const QVariantList &row) {
            v.problems.append({Problem::Kind::Kept, row.value(1).toString(),
                               row.value(4).toLongLong(),
                               QStringLiteral("the card type kept for %1 (%2) is not its "
                                              "member's (%3), and no row since has changed it")
                                   .arg(row.value(0).toString(), row.value(2).toString(),
                                        row.value(3).toString())});
            return true;
        });
}

} // namespace

QString problemLine(const Problem &problem)
{
    const QString card = problem.card.isEmpty() ? QStringLiteral("\"\"") : problem.card;
    const QString row = problem.seq > 0 ? QStringLiteral("row %1").arg(problem.seq)
                                        : QStringLiteral("no ledger rows");
    return QStringLiteral("card %1: %2 (%3)").arg(card, problem.detail, row);
}

Verification verify(const QString &path, const QString &password, std::optional<qint64> digestUpTo)
{
    return verify(rs(), path, password, digestUpTo);
}

Verification verify(RecordStore &from, const QString &path, const QString &password,
                    std::optional<qint64> digestUpTo)
{
    return verifyWithTips(from, path, password, digestUpTo, nullptr);
}

Verification verifyWithTips(RecordStore &from, const QString &path, const QString &password,
                            std::optional<qint64> digestUpTo, QList<ledgerchain::CardTip> *tips)
{
    Verification v;
    v.status = quickIntegrity(from, path, password);
    if (!v.status)
        return v;
    const Expected<QStringList> ledgerColumns =
        from.tableColumns(path, password, QStringLiteral("ledger"));
    const Expected<QStringList> lineColumns =
        ledgerColumns ? from.tableColumns(path, password, QStringLiteral("ledger_items"))
                      : ledgerColumns;
    v.status = lineColumns.status();
    if (!v.status)
        return v;
    const QStringList present = ledgerColumns.value();
    const bool withLines = !lineColumns->isEmpty();
    const bool withOp = present.contains(QStringLiteral("op"));
    // Where the chain begins: every row after it must carry a hash.
    qint64 chainStart = 0;
    if (present.contains(QStringLiteral("hash"))) {
        v.status = from.querySnapshot(
            path, password,
            QStringLiteral("SELECT seq FROM ledger WHERE hash IS NOT NULL AND hash <> '' "
                           "ORDER BY seq LIMIT 1"),
            {}, [&chainStart](const QVariantList &row) {
                chainStart = row.value(0).toLongLong();
                return false;
            });
        if (!v.status)
            return v;
    }
    // One snapshot (also on a server with desks at work): the swipes' lines, every live member,
    // then every ledger row in seq order, each a statement of its own so that only the ledger is
    // ordered (its key: the files' rowid, the server's index; nothing is sorted). Every cell is
    // read as the backend holds it: a value that is no whole number shows as stored.
    // A column a file from before it lacks reads as empty.
    const auto later = [&](const char *column) {
        const QString name = QLatin1String(column);
        return present.contains(name) ? name : QStringLiteral("CAST(NULL AS TEXT)");
    };
    const auto laterWhole = [&](const char *column) {
        const QString name = QLatin1String(column);
        return present.contains(name) ? name : QStringLiteral("CAST(NULL AS INTEGER)");
    };
    const QString opColumn =
        withOp ? QStringLiteral("coalesce(CAST(op AS TEXT), '')") : QStringLiteral("''");
    QStringList statements;
    if (withLines)
        statements.append(QStringLiteral("SELECT '' AS card, 0 AS side, seq, '' AS kind, visits, "
                                         "amount, line, service, stylist, quantity, price, "
                                         "discount, commission FROM ledger_items"));
    statements.append(QStringLiteral(
        "SELECT coalesce(\"会员卡号\", '') AS card, 1 AS side, _recno AS seq, '' AS kind, "
        "\"充值次数\" AS v, \"充值金额\" AS c, \"累计积分\" AS p, \"刷卡次数\" AS s "
        "FROM records WHERE _deleted = 0"));
    statements.append(QStringLiteral("SELECT coalesce(card, ''), 2, seq, coalesce(kind, ''), "
                                     "visits, cents, points, swipes, visits_after, cents_after, "
                                     "points_after, %1, at, operator, desk, name, note, %2, %3, "
                                     "%4, %5 FROM ledger ORDER BY seq")
                          .arg(opColumn, later("bonus"), later("hash"), later("method"),
                               laterWhole("bonus_visits")));
    LedgerCheck check(v, chainStart, digestUpTo.value_or(std::numeric_limits<qint64>::max()));
    int side = 0;
    qint64 lastSeq = std::numeric_limits<qint64>::min();
    bool outOfOrder = false;
    const auto scanned = [&](const store::ResultRow &row) {
        const int rowSide = int(cellWhole(row, 1));
        const qint64 seq = cellWhole(row, 2);
        // The passes over the lines and members need no order; the ledger's must be in seq.
        if (rowSide < side || (rowSide == 2 && seq <= lastSeq)) {
            outOfOrder = true;
            return false;
        }
        side = rowSide;
        if (rowSide == 0) {
            check.line(seq, row);
        } else if (rowSide == 1) {
            check.member(seq, row);
        } else {
            lastSeq = seq;
            check.ledgerRow(seq, row, withOp);
        }
        return true;
    };
    // The rows are read as the backend holds them (no QVariant for each of their cells).
    auto *cursor = dynamic_cast<store::RecordCursor *>(&from);
    if (!cursor) {
        v.status = Status::failure(QStringLiteral("this store cannot read the ledger's check"));
        return v;
    }
    v.status = cursor->querySnapshotRows(path, password, statements, scanned);
    if (v.status && outOfOrder)
        v.status = Status::failure(QStringLiteral("the ledger was not read in seq order"));
    if (!v.status)
        return v;
    check.finish();
    if (Status kept = checkKeptHoldings(from, path, password, present, v); !kept) {
        v.status = kept;
        return v;
    }
    if (digestUpTo)
        v.highestSeq = *digestUpTo;
    v.digest = ledgerchain::digest(v.highestSeq, check.tips);
    if (tips)
        *tips = std::move(check.tips);
    return v;
}

} // namespace md::memberbook
