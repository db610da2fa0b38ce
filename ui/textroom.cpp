/*
 * Keeps texts readable at the widths they are given. showCardNumbers gives one column a delegate
 * that elides in the middle. It also attaches a fitter, owned by the view, that widens the column
 * after model changes until the operator resizes it. shownCellText repeats the view's own elision,
 * recognising the card delegate to choose middle elision, so callers can learn what a cell shows.
 * giveDatesRoom measures sample dates and asks the style for the box around them. ElidedLabel asks
 * for no width and draws its text cut in the middle.
 */
#include "ui/textroom.h"

#include <QAbstractItemView>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

namespace md::ui {
namespace {

class CardNumberDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only the elide mode changes; the base delegate fills in everything else from the model.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

// Only table and tree views have a column header here; any other view gets null, and the fitter
// then does nothing.
QHeaderView *columnsHeader(const QAbstractItemView *view)
{
    if (const auto *table = qobject_cast<const QTableView *>(view))
        return table->horizontalHeader();
    if (const auto *tree = qobject_cast<const QTreeView *>(view))
        return tree->header();
    return nullptr;
}

// Widens the column to its numbers after each change of the rows; sizeHintForColumn measures
// the rows in sight and at most the header's precision more, so a long list costs no more.
class CardColumnFitter final : public QObject
{
public:
    CardColumnFitter(QAbstractItemView *view, int column)
        : QObject(view), m_view(view), m_column(column)
    {
        QHeaderView *header = columnsHeader(view);
        if (header)
            connect(header, &QHeaderView::sectionResized, this, [this](int logical) {
                if (logical == m_column && !m_fitting)
                    m_byHand = true;
            });
        if (QAbstractItemModel *model = view->model()) {
            connect(model, &QAbstractItemModel::modelReset, this, &CardColumnFitter::schedule);
            connect(model, &QAbstractItemModel::rowsInserted, this, &CardColumnFitter::schedule);
            connect(model, &QAbstractItemModel::layoutChanged, this, &CardColumnFitter::schedule);
            connect(model, &QAbstractItemModel::dataChanged, this, &CardColumnFitter::schedule);
        }
        schedule();
    }

private:
    // Many model signals in a row collapse into one fit on the next pass of the event loop; the
    // timer is bound to this, so it never fires after the fitter is gone.
    void schedule()
    {
        if (m_pending || m_byHand)
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            fit();
        });
    }

    void fit()
    {
        QHeaderView *header = columnsHeader(m_view);
        if (!header || m_byHand || !m_view->model() || m_view->model()->rowCount() == 0)
            return;
        const QHeaderView::ResizeMode mode = header->sectionResizeMode(m_column);
        // Sections the header sizes by itself are left alone.
        if (mode == QHeaderView::Stretch || mode == QHeaderView::ResizeToContents)
            return;
        const int needed = m_view->sizeHintForColumn(m_column);
        // Only ever widens: a column of 200 px whose numbers need 150 px keeps its 200 px.
        if (needed <= header->sectionSize(m_column))
            return;
        m_fitting = true;
        header->resizeSection(m_column, needed);
        m_fitting = false;
    }

    QPointer<QAbstractItemView> m_view;
    int m_column;
    bool m_pending = false;
    bool m_fitting = false;
    bool m_byHand = false;
};

// The item view's text margin on each side.
int textMargin(const QWidget *widget)
{
    // The focus frame margin plus one pixel; shownCellText takes it twice, once for each side of
    // the cell.
    return widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

} // namespace

void showCardNumbers(QAbstractItemView *view, int column)
{
    view->setItemDelegateForColumn(column, new CardNumberDelegate(view));
    new CardColumnFitter(view, column);
}

QString shownCellText(const QAbstractItemView *view, const QModelIndex &index)
{
    const QString text = index.data(Qt::DisplayRole).toString();
    QFont font = view->font();
    if (const QVariant cellFont = index.data(Qt::FontRole); cellFont.canConvert<QFont>())
        font = cellFont.value<QFont>();
    // The card delegate is found by its type, because it elides in the middle whatever the view's
    // own elide mode is.
    const Qt::TextElideMode mode =
        dynamic_cast<const CardNumberDelegate *>(view->itemDelegateForIndex(index))
            ? Qt::ElideMiddle
            : view->textElideMode();
    // For example, a cell 120 px wide with a margin of 3 px leaves 114 px for the text to be cut
    // to.
    const int width = view->visualRect(index).width() - 2 * textMargin(view);
    return QFontMetrics(font).elidedText(text, mode, width);
}

void giveDatesRoom(QDateTimeEdit *edit)
{
    const QFontMetrics metrics = edit->fontMetrics();
    int text = 0;
    // The widest of the two ends of the range and one fixed sample, each formatted with the box's
    // locale and display format, sets the text width.
    for (const QDateTime &sample : {edit->minimumDateTime(), edit->maximumDateTime(),
                                    QDateTime(QDate(2088, 12, 28), QTime(23, 58, 58))})
        text =
            qMax(text,
                 metrics.horizontalAdvance(edit->locale().toString(sample, edit->displayFormat())));
    // The line edit's own margins and its cursor, on top of the text.
    const QSize inner(text + 6, edit->sizeHint().height());
    QSize outer;
    // A date box with a calendar popup is drawn like an editable combo box, otherwise like a spin
    // box; the style adds its frame and buttons around inner.
    if (edit->calendarPopup()) {
        QStyleOptionComboBox option;
        option.initFrom(edit);
        option.editable = true;
        option.frame = edit->hasFrame();
        outer = edit->style()->sizeFromContents(QStyle::CT_ComboBox, &option, inner, edit);
    } else {
        QStyleOptionSpinBox option;
        option.initFrom(edit);
        option.frame = edit->hasFrame();
        option.buttonSymbols = edit->buttonSymbols();
        outer = edit->style()->sizeFromContents(QStyle::CT_SpinBox, &option, inner, edit);
    }
    // Never narrower than Qt's own hint, so this can only widen the box.
    edit->setMinimumWidth(qMax(outer.width(), edit->sizeHint().width()));
}

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    // Ignored horizontally, so a layout may give the label any width, even less than its text
    // needs.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// No width of its own but the normal height, so a long status text never widens the window.
QSize ElidedLabel::sizeHint() const
{
    return {0, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shownText() const
{
    // The same metrics and contents width that paintEvent uses, so this returns exactly what is on
    // screen.
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Draws shownText in place of QLabel's own painting, so the text appears cut in the middle
    // rather than clipped at its end; alignment, palette and enabled state still apply.
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          shownText(), foregroundRole());
}

} // namespace md::ui
