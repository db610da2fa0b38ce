/*
 * Drives the settings desk's picture controls through scripted dialogs and checks what the labels
 * show, what the configuration stores and what a fresh main window loads back from it. Most tests
 * make a temporary run directory, write picture files into it with the helpers below, open a
 * Session, queue the file dialog's answer with DialogScript before each click, and then read the
 * labels, the stored keys and the message boxes recorded by MessageScript. Slow decodes are
 * awaited through isPictureLoading or the global thread pool. The last tests cover colour value
 * conversion, the filter conversion for Qt dialogs and the Chinese texts of Qt's own file dialog.
 */
#include "config/config.h"
#include "core/runpaths.h"
#include "desk/settings/appearance.h"
#include "support/pngheader.h"
#include "support/settingsdesk.h"
#include "support/testenv.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"
#include "ui/theme.h"

#include <QAbstractFileIconProvider>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using md::desk::appearance::isPictureLoading;
using md::test::pngHeader;
using md::test::SettingsSession;
using md::ui::DialogScript;
using md::ui::MessageScript;
namespace keys = md::config::keys;

namespace {

// Two frames of 16 x 8, red then blue, 100 ms each, looping.
const QByteArray kAnimatedGif = QByteArray::fromHex(
    "47494638396110000800f00000ff000000000021f904000a00000021ff0b4e45545343415045322e30030100"
    "00002c000000001000080000020a848fa9cbed0fa39cac000021f904000a0000002c00000000100008008000"
    "00ff000000020a848fa9cbed0fa39cac00003b");

// Returns true only when the file opens and every byte is written; a short write counts as
// failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes head and then extends the file with resize, so a large size costs no data from the caller
// and the rest of the file reads as zero bytes.
bool writeSparse(const QString &path, const QByteArray &head, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(head) == head.size() && file.resize(size);
}

// Red, green and blue bands of 300, 400 and 300 pixels across 1000 x 200.
QImage bands()
{
    // Each band fills the full height, so no pixel of the uninitialised RGB32 image is left
    // unpainted.
    QImage image(1000, 200, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 300, 200, Qt::red);
    painter.fillRect(300, 0, 400, 200, Qt::green);
    painter.fillRect(700, 0, 300, 200, Qt::blue);
    return image;
}

// Session with shortcuts to the two picture labels: the title picture lives on the settings desk,
// the login background on the login window reached through desk.loginControl.
struct Session : SettingsSession
{
    QLabel *titlePicture() const { return control<QLabel>("图片框_主题图片"); }
    QLabel *loginPicture() const
    {
        return desk.loginControl<QLabel>(QStringLiteral("图片框_启动背景"));
    }
};

// A label showing a movie keeps a null pixmap, so either a pixmap or a valid movie counts as a
// picture.
bool hasPicture(const QLabel *box)
{
    return !box->pixmap().isNull() || (box->movie() && box->movie()->isValid());
}

} // namespace

// Each slot ending in _data feeds rows to the slot of the same name without the suffix, which runs
// once per row.
class TestSettingsPictures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileDialogAsked_data();
    void fileDialogAsked();
    void cancelledFileDialogChangesNothing();
    void pictureFormats_data();
    void pictureFormats();
    void notAPicture_data();
    void notAPicture();
    void animatedTitlePicture();
    void stillAtCreation();
    void displayModeScalesOnlyWhenAsked_data();
    void displayModeScalesOnlyWhenAsked();
    void loginBackgroundModeAtOnce();
    void borders_data();
    void borders();
    void hugeFiles_data();
    void hugeFiles();
    void largePictureReducedOffTheUserInterfaceThread();
    void laterPictureWinsOverSlowDecoding();
    void colourValues_data();
    void colourValues();
    void fileFilterForQt_data();
    void fileFilterForQt();
    void qtDialogsSpeakChinese();
};

