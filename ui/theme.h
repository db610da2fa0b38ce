#pragma once

class QApplication;
class QWidget;

namespace md::ui {

// Font substitutions: the configured face "楷体" renders with a Kai face installed here. Also puts
// a Simplified Chinese sans face first in the application font, so control texts do not fall back
// to whatever face the desktop picks for Han characters (often the Kai face).
void installFontSubstitutions();

// Qt's own dialogs (open, save, print, colour, font, calendars) in Simplified Chinese, like the
// rest of the program: Qt's translations from its translations folder (or a "translations" folder
// beside the program) and a Chinese default locale. False when no translation could be loaded; the
// dialogs then stay in English and everything else works.
bool installChineseTranslations();

// The themed drawing of standard controls, colour scheme 2: Fusion with one fixed palette.
void applyThemedDrawing(QWidget *window);

} // namespace md::ui
