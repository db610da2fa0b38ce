/*
 * Builds and prints operation receipts. Each request goes into a queue whose worker thread gathers
 * the operation's facts from the ledger: its rows, the card's type, the given part of the balances
 * and the item lines. receiptLines turns those facts into text lines, and the job then either
 * paints them with paintReceipt into a PDF when a folder is set or hands them to sendReceipt. A
 * one-thread pool keeps jobs in the order they were queued. Back on the UI thread, the finish
 * handler reports a failure once, emits printed, and reports the size of the unprinted list
 * whenever a job changed it.
 */
#include "desk/ledger/receipt.h"

#include "config/config.h"
#include "core/runpaths.h"
#include "core/texts.h"
#include "desk/ledger/receiptprinter.h"
#include "shop/memberdb.h"
#include "shop/unprintedreceipts.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "ui/messagebox.h"

#include <QDir>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QThreadPool>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

namespace md::desk {
namespace {

namespace keys = receiptkeys;
using memberbook::ItemLine;

// Millimetres per inch, for turning millimetres into printer dots and back. kSideMm is the left
// and right margin, kEndMm the top and bottom margin, and kPoints the font size.
constexpr qreal kMmPerInch = 25.4;
constexpr qreal kSideMm = 2;
constexpr qreal kEndMm = 4;
constexpr qreal kPoints = 9;

// Empty sends receipts to the printer. Any other value makes each job queued afterwards write a
// PDF there instead.
QString &pdfFolder()
{
    static QString folder;
    return folder;
}

// Incremented on the pool's thread. Each PDF takes the next number, so two receipts of the same
// seq never share a file name.
std::atomic_int &pdfNumber()
{
    static std::atomic_int n{0};
    return n;
}

QString rule(int paperMm)
{
    // 24 dashes on 58 mm paper or narrower, 32 otherwise.
    return QString(paperMm <= 58 ? 24 : 32, QLatin1Char('-'));
}

QFont receiptFont(bool bold = false)
{
    QFont font = QGuiApplication::font(); // carries the desk's CJK face
    font.setPointSizeF(kPoints);
    font.setBold(bold);
    return font;
}

// --- reading -------------------------------------------------------------------------------

store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// The ledger's columns a receipt reads; those an older file lacks are read as nothing.
Expected<QString> rowSelect(const QString &path, const QString &key)
{
    const Expected<QStringList> columns = rs().tableColumns(path, key, memberbook::kLedgerTable);
    if (!columns)
        return columns.status();
    // This order is the one decode() reads by index, so a column cannot move in one place without
    // the other.
    QStringList wanted{QStringLiteral("seq"),         QStringLiteral("at"),
                       QStringLiteral("operator"),    QStringLiteral("desk"),
                       QStringLiteral("kind"),        QStringLiteral("card"),
                       QStringLiteral("name"),        QStringLiteral("visits"),
                       QStringLiteral("cents"),       QStringLiteral("points"),
                       QStringLiteral("swipes"),      QStringLiteral("visits_after"),
                       QStringLiteral("cents_after"), QStringLiteral("points_after"),
                       QStringLiteral("note"),        QStringLiteral("op"),
                       QStringLiteral("method"),      QStringLiteral("bonus"),
                       QStringLiteral("bonus_visits")};
    // A missing column becomes a NULL literal in its slot, which keeps every position, and decode
    // then reads 0 or an empty string for it.
    for (QString &c : wanted)
        if (!columns->contains(c))
            c = QStringLiteral("NULL");
    return QStringLiteral("SELECT ") + wanted.join(QStringLiteral(", ")) +
           QStringLiteral(" FROM ledger");
}

// When asked for, op receives the operation key that ties rows together. Only the first read, of
// the single row, asks for it.
ReceiptRow decode(const QVariantList &r, QString *op)
{
    ReceiptRow out;
    ledger::Row &row = out.row;
    row.seq = r.value(0).toLongLong();
    row.at = r.value(1).toString();
    row.operatorName = r.value(2).toString();
    row.desk = r.value(3).toString();
    row.kind = r.value(4).toString();
    row.card = r.value(5).toString();
    row.name = r.value(6).toString();
    row.visits = r.value(7).toLongLong();
    row.cents = r.value(8).toLongLong();
    row.points = r.value(9).toLongLong();
    row.swipes = r.value(10).toLongLong();
    row.visitsAfter = r.value(11).toLongLong();
    row.centsAfter = r.value(12).toLongLong();
    row.pointsAfter = r.value(13).toLongLong();
    row.note = r.value(14).toString();
    if (op)
        *op = r.value(15).toString();
    out.method = r.value(16).toString();
    out.bonus = r.value(17).toLongLong();
    out.bonusVisits = r.value(18).toLongLong();
    return out;
}

Status completeFacts(const QString &path, const QString &key, ReceiptFacts &facts)
{
    // Sales and rows without a card have no card type and no given part, so their facts are
    // complete as read.
    const ledger::Row &first = facts.rows.first().row;
    if (first.kind == memberbook::kSale || first.card.isEmpty())
        return Status::success();
    // The type comes from the first undeleted member record that holds the card; the callback
    // stops after that one row.
    Status s = rs().querySnapshot(
        path, key,
        QStringLiteral("SELECT \"%1\" FROM records WHERE _deleted = 0 AND \"%2\" = ? LIMIT 1")
            .arg(memberdb::kCardType, memberdb::kCardNumber),
        {first.card}, [&facts](const QVariantList &r) {
            facts.cardType = r.value(0).toString().trimmed();
            return false;
        });
    // A card no member holds any more keeps no type: its receipt shows the balances as stored.
    if (!s)
        return s;
    // The given part held after the operation: the running sums, within 0 and the balances.
    const ledger::Row &last = facts.rows.last().row;
    s = rs().querySnapshot(path, key,
                           QStringLiteral("SELECT sum(bonus), sum(bonus_visits) FROM ledger "
                                          "WHERE card = ? AND seq <= ?"),
                           {last.card, last.seq}, [&](const QVariantList &r) {
                               // Example: bonuses summing to 12000 with 8000 left after the last
                               // row give 8000. A negative sum gives 0, and so does a negative
                               // balance.
                               facts.givenAfter.cents = std::clamp<qint64>(
                                   r.value(0).toLongLong(), 0, qMax<qint64>(0, last.centsAfter));
                               facts.givenAfter.visits = std::clamp<qint64>(
                                   r.value(1).toLongLong(), 0, qMax<qint64>(0, last.visitsAfter));
                               return false;
                           });
    return s;
}

// The facts of the operation of row seq: its rows of the same card, the card's type, the lines.
Expected<ReceiptFacts> factsOfRow(const QString &path, const QString &key, qint64 seq)
{
    // The select is built once and serves both row queries below.
    const Expected<QString> select = rowSelect(path, key);
    if (!select)
        return select.status();
    ReceiptFacts facts;
    QString op;
    // The asked-for row first; the callback ends after it.
    Status s = rs().querySnapshot(path, key, *select + QStringLiteral(" WHERE seq = ?"), {seq},
                                  [&](const QVariantList &r) {
                                      facts.rows.append(decode(r, &op));
                                      return false;
                                  });
    if (!s)
        return s;
    if (facts.rows.isEmpty())
        return Status::failure(QStringLiteral("账目中没有流水号") + QString::number(seq));
    // A row with an operation key stands for every row of that operation on the same card. These
    // are read again in seq order, so the first row is the main one and the last holds the final
    // balances.
    if (!op.isEmpty()) {
        const QString card = facts.rows.first().row.card;
        facts.rows.clear();
        s = rs().querySnapshot(path, key,
                               *select + QStringLiteral(" WHERE op = ? AND card = ? ORDER BY seq"),
                               {op, card}, [&](const QVariantList &r) {
                                   facts.rows.append(decode(r, nullptr));
                                   return true;
                               });
        if (!s)
            return s;
    }
    // The card type and the given part come from the rows just read. Any query failure drops the
    // whole receipt.
    if (s = completeFacts(path, key, facts); !s)
        return s;
    const Expected<QStringList> items = rs().tableColumns(path, key, memberbook::kItemsTable);
    if (!items)
        return items.status();
    // The lines belong to the operation's first row. A file without an items table gives no lines.
    if (!items->isEmpty())
        s = rs().querySnapshot(path, key, memberbook::linesOfRowQuery(),
                               {facts.rows.first().row.seq}, [&facts](const QVariantList &r) {
                                   facts.lines.append(memberbook::itemLineFromRow(r));
                                   return true;
                               });
    if (!s)
        return s;
    return facts;
}

// --- the text --------------------------------------------------------------------------------

QString money(qint64 hundredths, bool signedChange = false)
{
    // signedChange is passed through to ledger::amountText for amounts that are changes to a
    // balance.
    return ledger::amountText(hundredths, signedChange);
}

QString discountText(qint64 discount)
{
    // Hundredths of a percent: 8800 is 8.8折.
    return texts::fromHundredths(discount / 10) + QStringLiteral("折");
}

// Each item takes two text lines: the service with its quantity, then its details.
QStringList itemLines(const QList<ItemLine> &lines, bool countCard)
{
    QStringList out;
    for (const ItemLine &l : lines) {
        out.append(l.service + QStringLiteral(" × ") + QString::number(l.quantity));
        QStringList parts;
        if (!l.stylist.isEmpty())
            parts.append(QStringLiteral("发型师：") + l.stylist);
        // Only a discount between 0 and 10000, both excluded, is printed.
        if (l.discount > 0 && l.discount < 10000)
            parts.append(discountText(l.discount));
        // On a count card an item paid in visits shows the visits; every other item shows its
        // amount.
        if (countCard && l.visits > 0)
            parts.append(QStringLiteral("%1次").arg(l.visits));
        else
            parts.append(QStringLiteral("金额：") + money(l.amount));
        out.append(QStringLiteral("  ") + parts.join(QStringLiteral("  ")));
    }
    return out;
}

bool paysIn(const QString &kind)
{
    // Enrolment and top-up are the two kinds that take money in.
    return kind == memberbook::kEnrol || kind == memberbook::kTopUp;
}

// What one row did to a count card: visits (and their given part), money paid for them, points.
void countCardRow(const ReceiptRow &r, QStringList &out)
{
    // Example: a top-up of 50000 with a bonus of 10000 prints 40000 received.
    const ledger::Row &row = r.row;
    if (row.visits != 0) {
        out.append(QStringLiteral("次数：") + ledger::countText(row.visits, true));
        // The given part of the visits is listed only when the row holds one.
        if (r.bonusVisits != 0)
            out.append(QStringLiteral("其中赠送：") + ledger::countText(r.bonusVisits, true) +
                       QStringLiteral("次"));
    }
    // Money paid for visits is no balance of the card: what was received, never more.
    if (row.cents > 0 && paysIn(row.kind))
        out.append(QStringLiteral("实收：") + money(row.cents - r.bonus));
}

// What one row did to a money card: the amount, its paid and given parts.
void moneyCardRow(const ReceiptRow &r, QStringList &out)
{
    const ledger::Row &row = r.row;
    // Example: a top-up of 60000 with a 10000 bonus lists 60000, then 50000 received and 10000
    // given. Any other row that has a bonus splits its change into principal and given parts
    // instead.
    if (row.cents != 0) {
        out.append(QStringLiteral("金额：") + money(row.cents, true));
        if (r.bonus != 0) {
            if (paysIn(row.kind) && row.cents > 0) {
                out.append(QStringLiteral("实收：") + money(row.cents - r.bonus));
                out.append(QStringLiteral("赠送：") + money(r.bonus, true));
            } else {
                out.append(QStringLiteral("其中本金：") + money(row.cents - r.bonus, true));
                out.append(QStringLiteral("其中赠送：") + money(r.bonus, true));
            }
        }
    }
    // Visits on a money card are listed as well.
    if (row.visits != 0)
        out.append(QStringLiteral("次数：") + ledger::countText(row.visits, true));
}

} // namespace

ReceiptSettings ReceiptSettings::stored()
{
    ReceiptSettings s;
    // Only the exact stored true value turns receipts on.
    s.enabled = config::readKey(keys::kEnabled, config::kFalse) == config::kTrue;
    s.printer = config::readKey(keys::kPrinter, QString());
    // The paper is 58 or 80 mm; any other stored value, including a non-number, prints on 80.
    s.paperMm =
        texts::toInteger(config::readKey(keys::kPaper, QStringLiteral("80"))) == 58 ? 58 : 80;
    // Copies stay within 1 to 9: a stored 0 gives 1 and 12 gives 9.
    s.copies =
        std::clamp(texts::toInteger(config::readKey(keys::kCopies, QStringLiteral("1"))), 1, 9);
    s.header = config::readKey(keys::kHeader, QString());
    s.footer = config::readKey(keys::kFooter, QString());
    s.shopName = config::readKey(keys::kShopName, QString()).trimmed();
    return s;
}

QString maskedCard(const QString &card)
{
    const int n = int(card.size());
    if (n <= 2)
        return card;
    // The middle half hidden: a quarter shown at each end, at least one character.
    const int end = qMax(1, n / 4);
    // Example: a 10-character card keeps 2 characters at each end with 6 stars between; a
    // 3-character card keeps 1 at each end and hides 1.
    return card.left(end) + QString(n - 2 * end, QLatin1Char('*')) + card.right(end);
}

Expected<ReceiptFacts> readReceiptFacts(const QString &path, const QString &key, qint64 seq)
{
    return factsOfRow(path, key, seq);
}

Expected<ReceiptFacts> readNewestReceiptFacts(const QString &path, const QString &key,
                                              const QString &card)
{
    qint64 newest = 0;
    // max(seq) is NULL for a card with no rows; it is read as 0 and reported as not found.
    const Status s =
        rs().querySnapshot(path, key, QStringLiteral("SELECT max(seq) FROM ledger WHERE card = ?"),
                           {card}, [&newest](const QVariantList &r) {
                               newest = r.value(0).toLongLong();
                               return false;
                           });
    if (!s)
        return s;
    if (newest <= 0)
        return Status::failure(QStringLiteral("账目中没有这张卡：") + card);
    return factsOfRow(path, key, newest);
}

QStringList receiptLines(const ReceiptFacts &facts, const ReceiptSettings &settings)
{
    QStringList lines;
    // The shop's own name heads it; the program's title is the vendor's, never printed.
    QStringList header;
    // Header and footer are split on the two characters backslash and n as stored in the settings,
    // not on a newline.
    if (!settings.header.isEmpty())
        header = settings.header.split(QStringLiteral("\\n"));
    // The first line is always painted as the centred bold title: the shop name, else the header's
    // first line, else an empty line.
    if (!settings.shopName.isEmpty())
        lines.append(settings.shopName);
    else
        lines.append(header.isEmpty() ? QString() : header.takeFirst());
    lines.append(header);
    if (!facts.reprintedAt.isEmpty()) {
        lines.append(QStringLiteral("【补打】"));
        lines.append(QStringLiteral("补打时间：") + facts.reprintedAt);
    }
    lines.append(rule(settings.paperMm));
    // Without rows only the heading is printed.
    if (facts.rows.isEmpty())
        return lines;
    // main is the operation's first row, and last holds the balances after the whole operation.
    const ReceiptRow &main = facts.rows.first();
    const ledger::Row &row = main.row;
    const ledger::Row &last = facts.rows.last().row;
    const bool sale = row.kind == memberbook::kSale;
    const bool countCard = facts.cardType == memberdb::kCountCard;
    lines.append(QStringLiteral("时间：") + row.at);
    lines.append(QStringLiteral("操作员：") + row.operatorName);
    // A sale has no member, so its kind stands in the name's place and no card lines follow.
    lines.append(QStringLiteral("会员：") + (sale ? memberbook::kindText(row.kind) : row.name));
    if (!sale) {
        lines.append(QStringLiteral("卡号：") + maskedCard(row.card));
        if (!facts.cardType.isEmpty())
            lines.append(QStringLiteral("卡类型：") + facts.cardType);
    }
    lines.append(QStringLiteral("业务：") + memberbook::kindText(row.kind));
    lines.append(itemLines(facts.lines, countCard));

    if (sale) {
        qint64 total = 0;
        for (const ItemLine &l : facts.lines)
            total += l.amount;
        lines.append(QStringLiteral("合计：") + money(total));
        // A sale row without a stored method takes the first word of its note.
        const QString method =
            main.method.isEmpty() ? row.note.section(QLatin1Char(' '), 0, 0) : main.method;
        if (!method.isEmpty())
            lines.append(QStringLiteral("付款方式：") + method);
    } else if (row.kind == memberbook::kRefund) {
        // The cents are negated, so a refund written as a decrease prints as a positive amount.
        lines.append(QStringLiteral("退款：") + money(-row.cents));
        if (!main.method.isEmpty())
            lines.append(QStringLiteral("退款方式：") + main.method);
        if (!row.note.isEmpty())
            lines.append(QStringLiteral("原因：") + row.note);
        // Rows after the first one of a refund are offsets against its given parts.
        for (qsizetype i = 1; i < facts.rows.size(); ++i) {
            const ledger::Row &off = facts.rows.at(i).row;
            if (off.cents != 0)
                lines.append(QStringLiteral("赠送冲销：") + money(off.cents, true));
            if (off.visits != 0)
                lines.append(QStringLiteral("赠送次数冲销：") +
                             ledger::countText(off.visits, true));
        }
    } else {
        // Each row of the operation gets its own block, laid out by the card type.
        for (const ReceiptRow &r : facts.rows) {
            if (countCard)
                countCardRow(r, lines);
            else
                moneyCardRow(r, lines);
            if (r.row.points != 0)
                lines.append(QStringLiteral("积分：") + money(r.row.points, true));
            if (!r.row.note.isEmpty())
                lines.append(QStringLiteral("说明：") + r.row.note);
        }
        if (!main.method.isEmpty())
            lines.append(QStringLiteral("付款方式：") + main.method);
    }

    lines.append(rule(settings.paperMm));
    // Balances appear only for card operations; a sale receipt goes straight to the seq.
    if (!sale) {
        const memberbook::GivenPart &given = facts.givenAfter;
        if (countCard) {
            lines.append(QStringLiteral("剩余次数：") + ledger::countText(last.visitsAfter) +
                         (given.visits > 0 ? QStringLiteral("（其中赠送%1次）").arg(given.visits)
                                           : QString()));
        } else {
            // Example: a balance of 30000 with 5000 given prints 30000, with 25000 principal and
            // 5000 given.
            lines.append(QStringLiteral("余额：") + money(last.centsAfter) +
                         (given.cents > 0
                              ? QStringLiteral("（本金%1，赠送%2）")
                                    .arg(money(last.centsAfter - given.cents), money(given.cents))
                              : QString()));
            if (last.visitsAfter != 0)
                lines.append(QStringLiteral("剩余次数：") + ledger::countText(last.visitsAfter));
        }
        lines.append(QStringLiteral("积分余额：") + money(last.pointsAfter));
    }
    lines.append(QStringLiteral("流水号：") + QString::number(row.seq));
    if (!settings.footer.isEmpty()) {
        lines.append(rule(settings.paperMm));
        lines.append(settings.footer.split(QStringLiteral("\\n")));
    }
    return lines;
}

bool paintReceipt(QPrinter &printer, const QStringList &lines, int paperMm, int copies)
{
    const qreal dpi = printer.resolution();
    // The printable width in device units. For example, 80 mm paper at 600 dpi gives (80 − 4) ×
    // 600 / 25.4 ≈ 1795.
    const qreal width = (paperMm - 2 * kSideMm) * dpi / kMmPerInch;
    const QFont body = receiptFont();
    const QFont title = receiptFont(true);
    // Heights measured on the printer's own resolution.
    QList<qreal> heights;
    qreal total = 0;
    for (int i = 0; i < lines.size(); ++i) {
        // Each line's height is its wrapped height at that width, and never less than one line, so
        // empty lines still take room.
        const QFontMetricsF fm(i == 0 ? title : body, &printer);
        const qreal h =
            fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWrapAnywhere, lines.at(i)).height();
        heights.append(qMax(h, fm.height()));
        total += heights.last();
    }
    // The paper is as long as the text plus both end margins and 1 mm, and never shorter than 40
    // mm. For example, 2000 dots of text at 600 dpi give about 84.7 + 8 + 1 = 93.7 mm.
    const qreal lengthMm = qMax<qreal>(40, total * kMmPerInch / dpi + 2 * kEndMm + 1);
    printer.setFullPage(false);
    // A custom page size named after its width, asked for as an exact match so the paper is not
    // swapped for a standard one.
    printer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(paperMm, lengthMm), QPageSize::Millimeter,
                              QStringLiteral("%1mm").arg(paperMm), QPageSize::ExactMatch),
                    QPageLayout::Portrait, QMarginsF(kSideMm, kEndMm, kSideMm, kEndMm),
                    QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // Further copies are drawn as further pages of the same job.
    for (int copy = 0; copy < copies; ++copy) {
        if (copy > 0 && !printer.newPage())
            return false;
        qreal top = 0;
        for (int i = 0; i < lines.size(); ++i) {
            painter.setFont(i == 0 ? title : receiptFont());
            const int align = i == 0 ? int(Qt::AlignHCenter) : int(Qt::AlignLeft);
            painter.drawText(QRectF(0, top, width, heights.at(i)), align | Qt::TextWrapAnywhere,
                             lines.at(i));
            top += heights.at(i);
        }
    }
    // The outcome of ending the painter is the outcome of the whole print.
    return painter.end();
}