void TestSettingsPictures::fileDialogAsked_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("login background") << QStringLiteral("按钮_选择启动背景");
    QTest::newRow("title picture") << QStringLiteral("按钮_主题图片");
}

// A queued cancel ends the dialog at once, so exactly one request must be recorded per click,
// carrying its kind, title, raw filter and starting directory.
void TestSettingsPictures::fileDialogAsked()
{
    QFETCH(QString, button);
    md::test::TempRunDir run;
    Session s;
    DialogScript dialogs;
    dialogs.cancelFile();
    md::test::click(s.desk.control(button));
    QCOMPARE(dialogs.requests().size(), 1);
    const md::ui::DialogRequest request = dialogs.requests().first();
    QCOMPARE(request.kind, md::ui::DialogKind::OpenFile);
    QCOMPARE(request.title, QStringLiteral("请选用高度合适的图片"));
    // The raw filter lists *.gif twice; fileFilterForQt shows the converted form naming it once.
    QCOMPARE(request.filter, QStringLiteral("图片文件|*.jpg;*.bmp;*.gif;*.png;*.gif"));
    QCOMPARE(request.directory, md::runDirectory());
}

// The first click sets a real title picture so that the cancels below have something they could
// wrongly clear.
void TestSettingsPictures::cancelledFileDialogChangesNothing()
{
    md::test::TempRunDir run;
    const QString logo = run.file(QStringLiteral("logo.png"));
    QVERIFY(bands().save(logo));
    Session s;
    DialogScript dialogs;
    dialogs.confirmFile(logo);
    md::test::click(s.control("按钮_主题图片"));
    // Snapshot taken after the first picture is stored, so any write by the two cancelled dialogs
    // shows as a difference.
    const QByteArray before = md::test::configBytes();
    dialogs.cancelFile();
    md::test::click(s.control("按钮_主题图片"));
    dialogs.cancelFile();
    md::test::click(s.control("按钮_选择启动背景"));
    QCOMPARE(md::test::configBytes(), before);
    QCOMPARE(s.control<QLineEdit>("编辑框_LODO地址")->text(), logo);
    QVERIFY(hasPicture(s.titlePicture()));
    QCOMPARE(s.control<QLineEdit>("编辑框_启动背景")->text(), QString());
    QVERIFY(!hasPicture(s.loginPicture()));
}

void TestSettingsPictures::pictureFormats_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("jpg") << QStringLiteral("p.jpg") << QByteArray("jpg");
    QTest::newRow("bmp") << QStringLiteral("p.bmp") << QByteArray("bmp");
    QTest::newRow("png") << QStringLiteral("p.png") << QByteArray("png");
    QTest::newRow("gif") << QStringLiteral("p.gif") << QByteArray("gif");
    // The content decides, not the name.
    QTest::newRow("png named jpg") << QStringLiteral("misnamed.jpg") << QByteArray("png");
}

void TestSettingsPictures::pictureFormats()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, format);
    md::test::TempRunDir run;
    const QString path = run.file(fileName);
    // Qt has no GIF writer, so the gif row uses the fixed animated bytes instead of QImageWriter.
    if (format == "gif")
        QVERIFY(writeFile(path, kAnimatedGif));
    else
        QVERIFY(QImageWriter(path, format).write(bands()));
    Session s;
    MessageScript messages;
    DialogScript dialogs;
    dialogs.confirmFile(path);
    md::test::click(s.control("按钮_主题图片"));
    dialogs.confirmFile(path);
    md::test::click(s.control("按钮_选择启动背景"));
    QVERIFY(hasPicture(s.titlePicture()));
    QVERIFY(hasPicture(s.loginPicture()));
    // Both keys hold the chosen path exactly, and no message box may appear for a readable picture
    // in any of these formats.
    QCOMPARE(md::test::storedValue(keys::kTitlePicture), path);
    QCOMPARE(md::test::storedValue(keys::kLoginBackground), path);
    QCOMPARE(messages.shown().size(), 0);

    // The stored picture is shown by the next main window.
    Session next;
    QVERIFY(hasPicture(next.titlePicture()));
}

