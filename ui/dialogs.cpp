/*
 * Wraps the font, colour, file and folder dialogs so that callers get a plain answer, with empty
 * text or nullopt on cancel, and lets tests replace the font, colour, open and save dialogs with
 * queued answers. While a DialogScript exists, activeScript points at its Impl. chooseFont,
 * chooseColour, chooseOpenFile and chooseSaveFile then record a DialogRequest and dequeue the next
 * answer of their kind instead of showing anything. Otherwise they build the real dialog: the
 * local FontDialog, QColorDialog, or a QFileDialog fed by qtNameFilters. The file dialogs first
 * call installFileDialogTexts, which installs a translator for the file-type column's words once
 * per process.
 */
#include "ui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLibraryInfo>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QQueue>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTranslator>
#include <QVBoxLayout>

namespace md::ui {
namespace {

// Answers the type column's context from the older contexts of Qt's own zh_CN catalogue.
class FileTypeTexts final : public QTranslator
{
public:
    explicit FileTypeTexts(QObject *parent) : QTranslator(parent) {}

    // Looks for the current locale's qtbase catalogue first in Qt's own translations folder, then
    // in a translations folder beside the executable. The first load that succeeds wins, and false
    // means neither folder held one.
    bool loadCatalogue()
    {
        const QString locale = QLocale().name();
        for (const QString &folder :
             {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
              QCoreApplication::applicationDirPath() + QStringLiteral("/translations")}) {
            if (m_catalogue.load(QStringLiteral("qtbase_") + locale, folder))
                return true;
        }
        return false;
    }

    // Always reports content, because the messages come from m_catalogue rather than from anything
    // loaded into this translator itself.
    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        // Only the file icon provider's context is answered. Every other lookup gets empty text,
        // so other translators or the source text supply it.
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        // Tries the three contexts in this order and returns the first non-empty translation.
        for (const char *older : {"QFileDialog", "QFileSystemModel", "QFileIconProvider"}) {
            const QString text = m_catalogue.translate(older, sourceText, disambiguation, n);
            if (!text.isEmpty())
                return text;
        }
        return QString();
    }

private:
    // Never installed itself, so its messages are reached only through the context mapping in
    // translate().
    QTranslator m_catalogue;
};

} // namespace

bool installFileDialogTexts()
{
    // Set only on success, so a failed attempt is retried by every later file dialog.
    static bool installed = false;
    // Without an application object there is nothing to install into or parent to, so false is
    // returned.
    if (installed || !QCoreApplication::instance())
        return installed;
    auto *texts = new FileTypeTexts(QCoreApplication::instance());
    if (!texts->loadCatalogue() || !QCoreApplication::installTranslator(texts)) {
        // It was never installed, so the application does not hold it and it is freed here.
        delete texts;
        return false;
    }
    installed = true;
    return true;
}

QColor colourFromValue(qint64 value)
{
    // Red comes from bits 0–7, green from bits 8–15 and blue from bits 16–23, so 0x0080FF gives
    // red 255, green 128, blue 0; bits above 23 are dropped.
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

int colourValue(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    // The reverse packing: red 255, green 128, blue 0 gives 0x0080FF, which is 33023. toRgb
    // converts colours held in other specs before their channels are read.
    return rgb.red() | (rgb.green() << 8) | (rgb.blue() << 16);
}

QString qtNameFilters(const QString &filter)
{
    // Fields alternate label and patterns: "Text|*.txt;*.log|All|*.*" yields "Text (*.txt
    // *.log);;All (*.*)". A trailing label without a pattern field is dropped by the i + 1 bound,
    // and an empty filter gives empty text.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString &pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString p = pattern.trimmed();
            // Blank and repeated patterns within one group are kept only once.
            if (!p.isEmpty() && !patterns.contains(p))
                patterns.append(p);
        }
        // A label that already shows its patterns ("电子表格 (*.xlsx;*.csv)") is not given them a
        // second time.
        QString label = parts[i].trimmed();
        const qsizetype open = label.lastIndexOf(QLatin1Char('('));
        // The label is cut back only when it ends with ")" and a "*" follows its last "(", so
        // "Notes (draft)" keeps its brackets.
        if (open > 0 && label.endsWith(QLatin1Char(')')) && label.indexOf(u'*', open) > 0)
            label = label.left(open).trimmed();
        // A group with an empty pattern field still appears, as "Label ()".
        out.append(label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                   QLatin1Char(')'));
    }
    return out.join(QStringLiteral(";;"));
}