// --- the queue -----------------------------------------------------------------------------

struct ReceiptQueue::Job
{
    QString file;
    QString error;
    QString text;
    int unprinted = -1; // the unprinted receipts left, when the list changed
};

ReceiptQueue &ReceiptQueue::instance()
{
    // Created on first use and parented to the application, so it lives as long as the application
    // object does.
    static auto *queue = new ReceiptQueue(qApp);
    return *queue;
}

ReceiptQueue::ReceiptQueue(QObject *parent) : QObject(parent) {}

// Jobs already queued keep the folder they were given; only later ones see the change.
void ReceiptQueue::setPdfFolder(const QString &folder)
{
    pdfFolder() = folder;
}

void ReceiptQueue::afterOperation(QWidget *parent, const QString &card)
{
    // Nothing is queued without a card or while receipts are turned off.
    if (card.isEmpty() || !ReceiptSettings::stored().enabled)
        return;
    const QString path = memberDatabasePath();
    const QString key = databaseKey();
    // The card's newest ledger row stands for the operation just done.
    enqueue(
        parent, [path, key, card] { return readNewestReceiptFacts(path, key, card); }, false);
}

void ReceiptQueue::afterSale(QWidget *parent, const memberbook::Actor &who)
{
    if (!ReceiptSettings::stored().enabled)
        return;
    const QString path = memberDatabasePath();
    const QString key = databaseKey();
    enqueue(
        parent,
        [path, key, who]() -> Expected<ReceiptFacts> {
            qint64 newest = 0;
            const Status s = rs().querySnapshot(
                path, key,
                QStringLiteral("SELECT max(seq) FROM ledger WHERE kind = ? AND operator = ? AND "
                               "desk = ?"),
                {memberbook::kSale, who.operatorName, who.desk}, [&newest](const QVariantList &r) {
                    newest = r.value(0).toLongLong();
                    return false;
                });
            if (!s)
                return s;
            if (newest <= 0)
                return Status::failure(QStringLiteral("账目中没有这笔散客消费"));
            return factsOfRow(path, key, newest);
        },
        false);
}

