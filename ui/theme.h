#pragma once

class QApplication;
class QWidget;

namespace md::ui {

// Font substitutions: the configured face "楷体" renders with a Kai face installed here. Also puts
// a Simplified Chinese sans face first in the application font, so control texts do not fall back
// to whatever face the desktop picks for Han characters (often the Kai face).
void installFontSubstitutions();

// The themed drawing of standard controls, colour scheme 2: Fusion with one fixed palette.
void applyThemedDrawing(QWidget *window);

} // namespace md::ui
