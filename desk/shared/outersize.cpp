/*
 * Sizes top-level windows by their outer size, frame included, and keeps layout-sized windows
 * inside the screen's free area. Each public function creates a helper object and parents it to
 * the window, so the window owns and deletes it; nothing else keeps the pointer. Each helper sizes
 * the window once at creation, when the frame is still taken as zero, and then filters the
 * window's own events. When Show or Move reveals a different frame, the helper sizes the window
 * again: OuterSizeKeeper keeps outer minus frame, and ScreenFitter refits the window and its
 * position to the screen.
 */
#include "desk/shared/outersize.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace md::desk {
namespace {

bool isEnlarged(const QWidget *window)
{
    return window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
}

// The frame around the client area as far as the platform has reported it.
QSize frameOf(const QWidget *window)
{
    // Negative parts, reported before the platform has placed the frame, count as zero.
    return (window->frameGeometry().size() - window->size()).expandedTo(QSize(0, 0));
}

class OuterSizeKeeper final : public QObject
{
public:
    OuterSizeKeeper(QWidget *window, QSize outer, bool fixed, std::function<void()> fitted)
        : QObject(window), m_window(window), m_outer(outer), m_fixed(fixed),
          m_fitted(std::move(fitted))
    {
        // With no frame known yet, the client area gets the whole outer size.
        apply(QSize(0, 0));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return QObject::eventFilter(watched, event);
        // A resizable window stops following the frame once m_done is set; a fixed one follows
        // every change of frame.
        if (!m_done && (event->type() == QEvent::Show || event->type() == QEvent::Move ||
                        event->type() == QEvent::WindowStateChange)) {
            const QSize frame = m_window->frameGeometry().size() - m_window->size();
            // A negative frame is not yet reported, and an enlarged window's frame says nothing
            // about the normal one; both are ignored until a later event.
            if (frame != m_frame && frame.width() >= 0 && frame.height() >= 0 &&
                !isEnlarged(m_window)) {
                apply(frame);
                if (!m_fixed) {
                    m_done = true;
                    if (m_fitted)
                        m_fitted();
                }
            }
        }
        // Maximised, and back again: the pages follow the new client size. A resize by the
        // operator in between keeps the pages as they are.
        if (!m_fixed && event->type() == QEvent::Resize) {
            const bool enlarged = isEnlarged(m_window);
            // The pages are laid out again on entering the enlarged state and on the first resize
            // after leaving it; m_wasEnlarged remembers which.
            if ((enlarged || m_wasEnlarged) && m_fitted)
                m_fitted();
            m_wasEnlarged = enlarged;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void apply(QSize frame)
    {
        m_frame = frame;
        // Example: outer 1024×768 with a frame of 16×39 gives a client of 1008×729; a frame as
        // large as the outer size still leaves 1×1.
        const QSize client = (m_outer - frame).expandedTo(QSize(1, 1));
        if (m_fixed)
            m_window->setFixedSize(client);
        else
            m_window->resize(client);
    }

    QWidget *m_window;
    QSize m_outer;
    bool m_fixed;
    std::function<void()> m_fitted;
    QSize m_frame{0, 0};
    bool m_done = false;
    bool m_wasEnlarged = false;
};

class ScreenFitter final : public QObject
{
public:
    ScreenFitter(QWidget *window, QSize preferred)
        : QObject(window), m_window(window), m_preferred(preferred)
    {
        fit();
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The frame is known once the window is shown (or moved there by the window manager).
        if (watched == m_window && !isEnlarged(m_window) &&
            (event->type() == QEvent::Show || event->type() == QEvent::Move)) {
            const QSize frame = frameOf(m_window);
            if (frame != m_frame) {
                m_frame = frame;
                fit();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        const QScreen *screen =
            m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
        if (!screen) {
            m_window->resize(m_preferred);
            return;
        }
        const QRect area = screen->availableGeometry();
        // The preferred size shrinks to the free area minus the frame but never below the layout's
        // minimum, so a very small screen may still be overflowed.
        const QSize client = m_preferred.boundedTo(area.size() - m_frame)
                                 .expandedTo(m_window->minimumSizeHint())
                                 .expandedTo(QSize(1, 1));
        if (client != m_window->size())
            m_window->resize(client);
        // Within the free area, the frame's top left first.
        const QSize outer = client + m_frame;
        QPoint at = m_window->frameGeometry().topLeft();
        // qMax keeps the upper bound at least the lower one when the window is wider than the
        // area: area 0..1279 and outer width 1300 give qMax(0, -20) = 0, so x is 0 and the frame's
        // left edge stays visible.
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() + 1 - outer.width())));
        at.setY(qBound(area.top(), at.y(), qMax(area.top(), area.bottom() + 1 - outer.height())));
        if (at != m_window->frameGeometry().topLeft())
            m_window->move(at);
    }

    QWidget *m_window;
    QSize m_preferred;
    QSize m_frame{0, 0};
};

} // namespace

void keepOuterSize(QWidget *window, QSize outer, bool fixed, std::function<void()> fitted)
{
    new OuterSizeKeeper(window, outer, fixed, std::move(fitted));
}

void fitOnScreen(QWidget *window, QSize preferred)
{
    new ScreenFitter(window, preferred);
}

} // namespace md::desk
