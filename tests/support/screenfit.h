#pragma once

// Whether a window fits a small screen and shows every control whole: its outer size against the
// screen, and a walk over its visible widgets that reports each control cut by an edge of one of
// its containers.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QSize>
#include <QStringList>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QWidget>

namespace md::test {

inline constexpr QSize kSmallScreen(1024, 768);

// Makes the offscreen platform offer one 1024×768 screen with window frames; call before the
// application object is made.
inline void useSmallOffscreenScreen()
{
    const QString path = QDir::temp().filePath(QStringLiteral("memberdesk-small-screen.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(R"({"windowFrameMargins": true, "screens": [{"name": "small", "x": 0, "y": 0,
                      "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
}

// The outer size: the frame included where the platform reports one.
inline QSize outerSize(const QWidget *window)
{
    return window->frameGeometry().size().expandedTo(window->size());
}

namespace detail {

// Controls that are whole or cut as one: their own children are parts they lay out themselves.
inline bool isControl(const QWidget *w)
{
    if (qobject_cast<const QScrollArea *>(w))
        return false; // a container of page content
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) ||
           qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QAbstractScrollArea *>(w) || qobject_cast<const QProgressBar *>(w) ||
           qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QTabBar *>(w);
}

// Where a label's text lies, in the label's coordinates (empty for a picture or no text).
inline QRect labelTextRect(const QLabel *label)
{
    QString text = label->text();
    if (text.isEmpty())
        return QRect();
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        text = QTextDocumentFragment::fromHtml(text).toPlainText();
    const int m = label->margin();
    const QRect area = label->contentsRect().adjusted(m, m, -m, -m);
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    return label->fontMetrics().boundingRect(area, flags, text);
}

inline QString describe(const QWidget *w)
{
    return QStringLiteral("%1 \"%2\" in %3")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
             w->parentWidget() ? w->parentWidget()->objectName() : QString());
}

// clip: the part of the window through which the containers show w's parent, in window
// coordinates.
inline void collectCut(const QWidget *window, const QWidget *parent, const QRect &clip,
                       QStringList &cut)
{
    const auto *scroll = parent->parentWidget()
                             ? qobject_cast<const QScrollArea *>(parent->parentWidget())
                             : nullptr;
    const bool scrolledContent = scroll && scroll->viewport() == parent;
    for (const QWidget *w : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w->isWindow() || !w->isVisible())
            continue;
        const QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
        // What a scroll area holds is reached by scrolling: it is cut by nothing but itself.
        const QRect visible = scrolledContent ? area : clip;
        if (isControl(w)) {
            if (!visible.contains(area))
                cut.append(describe(w));
            continue;
        }
        // A label of its own kind draws its text itself: the label must be whole.
        if (qobject_cast<const QLabel *>(w) && w->metaObject() != &QLabel::staticMetaObject) {
            if (!visible.contains(area))
                cut.append(describe(w));
            continue;
        }
        if (const auto *label = qobject_cast<const QLabel *>(w)) {
            const QRect text = labelTextRect(label);
            if (!text.isEmpty() && !visible.contains(text.translated(area.topLeft())))
                cut.append(describe(w) + QStringLiteral(": ") + label->text().left(20));
        }
        collectCut(window, w, visible & area, cut);
    }
}

} // namespace detail

// Every visible control of the window that an edge of the window or of one of its containers
// cuts, and every label whose text is cut; empty when everything can be seen whole (or scrolled
// to). Containers themselves may reach past their parents (the layout routine places some one
// pixel past the page) as long as nothing in them is cut.
inline QStringList cutControls(const QWidget *window)
{
    QStringList cut;
    detail::collectCut(window, window, window->rect(), cut);
    return cut;
}

} // namespace md::test
