/*
 * Start-up settings for the program's fonts, language and look. installFontSubstitutions maps two
 * configured face names to lists of faces. Under a widget application it also puts two sans faces
 * before the present family of the application font. installChineseTranslations sets a Chinese
 * default locale on every call, but loads Qt's base translation at most once, from the first
 * folder that has it. applyThemedDrawing sets the Fusion style and one fixed palette once per
 * program, and repaints any window it is given.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>

namespace md::ui {

void installFontSubstitutions()
{
    QFont::insertSubstitutions(QStringLiteral("楷体"),
                               {QStringLiteral("AR PL UKai CN"), QStringLiteral("AR PL UKai TW"),
                                QStringLiteral("KaiTi"), QStringLiteral("STKaiti")});
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("SimSun")});
    // Only a QApplication gets the font change; under any other application object the font step
    // is skipped.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QFont font = QApplication::font();
        // The present family stays last, as the fallback when neither face is installed.
        font.setFamilies(
            {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei"), font.family()});
        QApplication::setFont(font);
    }
}

bool installChineseTranslations()
{
    // This comes before the static check, so the locale is set on every call, even after
    // translations were installed.
    QLocale::setDefault(
        QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    static bool installed = false;
    if (installed)
        return true;
    const QStringList folders = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
    };
    // qtbase carries the dialogs' texts.
    for (const QString &folder : folders) {
        // Parented to the application, so a translator that loaded and installed lives as long as
        // the program; one that failed is deleted at once.
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            installed = true;
            break;
        }
        delete translator;
    }
    return installed;
}

namespace {
QPalette schemeTwo()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(236, 240, 245));
    p.setColor(QPalette::WindowText, QColor(20, 30, 45));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(244, 247, 251));
    p.setColor(QPalette::Text, QColor(20, 30, 45));
    p.setColor(QPalette::Button, QColor(225, 232, 241));
    p.setColor(QPalette::ButtonText, QColor(20, 30, 45));
    p.setColor(QPalette::Highlight, QColor(52, 120, 198));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, Qt::black);
    // Colours set without a group apply to every state; these three then give disabled text one
    // shared grey.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(140, 146, 156));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(140, 146, 156));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(140, 146, 156));
    return p;
}
} // namespace

void applyThemedDrawing(QWidget *window)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Style and palette are global, so they are set only once; later calls only repaint their
    // window.
    static bool applied = false;
    if (!applied) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(schemeTwo());
        applied = true;
    }
    if (window)
        window->update();
}

} // namespace md::ui
