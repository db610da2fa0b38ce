#pragma once

#include "ui/dialogs.h"

#include <QString>

class QWidget;

namespace md::desk {

// The main window's common dialogs as the settings use them: 通用对话框1 (font) and 通用对话框2
// (file open), shared by both settings boxes and living as long as the page.
class CommonDialogs final
{
public:
    // Opens the font dialog on the values of its last use. Confirmed or not, the caller takes what
    // the dialog holds afterwards: a cancelled dialog still holds its last values.
    ui::FontChoice runFontDialog(QWidget *parent);
    const ui::FontChoice &font() const { return m_font; }

    // A picture file chosen in the run directory, or the empty text when cancelled.
    QString choosePicture(QWidget *parent) const;

private:
    ui::FontChoice m_font;
};

} // namespace md::desk
