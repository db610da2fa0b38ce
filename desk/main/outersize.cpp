/*
 * Makes a window's outer size, frame included, match a designed size. The keeper is parented to
 * the window and first gives the client area the whole outer size. It then watches Show, Move and
 * state changes, and once the frame is measurable and the window is not maximised it subtracts the
 * frame. A resizable window is fitted once and then runs the fitted callback; a fixed one is
 * refitted whenever the frame changes.
 */
#include "desk/main/outersize.h"

#include <QEvent>
#include <QWidget>

namespace md::desk {
namespace {

class OuterSizeKeeper final : public QObject
{
public:
    OuterSizeKeeper(QWidget *window, QSize outer, bool fixed, std::function<void()> fitted)
        : QObject(window), m_window(window), m_outer(outer), m_fixed(fixed),
          m_fitted(std::move(fitted))
    {
        apply(QSize(0, 0));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && !m_done &&
            (event->type() == QEvent::Show || event->type() == QEvent::Move ||
             event->type() == QEvent::WindowStateChange)) {
            const QSize frame = m_window->frameGeometry().size() - m_window->size();
            // A negative difference means the frame is not yet known. A maximised window's frame
            // is not the normal one.
            if (frame != m_frame && frame.width() >= 0 && frame.height() >= 0 &&
                !(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
                apply(frame);
                if (!m_fixed) {
                    m_done = true;
                    if (m_fitted)
                        m_fitted();
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void apply(QSize frame)
    {
        m_frame = frame;
        // Example: outer 911x572 with a 16x39 frame gives a 895x533 client. The floor of 1x1
        // covers a frame larger than the outer size.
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
};

} // namespace

void keepOuterSize(QWidget *window, QSize outer, bool fixed, std::function<void()> fitted)
{
    new OuterSizeKeeper(window, outer, fixed, std::move(fitted));
}

} // namespace md::desk