// Rows are files that cannot be decoded: wrong content, zero bytes, no file, a PNG header alone
// and a GIF cut short.
void TestSettingsPictures::notAPicture_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content"); // "-" for no file at all
    QTest::newRow("text") << QStringLiteral("notes.png") << QByteArray("not a picture\r\n");
    QTest::newRow("empty file") << QStringLiteral("empty.jpg") << QByteArray();
    QTest::newRow("missing") << QStringLiteral("gone.bmp") << QByteArray("-");
    QTest::newRow("broken png") << QStringLiteral("broken.png") << pngHeader(40, 20);
    QTest::newRow("cut gif") << QStringLiteral("cut.gif") << kAnimatedGif.left(20);
}

void TestSettingsPictures::notAPicture()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    md::test::TempRunDir run;
    const QString good = run.file(QStringLiteral("good.png"));
    QVERIFY(bands().save(good));
    const QString path = run.file(fileName);
    // The "-" sentinel leaves the file uncreated, for the missing row.
    if (content != "-")
        QVERIFY(writeFile(path, content));
    Session s;
    MessageScript messages;
    DialogScript dialogs;
    // A picture first, so that the bad file has something to replace.
    dialogs.confirmFile(good);
    md::test::click(s.control("按钮_主题图片"));
    dialogs.confirmFile(path);
    md::test::click(s.control("按钮_主题图片"));
    dialogs.confirmFile(path);
    md::test::click(s.control("按钮_选择启动背景"));

    // Decoding may run in the background, so the labels are polled until neither is loading before
    // their contents are checked.
    QTRY_VERIFY(!isPictureLoading(s.titlePicture()) && !isPictureLoading(s.loginPicture()));
    QVERIFY(!hasPicture(s.titlePicture()));
    QVERIFY(!hasPicture(s.loginPicture()));
    // The bad path is still shown and stored even though nothing can be displayed, and no message
    // box reports the failure.
    QCOMPARE(s.control<QLineEdit>("编辑框_LODO地址")->text(), path);
    QCOMPARE(s.control<QLineEdit>("编辑框_启动背景")->text(), path);
    QCOMPARE(md::test::storedValue(keys::kTitlePicture), path);
    QCOMPARE(md::test::storedValue(keys::kLoginBackground), path);
    QCOMPARE(messages.shown().size(), 0);

    // A fresh window reading the stored bad path must also show no picture while keeping the path
    // in its edit box.
    Session next;
    QVERIFY(!hasPicture(next.titlePicture()));
    QCOMPARE(next.control<QLineEdit>("编辑框_LODO地址")->text(), path);
}

void TestSettingsPictures::animatedTitlePicture()
{
    md::test::TempRunDir run;
    const QString gif = run.file(QStringLiteral("anim.gif"));
    QVERIFY(writeFile(gif, kAnimatedGif));
    Session s;
    DialogScript dialogs;
    dialogs.confirmFile(gif);
    md::test::click(s.control("按钮_主题图片"));
    QMovie *movie = s.titlePicture()->movie();
    QVERIFY(movie);
    // The movie comes from the two-frame GIF; with frames of 100 ms, the poll below sees frame 1
    // shortly after the start.
    QCOMPARE(movie->frameCount(), 2);
    // 主题动态 is "真" without a file: the picture plays and goes through its frames.
    QCOMPARE(movie->state(), QMovie::Running);
    QTRY_COMPARE(movie->currentFrameNumber(), 1);

    // The two radio buttons write mirrored keys: choosing still stops the movie and stores "假" as
    // the animated flag, choosing animated restarts it and stores "真" there and "假" as the still
    // flag.
    md::test::clickIndicator(s.control<QRadioButton>("单选框_主题静态"));
    QCOMPARE(movie->state(), QMovie::NotRunning);
    QCOMPARE(md::test::storedValue(keys::kTitleAnimated), QStringLiteral("假"));
    md::test::clickIndicator(s.control<QRadioButton>("单选框_主题动态"));
    QCOMPARE(movie->state(), QMovie::Running);
    QCOMPARE(md::test::storedValue(keys::kTitleAnimated), QStringLiteral("真"));
    QCOMPARE(md::test::storedValue(keys::kTitleStill), QStringLiteral("假"));

    // The login window's background plays as its preparation plays it.
    dialogs.confirmFile(gif);
    md::test::click(s.control("按钮_选择启动背景"));
    QVERIFY(s.loginPicture()->movie());
    QCOMPARE(s.loginPicture()->movie()->state(), QMovie::Running);
}

