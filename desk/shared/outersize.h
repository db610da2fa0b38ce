#pragma once

#include <QSize>

#include <functional>

class QWidget;

namespace md::desk {

// The windows are designed by their outer size, frame included. Until the window manager has
// told us the frame, the client area gets the whole size; once the frame is known the client
// area shrinks so that the frame ends where the design says. A fixed window keeps doing so on
// every show; a resizable one only once, before the operator can have resized it, and then calls
// fitted (the main window lays its pages out again for the final client size). A resizable
// window also calls fitted when it is maximised (or shown full screen) and when it comes back
// from that, so its pages fill the screen instead of keeping their size in an empty field.
void keepOuterSize(QWidget *window, QSize outer, bool fixed, std::function<void()> fitted = {});

// A window of its own size (a layout) opens at preferred, but never larger than the screen's
// free area, frame included, and lies within that area.
void fitOnScreen(QWidget *window, QSize preferred);

} // namespace md::desk
