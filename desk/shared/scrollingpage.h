#pragma once

class QWidget;

namespace md::desk {

// A page whose controls sit at fixed pixel places (the main window's layout routine sizes them)
// and that must not be cut when the window is smaller than the design, e.g. on a 1024×768 screen
// whose window frame leaves the pages less height.
//
// The returned widget fills the page inside a frameless scroll area; the page's controls go into
// it. The controls keep the places the layout routine gives them; a box held whole keeps at
// least the height its own controls need, and the page scrolls when it is shorter than that. A
// control placed past the page's edge (the scroll bar took some room) is narrowed to it.
QWidget *addScrollingContent(QWidget *page);

// Keeps a box of the content at least as tall as its controls need (hidden ones included: they
// may be shown later), and the content scrollable to all of it. The wheel over the box's combo
// boxes scrolls the page unless the combo box has the focus.
void holdWhole(QWidget *box);

} // namespace md::desk
