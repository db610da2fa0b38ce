/*
 * Keeps a page's controls reachable when its window is smaller than the page was laid out for.
 * addScrollingContent puts a frameless scroll area over the whole page and returns the widget that
 * controls are placed on. With a resizable scroll area, that widget follows the viewport's size
 * but not below its minimum size, so scroll bars appear once the viewport is smaller than that
 * minimum. holdWhole raises a box's minimum, and the content's, to cover what the box holds.
 * ContentKeeper trims the content's direct children so they do not run past its right or bottom
 * edge.
 */
#include "desk/main/scrollingpage.h"

#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace md::desk {
namespace {

// Room below and right of the lowest control for the box's frame.
constexpr int kFrameRoom = 4;

// Watches the content widget and each widget later added to it, and clips those direct children to
// the content's rectangle whenever any of them, or the content, moves or resizes. Its QObject
// parent is the content, so it is destroyed along with it.
class ContentKeeper final : public QObject
{
public:
    explicit ContentKeeper(QWidget *content) : QObject(content), m_content(content)
    {
        content->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        // Only children added to the content itself get the filter; children of those children are
        // never watched.
        case QEvent::ChildAdded:
            if (watched == m_content) {
                if (auto *child =
                        qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                    child->installEventFilter(this);
            }
            break;
        // Both the content's own resize and a child's move or resize lead here, so a child dragged
        // or grown past the edge is pulled back.
        case QEvent::Resize:
        case QEvent::Move:
            keepInside();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Shrinks each child to the space between its top-left corner and the content's far edges, but
    // never below its minimum size; children are not moved and never grown.
    void keepInside()
    {
        // Resizing a visible child sends it a Resize event, which comes back here through the
        // filter; the flag stops that from recursing.
        if (m_busy)
            return;
        m_busy = true;
        const QRect area = m_content->rect();
        for (QWidget *child : m_content->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow())
                continue;
            const QRect g = child->geometry();
            // Example: content 400 wide, child at x = 300 with width 200 and minimum width 50:
            // qMin(200, 100) = 100, qMax(50, 100) = 100, so it is cut to 100. If the content were
            // only 320 wide, 20 would be below the minimum, so the width becomes 50.
            const int width = qMax(child->minimumWidth(), qMin(g.width(), area.width() - g.x()));
            const int height =
                qMax(child->minimumHeight(), qMin(g.height(), area.height() - g.y()));
            if (width != g.width() || height != g.height())
                child->resize(width, height);
        }
        m_busy = false;
    }

    QWidget *m_content;
    bool m_busy = false;
};

} // namespace

QWidget *addScrollingContent(QWidget *page)
{
    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("scrollArea_page"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The page's own colour shows through, as without the scroll area.
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("pageContent"));
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // Parented to the content, so it needs no other owner.
    new ContentKeeper(content);
    return content;
}

// Sets the box's minimum size to reach the right and bottom edges of its farthest direct child
// plus kFrameRoom, then grows its parent's minimum so the whole box fits. Example: farthest child
// edges right = 199, bottom = 99 give need (204, 104); with the box at (10, 20), the parent must
// be at least (215, 125).
void holdWhole(QWidget *box)
{
    QSize need(0, 0);
    for (const QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow())
            continue;
        need = need.expandedTo(QSize(child->geometry().right() + 1 + kFrameRoom,
                                     child->geometry().bottom() + 1 + kFrameRoom));
    }
    box->setMinimumSize(need);
    if (QWidget *content = box->parentWidget()) {
        const QSize reach = QSize(box->x(), box->y()) + need + QSize(1, 1);
        // expandedTo only ever grows the parent's minimum, so several boxes on one page each add
        // their own reach without undoing one another.
        content->setMinimumSize(content->minimumSize().expandedTo(reach));
    }
}

} // namespace md::desk
