/*
 * Checks the settings page inside a real main window built on a real login window, as the program
 * runs it: where its two boxes sit, that building the window applies the stored keys, that changes
 * made on the page reach the login window and carry into a fresh main window, how the title
 * background behaves after an animated picture, and that the update button leaves the settings
 * view. RealDesk owns the update client, the login window and the current main window, and its
 * openMainWindow replaces the main window so a test can see what the next session reads from the
 * file. Each test creates its TempRunDir before any key is written or any window is built.
 */
#include "config/config.h"
#include "core/runpaths.h"
#include "desk/login/loginwindow.h"
#include "desk/main/mainwindow.h"
#include "desk/settings/colourpicker.h"
#include "desk/settings/settingspage.h"
#include "support/settingsdesk.h"
#include "support/testenv.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"
#include "ui/theme.h"
#include "update/ftpclient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPointer>
#include <QRadioButton>
#include <QTest>

using md::desk::ColourPicker;
using md::desk::LoginWindow;
using md::desk::MainWindow;
using md::test::backgroundOf;
using md::ui::DialogScript;
using md::ui::MessageScript;
namespace keys = md::config::keys;

namespace {

// Finds a named control anywhere below root, cast to T. The run stops with qFatal when there is no
// such child, so a renamed or retyped control fails at once instead of leaving a null pointer for
// the checks that follow.
template <typename T = QWidget> T *find(const QWidget *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromUtf8(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// The real windows: a login window (not prepared, so no account file is needed) and a session's
// main window on it, deleted with the fixture.
struct RealDesk
{
    // Handed to each main window this fixture creates. As the first member it is built before both
    // windows and destroyed after them.
    md::update::FtpClient updateClient;
    LoginWindow login;
    // Guarded pointer to the current main window. It turns null if the window is destroyed
    // elsewhere, and deleting null does nothing, so the destructor and openMainWindow can delete
    // it without checking first.
    QPointer<MainWindow> main;

    RealDesk() { openMainWindow(); }
    ~RealDesk() { delete main; }

    void openMainWindow()
    {
        // The old window goes first, so only one main window exists at a time and the new one
        // starts from the stored values.
        delete main;
        main = new MainWindow(&login, updateClient);
        main->switchView(MainWindow::SettingsButton);
        main->show();
        // Waits until the window is on screen, so widgets have their final sizes and visibility. A
        // window that never appears only gives a warning, and the checks that follow report the
        // failure.
        if (!QTest::qWaitForWindowExposed(main))
            qWarning("main window not exposed");
    }
    // Searches only the current main window, so after openMainWindow it returns the new window's
    // controls. Login-window controls are found with find on login.
    template <typename T = QWidget> T *control(const char *name) const
    {
        return find<T>(main, name);
    }
};

} // namespace

class TestSettingsMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // As the program starts: fonts, then the login window's themed drawing.
        md::ui::installFontSubstitutions();
        md::ui::applyThemedDrawing(nullptr);
    }
    void settingsPageInTheWindow();
    void creationAppliesEverything();
    void changesReachTheRealWindows();
    void titleBackgroundAfterPictureNextWindow();
    void updateButtonShowsTheUpdatePage();
};

