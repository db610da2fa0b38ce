#pragma once

#include "desk/ledger/ledgermodel.h"
#include "shop/ledgerquery.h"

#include <QString>

class QPrinter;

namespace md::desk {

enum class PaperFormat { A4, Receipt80 };

// What a printed history shows.
struct HistoryDocument
{
    QString card;
    QString name;
    QString printedAt; // "yyyy-MM-dd HH:mm:ss"
    LedgerRows rows;
    ledger::Totals totals;
};

// Paper and margins for the format: A4 upright, or an 80 mm roll cut to the length of the
// receipt. The print dialog may still change them; printing follows what the printer then has.
void setUpPrinter(QPrinter &printer, PaperFormat format, const HistoryDocument &document);

// Paints the history onto the printer's pages: a table on A4 (headings and page numbers on
// every page, the totals at the end), one block per row on a receipt. False when the printer
// would not start (an output file that cannot be written, a printer gone).
bool printHistory(QPrinter &printer, PaperFormat format, const HistoryDocument &document);

} // namespace md::desk