void TestSettingsPictures::stillAtCreation()
{
    md::test::TempRunDir run;
    const QString gif = run.file(QStringLiteral("anim.gif"));
    QVERIFY(writeFile(gif, kAnimatedGif));
    // Keys are written before the Session exists so that the window builds its controls from them,
    // not from a click.
    QVERIFY(md::config::writeKey(keys::kTitlePicture, gif).ok());
    QVERIFY(md::config::writeKey(keys::kTitleAnimated, QStringLiteral("假")).ok());
    Session s;
    QVERIFY(s.control<QRadioButton>("单选框_主题静态")->isChecked());
    QMovie *movie = s.titlePicture()->movie();
    QVERIFY(movie);
    QCOMPARE(movie->state(), QMovie::NotRunning);
    // Stopped at creation the movie still holds frame 0 rather than an empty pixmap.
    QVERIFY(!movie->currentPixmap().isNull()); // its first frame stands still
    QCOMPARE(movie->currentFrameNumber(), 0);
}

void TestSettingsPictures::displayModeScalesOnlyWhenAsked_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QColor>("atLeft");
    QTest::addColumn<QColor>("atMiddle");
    QTest::addColumn<QColor>("atRight");
    // Samples at x = 10, 150, 580 of the 590-pixel box over the 1000-pixel bands.
    QTest::newRow("top left") << 0 << QColor(Qt::red) << QColor(Qt::red) << QColor(Qt::green);
    QTest::newRow("scaled") << 1 << QColor(Qt::red) << QColor(Qt::red) << QColor(Qt::blue);
    QTest::newRow("centred") << 2 << QColor(Qt::red) << QColor(Qt::green) << QColor(Qt::blue);
}

void TestSettingsPictures::displayModeScalesOnlyWhenAsked()
{
    QFETCH(int, mode);
    QFETCH(QColor, atLeft);
    QFETCH(QColor, atMiddle);
    QFETCH(QColor, atRight);
    md::test::TempRunDir run;
    const QString logo = run.file(QStringLiteral("bands.png"));
    QVERIFY(bands().save(logo));
    QVERIFY(md::config::writeKey(keys::kTitlePicture, logo).ok());
    Session s;
    QVERIFY(md::test::selectItem(s.control<QComboBox>("组合框_主题显示方式"), mode));
    // The combo's index is stored as its decimal string.
    QCOMPARE(md::test::storedValue(keys::kTitlePictureMode), QString::number(mode));
    QLabel *box = s.titlePicture();
    // The sample columns above rely on this fixed 590 x 64 box.
    QCOMPARE(box->size(), QSize(590, 64));
    // Only mode 1 stretches the picture; modes 0 and 2 differ in alignment alone.
    QCOMPARE(box->hasScaledContents(), mode == 1);
    const QImage shown = box->grab().toImage();
    QCOMPARE(shown.pixelColor(10, 3), atLeft);
    QCOMPARE(shown.pixelColor(150, 3), atMiddle);
    QCOMPARE(shown.pixelColor(580, 3), atRight);

    // The next main window shows the stored mode.
    Session next;
    QCOMPARE(next.control<QComboBox>("组合框_主题显示方式")->currentIndex(), mode);
    // Column 150 is the one sample that differs in every mode, so it alone shows that the stored
    // mode was applied.
    QCOMPARE(next.titlePicture()->grab().toImage().pixelColor(150, 3), atMiddle);
}