void TestSettingsMainWindow::settingsPageInTheWindow()
{
    md::test::TempRunDir run;
    RealDesk desk;
    QWidget *loginBox = desk.control("分组框_登录界面设置");
    QWidget *mainBox = desk.control("分组框_主界面设置");
    QVERIFY(loginBox->isVisible());
    QVERIFY(mainBox->isVisible());
    QCOMPARE(loginBox->pos(), QPoint(1, 2));
    // The main box sits on the same row, just right of the login box: a login box 280 wide puts
    // the main box at x 282.
    QCOMPARE(mainBox->pos(), QPoint(loginBox->width() + 2, 2));
    // Both boxes within the window, every control inside its box.
    QVERIFY(mainBox->geometry().right() < desk.main->width());
    // Maps the main box's bottom-left corner into window coordinates; its y must not pass the
    // window's height.
    QVERIFY(mainBox->mapTo(desk.main, QPoint(0, mainBox->height())).y() <= desk.main->height());
    for (QWidget *box : {loginBox, mainBox}) {
        for (QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            QVERIFY2(box->rect().contains(child->geometry()), qPrintable(child->objectName() + QStringLiteral(" %1,%2 %3x%4 in %5x%6").arg(child->x()).arg(child->y()).arg(child->width()).arg(child->height()).arg(box->width()).arg(box->height())));
    }
}

// Only three keys are stored before the window is built, so the font, colour and alignment checks
// on the title show the defaults used when their keys are absent.
void TestSettingsMainWindow::creationAppliesEverything()
{
    md::test::TempRunDir run;
    QVERIFY(md::config::writeKey(keys::kAutoSwipe, QStringLiteral("真")).ok());
    QVERIFY(md::config::writeKey(keys::kAutoUpdate, QStringLiteral("真")).ok());
    QVERIFY(md::config::writeKey(keys::kTitle, QStringLiteral("青柠美发")).ok());
    RealDesk desk;
    auto *title = desk.control<QLabel>("透明标签_软件标题");
    QCOMPARE(title->text(), QStringLiteral("青柠美发"));
    QCOMPARE(title->font().family(), QStringLiteral("楷体"));
    QCOMPARE(title->font().pointSize(), 25);
    QVERIFY(title->font().bold());
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(title->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(backgroundOf(desk.control("图片框_主题图片")), QColor(230, 187, 220));
    QCOMPARE(backgroundOf(desk.control("分组框_添加会员")), QColor(230, 187, 220));
    // The swipe page colour also reaches each of the seven controls listed next.
    QCOMPARE(backgroundOf(desk.control("分组框_刷卡")), QColor(148, 209, 86));
    for (const char *name : {"分组框3", "选择框_自动刷卡", "分组框5", "分组框6", "分组框4",
                             "单选框_精确查找", "单选框_模糊查找"})
        QCOMPARE(backgroundOf(desk.control(name)), QColor(148, 209, 86));
    QVERIFY(desk.control<QCheckBox>("选择框_自动刷卡")->isChecked());
    QVERIFY(desk.control<QCheckBox>("选择框_自动检测软件更新")->isChecked());
    QVERIFY(desk.control<QRadioButton>("单选框_重新登录")->isChecked());
    QCOMPARE(desk.control<QComboBox>("组合框_启动标题对齐方式")->currentText(),
             QStringLiteral("1.居中"));
}

// Works the page's login-window settings and checks them three times: at once, after the login
// window prepares itself from the file, and in a new main window.
void TestSettingsMainWindow::changesReachTheRealWindows()
{
    md::test::TempRunDir run;
    const QString picture = run.file(QStringLiteral("bg.png"));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    QVERIFY(image.save(picture));
    RealDesk desk;
    MessageScript messages;
    DialogScript dialogs;
    auto *banner = find<QLabel>(&desk.login, "透明标签_软件启动标语");
    auto *background = find<QLabel>(&desk.login, "图片框_启动背景");

    QVERIFY(md::test::selectItem(desk.control<QComboBox>("组合框_启动标题对齐方式"), 2));
    QCOMPARE(banner->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // Each dialog answer is scripted before the click that opens that dialog.
    dialogs.confirmColour(QColor(0, 0, 255));
    md::test::click(desk.control("颜色选择器_启动字体颜色"));
    QCOMPARE(banner->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // This font choice carries the colour (128,0,0), which replaces the blue just picked; the
    // checks after applyAppearance expect that colour.
    dialogs.confirmFont({QStringLiteral("黑体"), 22, QColor(128, 0, 0), true});
    md::test::click(desk.control("按钮_启动字体选择"));
    QCOMPARE(banner->font().pointSize(), 22);
    dialogs.confirmFile(picture);
    md::test::click(desk.control("按钮_选择启动背景"));
    QVERIFY(!background->pixmap().isNull());
    desk.control<QLineEdit>("编辑框_启动软件标题")->setText(QStringLiteral("欢迎光临"));
    // The banner text is stored here, but the banner label only gets it from applyAppearance
    // below.
    md::test::click(desk.control("按钮_启动标题"));

    // The login window's own preparation shows the same from the file.
    desk.login.applyAppearance();
    QCOMPARE(banner->text(), QStringLiteral("欢迎光临"));
    QCOMPARE(banner->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(banner->font().pointSize(), 22);
    QCOMPARE(banner->font().family(), QStringLiteral("黑体"));
    QCOMPARE(banner->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    QVERIFY(!background->pixmap().isNull());

    // A new main window shows the stored values.
    desk.openMainWindow();
    QCOMPARE(desk.control<QComboBox>("组合框_启动标题对齐方式")->currentText(),
             QStringLiteral("2.右对齐"));
    // The new window's picker shows the font dialog's colour, because that was the last colour
    // written.
    QCOMPARE(desk.control<ColourPicker>("颜色选择器_启动字体颜色")->colour(), QColor(128, 0, 0));
    QCOMPARE(desk.control<QLineEdit>("编辑框_启动背景")->text(), picture);
    QCOMPARE(desk.control<QLineEdit>("编辑框_启动软件标题")->text(), QStringLiteral("欢迎光临"));
    QCOMPARE(messages.shown().size(), 0);
    QCOMPARE(dialogs.unexpected().size(), 0);
}

// Writes the fixed bytes below to anim.gif. With the default animated mode, choosing this file
// gives the picture box a running movie.
void TestSettingsMainWindow::titleBackgroundAfterPictureNextWindow()
{
    md::test::TempRunDir run;
    const QString gif = run.file(QStringLiteral("anim.gif"));
    {
        QFile file(gif);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromHex(
            "47494638396110000800f00000ff000000000021f904000a00000021ff0b4e45545343415045322e30"
            "03010000002c000000001000080000020a848fa9cbed0fa39cac000021f904000a0000002c00000000"
            "100008008000"
            "00ff000000020a848fa9cbed0fa39cac00003b"));
    }
    RealDesk desk;
    MessageScript messages;
    DialogScript dialogs;
    dialogs.confirmFile(gif);
    md::test::click(desk.control("按钮_主题图片"));
    QVERIFY(desk.control<QLabel>("图片框_主题图片")->movie());
    QCOMPARE(desk.control<QLabel>("图片框_主题图片")->movie()->state(), QMovie::Running);

    // With a picture present, picking a title background colour first asks a question, and OK is
    // scripted for it.
    messages.answerOk();
    dialogs.confirmColour(QColor(10, 20, 30));
    md::test::click(desk.control("颜色选择器_主题背景色"));
    QCOMPARE(messages.shown().size(), 1);
    QVERIFY(desk.control<QLabel>("图片框_主题图片")->movie());

    desk.openMainWindow();
    auto *picture = desk.control<QLabel>("图片框_主题图片");
    // The new window reads the file as OK left it: no movie, no still picture, and the chosen
    // colour as the background.
    QVERIFY(!picture->movie());
    QVERIFY(picture->pixmap().isNull());
    QCOMPARE(backgroundOf(picture), QColor(10, 20, 30));
}

void TestSettingsMainWindow::updateButtonShowsTheUpdatePage()
{
    md::test::TempRunDir run;
    RealDesk desk;
    int started = 0;
    // Replaces the update check with a counter. The hook is reset right after the click, so
    // nothing later calls a lambda that holds a reference to this local.
    MainWindow::setUpdateCheckStarter([&started](MainWindow &) { ++started; });
    md::test::click(desk.control("按钮_更新检查"));
    MainWindow::setUpdateCheckStarter({});
    QCOMPARE(started, 1);
    // After the update button the settings view is no longer shown, so its main box is hidden.
    QVERIFY(!desk.control("分组框_主界面设置")->isVisible());
}

QTEST_MAIN(TestSettingsMainWindow)
#include "tst_settingsmainwindow.moc"
