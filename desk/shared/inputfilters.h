#pragma once

#include <QObject>

class QAbstractButton;
class QEvent;

namespace md::desk {

// Boxes that must not take pasted text: what pasteGuardSwallows() decides never reaches them.
class PasteGuard final : public QObject
{
public:
    // Whether a swallowed event is also accepted, so that no parent ever sees it: the member
    // form's boxes want that; the swipe page's leave the event as it came.
    enum class Swallowed { Filtered, Accepted };

    explicit PasteGuard(QObject *parent, Swallowed swallowed = Swallowed::Filtered);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Swallowed m_swallowed;
};

// Enter on the focused button presses it, as Space does. Not after characters typed into the
// button: a card scanned while the button has the focus (digits, then the scanner's Enter) never
// presses it. Owned by the button.
class EnterPresses final : public QObject
{
public:
    explicit EnterPresses(QAbstractButton *button);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractButton *m_button;
    bool m_typed = false;
};

} // namespace md::desk
