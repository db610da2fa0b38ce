/*
 * Draws a plain-text label's wrapped lines itself, so the space between lines can shrink until
 * every line fits the contents height. layOut() builds one QTextLayout per newline-separated
 * paragraph at the contents width, counts the lines across all of them and works out the step
 * between line tops. lineStep(), lineCount() and paintEvent() each call layOut() afresh, so
 * nothing is cached and every result follows the label's current size, font and text.
 */
#include "admin/helplabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace md::admin {

struct HelpLabel::Layout
{
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    int lines = 0;
    qreal step = 0;
};

HelpLabel::HelpLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

HelpLabel::Layout HelpLabel::layOut() const
{
    Layout result;
    QString plain = text();
    // Windows line ends become single newlines before the split, so no paragraph keeps a trailing
    // carriage return that would be laid out as a character.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const qreal width = contentsRect().width();
    qreal firstHeight = 0;
    for (const QString &paragraph : plain.split(QLatin1Char('\n'))) {
        auto layout = std::make_unique<QTextLayout>(paragraph, font());
        layout->setTextOption(option);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            // Only the first line of the whole text gives this height: the room it needs is taken
            // from the total before the rest are spread.
            if (result.lines == 0)
                firstHeight = line.height();
            ++result.lines;
        }
        layout->endLayout();
        result.paragraphs.push_back(std::move(layout));
    }
    // With one line or none the step stays at the font's natural spacing, since there is no gap to
    // squeeze.
    const qreal natural = QFontMetricsF(font()).lineSpacing();
    result.step = natural;
    if (result.lines > 1) {
        const qreal fitting = (contentsRect().height() - firstHeight) / (result.lines - 1);
        result.step = qMin(natural, fitting);
    }
    return result;
}

qreal HelpLabel::lineStep() const
{
    return layOut().step;
}
int HelpLabel::lineCount() const
{
    return layOut().lines;
}

void HelpLabel::paintEvent(QPaintEvent *)
{
    Layout layout = layOut();
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QPointF origin = contentsRect().topLeft();
    int index = 0;
    for (const auto &paragraph : layout.paragraphs) {
        for (int i = 0; i < paragraph->lineCount(); ++i, ++index) {
            QTextLine line = paragraph->lineAt(i);
            // Each line's own y from layout is replaced: lines are placed by their index across
            // all paragraphs, so a paragraph break adds no extra space.
            line.setPosition(QPointF(0, index * layout.step));
            line.draw(&painter, origin);
        }
    }
}

} // namespace md::admin