// Holds the answer queues for each dialog kind, plus a log of every request and of those that
// found their queue empty. Open and save dialogs both draw from the single files queue.
struct DialogScript::Impl
{
    // A nullopt entry is a queued cancel.
    QQueue<std::optional<FontChoice>> fonts;
    QQueue<std::optional<QColor>> colours;
    // An empty path is a queued cancel, which matches what the real file dialogs return.
    QQueue<QString> files;
    QList<DialogRequest> requests;
    QList<DialogRequest> unexpected;
};

namespace {

DialogScript::Impl *&activeScript()
{
    // One process-wide pointer, which the DialogScript constructor sets and its destructor clears.
    static DialogScript::Impl *script = nullptr;
    return script;
}

// Takes the next scripted answer of one kind; a dialog nobody expected is cancelled.
template <typename T>
T scripted(DialogScript::Impl *script, QQueue<T> &queue, const DialogRequest &request, T cancelled)
{
    // Every request is logged before the queue is checked, so an unexpected request appears in
    // both lists.
    script->requests.append(request);
    if (queue.isEmpty()) {
        script->unexpected.append(request);
        return cancelled;
    }
    return queue.dequeue();
}

// The sixteen colours a font dialog offers, as on the desk's original platform.
const QList<std::pair<QString, QColor>> &fontColours()
{
    // Built once on first use. Each name labels a swatch, and its QColor is stored as the item
    // data that choice() reads back.
    static const QList<std::pair<QString, QColor>> colours = {
        {QStringLiteral("黑色"), QColor(0, 0, 0)},
        {QStringLiteral("褐红色"), QColor(128, 0, 0)},
        {QStringLiteral("绿色"), QColor(0, 128, 0)},
        {QStringLiteral("橄榄色"), QColor(128, 128, 0)},
        {QStringLiteral("藏青色"), QColor(0, 0, 128)},
        {QStringLiteral("紫色"), QColor(128, 0, 128)},
        {QStringLiteral("深青色"), QColor(0, 128, 128)},
        {QStringLiteral("灰色"), QColor(128, 128, 128)},
        {QStringLiteral("银色"), QColor(192, 192, 192)},
        {QStringLiteral("红色"), QColor(255, 0, 0)},
        {QStringLiteral("酸橙色"), QColor(0, 255, 0)},
        {QStringLiteral("黄色"), QColor(255, 255, 0)},
        {QStringLiteral("蓝色"), QColor(0, 0, 255)},
        {QStringLiteral("紫红色"), QColor(255, 0, 255)},
        {QStringLiteral("水绿色"), QColor(0, 255, 255)},
        {QStringLiteral("白色"), QColor(255, 255, 255)},
    };
    return colours;
}

QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(24, 12);
    pixmap.fill(colour);
    QPainter painter(&pixmap);
    painter.setPen(Qt::darkGray);
    // Adjusting the rectangle by one pixel keeps the dark-grey outline inside the 24×12 pixmap.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

// Face, size, bold and colour in one dialog: Qt's font dialog knows no text colour.
class FontDialog final : public QDialog
{
public:
    // Fills the controls from initial, falling back to the application font's family and size when
    // initial holds none. It then connects every control to updateSample.
    FontDialog(QWidget *parent, const FontChoice &initial) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("字体"));
        const QFont appFont = QApplication::font();

        m_family = new QComboBox(this);
        m_family->setEditable(true);
        QStringList families = QFontDatabase::families();
        const QString family = initial.family.isEmpty() ? appFont.family() : initial.family;
        // A family that is not installed is still offered, at the top of the list, so the current
        // text matches an item.
        if (!families.contains(family))
            families.prepend(family);
        m_family->addItems(families);
        m_family->setCurrentText(family);

        m_size = new QComboBox(this);
        m_size->setEditable(true);
        // Besides the listed sizes, typed whole numbers from 1 to 999 are accepted.
        m_size->setValidator(new QIntValidator(1, 999, m_size));
        for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
            m_size->addItem(QString::number(size));
        const int size = initial.pointSize > 0 ? initial.pointSize : appFont.pointSize();
        m_size->setCurrentText(QString::number(size));