// Runs without any picture file: the mode is checked through the label's alignment and scaling
// properties, which change as soon as the combo does.
void TestSettingsPictures::loginBackgroundModeAtOnce()
{
    md::test::TempRunDir run;
    Session s;
    QLabel *background = s.loginPicture();
    auto *combo = s.control<QComboBox>("组合框_启动背景显示方式");
    QVERIFY(md::test::selectItem(combo, 0));
    QVERIFY(!background->hasScaledContents());
    QCOMPARE(background->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QVERIFY(md::test::selectItem(combo, 2));
    QCOMPARE(background->alignment(), Qt::AlignCenter);
    QVERIFY(md::test::selectItem(combo, 1));
    QVERIFY(background->hasScaledContents());
    QCOMPARE(md::test::storedValue(keys::kLoginBackgroundMode), QStringLiteral("1"));
}

void TestSettingsPictures::borders_data()
{
    QTest::addColumn<int>("border");
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("shadow");
    QTest::addColumn<int>("lineWidth");
    // -1 in the shadow or lineWidth column means that property is not checked for the row.
    QTest::newRow("none") << 0 << int(QFrame::NoFrame) << -1 << -1;
    QTest::newRow("sunken") << 1 << int(QFrame::WinPanel) << int(QFrame::Sunken) << -1;
    QTest::newRow("raised") << 2 << int(QFrame::WinPanel) << int(QFrame::Raised) << -1;
    QTest::newRow("shallow sunken") << 3 << int(QFrame::Panel) << int(QFrame::Sunken) << 1;
}

void TestSettingsPictures::borders()
{
    QFETCH(int, border);
    QFETCH(int, shape);
    QFETCH(int, shadow);
    QFETCH(int, lineWidth);
    md::test::TempRunDir run;
    // A stored border of 2 starts the window from a non-default value, so the rows with 0, 1 and 3
    // are real changes away from it.
    QVERIFY(md::config::writeKey(keys::kTitleBorder, QStringLiteral("2")).ok());
    Session s;
    QVERIFY(md::test::selectItem(s.control<QComboBox>("组合框_主题图片边框"), border));
    QLabel *box = s.titlePicture();
    QCOMPARE(int(box->frameShape()), shape);
    if (shadow >= 0)
        QCOMPARE(int(box->frameShadow()), shadow);
    if (lineWidth >= 0)
        QCOMPARE(box->lineWidth(), lineWidth);
    QCOMPARE(md::test::storedValue(keys::kTitleBorder), QString::number(border));
}

void TestSettingsPictures::hugeFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("head");
    // Worked size: 50 * 1024 * 1024 = 52,428,800 bytes per file, mostly zeros after the given
    // head.
    QTest::newRow("50 MB of nothing") << QStringLiteral("huge.jpg") << QByteArray();
    QTest::newRow("50 MB claiming 30000 x 30000")
        << QStringLiteral("huge.png") << pngHeader(30000, 30000);
    QTest::newRow("50 MB claiming 65535 x 65535 gif")
        << QStringLiteral("huge.gif") << QByteArray::fromHex("474946383961ffffffff0000");
}

// Each file is far too large or claims dimensions too large to show; the loads must end with no
// picture, the paths stored and no message box.
void TestSettingsPictures::hugeFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, head);
    md::test::TempRunDir run;
    const QString path = run.file(fileName);
    QVERIFY(writeSparse(path, head, 50 * 1024 * 1024));
    Session s;
    MessageScript messages;
    DialogScript dialogs;
    dialogs.confirmFile(path);
    md::test::click(s.control("按钮_主题图片"));
    dialogs.confirmFile(path);
    md::test::click(s.control("按钮_选择启动背景"));
    QTRY_VERIFY(!isPictureLoading(s.titlePicture()) && !isPictureLoading(s.loginPicture()));
    QVERIFY(!hasPicture(s.titlePicture()));
    QVERIFY(!hasPicture(s.loginPicture()));
    QCOMPARE(md::test::storedValue(keys::kTitlePicture), path);
    QCOMPARE(md::test::storedValue(keys::kLoginBackground), path);
    QCOMPARE(messages.shown().size(), 0);
}

