#pragma once

#include <QLabel>
#include <QString>

class QAbstractItemView;
class QDateTimeEdit;
class QModelIndex;

// Room for texts an operator must read whole: card numbers in lists, dates in date boxes, and a
// status line that never widens its window.
namespace md::ui {

// A list column of card numbers. Long numbers often share their first digits (a bank's card
// range), so a cell too narrow for its number is cut in the middle, keeping both ends; and the
// column widens to the longest number it shows, until the operator sizes it by hand.
void showCardNumbers(QAbstractItemView *view, int column);

// What a cell of the view shows at its column's present width: the text as the view cuts it.
QString shownCellText(const QAbstractItemView *view, const QModelIndex &index);

// A date box as wide as its dates need in its display format (set the format first): Qt's own
// measure leaves the last digit under the frame in the CJK face.
void giveDatesRoom(QDateTimeEdit *edit);

// One line of status that asks for no width of its own: a text longer than the label is cut in
// the middle (a path keeps its file name) and shown whole on hover.
class ElidedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as it is drawn at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace md::ui
