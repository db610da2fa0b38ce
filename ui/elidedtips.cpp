/*
 * Shows a text's whole content as a tooltip when an item view cell or a label is too small to
 * display all of it. installElidedTextTips puts one ElidedTextTips filter on the application, so
 * that filter sees every widget's tooltip events. For a view's viewport it measures the cell under
 * the pointer with cutCellText, and for a label it uses cutLabelText; everything else goes to Qt's
 * normal handling. The box passed to QToolTip is the cell or the widget, so the tip hides once the
 * pointer leaves it.
 */
#include "ui/elidedtips.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QStyle>
#include <QToolTip>

#include <limits>

namespace md::ui {
namespace {

// The room a text needs in the font, every line of it.
QSize textSize(const QFontMetrics &metrics, const QString &text)
{
    // A box this large never constrains the text, so the result is its natural width and the sum
    // of its line heights.
    constexpr int kLarge = std::numeric_limits<int>::max() / 4;
    return metrics.boundingRect(QRect(0, 0, kLarge, kLarge), Qt::AlignLeft | Qt::AlignTop, text)
        .size();
}

// The cell's whole text when the view cuts it; empty when it fits or the model has a tip.
QString cutCellText(const QAbstractItemView *view, const QPoint &at, QRect *cell)
{
    const QModelIndex index = view->indexAt(at);
    // A cell whose model supplies its own tooltip is left to that tip.
    if (!index.isValid() || index.data(Qt::ToolTipRole).isValid())
        return QString();
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return QString();
    QFont font = view->font();
    // The model's font role takes precedence over the view's font.
    if (const QVariant cellFont = index.data(Qt::FontRole); cellFont.canConvert<QFont>())
        font = cellFont.value<QFont>();
    // The item view's text margin on both sides.
    const int margins =
        2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    *cell = view->visualRect(index);
    const QSize needed = textSize(QFontMetrics(font), text);
    // For example, with a focus margin of 1 the margins come to 4: 96 pixels of text fits a
    // 100-pixel cell, but 97 does not. Height is compared without margins.
    return needed.width() + margins > cell->width() || needed.height() > cell->height() ? text
                                                                                        : QString();
}

// The label's whole text when its box cuts it; empty when it fits or it has a tip of its own.
QString cutLabelText(const QLabel *label)
{
    // Labels with their own tip, no text or a pixmap are left alone. Rich text is skipped below
    // because plain metrics cannot measure it.
    if (!label->toolTip().isEmpty() || label->text().isEmpty() || !label->pixmap().isNull())
        return QString();
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        return QString();
    const int m = label->margin();
    const QRect area = label->contentsRect().adjusted(m, m, -m, -m);
    const QFontMetrics metrics = label->fontMetrics();
    // A wrapping label is measured at its area's width, so it overflows mainly by height.
    const QRect needed =
        label->wordWrap()
            ? metrics.boundingRect(QRect(0, 0, area.width(), std::numeric_limits<int>::max() / 4),
                                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text())
            : QRect(QPoint(), textSize(metrics, label->text()));
    return needed.width() > area.width() || needed.height() > area.height() ? label->text()
                                                                            : QString();
}

class ElidedTextTips final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Events other than tooltips, and objects that are not widgets, pass through untouched.
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return QObject::eventFilter(watched, event);
        auto *widget = static_cast<QWidget *>(watched);
        const auto *help = static_cast<QHelpEvent *>(event);
        QString text;
        QRect area = widget->rect();
        const auto *view = qobject_cast<const QAbstractItemView *>(widget->parentWidget());
        // The view takes tooltip events on its viewport, and help->pos() there is in viewport
        // coordinates, which is what indexAt expects.
        if (view && view->viewport() == widget)
            text = cutCellText(view, help->pos(), &area);
        else if (const auto *label = qobject_cast<const QLabel *>(widget))
            text = cutLabelText(label);
        if (text.isEmpty())
            return QObject::eventFilter(watched, event);
        QToolTip::showText(help->globalPos(), text, widget, area);
        // Returning true consumes the event, so the widget's own tooltip handling does not replace
        // this tip.
        return true;
    }
};

} // namespace

void installElidedTextTips()
{
    static bool installed = false;
    // Runs only under a QApplication, since tooltips need widgets. Repeated calls do nothing.
    if (installed || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Parented to the application, so the filter lives as long as the application does.
    QCoreApplication::instance()->installEventFilter(
        new ElidedTextTips(QCoreApplication::instance()));
    installed = true;
}

} // namespace md::ui
