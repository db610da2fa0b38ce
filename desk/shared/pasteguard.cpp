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
        // Every key the platform pastes with (Ctrl+V, Shift+Insert, the Paste key), but
        // Ctrl+Shift+V, which the boxes pass on.
        if (key->key() == Qt::Key_V)
            return mods == Qt::ControlModifier;
        if (key->key() == Qt::Key_Insert)
            return mods == Qt::ShiftModifier;
        return key->key() == Qt::Key_Paste || key->matches(QKeySequence::Paste);
    }
    case QEvent::MouseButtonRelease: {
        // The middle button pastes the selection where the platform has one.
        const Qt::MouseButton button = static_cast<const QMouseEvent *>(event)->button();
        return button == Qt::RightButton || button == Qt::MiddleButton;
    }
    case QEvent::ContextMenu:
        // The platform may open the menu on the press already; it must not open at all.
        return true;
    default:
        return false;
    }
}

} // namespace md::desk
