#pragma once

class QEvent;

namespace md::desk {

// Paste guard of the member boxes: Ctrl+V with exactly the Ctrl modifier, and the right button's
// release (with the context menu it would open), never reach the box. Every other key passes.
bool pasteGuardSwallows(const QEvent *event);

} // namespace md::desk
