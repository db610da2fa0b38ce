/*
 * Two event filters for input widgets. PasteGuard drops the events pasteGuardSwallows() picks and,
 * if asked, also accepts them. EnterPresses lets Enter press a focused button, unless printable
 * characters other than Space were typed into it since it got the focus or since the last Enter.
 */
#include "desk/shared/inputfilters.h"

#include "desk/shared/pasteguard.h"

#include <QAbstractButton>
#include <QKeyEvent>

#include <utility>

namespace md::desk {

PasteGuard::PasteGuard(QObject *parent, Swallowed swallowed)
    : QObject(parent), m_swallowed(swallowed)
{}

bool PasteGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (!pasteGuardSwallows(event))
        return QObject::eventFilter(watched, event);
    if (m_swallowed == Swallowed::Accepted)
        event->accept();
    // True stops the event before the watched box in both modes.
    return true;
}

EnterPresses::EnterPresses(QAbstractButton *button) : QObject(button), m_button(button)
{
    button->installEventFilter(this);
}

bool EnterPresses::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        // Each new focus starts with the flag cleared, so typing done elsewhere never blocks Enter
        // here.
        m_typed = false;
    } else if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Every Enter clears the flag, pressed or not, so the Enter that ends a scan leaves
            // the next Enter free to press.
            const bool typed = std::exchange(m_typed, false);
            // Keypad Enter carries KeypadModifier; masking it keeps that key plain, while Shift or
            // Ctrl with Enter is not.
            const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
            if (!typed && plain && !key->isAutoRepeat() && m_button->isEnabled())
                m_button->click();
            // Every Enter is consumed here, so the button never sees one.
            return true;
        }
        // Space is left out because it presses the button by itself.
        if (key->key() != Qt::Key_Space && !key->text().isEmpty() && key->text().at(0).isPrint())
            m_typed = true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace md::desk