void ReceiptQueue::reprint(QWidget *parent, qint64 seq)
{
    const QString path = memberDatabasePath();
    const QString key = databaseKey();
    // Reprints carry the time they were made on the receipt.
    enqueue(
        parent, [path, key, seq] { return readReceiptFacts(path, key, seq); }, true);
}

void ReceiptQueue::reprint(QWidget *parent, const ledger::Row &row)
{
    const QString path = memberDatabasePath();
    const QString key = databaseKey();
    enqueue(
        parent,
        [path, key, row]() -> Expected<ReceiptFacts> {
            // Falls back to the model's row alone, with no lines, card type or given part, when
            // the row has no seq, the store is not open, or the read fails.
            if (row.seq > 0 && store::RecordStore::instance().isOpen(path))
                if (Expected<ReceiptFacts> read = readReceiptFacts(path, key, row.seq))
                    return read;
            ReceiptFacts facts;
            // The row with no method and no bonus money or bonus visits.
            facts.rows.append({row, {}, 0, 0});
            return facts;
        },
        true);
}

void ReceiptQueue::printUnprinted(QWidget *parent)
{
    const Expected<QList<unprinted::Receipt>> kept = unprinted::read(unprinted::filePath());
    if (!kept) {
        ui::showMessage(parent, kept.error(), ui::MessageKind::OkError);
        return;
    }
    // One reprint job per kept receipt, queued in list order; each job removes its entry if it
    // prints.
    for (const unprinted::Receipt &r : *kept)
        reprint(parent, r.seq);
}

