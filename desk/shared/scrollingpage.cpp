#include "desk/shared/scrollingpage.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QHash>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace md::desk {
namespace {

// Room below the lowest control for the box's frame.
constexpr int kFrameRoom = 4;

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
        case QEvent::ChildAdded:
            if (watched == m_content) {
                if (auto *child =
                        qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                    child->installEventFilter(this);
            }
            break;
        case QEvent::ChildRemoved:
            if (watched == m_content) {
                m_wanted.remove(static_cast<QChildEvent *>(event)->child());
                m_narrowed.remove(static_cast<QChildEvent *>(event)->child());
            }
            break;
        case QEvent::Resize:
            // A size set from outside (the layout routine) is the one wanted; the page's edge
            // may narrow it for now, and gives it back when the page grows.
            // A hidden widget gets one resize event when it is shown, for the last of its sizes:
            // when keepInside made that one, the size wanted is the one kept before.
            if (watched != m_content && !m_busy &&
                m_narrowed.take(watched) != static_cast<QResizeEvent *>(event)->size())
                m_wanted.insert(watched, static_cast<QResizeEvent *>(event)->size());
            keepInside();
            break;
        case QEvent::Move:
            keepInside();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void keepInside()
    {
        if (m_busy)
            return;
        m_busy = true;
        const QRect area = m_content->rect();
        for (QWidget *child : m_content->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow())
                continue;
            const QRect g = child->geometry();
            const QSize wanted = m_wanted.value(child, g.size());
            const int width =
                qMax(child->minimumWidth(), qMin(wanted.width(), area.width() - g.x()));
            const int height =
                qMax(child->minimumHeight(), qMin(wanted.height(), area.height() - g.y()));
            if (width != g.width() || height != g.height()) {
                child->resize(width, height);
                if (child->testAttribute(Qt::WA_PendingResizeEvent)) {
                    m_wanted.insert(child, wanted);
                    m_narrowed.insert(child, QSize(width, height));
                }
            }
        }
        m_busy = false;
    }

    QWidget *m_content;
    QHash<QObject *, QSize> m_wanted;
    QHash<QObject *, QSize> m_narrowed;
    bool m_busy = false;
};

// On a page that scrolls, the wheel scrolls the page: a combo box or a number box under the
// pointer takes it only when the operator is working in it, so a setting is never changed by
// a turn of the wheel meant for the page.
class WheelGuard final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel) {
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && !w->hasFocus()) {
                event->ignore(); // passed on to the page
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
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
    new ContentKeeper(content);
    return content;
}

void holdWhole(QWidget *box)
{
    int need = 0;
    for (const QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow())
            need = qMax(need, child->geometry().bottom() + 1 + kFrameRoom);
    }
    box->setMinimumHeight(need);
    auto *guard = new WheelGuard(box);
    for (QWidget *w : box->findChildren<QWidget *>()) {
        if (qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w)) {
            w->setFocusPolicy(Qt::StrongFocus);
            w->installEventFilter(guard);
        }
    }
    if (QWidget *content = box->parentWidget())
        content->setMinimumHeight(qMax(content->minimumHeight(), box->y() + need + 1));
}

} // namespace md::desk
