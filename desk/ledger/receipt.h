#pragma once

#include "shop/ledgerquery.h"
#include "shop/memberbook.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QPrinter;
class QWidget;

namespace md::desk {

// Keys of section 软件配置 for receipts.
namespace receiptkeys {
inline const QString kEnabled = QStringLiteral("小票打印");   // 真 / 假 (default)
inline const QString kPrinter = QStringLiteral("小票打印机"); // empty: the system's default
inline const QString kPaper = QStringLiteral("小票纸宽");     // 58 or 80 (default)
inline const QString kCopies = QStringLiteral("小票份数");    // 1 … 9, default 1
inline const QString kHeader = QStringLiteral("小票抬头");
inline const QString kFooter = QStringLiteral("小票结尾");
inline const QString kShopName = QStringLiteral("店名"); // the first line of every receipt
} // namespace receiptkeys

struct ReceiptSettings
{
    bool enabled = false;
    QString printer;
    int paperMm = 80;
    int copies = 1;
    QString header, footer;
    QString shopName;
    static ReceiptSettings stored(); // read afresh from the configuration file
};

// A card number with its middle half hidden: "6222********7890", "1**1".
QString maskedCard(const QString &card);

// One ledger row as a receipt needs it: the row, how money changed hands, its given parts.
struct ReceiptRow
{
    ledger::Row row;
    QString method;
    qint64 bonus = 0;       // the given part of cents
    qint64 bonusVisits = 0; // the given part of visits
};

// What one receipt tells: the rows of one operation on one card (a refund that writes the given
// part off has two), the card's type, the given part it holds after them and the first row's lines.
struct ReceiptFacts
{
    QList<ReceiptRow> rows;
    QString cardType; // empty for a walk-in sale
    memberbook::GivenPart givenAfter;
    QList<memberbook::ItemLine> lines;
    QString reprintedAt; // set: a receipt printed again, at this time
};

// The facts of the operation that wrote ledger row seq (of its card), read on a connection of
// its own; or of the newest operation on card.
Expected<ReceiptFacts> readReceiptFacts(const QString &path, const QString &key, qint64 seq);
Expected<ReceiptFacts> readNewestReceiptFacts(const QString &path, const QString &key,
                                              const QString &card);

// The receipt's lines: the shop's name and header, a reprint's mark, time, operator, member and
// masked card, what was done as the card's type has it, the lines, how it was paid, the balances
// after, the row's number, the footer. The first line is the title.
QStringList receiptLines(const ReceiptFacts &facts, const ReceiptSettings &settings);

// Paints copies of the receipt on a roll of paperMm; false when the printer would not start.
bool paintReceipt(QPrinter &printer, const QStringList &lines, int paperMm, int copies);

// The receipts' queue: one printer job after the other on a worker, never holding the counter.
// A receipt that does not print is kept among the unprinted (shop/unprintedreceipts.h) and the
// operator told once (until one prints again) what to do; the operation stands.
class ReceiptQueue final : public QObject
{
    Q_OBJECT

public:
    static ReceiptQueue &instance();

    // The receipt of the newest operation on card (just written), when receipts are switched
    // on. parent: whose window a failure is reported over.
    void afterOperation(QWidget *parent, const QString &card);
    // The receipt of the walk-in sale just written by who, when receipts are switched on.
    void afterSale(QWidget *parent, const memberbook::Actor &who);
    // The receipt of ledger row seq again, switched on or not, marked 补打.
    void reprint(QWidget *parent, qint64 seq);
    // The same for a row as listed (as given when the ledger no longer has it).
    void reprint(QWidget *parent, const ledger::Row &row);
    // Every receipt kept as unprinted, again; each leaves the list once it prints.
    void printUnprinted(QWidget *parent);

    // Test support: each receipt goes to a new PDF file in this folder instead of the printer
    // (empty: the printer again).
    static void setPdfFolder(const QString &folder);

Q_SIGNALS:
    // A job ended: file is the PDF written (tests), error empty when it printed, text the
    // receipt's lines as sent (one per line).
    void printed(const QString &file, const QString &error, const QString &text);
    // The list of unprinted receipts changed; count: how many it holds now.
    void unprintedChanged(int count);

private:
    struct Job;
    explicit ReceiptQueue(QObject *parent = nullptr);
    void enqueue(QWidget *parent, std::function<Expected<ReceiptFacts>()> facts, bool reprint);

    bool m_failureShown = false;
};

} // namespace md::desk
