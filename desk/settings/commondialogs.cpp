/*
 * Keeps the last font choice between dialog runs, a cancel leaving it as it was, and opens the
 * picture dialog in the run directory.
 */
#include "desk/settings/commondialogs.h"

#include "core/runpaths.h"

namespace md::desk {

ui::FontChoice CommonDialogs::runFontDialog(QWidget *parent)
{
    if (const std::optional<ui::FontChoice> chosen = ui::chooseFont(parent, m_font))
        m_font = *chosen;
    return m_font;
}

QString CommonDialogs::choosePicture(QWidget *parent) const
{
    return ui::chooseOpenFile(parent, QStringLiteral("请选用高度合适的图片"),
                              QStringLiteral("图片文件|*.jpg;*.bmp;*.gif;*.png;*.gif"),
                              runDirectory());
}

} // namespace md::desk
