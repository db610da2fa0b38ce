#pragma once

#include "shop/ledgerquery.h"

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
} // namespace receiptkeys

struct ReceiptSettings
{
    bool enabled = false;
    QString printer;
    int paperMm = 80;
    int copies = 1;
    QString header, footer;
    static ReceiptSettings stored(); // read afresh from the configuration file
};

// A card number with its middle half hidden: "6222********7890", "1**1".
QString maskedCard(const QString &card);

// The receipt's lines for one ledger row: the shop's title and header, time, operator, member
// and masked card, what was done, the balances after, the row's number, the footer.
QStringList receiptLines(const ledger::Row &row, const QString &shopTitle,
                         const ReceiptSettings &settings);

// Paints copies of the receipt on a roll of paperMm; false when the printer would not start.
bool paintReceipt(QPrinter &printer, const QStringList &lines, int paperMm, int copies);

// The receipts' queue: one printer job after the other on a worker, never holding the counter.
// A printer that fails is reported once (until one prints again); the operation stands.
class ReceiptQueue final : public QObject
{
    Q_OBJECT

public:
    static ReceiptQueue &instance();

    // The receipt of the newest ledger row of card (just written by the operation), when
    // receipts are switched on. parent: whose window a failure is reported over.
    void afterOperation(QWidget *parent, const QString &card);
    // The receipt of one row, switched on or not (a reprint).
    void reprint(QWidget *parent, const ledger::Row &row);

    // Test support: each receipt goes to a new PDF file in this folder instead of the printer
    // (empty: the printer again).
    static void setPdfFolder(const QString &folder);

Q_SIGNALS:
    // A job ended: file is the PDF written (tests), error empty when it printed.
    void printed(const QString &file, const QString &error);

private:
    explicit ReceiptQueue(QObject *parent = nullptr);
    void enqueue(QWidget *parent, std::function<Expected<ledger::Row>()> row);

    bool m_failureShown = false;
};

} // namespace md::desk
