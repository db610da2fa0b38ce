#pragma once

class QEvent;

namespace md::desk {

// Paste guard of the member boxes: Ctrl+V with exactly the Ctrl modifier and the platform's other
// paste keys (Shift+Insert, the Paste key), the right button's release (with the context menu it
// would open) and the middle button's (a paste of the selection) never reach the box. Every other
// key passes, Ctrl+Shift+V too.
bool pasteGuardSwallows(const QEvent *event);

} // namespace md::desk
