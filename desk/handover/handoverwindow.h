#pragma once

#include "core/result.h"
#include "shop/handover.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace md::desk {

class DeskContext;
class HandoverPrinter;

// 交班: the logged-in operator's shift at this desk since its last handover, by payment method;
// the cash counted typed in, the difference stated, and the record journaled and printed.
class HandoverWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit HandoverWindow(DeskContext &context, QWidget *parent = nullptr);

    // Reads the shift afresh (on a worker); shiftShown() once it is on the window.
    void readShift();
    const std::optional<handover::Shift> &shift() const { return m_shift; }
    const std::optional<handover::Record> &record() const { return m_record; }

    // Whether a printer is attached (else A4 goes into a PDF file); tests set their own.
    static void setPrinterCheck(std::function<bool()> check);

Q_SIGNALS:
    void shiftShown();
    void handedOver();
    void printed(const QString &file, const QString &error);

private:
    void showShift(const Expected<handover::Shift> &shift);
    void showDifference();
    void confirm();
    void print(bool a4);

    DeskContext &m_context;
    std::optional<handover::Shift> m_shift;
    std::optional<handover::Record> m_record;
    quint64 m_generation = 0;

    QLabel *m_heading = nullptr;
    QStandardItemModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    QLabel *m_expected = nullptr;
    QLineEdit *m_counted = nullptr;
    QLabel *m_difference = nullptr;
    QLineEdit *m_note = nullptr;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_receipt = nullptr;
    QPushButton *m_sheet = nullptr;
    QPushButton *m_close = nullptr;
    HandoverPrinter *m_printer = nullptr;
};

// The window over owner, modal; asked for again while open, it comes to the front.
HandoverWindow *showHandoverWindow(DeskContext &context, QWidget *owner);

} // namespace md::desk
