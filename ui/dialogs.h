#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace md::ui {

// Colour values as the configuration file stores them: 0x00BBGGRR, red in the low byte. The high
// byte is ignored on reading.
QColor colourFromValue(qint64 value);
int colourValue(const QColor &colour);

// What the font dialog holds: face name, size in points, text colour and bold flag. A dialog that
// was never used holds nothing: empty name, size 0, black, not bold.
struct FontChoice
{
    QString family;
    int pointSize = 0;
    QColor colour = Qt::black;
    bool bold = false;

    bool operator==(const FontChoice &) const = default;
};

// The font dialog opened on `initial`; nullopt when the operator cancels.
std::optional<FontChoice> chooseFont(QWidget *parent, const FontChoice &initial);

// The colour dialog opened on `initial`; nullopt when the operator cancels.
std::optional<QColor> chooseColour(QWidget *parent, const QColor &initial);

// A file-open dialog; `filter` in the form "描述|*.a;*.b" (several pairs joined by "|").
// The chosen file's full path, or the empty text when the operator cancels.
QString chooseOpenFile(QWidget *parent, const QString &title, const QString &filter,
                       const QString &directory);

// A file-save dialog (the filter as above) opened on `fileName` (a full path, or a name in the
// user's documents folder); it asks before replacing a file. The chosen full path, or the empty
// text when the operator cancels. A name typed without an ending gets the chosen filter's.
QString chooseSaveFile(QWidget *parent, const QString &title, const QString &filter,
                       const QString &fileName);

// A folder dialog opened on `initial`; the chosen folder, or the empty text when cancelled.
QString chooseFolder(QWidget *parent, const QString &title, const QString &initial);

// The file dialogs' own words in Chinese where Qt's catalogue misses them: Qt 6 looks the type
// column's "Folder" (and "Drive", "Shortcut") up under a context the installed zh_CN catalogue,
// made for Qt 5, does not have; the same words are there under the file dialog's context. Installed
// once, after Qt's translations; every file dialog of these wrappers makes sure of it.
bool installFileDialogTexts();

// The filter above in the form Qt's file dialogs take ("描述 (*.a *.b)" per line).
QString qtNameFilters(const QString &filter);

enum class DialogKind { Font, Colour, OpenFile, SaveFile };

struct DialogRequest
{
    DialogKind kind;
    QString title;     // file dialog
    QString filter;    // file dialog, as passed
    QString directory; // file dialog (the proposed file for a save dialog)
    FontChoice initialFont;
    QColor initialColour;
};

// Test support, like MessageScript: while a script exists no dialog is shown. Each dialog takes the
// next queued answer of its kind and is recorded; one with no answer queued is recorded as
// unexpected and cancelled.
class DialogScript final
{
public:
    DialogScript();
    ~DialogScript();
    DialogScript(const DialogScript &) = delete;
    DialogScript &operator=(const DialogScript &) = delete;

    void confirmFont(const FontChoice &choice);
    void cancelFont();
    void confirmColour(const QColor &colour);
    void cancelColour();
    // Answers the next file dialog, open or save alike.
    void confirmFile(const QString &path);
    void cancelFile();

    const QList<DialogRequest> &requests() const;
    QList<DialogRequest> unexpected() const;
    int pendingAnswers() const;

    struct Impl;

private:
    Impl *d;
};

} // namespace md::ui
