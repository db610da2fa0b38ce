#include "admin/adminwindow.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFont>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    md::ui::installFontSubstitutions();
    md::ui::applyThemedDrawing(nullptr);
    // Han text in the plain UI face rather than whatever face the system falls back to first.
    QFont font = QApplication::font();
    font.setFamilies({font.family(), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("SimSun")});
    QApplication::setFont(font);

    md::admin::AdminWindow window;
    if (!window.startUp())
        return 0;
    window.show();
    return app.exec();
}