void ReceiptQueue::enqueue(QWidget *parent, std::function<Expected<ReceiptFacts>()> facts,
                           bool reprint)
{
    // One printer job at a time, in the order of the operations.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(qApp);
        p->setMaxThreadCount(1);
        return p;
    }();
    // Read here, on the calling thread, and copied into the job.
    const ReceiptSettings settings = ReceiptSettings::stored();
    const QString folder = pdfFolder();
    const QString unprintedPath = unprinted::filePath();
    auto *watcher = new QFutureWatcher<Job>(this);
    // If the parent is gone when the job finishes, data() is null and the message opens with no
    // parent.
    QPointer<QWidget> owner(parent);
    connect(watcher, &QFutureWatcher<Job>::finished, this, [this, watcher, owner] {
        const Job result = watcher->result();
        // deleteLater, because this runs inside the watcher's own signal.
        watcher->deleteLater();
        if (result.error.isEmpty()) {
            // A receipt that prints re-arms the failure message.
            m_failureShown = false;
        } else if (!m_failureShown) {
            // Once, until a receipt prints again: a printer that is off fails every job.
            m_failureShown = true;
            ui::showMessage(owner.data(),
                            QStringLiteral("小票打印失败（业务已完成）：\r\n") + result.error +
                                QStringLiteral("\r\n") + printerAdvice(),
                            ui::MessageKind::OkExclamation);
        }
        // -1 means the job left the list untouched, so no signal is sent.
        if (result.unprinted >= 0)
            Q_EMIT unprintedChanged(result.unprinted);
        Q_EMIT printed(result.file, result.error, result.text);
    });
    watcher->setFuture(
        QtConcurrent::run(pool, [facts, reprint, settings, folder, unprintedPath]() -> Job {
            Expected<ReceiptFacts> found = facts();
            // When the facts cannot be read nothing prints and the unprinted list stays as it is.
            if (!found)
                return {{}, found.error(), {}};
            if (reprint)
                found.value().reprintedAt = memberbook::stampNow();
            const QStringList lines = receiptLines(*found, settings);
            const qint64 seq = found->rows.isEmpty() ? 0 : found->rows.first().row.seq;
            const QString docName = QStringLiteral("小票 ") + QString::number(seq);
            Job job{{}, {}, lines.join(QLatin1Char('\n'))};
            if (!folder.isEmpty()) {
                job.file = QDir(folder).filePath(
                    QStringLiteral("小票-%1-%2.pdf").arg(seq).arg(pdfNumber().fetch_add(1)));
                QPrinter printer(QPrinter::HighResolution);
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(job.file);
                printer.setDocName(docName);
                if (!paintReceipt(printer, lines, settings.paperMm, settings.copies))
                    job.error = QStringLiteral("无法写入文件：") + job.file;
            } else {
                job.error = sendReceipt(settings.printer, lines, settings.paperMm, settings.copies,
                                        docName);
            }
            // A receipt without a seq cannot be kept on the list.
            if (seq <= 0)
                return job;
            // A receipt that did not print is kept for later; one that printed leaves the list.
            const Expected<QList<unprinted::Receipt>> before = unprinted::read(unprintedPath);
            // A list that cannot be read counts as not holding the seq.
            const bool listed =
                before && std::any_of(before->cbegin(), before->cend(),
                                      [seq](const unprinted::Receipt &r) { return r.seq == seq; });
            Status kept = Status::success();
            // Only a change writes: a failure not yet listed is added, a success that was listed
            // is removed, and every other case returns with the count left at -1.
            if (!job.error.isEmpty() && !listed)
                kept = unprinted::add(unprintedPath, {seq, memberbook::stampNow(), job.error});
            else if (job.error.isEmpty() && listed)
                kept = unprinted::remove(unprintedPath, seq);
            else
                return job;
            // An error in writing the list is added to a print error; after a print that succeeded
            // it is not reported.
            if (!kept && !job.error.isEmpty())
                job.error += QStringLiteral("\r\n") + kept.error();
            const Expected<QList<unprinted::Receipt>> after = unprinted::read(unprintedPath);
            // The count is read back after the change, and an unreadable list counts as 0.
            job.unprinted = after ? int(after->size()) : 0;
            return job;
        }));
}

} // namespace md::desk