        m_bold = new QCheckBox(QStringLiteral("粗体"), this);
        m_bold->setChecked(initial.bold);

        m_colour = new QComboBox(this);
        for (const auto &[name, colour] : fontColours())
            m_colour->addItem(swatch(colour), name, colour);
        // A colour outside the sixteen, such as (10, 20, 30), gets an extra 自定义 item at the end,
        // and that item is selected.
        int colourIndex = m_colour->findData(initial.colour.toRgb());
        if (colourIndex < 0) {
            m_colour->addItem(swatch(initial.colour), QStringLiteral("自定义"), initial.colour);
            colourIndex = m_colour->count() - 1;
        }
        m_colour->setCurrentIndex(colourIndex);

        m_sample = new QLabel(QStringLiteral("禾川 AaBbYyZz"), this);
        m_sample->setMinimumSize(240, 72);
        // A large font shows cut off rather than stretching the dialog.
        m_sample->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        m_sample->setAlignment(Qt::AlignCenter);
        m_sample->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_sample->setAutoFillBackground(true);

        auto *buttons = new QDialogButtonBox(this);
        buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
        buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto *form = new QFormLayout;
        form->addRow(QStringLiteral("字体："), m_family);
        form->addRow(QStringLiteral("大小："), m_size);
        form->addRow(QString(), m_bold);
        form->addRow(QStringLiteral("颜色："), m_colour);
        auto *layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(m_sample);
        layout->addWidget(buttons);

        connect(m_family, &QComboBox::currentTextChanged, this, &FontDialog::updateSample);
        connect(m_size, &QComboBox::currentTextChanged, this, &FontDialog::updateSample);
        connect(m_bold, &QCheckBox::toggled, this, &FontDialog::updateSample);
        connect(m_colour, &QComboBox::currentIndexChanged, this, &FontDialog::updateSample);
        // Renders the sample once for the initial state; later edits re-render it through the
        // connections above.
        updateSample();
    }

    // Reads the controls as they stand. An empty or non-numeric size gives pointSize 0, and the
    // colour is the selected item's stored data.
    FontChoice choice() const
    {
        FontChoice out;
        out.family = m_family->currentText().trimmed();
        out.pointSize = m_size->currentText().toInt();
        out.colour = m_colour->currentData().value<QColor>();
        out.bold = m_bold->isChecked();
        return out;
    }

private:
    void updateSample()
    {
        const FontChoice c = choice();
        QFont font(c.family);
        // A size of 0 leaves QFont's default size.
        if (c.pointSize > 0)
            font.setPointSize(c.pointSize);
        font.setBold(c.bold);
        m_sample->setFont(font);
        QPalette palette = m_sample->palette();
        palette.setColor(QPalette::WindowText, c.colour);
        // Light text on a dark ground, dark text on a light one.
        palette.setColor(QPalette::Window,
                         c.colour.lightness() > 160 ? QColor(90, 90, 90) : QColor(Qt::white));
        m_sample->setPalette(palette);
    }

    QComboBox *m_family = nullptr;
    QComboBox *m_size = nullptr;
    QCheckBox *m_bold = nullptr;
    QComboBox *m_colour = nullptr;
    QLabel *m_sample = nullptr;
};

} // namespace

std::optional<FontChoice> chooseFont(QWidget *parent, const FontChoice &initial)
{
    // With a script active nothing is shown. The request carries initial, and the next queued font
    // answer is returned, or a cancel if none is queued.
    if (DialogScript::Impl *script = activeScript()) {
        DialogRequest request{DialogKind::Font, {}, {}, {}, initial, {}};
        return scripted<std::optional<FontChoice>>(script, script->fonts, request, std::nullopt);
    }
    FontDialog dialog(parent, initial);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.choice();
}

std::optional<QColor> chooseColour(QWidget *parent, const QColor &initial)
{
    // Scripted the same way as fonts, from the colours queue.
    if (DialogScript::Impl *script = activeScript()) {
        DialogRequest request{DialogKind::Colour, {}, {}, {}, {}, initial};
        return scripted<std::optional<QColor>>(script, script->colours, request, std::nullopt);
    }
    QColorDialog dialog(initial, parent);
    dialog.setWindowTitle(QStringLiteral("颜色"));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedColor();
}