void TestSettingsPictures::largePictureReducedOffTheUserInterfaceThread()
{
    md::test::TempRunDir run;
    const QString path = run.file(QStringLiteral("large.png"));
    {
        // Worked size: 6000 x 4000 is 24,000,000 pixels, above 4096 x 4096 = 16,777,216, so the
        // picture must be reduced.
        QImage image(6000, 4000, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QPainter(&image).fillRect(0, 0, 3000, 4000, Qt::red);
        QImageWriter writer(path, "png");
        writer.setQuality(90); // light compression: quick to write
        QVERIFY(writer.write(image));
    }
    Session s;
    DialogScript dialogs;
    dialogs.confirmFile(path);
    md::test::click(s.control("按钮_主题图片"));
    QLabel *box = s.titlePicture();
    // The click returns before the picture is decoded.
    QVERIFY(isPictureLoading(box));
    QVERIFY(box->pixmap().isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!box->pixmap().isNull(), 60000);
    const QSize size = box->pixmap().size();
    QVERIFY(qint64(size.width()) * size.height() <= 4096 * 4096);
    // The source is 3:2, so width * 2 must equal height * 3 after reduction.
    QCOMPARE(size.width() * 2, size.height() * 3); // the shape is kept
    // The left half was painted red, so the reduced picture's corner stays red.
    QCOMPARE(box->pixmap().toImage().pixelColor(10, 10), QColor(Qt::red));
}

void TestSettingsPictures::laterPictureWinsOverSlowDecoding()
{
    md::test::TempRunDir run;
    const QString large = run.file(QStringLiteral("large.png"));
    {
        // 5000 x 4000 is 20,000,000 pixels, over the 4096 x 4096 limit, so this decode runs in the
        // background while the small picture is chosen.
        QImage image(5000, 4000, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QImageWriter writer(large, "png");
        writer.setQuality(90);
        QVERIFY(writer.write(image));
    }
    const QString small = run.file(QStringLiteral("small.png"));
    QVERIFY(bands().save(small));
    Session s;
    DialogScript dialogs;
    dialogs.confirmFile(large);
    md::test::click(s.control("按钮_主题图片"));
    QVERIFY(isPictureLoading(s.titlePicture()));
    dialogs.confirmFile(small);
    md::test::click(s.control("按钮_主题图片"));
    // The 1000 x 200 bands picture loads at once and ends the loading state even though the large
    // decode is still running.
    QVERIFY(!isPictureLoading(s.titlePicture()));
    QCOMPARE(s.titlePicture()->pixmap().size(), QSize(1000, 200));
    // The abandoned decoding finishes and is dropped.
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 60000);
    QCoreApplication::processEvents();
    QCOMPARE(s.titlePicture()->pixmap().size(), QSize(1000, 200));
    QCOMPARE(md::test::storedValue(keys::kTitlePicture), small);
}

void TestSettingsPictures::colourValues_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QColor>("colour");
    // Values pack red in the low byte, then green, then blue: 14466022 is 0xDCBBE6, so red 0xE6 =
    // 230, green 0xBB = 187, blue 0xDC = 220.
    QTest::newRow("red") << qint64(255) << QColor(255, 0, 0);
    QTest::newRow("blue") << qint64(16711680) << QColor(0, 0, 255);
    QTest::newRow("lilac") << qint64(14466022) << QColor(230, 187, 220);
    QTest::newRow("green") << qint64(5689748) << QColor(148, 209, 86);
    QTest::newRow("black") << qint64(0) << QColor(0, 0, 0);
}

