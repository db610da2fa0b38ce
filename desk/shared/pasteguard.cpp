#include "desk/shared/pasteguard.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace md::desk {

bool pasteGuardSwallows(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<const QKeyEvent *>(event);
        const Qt::KeyboardModifiers mods =
            key->modifiers() &
            (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        return key->key() == Qt::Key_V && mods == Qt::ControlModifier;
    }
    case QEvent::MouseButtonRelease:
        return static_cast<const QMouseEvent *>(event)->button() == Qt::RightButton;
    case QEvent::ContextMenu:
        // The platform may open the menu on the press already; it must not open at all.
        return true;
    default:
        return false;
    }
}

} // namespace md::desk
