/*
 * Keeps a hash chain per card over the ledger: each row's hash is hex SHA-256 of a length-prefixed
 * text of its card's previous hash and the row's linked fields, plus any lines set for that row.
 * Appending reads the card's last hash (per row, once for a batch, or in SQL through md_link for
 * opening rows) and inserts the fields with the new hash. Because the opening statement links
 * every row as its card's first, relinkSharedCards must run after it to chain cards that hold
 * several rows. Thread-local state gives one operation's rows one UUID and hands pending lines to
 * the next append of their kind. The cards' tips are also digested into a closing's code, which
 * can be parsed back from typed text or an exported file.
 */
#include "shop/ledgerchain.h"

#include "store/recordstore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <iterator>

#include <openssl/evp.h>

namespace md::ledgerchain {
namespace {

store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// Counts nested OperationScopes on this thread; t_operation holds the shared UUID only while this
// is above zero.
thread_local int t_depth = 0;
thread_local QString t_operation;
// The lines the next row of a kind covers (LinesOfNextRow).
thread_local QString t_linesKind;
thread_local QList<QVariantList> t_lines;

void appendField(QByteArray &out, const QByteArray &bytes)
{
    // The prefix is the byte count, so "ab" gives "2:ab\n"; a field holding ':' or '\n' cannot
    // shift the boundaries of the fields after it.
    out.append(QByteArray::number(bytes.size()));
    out.append(':');
    out.append(bytes);
    out.append('\n');
}

QString sha256(const QByteArray &text)
{
    return QString::fromLatin1(sha256Hex(text));
}

// The crypto library's digest (its own CPU paths), fetched once; each thread its own context.
const EVP_MD *sha256Method()
{
    // A function-local static, so it is initialised once and thread-safely; if it is null,
    // sha256Hex falls back to Qt's hash.
    static EVP_MD *const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

struct DigestContext
{
    // May be null if allocation fails; sha256Hex checks for that before using it.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

const QString kInsertInto =
    QStringLiteral("INSERT INTO ledger (at, operator, desk, kind, card, name, visits, cents, "
                   "points, swipes, visits_after, cents_after, points_after, note, op, bonus, "
                   "method, bonus_visits, hash)");
// The 18 linked columns plus hash; followed by one kOneRow group, or many joined by commas for a
// batch.
const QString kInsertColumns = kInsertInto + QStringLiteral(" VALUES ");
constexpr int kCardField = 4; // card within the linked fields
constexpr int kLinkedCount = 18;
// Each row binds 19 values, so 500 rows bind 500 × 19 values.
constexpr int kRowsPerInsert = 500; // 9,500 binds: within both backends' limits
const QString kOneRow = QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

bool isNone(const QVariant &cell)
{
    // Both an invalid QVariant and one holding nullptr count as none.
    return cell.typeId() == QMetaType::UnknownType || cell.typeId() == QMetaType::Nullptr;
}

} // namespace

QByteArray sha256Hex(QByteArrayView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Each thread reuses its own context; EVP_DigestInit_ex2 resets it on every call.
    thread_local DigestContext context;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const EVP_MD *method = sha256Method();
    // If any step fails, or the digest is not 32 bytes, Qt's SHA-256 gives the same lowercase hex
    // instead.
    if (!method || !context.ctx || !EVP_DigestInit_ex2(context.ctx, method, nullptr) ||
        !EVP_DigestUpdate(context.ctx, text.data(), size_t(text.size())) ||
        !EVP_DigestFinal_ex(context.ctx, md, &size) || size != 32)
        return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    QByteArray hex(64, Qt::Uninitialized);
    char *out = hex.data();
    for (unsigned int i = 0; i < size; ++i) {
        // High nibble first, so the byte 0xa5 gives "a5".
        out[2 * i] = kHex[md[i] >> 4];
        out[2 * i + 1] = kHex[md[i] & 0xf];
    }
    return hex;
}

QString cellText(const QVariant &cell)
{
    // A null cell writes as empty text, which fixedText turns into "0:\n".
    if (cell.isNull())
        return QString();
    switch (cell.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
        // Integer types go through toLongLong to give plain decimal, e.g. UInt 7 gives "7"; every
        // other type uses toString.
        return QString::number(cell.toLongLong());
    default:
        return cell.toString();
    }
}

QByteArray fixedText(const QString &previous, const QVariantList &fields)
{
    QByteArray out;
    out.reserve(256);
    appendField(out, previous.toUtf8());
    for (const QVariant &cell : fields)
        appendField(out, cellText(cell).toUtf8());
    return out;
}

int linkedCount(const QVariant &method, const QVariant &bonusVisits)
{
    // A row from before method and bonus_visits (both empty) links as it was written.
    return isNone(method) && isNone(bonusVisits) ? kLinkedCount - 2 : kLinkedCount;
}

QString link(const QString &previous, const QVariantList &fields)
{
    // Only a list of exactly 18 fields can drop its last two; a list with line cells appended
    // after the fields is always linked whole.
    if (fields.size() == kLinkedCount &&
        linkedCount(fields.at(kLinkedCount - 2), fields.at(kLinkedCount - 1)) < kLinkedCount)
        return sha256(fixedText(previous, fields.mid(0, kLinkedCount - 2)));
    return sha256(fixedText(previous, fields));
}

QString link(const QString &previous, const QVariantList &row, const int *positions, int count)
{
    // Only a count of 18 can drop to 16; row.value gives an invalid variant for a position past
    // the end, which counts as none.
    if (count == kLinkedCount)
        count = linkedCount(row.value(positions[kLinkedCount - 2]),
                            row.value(positions[kLinkedCount - 1]));
    QByteArray out;
    out.reserve(320);
    appendField(out, previous.toUtf8());
    for (int i = 0; i < count; ++i)
        appendField(out, cellText(row.at(positions[i])).toUtf8());
    return sha256(out);
}

QStringList linkedLedgerColumns()
{
    return {QStringLiteral("at"),           QStringLiteral("operator"),
            QStringLiteral("desk"),         QStringLiteral("kind"),
            QStringLiteral("card"),         QStringLiteral("name"),
            QStringLiteral("visits"),       QStringLiteral("cents"),
            QStringLiteral("points"),       QStringLiteral("swipes"),
            QStringLiteral("visits_after"), QStringLiteral("cents_after"),
            QStringLiteral("points_after"), QStringLiteral("note"),
            QStringLiteral("op"),           QStringLiteral("bonus"),
            QStringLiteral("method"),       QStringLiteral("bonus_visits")};
}

QStringList laterLedgerColumns()
{
    return {QStringLiteral("op"), QStringLiteral("bonus"), QStringLiteral("hash"),
            QStringLiteral("method"), QStringLiteral("bonus_visits")};
}

// bonus and bonus_visits become INTEGER; any other column becomes TEXT.
QString laterLedgerColumnDefinition(const QString &column)
{
    // Older rows keep empty values: no default.
    return column == QLatin1String("bonus") || column == QLatin1String("bonus_visits")
               ? column + QStringLiteral(" INTEGER")
               : column + QStringLiteral(" TEXT");
}

OperationScope::OperationScope()
{
    // Only the outermost scope makes a UUID, so nested scopes share it; it is cleared when the
    // depth returns to zero.
    if (t_depth++ == 0)
        t_operation = QUuid::createUuid().toString(QUuid::WithoutBraces);
}

OperationScope::~OperationScope()
{
    if (--t_depth == 0)
        t_operation.clear();
}

LinesOfNextRow::LinesOfNextRow(QString kind, QList<QVariantList> lines)
{
    // A second object replaces lines still pending; the destructor clears them even if no row took
    // them.
    t_linesKind = std::move(kind);
    t_lines = std::move(lines);
}

LinesOfNextRow::~LinesOfNextRow()
{
    t_linesKind.clear();
    t_lines.clear();
}

QString currentOperation()
{
    // Outside any scope every call gives a fresh UUID, so rows written outside scopes never share
    // one.
    return t_depth > 0 ? t_operation : QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString lastLinkColumn()
{
    // Gives NULL for a card with no rows; toString turns that into "", so the first link starts
    // from an empty previous hash.
    return QStringLiteral("(SELECT hash FROM ledger WHERE card = ?1 ORDER BY seq DESC LIMIT 1)");
}

Status appendLedgerRow(const QVariantList &fields)
{
    QString previous;
    const Status read =
        rs().query(QStringLiteral("SELECT ") + lastLinkColumn(), {fields.value(kCardField)},
                   [&previous](const QVariantList &row) {
                       previous = row.value(0).toString();
                       // Returning false stops the query after its first row.
                       return false;
                   });
    if (!read)
        return read;
    return appendLedgerRow(fields, previous);
}

Status appendLedgerRow(const QVariantList &fields, const QString &previous)
{
    QVariantList binds = fields;
    QVariantList covered = fields;
    // Index 3 is the kind. Only the first row whose kind matches takes the lines; clearing them
    // keeps later rows of that kind from covering them.
    if (!t_linesKind.isEmpty() && fields.value(3).toString() == t_linesKind) {
        for (const QVariantList &line : std::as_const(t_lines))
            covered.append(line);
        t_linesKind.clear();
        t_lines.clear();
    }
    // The hash covers the fields and then the line cells, but only the fields and the hash are
    // bound, so fields must hold exactly 18 values to fill kOneRow.
    binds.append(link(previous, covered));
    return rs().execute(kInsertColumns + kOneRow, binds);
}

Status appendLedgerRows(const QList<QVariantList> &rows)
{
    // Every card's last hash in one pass (the rows are the opening rows of a new ledger, or few).
    QHash<QString, QString> last;
    const Status read =
        rs().query(QStringLiteral("SELECT card, hash FROM ledger ORDER BY seq"), {},
                   [&last](const QVariantList &row) {
                       last.insert(row.value(0).toString(), row.value(1).toString());
                       return true;
                   });
    if (!read)
        return read;
    for (qsizetype start = 0; start < rows.size(); start += kRowsPerInsert) {
        const qsizetype end = std::min(rows.size(), start + kRowsPerInsert);
        QStringList values;
        QVariantList binds;
        for (qsizetype i = start; i < end; ++i) {
            const QVariantList &fields = rows.at(i);
            // operator[] inserts "" for an unseen card, so its first row links from empty; later
            // rows of the same card in the batch chain onto this one, so the rows' order matters.
            QString &previous = last[fields.value(kCardField).toString()];
            previous = link(previous, fields);
            binds.append(fields);
            binds.append(previous);
            values.append(kOneRow);
        }
        // One statement per chunk of up to 500 rows; on failure the chunks already inserted stay
        // in the caller's transaction.
        if (Status s = rs().execute(kInsertColumns + values.join(QLatin1Char(',')), binds); !s)
            return s;
    }
    return Status::success();
}

Status appendOpeningRows(const QString &members, const QVariantList &common)
{
    // ?1–?4 and ?5 are common's five values; the balances are repeated as the balances after, and
    // bonus, method and bonus_visits are 0, '' and 0. Because method is '' rather than null, all
    // 18 fields are linked.
    static const QString kFields = QStringLiteral(
        "?1, ?2, ?3, ?4, m.card, m.name, m.visits, m.cents, m.points, m.swipes, m.visits, "
        "m.cents, m.points, m.note, ?5, 0, '', 0");
    // md_link('', …) gets the same fields, so every row is linked from an empty previous hash,
    // which is right only for a card's first row.
    return rs().execute(kInsertInto + QStringLiteral(" SELECT ") + kFields +
                            QStringLiteral(", md_link('', ") + kFields +
                            QStringLiteral(") FROM (") + members + QStringLiteral(") AS m"),
                        common);
}

Status relinkSharedCards()
{
    // The cards more than one row holds; an empty card and none are one card here, as in
    // appendLedgerRows.
    QVariantList shared;
    Status s = rs().query(QStringLiteral("SELECT card FROM ledger WHERE card <> '' GROUP BY card "
                                         "HAVING count(*) > 1"),
                          {}, [&shared](const QVariantList &row) {
                              shared.append(row.value(0));
                              return true;
                          });
    // NULL and '' cards form one chain here, just as toString turns both into "" in
    // appendLedgerRows.
    qint64 empty = 0;
    if (s)
        s = rs().query(
            QStringLiteral("SELECT count(*) FROM ledger WHERE card IS NULL OR card = ''"), {},
            [&empty](const QVariantList &row) {
                empty = row.value(0).toLongLong();
                return false;
            });
    if (!s)
        return s;
    // Positions in the SELECT below: 0 is seq, 1 is hash, and 2 to 19 are the linked columns.
    static const int kLinked[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const QString read = QStringLiteral("SELECT seq, hash, ") +
                         linkedLedgerColumns().join(QStringLiteral(", ")) +
                         QStringLiteral(" FROM ledger WHERE ");
    const auto relink = [&read](const QString &where, const QVariantList &binds) -> Status {
        QList<std::pair<qint64, QString>> changed;
        QString previous;
        const Status rows = rs().query(
            read + where + QStringLiteral(" ORDER BY seq"), binds, [&](const QVariantList &row) {
                // Links each row from the recomputed previous hash; a row whose stored hash
                // already matches, such as each card's first row, is left untouched.
                const QString hash = link(previous, row, kLinked, int(std::size(kLinked)));
                if (hash != row.value(1).toString())
                    changed.append({row.value(0).toLongLong(), hash});
                previous = hash;
                return true;
            });
        if (!rows)
            return rows;
        // Updates run only after the read has finished, never inside its callback.
        for (const auto &[seq, hash] : std::as_const(changed))
            if (Status u = rs().execute(QStringLiteral("UPDATE ledger SET hash = ? WHERE seq = ?"),
                                        {hash, seq});
                !u)
                return u;
        return Status::success();
    };
    for (const QVariant &card : std::as_const(shared))
        if (Status r = relink(QStringLiteral("card = ?"), {card}); !r)
            return r;
    // A single empty-card row is already its chain's first, so only more than one needs relinking.
    if (empty > 1)
        return relink(QStringLiteral("(card IS NULL OR card = '')"), {});
    return Status::success();
}

QString digest(qint64 highestSeq, QList<CardTip> tips)
{
    // In the cards' UTF-8 order, each card's bytes made once.
    QList<std::pair<QByteArray, qsizetype>> order;
    order.reserve(tips.size());
    // Cards are sorted by their UTF-8 bytes rather than by QString order; each card's bytes are
    // made once and reused for the field.
    for (qsizetype i = 0; i < tips.size(); ++i)
        order.append({tips.at(i).card.toUtf8(), i});
    std::sort(order.begin(), order.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArray text;
    text.reserve(64 + tips.size() * 150);
    // highestSeq comes first, then three fields per card; lastSeq and lines stay out of the
    // digest.
    appendField(text, QByteArray::number(highestSeq));
    for (const auto &[card, at] : std::as_const(order)) {
        const CardTip &tip = tips.at(at);
        appendField(text, card);
        appendField(text, tip.lastHash.toUtf8());
        appendField(text, tip.unchained.toUtf8());
    }
    return sha256(text);
}

QString ClosingCode::text() const
{
    // A highestSeq of 1234 gives "1234:" followed by the 64-digit digest.
    return QString::number(highestSeq) + QLatin1Char(':') + digest;
}

Expected<ClosingCode> parseClosingCode(const QString &codeOrFile)
{
    static const QRegularExpression code(QStringLiteral("(\\d+):([0-9a-fA-F]{64})"));
    QString text = codeOrFile.trimmed();
    QRegularExpressionMatch m = code.match(text, 0, QRegularExpression::NormalMatch,
                                           QRegularExpression::AnchorAtOffsetMatchOption);
    // Anchoring at offset 0 plus the length check means the whole trimmed text must match.
    if (!m.hasMatch() || m.capturedLength() != text.size()) {
        // A pipe or a device would block the read: a closing's file is a regular file.
        if (QFileInfo(codeOrFile).exists() && !QFileInfo(codeOrFile).isFile())
            return Status::failure(codeOrFile + QStringLiteral(": not a regular file"));
        QFile file(codeOrFile);
        if (!file.open(QIODevice::ReadOnly))
            return Status::failure(
                QStringLiteral("%1: neither a closing's code (NUMBER:64 hex digits) nor a "
                               "readable file (%2)")
                    .arg(codeOrFile, file.errorString()));
        // The exported closing: its "code=" line.
        const QStringList lines = QString::fromUtf8(file.read(1 << 20)).split(QLatin1Char('\n'));
        text.clear();
        for (const QString &line : lines)
            if (line.trimmed().startsWith(QLatin1String("code=")))
                text = line.trimmed().mid(5);
        m = code.match(text, 0, QRegularExpression::NormalMatch,
                       QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch() || m.capturedLength() != text.size())
            return Status::failure(codeOrFile + QStringLiteral(": no closing's code in the file"));
    }
    ClosingCode c;
    c.highestSeq = m.captured(1).toLongLong();
    // Lowercasing makes a code typed in uppercase compare equal to what digest() produces.
    c.digest = m.captured(2).toLower();
    return c;
}

} // namespace md::ledgerchain
