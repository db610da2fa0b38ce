#pragma once

#include "core/result.h"
#include "shop/memberbook.h"

#include <QList>
#include <QWidget>

class QAbstractItemView;
class QLabel;
class QTreeWidget;
template <typename T> class QFutureWatcher;

namespace md::desk {

class LedgerModel;

// The lines (services, stylists, amounts, commissions) of the ledger row current in a list,
// under the list: read off the UI thread when the current row changes, shown only for a row that
// has lines (a plain swipe, a top-up or an older row has none).
class LineDetail final : public QWidget
{
    Q_OBJECT

public:
    // list shows model (directly); the detail follows its current row.
    LineDetail(QAbstractItemView *list, const LedgerModel *model, QWidget *parent = nullptr);
    ~LineDetail() override;

    qint64 shownRow() const { return m_seq; }

    // The lines of the ledger row seq of the member file at path, in line order (none for a file
    // without lines), read on a connection of its own.
    static Expected<QList<memberbook::ItemLine>> read(const QString &path, const QString &key,
                                                      qint64 seq);

Q_SIGNALS:
    // The lines of row seq are shown (lines 0: the detail is hidden), or their read failed.
    void shown(qint64 seq, int lines);

private:
    void follow(int row);
    void showLines(qint64 seq, const Expected<QList<memberbook::ItemLine>> &lines);

    QAbstractItemView *m_list;
    const LedgerModel *m_model;
    QLabel *m_title = nullptr;
    QTreeWidget *m_lines = nullptr;
    qint64 m_seq = 0;
    QFutureWatcher<Expected<QList<memberbook::ItemLine>>> *m_read = nullptr;
};

} // namespace md::desk