QString chooseOpenFile(QWidget *parent, const QString &title, const QString &filter,
                       const QString &directory)
{
    if (DialogScript::Impl *script = activeScript()) {
        DialogRequest request{DialogKind::OpenFile, title, filter, directory, {}, {}};
        // The directory is recorded as passed.
        return scripted<QString>(script, script->files, request, QString());
    }
    // Called on every open, so a failed earlier install is retried.
    installFileDialogTexts();
    QFileDialog dialog(parent, title, directory, qtNameFilters(filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only existing files can be chosen; value(0) yields empty text if the selection is empty.
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

QString chooseSaveFile(QWidget *parent, const QString &title, const QString &filter,
                       const QString &fileName)
{
    if (DialogScript::Impl *script = activeScript()) {
        DialogRequest request{DialogKind::SaveFile, title, filter, fileName, {}, {}};
        // fileName is recorded unchanged, before any folder is joined to it.
        return scripted<QString>(script, script->files, request, QString());
    }
    QString proposed = fileName;
    // A bare name such as "report.xlsx" is placed in the documents folder, or in the home folder
    // when that location is not a folder. Absolute paths pass through.
    if (QFileInfo(proposed).isRelative()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!QFileInfo(folder).isDir())
            folder = QDir::homePath();
        proposed = folder + QLatin1Char('/') + proposed;
    }
    installFileDialogTexts();
    QFileDialog dialog(parent, title, proposed, qtNameFilters(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The ending of the filter shown goes onto a name typed without one.
    const auto suffixOf = [](const QString &nameFilter) {
        // From "Sheets (*.xlsx *.csv)" this takes the text after the first "*." up to the next
        // space, ";" or ")", giving "xlsx". A filter without "*." gives empty text, so no ending
        // is added.
        const qsizetype star = nameFilter.indexOf(QStringLiteral("*."));
        if (star < 0)
            return QString();
        const QString rest = nameFilter.mid(star + 2);
        const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[ ;)]")));
        return end < 0 ? rest : rest.left(end);
    };
    // Set for the filter selected at first and again whenever the user picks another.
    dialog.setDefaultSuffix(suffixOf(dialog.selectedNameFilter()));
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog, suffixOf](const QString &chosen) { dialog.setDefaultSuffix(suffixOf(chosen)); });
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

QString chooseFolder(QWidget *parent, const QString &title, const QString &initial)
{
    // Unlike the other wrappers, this one does not consult an active DialogScript, so it shows a
    // real dialog even while a script exists.
    installFileDialogTexts();
    return QFileDialog::getExistingDirectory(parent, title, initial);
}

DialogScript::DialogScript() : d(new Impl)
{
    // The newest script becomes the active one, replacing any earlier script.
    activeScript() = d;
}

DialogScript::~DialogScript()
{
    // The pointer is cleared only if it still points here, so destroying an older script leaves a
    // newer one active. Destroying the newest clears it rather than restoring an older one.
    if (activeScript() == d)
        activeScript() = nullptr;
    delete d;
}

void DialogScript::confirmFont(const FontChoice &choice)
{
    d->fonts.enqueue(choice);
}
void DialogScript::cancelFont()
{
    d->fonts.enqueue(std::nullopt);
}
void DialogScript::confirmColour(const QColor &colour)
{
    d->colours.enqueue(colour);
}
void DialogScript::cancelColour()
{
    d->colours.enqueue(std::nullopt);
}
void DialogScript::confirmFile(const QString &path)
{
    d->files.enqueue(path);
}
void DialogScript::cancelFile()
{
    // Queues empty text, which a file wrapper returns just as the real dialog does on cancel.
    d->files.enqueue(QString());
}
const QList<DialogRequest> &DialogScript::requests() const
{
    return d->requests;
}
QList<DialogRequest> DialogScript::unexpected() const
{
    return d->unexpected;
}
int DialogScript::pendingAnswers() const
{
    // Counts the answers still queued across all three kinds. A nonzero count after a test means
    // some queued answer was never asked for.
    return int(d->fonts.size() + d->colours.size() + d->files.size());
}

} // namespace md::ui