void TestSettingsPictures::colourValues()
{
    QFETCH(qint64, value);
    QFETCH(QColor, colour);
    QCOMPARE(md::ui::colourFromValue(value), colour);
    // Conversion must round-trip in both directions for every row.
    QCOMPARE(qint64(md::ui::colourValue(colour)), value);
    // The high byte means nothing to a colour.
    QCOMPARE(md::ui::colourFromValue(value | 0x7F000000), colour);
}

void TestSettingsPictures::fileFilterForQt_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("forQt");
    // Each label|patterns pair becomes "label (patterns)" with the semicolons turned into spaces,
    // pairs are joined with ";;", and the repeated *.gif appears once.
    QTest::newRow("pictures") << "图片文件|*.jpg;*.bmp;*.gif;*.png;*.gif"
                              << "图片文件 (*.jpg *.bmp *.gif *.png)";
    QTest::newRow("two") << "文本|*.txt|全部|*.*"
                         << "文本 (*.txt);;全部 (*.*)";
    // The import's filter names its patterns in its label already: shown once, not twice.
    QTest::newRow("patterns in the label")
        << "电子表格 (*.xlsx;*.csv)|*.xlsx;*.csv|所有文件 (*.*)|*.*"
        << "电子表格 (*.xlsx *.csv);;所有文件 (*.*)";
    // Brackets in a label that hold no patterns are kept as text, and the patterns are still
    // appended.
    QTest::newRow("brackets without patterns") << "表格 (新)|*.xlsx"
                                               << "表格 (新) (*.xlsx)";
}

void TestSettingsPictures::fileFilterForQt()
{
    QFETCH(QString, filter);
    QFETCH(QString, forQt);
    QCOMPARE(md::ui::qtNameFilters(filter), forQt);
}

void TestSettingsPictures::qtDialogsSpeakChinese()
{
    // Qt's translations are a dependency of the package and installed by the install script.
    const QLocale before = QLocale();
    QVERIFY(md::ui::installChineseTranslations());
    QCOMPARE(QLocale().language(), QLocale::Chinese);
    QCOMPARE(QLocale().monthName(1), QStringLiteral("一月")); // the date boxes' calendar
    QFileDialog dialog(nullptr, QStringLiteral("导入会员"), QString(),
                       md::ui::qtNameFilters(QStringLiteral("电子表格|*.xlsx;*.csv")));
    // Qt's own widget dialog is forced so that its child labels and buttons can be read; a native
    // dialog has none.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList labels;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        labels.append(label->text());
    // On failure the message lists every label text found, joined with '|'.
    QVERIFY2(labels.contains(QStringLiteral("文件名称(&N)：")) &&
                 labels.contains(QStringLiteral("文件类型：")),
             qPrintable(labels.join(u'|')));
    const auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

    // The type column's words: Qt 6 asks them under a context the catalogue has not.
    QVERIFY(md::ui::installFileDialogTexts());
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("备份")));
    // The icon provider names a folder's type from the texts installed just above.
    QCOMPARE(QAbstractFileIconProvider().type(QFileInfo(folder.filePath(QStringLiteral("备份")))),
             QStringLiteral("文件夹"));
    QFileDialog browse(nullptr, QStringLiteral("选择备份文件夹"), folder.path());
    browse.setOption(QFileDialog::DontUseNativeDialog);
    auto *files = browse.findChild<QFileSystemModel *>();
    QVERIFY(files);
    const QModelIndex sub = files->index(folder.filePath(QStringLiteral("备份")));
    // QFileSystemModel fills in its rows asynchronously, so the type is polled until the new
    // folder appears.
    QTRY_COMPARE(files->type(sub), QStringLiteral("文件夹"));
    QLocale::setDefault(before);
}

// Creates the application object that the widgets need and runs every slot of the test class.
QTEST_MAIN(TestSettingsPictures)
#include "tst_settingspictures.moc"
