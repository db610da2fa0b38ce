#pragma once

#include "core/result.h"
#include "shop/handover.h"

#include <QObject>
#include <QString>

#include <functional>

class QPagedPaintDevice;
class QPrinter;
class QWidget;

// A handover record on paper: on the receipt printer (the receipts' settings), or on A4.
namespace md::desk {

// Paints the record on an A4 page: the shop's title, the record's facts, a table of the
// methods, the cash line and room to sign.
Status paintHandoverSheet(QPagedPaintDevice &device, const handover::Record &record,
                          const QString &shopTitle);

// Prints on a worker, one job at a time; printed() tells the end (error empty when it printed).
class HandoverPrinter final : public QObject
{
    Q_OBJECT

public:
    explicit HandoverPrinter(QObject *parent = nullptr);
    enum class Paper { Receipt, A4 };
    // pdfFile: written there instead of the printer (no printer attached), when not empty.
    void print(const handover::Record &record, Paper paper, const QString &pdfFile = {});

    // Test support: every printout goes to a new PDF file in this folder (empty: the printer).
    static void setPdfFolder(const QString &folder);

Q_SIGNALS:
    void printed(const QString &file, const QString &error);
};

} // namespace md::desk
