#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QString>

class QPushButton;
class QStandardItemModel;
class QTableView;

namespace md::admindb {
struct AuditRow;
}

namespace md::admin {

// The audit of gly.dat, newest first, read-only. Reads off the user-interface thread; a damaged
// audit is reported to the operator.
class AuditWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit AuditWindow(QWidget *parent);
    ~AuditWindow() override;

    // Reads the rows again.
    void reload();
    // The rows of the last reload are shown (or its failure reported).
    bool isLoaded() const { return m_loaded; }

Q_SIGNALS:
    void loaded();

private:
    struct Read
    {
        QList<admindb::AuditRow> rows;
        QString error; // empty when the read succeeded
    };
    static Read read(const QString &path);
    void fill(const Read &read);

    QTableView *m_list = nullptr;
    QStandardItemModel *m_model = nullptr;
    QPushButton *m_close = nullptr;
    QFutureWatcher<Read> m_watcher;
    bool m_loaded = false;
    bool m_readAgain = false; // a reload came while a read was running
};

} // namespace md::admin
