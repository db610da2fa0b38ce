#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPrinter;
class QPushButton;

namespace md::desk {

// What the shop's recovery sheet says: the access password of its data files, which shop it
// belongs to, where the desk keeps it, when it was made.
struct RecoveryDetails
{
    QString key;
    QString shopDirectory;
    QString keptWhere; // "keyring" or the key file's path
    QDateTime madeAt;
};

// The lines of the sheet, printed and shown alike.
QStringList recoverySheetLines(const RecoveryDetails &details);

// Prints the sheet on one A4 page. False when the printer could not be started.
bool printRecoverySheet(QPrinter &printer, const RecoveryDetails &details);

// The window that shows a new access password once: the password, where it is kept, and a
// button to print the sheet (any printer, or a PDF file through the print dialog). Closing it
// unprinted asks first: the password is not shown again.
class RecoverySheetWindow final : public QDialog
{
    Q_OBJECT

public:
    static inline const QString kCaption = QStringLiteral("访问密码恢复单");

    explicit RecoverySheetWindow(const RecoveryDetails &details, QWidget *parent = nullptr);

    bool printed() const { return m_printed; }

    // Test support: the print dialog (answering whether to print), and the showing of the window
    // (the presenter runs with the window shown instead of the window's own modal loop; it
    // drives the window and closes it).
    using PrintDialog = std::function<bool(QPrinter &printer, QWidget *parent)>;
    static void setPrintDialog(PrintDialog dialog);
    using Presenter = std::function<void(RecoverySheetWindow &window)>;
    static void setPresenter(Presenter presenter);

    // Shows the window for `details` and returns when it is closed.
    static void present(QWidget *parent, const RecoveryDetails &details);

    void print();
    void done(int result) override;

private:
    RecoveryDetails m_details;
    QLineEdit *m_key;
    QPushButton *m_print;
    QPushButton *m_close;
    bool m_printed = false;
};

} // namespace md::desk
