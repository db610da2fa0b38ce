#pragma once

class QApplication;
class QWidget;

namespace md::ui {

// Font substitutions: the configured face "楷体" renders with a Kai face installed here.
void installFontSubstitutions();

// The themed drawing of standard controls, colour scheme 2: Fusion with one fixed palette.
void applyThemedDrawing(QWidget *window);

} // namespace md::ui
