#pragma once

namespace md::ui {

// A list cell or a label too small for its text shows the whole text on hover. Cells whose model
// gives a tooltip of its own, and labels with a tooltip, keep theirs. Installed once per program.
void installElidedTextTips();

} // namespace md::ui
