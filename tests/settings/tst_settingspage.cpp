/*
 * Checks the settings page against the configuration file. Most tests use a Session, which builds
 * a desk on the current run directory and applies and shows its settings; layout tests use a bare
 * SettingsDesk. The tests cover where each control sits, combo contents, defaults with no file,
 * how stored and malformed values are read, the exact lines each action writes, refusals,
 * font-dialog reuse, colour targets, the title background question, failed writes, desks without
 * other windows, and the day and hours fields. Colours are stored as one integer with red in the
 * lowest byte, so QColor(r,g,b) is written as r + g*256 + b*65536; for example (230,187,220)
 * becomes 14466022. Dialogs and message boxes are answered through DialogScript and MessageScript,
 * scripted before the click that opens them.
 */
#include "config/config.h"
#include "core/runpaths.h"
#include "desk/settings/colourpicker.h"
#include "support/settingsdesk.h"
#include "support/testenv.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using md::desk::ColourPicker;
using md::test::backgroundOf;
using md::test::SettingsDesk;
using md::ui::DialogScript;
using md::ui::FontChoice;
using md::ui::MessageKind;
using md::ui::MessageScript;
namespace keys = md::config::keys;

namespace {

// Reads label text colour from the WindowText role, the role every colour check here compares.
QColor textColour(const QWidget *label)
{
    return label->palette().color(QPalette::WindowText);
}

// Masks out the vertical flags, so a label aligned right and vertically centred compares equal to
// Qt::AlignRight.
Qt::Alignment horizontal(const QLabel *label)
{
    return label->alignment() & Qt::AlignHorizontal_Mask;
}

// The argument holds UTF-8 source text. It is decoded and re-encoded as GB18030 before writing,
// which is the encoding the header check in everyWriteLandsInTheFile expects of the file.
void writeConfig(const QByteArray &gbkBody)
{
    QFile file(md::configFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QStringEncoder encoder("GB18030");
    file.write(encoder.encode(QString::fromUtf8(gbkBody)));
}

// One desk on the current run directory, settings applied and shown.
using Session = md::test::SettingsSession;

} // namespace

class TestSettingsPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { md::ui::installFontSubstitutions(); }

    void controlsAtTheirPlaces_data();
    void controlsAtTheirPlaces();
    void comboBoxItems_data();
    void comboBoxItems();
    void boxesSideBySideInTheWindow();
    void defaultsWithoutConfigurationFile();
    void storedValuesApplied();
    void everyWriteLandsInTheFile_data();
    void everyWriteLandsInTheFile();
    void emptyTextRefused_data();
    void emptyTextRefused();
    void titleShownAtOnceBannerAtNextLogin();
    void fontDialogKeepsItsLastValues();
    void firstFontDialogCancelled();
    void blackFromFontDialogIgnored_data();
    void blackFromFontDialogIgnored();
    void pickersReachTheirTargets();
    void alignmentSurvivesNewMainWindow();
    void titleBackgroundWithPicture_data();
    void titleBackgroundWithPicture();
    void titleBackgroundWithoutPicture();
    void swipePageColourOrder();
    void updateControls();
    void failedWriteReported();
    void worksWithOtherWindowsMissing_data();
    void worksWithOtherWindowsMissing();
    void dayAheadSettings_data();
    void dayAheadSettings();
    void counterBoxesKeepTheirControlsApart();
};

// One row per control: its object name (also the row name), the object name of its direct parent
// box, its exact geometry inside that box, and its text, which is empty where the control shows
// none.
void TestSettingsPage::controlsAtTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");

    const QString login = QStringLiteral("分组框_登录界面设置");
    const QString main = QStringLiteral("分组框_主界面设置");
    const QString update = QStringLiteral("分组框1");
    const auto row = [](const char *name, const QString &box, QRect place, const char *text) {
        QTest::newRow(name) << QString::fromUtf8(name) << box << place << QString::fromUtf8(text);
    };
    row("标签23", login, {19, 203, 60, 20}, "启动标题：");
    row("编辑框_启动软件标题", login, {80, 204, 145, 20}, "");
    row("按钮_启动标题", login, {227, 203, 40, 20}, "选择");
    row("标签20", login, {19, 241, 56, 16}, "字体颜色：");
    row("颜色选择器_启动字体颜色", login, {80, 240, 56, 20}, "");
    row("标签26", login, {160, 241, 56, 16}, "字体选择：");
    row("按钮_启动字体选择", login, {227, 241, 40, 20}, "选择");
    row("标签19", login, {19, 275, 56, 16}, "对齐方式：");
    row("组合框_启动标题对齐方式", login, {80, 276, 104, 20}, "");
    row("标签28", login, {19, 309, 60, 20}, "启动背景：");
    row("编辑框_启动背景", login, {80, 312, 146, 20}, "");
    row("按钮_选择启动背景", login, {228, 310, 40, 20}, "选择");
    row("标签22", login, {19, 349, 56, 16}, "显示方式：");
    row("组合框_启动背景显示方式", login, {80, 348, 108, 20}, "");
    row("单选框_完全退出", login, {40, 394, 80, 16}, "完全退出");
    row("单选框_重新登录", login, {135, 394, 80, 16}, "重新登录");
    row("单选框_主题静态", main, {25, 23, 102, 16}, "宣传图 静态");
    row("单选框_主题动态", main, {137, 23, 102, 16}, "宣传图 动态");
    row("标签27", main, {23, 54, 60, 20}, "软件标题：");
    row("编辑框_软件标题", main, {83, 55, 150, 20}, "");
    row("按钮_软件标题", main, {234, 54, 40, 20}, "选择");
    row("标签21", main, {23, 90, 56, 16}, "字体颜色：");
    row("颜色选择器_软件标题颜色", main, {79, 90, 56, 20}, "");
    row("标签18", main, {164, 90, 56, 16}, "字体选择：");
    row("按钮_软件标题字体选择", main, {226, 90, 40, 20}, "选择");
    row("标签15", main, {23, 126, 56, 16}, "对齐方式：");
    row("组合框_软件标题对齐方式", main, {83, 125, 104, 20}, "");
    row("标签25", main, {23, 160, 60, 20}, "宣传图片：");
    row("编辑框_LODO地址", main, {83, 161, 146, 20}, "");
    row("按钮_主题图片", main, {235, 161, 40, 20}, "选择");
    row("标签17", main, {23, 194, 56, 16}, "图片边框：");
    row("组合框_主题图片边框", main, {81, 191, 108, 20}, "");
    row("标签16", main, {212, 203, 63, 16}, "标题背景色");
    row("颜色选择器_主题背景色", main, {221, 229, 45, 20}, "");
    row("标签14", main, {23, 228, 56, 16}, "显示方式：");
    row("组合框_主题显示方式", main, {81, 227, 108, 20}, "");
    row("标签24", main, {23, 252, 93, 16}, "会员添加背景色：");
    row("颜色选择器_会员添加背景色", main, {126, 251, 68, 20}, "");
    row("标签29", main, {23, 280, 93, 16}, "刷卡记录背景色：");
    row("颜色选择器_刷卡记录背景色", main, {126, 279, 68, 20}, "");
    // 分组框1 sits in the main box itself and is the parent box of the two update controls below.
    row("分组框1", main, {10, 322, 280, 72}, "");
    row("按钮_更新检查", update, {16, 24, 96, 32}, "检测软件更新");
    row("选择框_自动检测软件更新", update, {144, 24, 128, 36}, "自动检测软件更新");
}

void TestSettingsPage::controlsAtTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QString, box);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    md::test::TempRunDir run;
    SettingsDesk desk;
    QWidget *control = desk.control(name);
    // The parent must be the named box itself, not just an ancestor of the control.
    QCOMPARE(control->parentWidget()->objectName(), box);
    QCOMPARE(control->geometry(), place);
    // Text is compared only for labels and for buttons that are not a ColourPicker; a picker's
    // text is never checked.
    if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QAbstractButton *>(control);
             button && !qobject_cast<ColourPicker *>(control))
        QCOMPARE(button->text(), text);
    // Every name with this prefix must be a ColourPicker, whatever box it is in.
    if (name.startsWith(QStringLiteral("颜色选择器_")))
        QVERIFY(qobject_cast<ColourPicker *>(control));
}

// Each item text starts with its own index, so "2.右对齐" is item 2. The two alignment combos share
// one list, and the two display-mode combos share another.
void TestSettingsPage::comboBoxItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    const QStringList alignments = {QStringLiteral("0.左对齐"), QStringLiteral("1.居中"),
                                    QStringLiteral("2.右对齐")};
    const QStringList modes = {QStringLiteral("0.居左上"), QStringLiteral("1.缩放"),
                               QStringLiteral("2.居中")};
    QTest::newRow("banner alignment") << QStringLiteral("组合框_启动标题对齐方式") << alignments;
    QTest::newRow("background mode") << QStringLiteral("组合框_启动背景显示方式") << modes;
    QTest::newRow("title alignment") << QStringLiteral("组合框_软件标题对齐方式") << alignments;
    QTest::newRow("picture mode") << QStringLiteral("组合框_主题显示方式") << modes;
    QTest::newRow("border") << QStringLiteral("组合框_主题图片边框")
                            << QStringList{QStringLiteral("0.无边框"), QStringLiteral("1.凹入式"),
                                           QStringLiteral("2.凸出式"),
                                           QStringLiteral("3.浅凹入式")};
}

void TestSettingsPage::comboBoxItems()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    md::test::TempRunDir run;
    SettingsDesk desk;
    auto *combo = desk.control<QComboBox>(name);
    QStringList shown;
    // Gathers every item in order, so an extra, missing or reordered item fails the whole
    // comparison.
    for (int i = 0; i < combo->count(); ++i)
        shown.append(combo->itemText(i));
    QCOMPARE(shown, items);
}

// Uses a bare SettingsDesk, because only placement is checked here, not applied values.
void TestSettingsPage::boxesSideBySideInTheWindow()
{
    md::test::TempRunDir run;
    SettingsDesk desk;
    auto *login = desk.control(QStringLiteral("分组框_登录界面设置"));
    auto *main = desk.control(QStringLiteral("分组框_主界面设置"));
    QVERIFY(desk.page()->isAncestorOf(login));
    QVERIFY(desk.page()->isAncestorOf(main));
    QCOMPARE(login->parentWidget(), main->parentWidget());
    // As the layout routine places them: the second box at the first one's width + 2.
    QCOMPARE(main->x(), login->width() + 2);
    // Both boxes plus the 2-pixel gap must fit in 911 pixels: boxes 300 and 600 wide need 902.
    QVERIFY(login->width() + 2 + main->width() <= 911);
    for (QWidget *box : {login, main}) {
        for (QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            QVERIFY2(box->rect().contains(child->geometry()), qPrintable(child->objectName()));
    }
}

// With no file, every control shows its default, and reading those defaults creates no file.
void TestSettingsPage::defaultsWithoutConfigurationFile()
{
    md::test::TempRunDir run;
    Session s;
    QCOMPARE(s.control<ColourPicker>("颜色选择器_启动字体颜色")->colour(), QColor(255, 0, 0));
    QCOMPARE(s.control<QComboBox>("组合框_启动标题对齐方式")->currentText(),
             QStringLiteral("1.居中"));
    QCOMPARE(s.control<QLineEdit>("编辑框_启动背景")->text(), QString());
    QCOMPARE(s.control<QComboBox>("组合框_启动背景显示方式")->currentText(),
             QStringLiteral("1.缩放"));
    QCOMPARE(s.control<QLineEdit>("编辑框_启动软件标题")->text(),
             QStringLiteral("禾川软件开发工作室"));
    QVERIFY(s.control<QRadioButton>("单选框_重新登录")->isChecked());
    QVERIFY(!s.control<QRadioButton>("单选框_完全退出")->isChecked());

    auto *title = s.control<QLabel>("透明标签_软件标题");
    QCOMPARE(title->text(), QStringLiteral("禾川软件开发工作室"));
    // The title edit and the title label show the same default text.
    QCOMPARE(s.control<QLineEdit>("编辑框_软件标题")->text(), QStringLiteral("禾川软件开发工作室"));
    QCOMPARE(title->font().family(), QStringLiteral("楷体"));
    QCOMPARE(title->font().pointSize(), 25);
    QVERIFY(title->font().bold());
    QCOMPARE(textColour(title), QColor(255, 0, 0));
    QCOMPARE(horizontal(title), Qt::AlignHCenter);
    QCOMPARE(s.control<ColourPicker>("颜色选择器_软件标题颜色")->colour(), QColor(255, 0, 0));
    // Index 1 is "1.居中", matching the centred label.
    QCOMPARE(s.control<QComboBox>("组合框_软件标题对齐方式")->currentIndex(), 1);

    auto *picture = s.control<QLabel>("图片框_主题图片");
    QVERIFY(picture->pixmap().isNull());
    QVERIFY(!picture->movie());
    QCOMPARE(backgroundOf(picture), QColor(230, 187, 220));
    // Border index 0, "0.无边框", leaves the picture box without a frame.
    QCOMPARE(picture->frameShape(), QFrame::NoFrame);
    QCOMPARE(s.control<QLineEdit>("编辑框_LODO地址")->text(), QString());
    QCOMPARE(s.control<QComboBox>("组合框_主题显示方式")->currentIndex(), 0);
    QCOMPARE(s.control<QComboBox>("组合框_主题图片边框")->currentIndex(), 0);
    // With no key, the animated radio button is the one checked.
    QVERIFY(s.control<QRadioButton>("单选框_主题动态")->isChecked());
    QCOMPARE(s.control<ColourPicker>("颜色选择器_主题背景色")->colour(), QColor(230, 187, 220));

    QCOMPARE(backgroundOf(s.control("分组框_添加会员")), QColor(230, 187, 220));
    // 14466022 = 230 + 187*256 + 220*65536, the colour (230,187,220) shown on 分组框_添加会员.
    QCOMPARE(s.control<ColourPicker>("颜色选择器_会员添加背景色")->colourValue(), 14466022);
    QCOMPARE(backgroundOf(s.control("分组框_刷卡")), QColor(148, 209, 86));
    // 5689748 = 148 + 209*256 + 86*65536, which is (148,209,86).
    QCOMPARE(s.control<ColourPicker>("颜色选择器_刷卡记录背景色")->colourValue(), 5689748);
    // The swipe page colour also sits on each of these seven controls; QVERIFY2 names the one that
    // differs.
    for (const char *name : {"分组框3", "选择框_自动刷卡", "分组框5", "分组框6", "分组框4",
                             "单选框_精确查找", "单选框_模糊查找"})
        QVERIFY2(backgroundOf(s.control(name)) == QColor(148, 209, 86), name);

    QVERIFY(!s.control<QCheckBox>("选择框_自动刷卡")->isChecked());
    QVERIFY(!s.control<QCheckBox>("选择框_自动检测软件更新")->isChecked());
    // Showing the values writes nothing.
    QVERIFY(!QFile::exists(md::configFilePath()));
}

// Stores a mix of well-formed and malformed values and checks how each one is read.
void TestSettingsPage::storedValuesApplied()
{
    md::test::TempRunDir run;
    // Lines end in CRLF, and writeConfig stores them as GB18030.
    writeConfig("[软件配置]\r\n"
                "启动标语字体颜色=65280\r\n"
                "启动标语对齐方式=2\r\n"
                "启动背景=/nowhere/bg.png\r\n"
                "启动背景显示方式=0\r\n"
                "软件启动标语=欢迎光临\r\n"
                "软件标题=青柠美发\r\n"
                "重新登录=\r\n"
                "主题动态=假\r\n"
                "主题显示方式=2\r\n"
                "软件标题边框=2\r\n"
                "软件标题对齐方式=7\r\n"
                "软件标题字体颜色=16711680\r\n"
                "软件标题字体名称=宋体\r\n"
                "软件标题字体大小=30.9\r\n"
                "软件标题字体加粗=yes\r\n"
                "logo背景色=0\r\n"
                "添加会员背景色=255\r\n"
                "刷卡记录背景色=16777215\r\n"
                "自动刷卡=真\r\n"
                "自动更新=真\r\n");
    Session s;
    // 65280 = 255*256 puts 255 in the green byte, giving (0,255,0).
    QCOMPARE(s.control<ColourPicker>("颜色选择器_启动字体颜色")->colour(), QColor(0, 255, 0));
    QCOMPARE(s.control<QComboBox>("组合框_启动标题对齐方式")->currentIndex(), 2);
    QCOMPARE(s.control<QLineEdit>("编辑框_启动背景")->text(), QStringLiteral("/nowhere/bg.png"));
    QCOMPARE(s.control<QComboBox>("组合框_启动背景显示方式")->currentIndex(), 0);
    QCOMPARE(s.control<QLineEdit>("编辑框_启动软件标题")->text(), QStringLiteral("欢迎光临"));
    // Only "真" keeps the login: an empty value is full exit.
    QVERIFY(s.control<QRadioButton>("单选框_完全退出")->isChecked());

    auto *title = s.control<QLabel>("透明标签_软件标题");
    QCOMPARE(title->text(), QStringLiteral("青柠美发"));
    // 主题动态=假 selects the still radio button.
    QVERIFY(s.control<QRadioButton>("单选框_主题静态")->isChecked());
    QCOMPARE(s.control<QComboBox>("组合框_主题显示方式")->currentIndex(), 2);
    QCOMPARE(s.control<QComboBox>("组合框_主题图片边框")->currentIndex(), 2);
    // Border index 2 gives the picture box a raised shadow.
    QCOMPARE(s.control<QLabel>("图片框_主题图片")->frameShadow(), QFrame::Raised);
    // An index out of range is passed on: no item is selected, the label goes left.
    QCOMPARE(s.control<QComboBox>("组合框_软件标题对齐方式")->currentIndex(), -1);
    QCOMPARE(horizontal(title), Qt::AlignLeft);
    // 16711680 = 255*65536, which is pure blue.
    QCOMPARE(textColour(title), QColor(0, 0, 255));
    QCOMPARE(title->font().family(), QStringLiteral("宋体"));
    // "30.9" gives 30: the fraction is dropped, not rounded.
    QCOMPARE(title->font().pointSize(), 30);
    // "yes" does not make the title bold; the bold value this page writes is 真.
    QVERIFY(!title->font().bold());
    // A stored 0 is read as black, not as an absent colour.
    QCOMPARE(backgroundOf(s.control("图片框_主题图片")), QColor(0, 0, 0));
    // 255 fills only the lowest byte, which is pure red.
    QCOMPARE(backgroundOf(s.control("分组框_添加会员")), QColor(255, 0, 0));
    // 16777215 fills all three bytes, giving white, and it reaches the swipe page's controls too.
    QCOMPARE(backgroundOf(s.control("单选框_模糊查找")), QColor(255, 255, 255));
    QVERIFY(s.control<QCheckBox>("选择框_自动刷卡")->isChecked());
    QVERIFY(s.control<QCheckBox>("选择框_自动检测软件更新")->isChecked());
}

// Each row pairs an action with every line the file holds afterwards, in order. The header is not
// in the list because it is checked on its own.
void TestSettingsPage::everyWriteLandsInTheFile_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>(
        "lines"); // the file's lines afterwards, "%RUN%" the run directory

    const auto row = [](const char *action, std::initializer_list<const char *> lines) {
        QStringList expected;
        for (const char *line : lines)
            expected.append(QString::fromUtf8(line));
        QTest::newRow(action) << QString::fromUtf8(action) << expected;
    };
    row("banner", {"软件启动标语=新店开张"});
    // The colour (0,0,128) is written as 128*65536 = 8388608, and the banner font writes no bold
    // key.
    row("banner font",
        {"启动标语字体名称=黑体", "启动标语字体大小=20", "启动标语字体颜色=8388608"});
    // (10,20,30) gives 10 + 20*256 + 30*65536 = 1971210.
    row("banner colour", {"启动标语字体颜色=1971210"});
    // Black picked with the picker itself is written as 0.
    row("banner colour black", {"启动标语字体颜色=0"});
    row("banner alignment", {"启动标语对齐方式=2"});
    row("background", {"启动背景=%RUN%/bg.png"});
    row("background mode", {"启动背景显示方式=0"});
    // The clicked radio button's key is written first, then the other button's key as 假.
    row("full exit", {"完全退出=真", "重新登录=假"});
    row("relogin", {"重新登录=真", "完全退出=假"});
    row("title", {"软件标题=青柠美发"});
    // Unlike the banner, the title font also writes bold; its colour (128,0,0) is written as 128.
    row("title font", {"软件标题字体名称=宋体", "软件标题字体大小=14", "软件标题字体颜色=128",
                       "软件标题字体加粗=真"});
    // (0,128,0) gives 128*256 = 32768.
    row("title colour", {"软件标题字体颜色=32768"});
    row("title alignment", {"软件标题对齐方式=0"});
    row("title picture", {"主题图片=%RUN%/logo.png"});
    row("border", {"软件标题边框=3"});
    row("picture mode", {"主题显示方式=2"});
    row("still", {"主题静态=真", "主题动态=假"});
    row("animated", {"主题动态=真", "主题静态=假"});
    // (1,2,3) gives 1 + 2*256 + 3*65536 = 197121.
    row("title background", {"logo背景色=197121"});
    // Picking the default colour again still writes the key.
    row("member page", {"添加会员背景色=14466022"});
    row("swipe page", {"刷卡记录背景色=5689748"});
    row("auto update on", {"自动更新=真"});
    // Toggled on and then off, the file holds a single line with 假, so the second write replaced
    // the first.
    row("auto update off", {"自动更新=假"});
}

void TestSettingsPage::everyWriteLandsInTheFile()
{
    QFETCH(QString, action);
    QFETCH(QStringList, lines);
    md::test::TempRunDir run;
    // Both pictures exist before the session starts, so the scripted file answers point at real
    // files.
    QVERIFY(QImage(4, 4, QImage::Format_RGB32).save(run.file(QStringLiteral("bg.png"))));
    QVERIFY(QImage(4, 4, QImage::Format_RGB32).save(run.file(QStringLiteral("logo.png"))));
    Session s;
    MessageScript messages;
    DialogScript dialogs;

    using md::test::click;
    using md::test::clickIndicator;
    using md::test::selectItem;
    // Scripts the colour answer, then clicks the picker that opens the dialog.
    const auto pickColour = [&](const char *picker, QColor colour) {
        dialogs.confirmColour(colour);
        click(s.control(picker));
    };
    // Maps each row's action name to the steps that perform it.
    const QHash<QString, std::function<void()>> actions = {
        {QStringLiteral("banner"),
         [&] {
             s.control<QLineEdit>("编辑框_启动软件标题")->setText(QStringLiteral("新店开张"));
             click(s.control("按钮_启动标题"));
         }},
        {QStringLiteral("banner font"),
         [&] {
             dialogs.confirmFont({QStringLiteral("黑体"), 20, QColor(0, 0, 128), false});
             click(s.control("按钮_启动字体选择"));
         }},
        {QStringLiteral("banner colour"),
         [&] { pickColour("颜色选择器_启动字体颜色", QColor(10, 20, 30)); }},
        {QStringLiteral("banner colour black"),
         [&] { pickColour("颜色选择器_启动字体颜色", Qt::black); }},
        {QStringLiteral("banner alignment"),
         [&] { QVERIFY(selectItem(s.control<QComboBox>("组合框_启动标题对齐方式"), 2)); }},
        {QStringLiteral("background"),
         [&] {
             dialogs.confirmFile(run.file(QStringLiteral("bg.png")));
             click(s.control("按钮_选择启动背景"));
         }},
        {QStringLiteral("background mode"),
         [&] { QVERIFY(selectItem(s.control<QComboBox>("组合框_启动背景显示方式"), 0)); }},
        {QStringLiteral("full exit"),
         [&] { clickIndicator(s.control<QRadioButton>("单选框_完全退出")); }},
        {QStringLiteral("relogin"),
         [&] { clickIndicator(s.control<QRadioButton>("单选框_重新登录")); }},
        {QStringLiteral("title"),
         [&] {
             s.control<QLineEdit>("编辑框_软件标题")->setText(QStringLiteral("青柠美发"));
             click(s.control("按钮_软件标题"));
         }},
        {QStringLiteral("title font"),
         [&] {
             dialogs.confirmFont({QStringLiteral("宋体"), 14, QColor(128, 0, 0), true});
             click(s.control("按钮_软件标题字体选择"));
         }},
        {QStringLiteral("title colour"),
         [&] { pickColour("颜色选择器_软件标题颜色", QColor(0, 128, 0)); }},
        {QStringLiteral("title alignment"),
         [&] { QVERIFY(selectItem(s.control<QComboBox>("组合框_软件标题对齐方式"), 0)); }},
        {QStringLiteral("title picture"),
         [&] {
             dialogs.confirmFile(run.file(QStringLiteral("logo.png")));
             click(s.control("按钮_主题图片"));
         }},
        {QStringLiteral("border"),
         [&] { QVERIFY(selectItem(s.control<QComboBox>("组合框_主题图片边框"), 3)); }},
        {QStringLiteral("picture mode"),
         [&] { QVERIFY(selectItem(s.control<QComboBox>("组合框_主题显示方式"), 2)); }},
        {QStringLiteral("still"),
         [&] { clickIndicator(s.control<QRadioButton>("单选框_主题静态")); }},
        {QStringLiteral("animated"),
         [&] { clickIndicator(s.control<QRadioButton>("单选框_主题动态")); }},
        {QStringLiteral("title background"),
         [&] { pickColour("颜色选择器_主题背景色", QColor(1, 2, 3)); }},
        {QStringLiteral("member page"),
         [&] { pickColour("颜色选择器_会员添加背景色", QColor(230, 187, 220)); }},
        {QStringLiteral("swipe page"),
         [&] { pickColour("颜色选择器_刷卡记录背景色", QColor(148, 209, 86)); }},
        {QStringLiteral("auto update on"),
         [&] { clickIndicator(s.control<QCheckBox>("选择框_自动检测软件更新")); }},
        {QStringLiteral("auto update off"),
         [&] {
             clickIndicator(s.control<QCheckBox>("选择框_自动检测软件更新"));
             clickIndicator(s.control<QCheckBox>("选择框_自动检测软件更新"));
         }},
    };
    // A row whose name has no entry here fails, instead of silently running nothing.
    QVERIFY(actions.contains(action));
    actions.value(action)();

    // %RUN% becomes this run's directory path.
    lines.replaceInStrings(QStringLiteral("%RUN%"), run.path());
    QCOMPARE(md::test::configLines(), lines);
    // The file must begin with the section header and CRLF, encoded as GB18030.
    const QByteArray header = QStringEncoder("GB18030").encode(QStringLiteral("[软件配置]\r\n"));
    QVERIFY(md::test::configBytes().startsWith(header));
    QCOMPARE(messages.shown().size(), 0);
    QCOMPARE(dialogs.unexpected().size(), 0);
    // Every scripted answer was used, so the action did open each dialog it was meant to.
    QCOMPARE(dialogs.pendingAnswers(), 0);
}

// Each row pairs an edit and its confirm button with a blank text, either empty or spaces only,
// and the message that refuses it.
void TestSettingsPage::emptyTextRefused_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString bannerMessage = QStringLiteral("软件启动界面标语不能为空");
    const QString titleMessage = QStringLiteral("软件标题不能为空");
    QTest::newRow("banner empty") << QStringLiteral("编辑框_启动软件标题")
                                  << QStringLiteral("按钮_启动标题") << QString() << bannerMessage;
    // Mixes ASCII spaces with a full-width space, so blanks of both widths count as empty.
    QTest::newRow("banner blanks")
        << QStringLiteral("编辑框_启动软件标题") << QStringLiteral("按钮_启动标题")
        << QStringLiteral("  　 ") << bannerMessage;
    QTest::newRow("title empty") << QStringLiteral("编辑框_软件标题")
                                 << QStringLiteral("按钮_软件标题") << QString() << titleMessage;
    QTest::newRow("title blanks") << QStringLiteral("编辑框_软件标题")
                                  << QStringLiteral("按钮_软件标题") << QStringLiteral("   ")
                                  << titleMessage;
}

void TestSettingsPage::emptyTextRefused()
{
    QFETCH(QString, edit);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QString, message);
    md::test::TempRunDir run;
    // Old values are stored first, so any write would show up as changed bytes.
    writeConfig("[软件配置]\r\n软件启动标语=旧标语\r\n软件标题=旧标题\r\n");
    const QByteArray before = md::test::configBytes();
    Session s;
    MessageScript messages;
    // The refusal is a message box that needs an OK, so OK is scripted before the click.
    messages.answerOk();
    s.desk.control<QLineEdit>(edit)->setText(text);
    md::test::click(s.desk.control(button));
    // Exactly one message appears, with this row's text.
    QCOMPARE(messages.texts(), QStringList{message});
    QCOMPARE(messages.shown().first().kind, MessageKind::Ok);
    QCOMPARE(md::test::configBytes(), before);
    // The title label keeps the stored title.
    QCOMPARE(s.control<QLabel>("透明标签_软件标题")->text(), QStringLiteral("旧标题"));
}

void TestSettingsPage::titleShownAtOnceBannerAtNextLogin()
{
    md::test::TempRunDir run;
    Session s;
    MessageScript messages;
    auto *loginBanner = s.loginControl<QLabel>("透明标签_软件启动标语");
    // Marks the login banner so the test can tell whether the button sets it.
    loginBanner->setText(QStringLiteral("prepared"));
    s.control<QLineEdit>("编辑框_启动软件标题")->setText(QStringLiteral("新标语"));
    md::test::click(s.control("按钮_启动标题"));
    // The new banner is stored at once.
    QCOMPARE(md::test::storedValue(keys::kBanner), QStringLiteral("新标语"));
    // The login window's preparation takes the new banner, not the button.
    QCOMPARE(loginBanner->text(), QStringLiteral("prepared"));

    s.control<QLineEdit>("编辑框_软件标题")->setText(QStringLiteral("新标题"));
    md::test::click(s.control("按钮_软件标题"));
    // Unlike the banner, the title appears in its label at once.
    QCOMPARE(s.control<QLabel>("透明标签_软件标题")->text(), QStringLiteral("新标题"));
    QCOMPARE(messages.shown().size(), 0);
}

void TestSettingsPage::fontDialogKeepsItsLastValues()
{
    md::test::TempRunDir run;
    Session s;
    MessageScript messages;
    DialogScript dialogs;
    auto *title = s.control<QLabel>("透明标签_软件标题");
    auto *banner = s.loginControl<QLabel>("透明标签_软件启动标语");

    // Name, size, colour and bold, in the order FontChoice is built throughout these tests.
    const FontChoice chosen{QStringLiteral("宋体"), 30, QColor(0, 0, 255), true};
    dialogs.confirmFont(chosen);
    md::test::click(s.control("按钮_软件标题字体选择"));
    QCOMPARE(title->font().family(), QStringLiteral("宋体"));
    QCOMPARE(title->font().pointSize(), 30);
    QVERIFY(title->font().bold());
    QCOMPARE(textColour(title), QColor(0, 0, 255));
    QCOMPARE(s.control<ColourPicker>("颜色选择器_软件标题颜色")->colour(), QColor(0, 0, 255));

    // Cancelled for the banner: the dialog's last values, chosen for the title, apply.
    dialogs.cancelFont();
    md::test::click(s.control("按钮_启动字体选择"));
    // The dialog opened for the banner starts from the title's choice, which is the dialog's last
    // value.
    QCOMPARE(dialogs.requests().last().initialFont, chosen);
    QCOMPARE(banner->font().family(), QStringLiteral("宋体"));
    QCOMPARE(banner->font().pointSize(), 30);
    QCOMPARE(textColour(banner), QColor(0, 0, 255));
    // The banner picker follows the applied font colour too.
    QCOMPARE(s.control<ColourPicker>("颜色选择器_启动字体颜色")->colour(), QColor(0, 0, 255));
    QCOMPARE(md::test::storedValue(keys::kBannerFontName), QStringLiteral("宋体"));
    QCOMPARE(md::test::storedValue(keys::kBannerFontSize), QStringLiteral("30"));
    // (0,0,255) is stored as 255*65536 = 16711680.
    QCOMPARE(md::test::storedValue(keys::kBannerColour), QStringLiteral("16711680"));

    // Cancelled again for the title: the bold key is written from the dialog's last values.
    dialogs.cancelFont();
    md::test::click(s.control("按钮_软件标题字体选择"));
    // Bold comes from the remembered choice, which was bold.
    QCOMPARE(md::test::storedValue(keys::kTitleBold), QStringLiteral("真"));
    // Three clicks opened three font dialogs.
    QCOMPARE(dialogs.requests().size(), 3);
    QCOMPARE(messages.shown().size(), 0);
}

void TestSettingsPage::firstFontDialogCancelled()
{
    md::test::TempRunDir run;
    Session s;
    DialogScript dialogs;
    auto *title = s.control<QLabel>("透明标签_软件标题");
    dialogs.cancelFont();
    md::test::click(s.control("按钮_软件标题字体选择"));
    // A dialog never used holds no name, size 0, colour 0 and no bold: only bold is applied.
    QCOMPARE(dialogs.requests().first().initialFont, FontChoice{});
    // Only the bold key is written, as 假; the label keeps its default family, size and colour.
    QCOMPARE(md::test::configLines(), QStringList{QStringLiteral("软件标题字体加粗=假")});
    QVERIFY(!title->font().bold());
    QCOMPARE(title->font().family(), QStringLiteral("楷体"));
    QCOMPARE(title->font().pointSize(), 25);
    QCOMPARE(textColour(title), QColor(255, 0, 0));

    // Cancelling the unused dialog for the banner writes nothing, because the banner has no bold
    // key; the file still holds the one line.
    dialogs.cancelFont();
    md::test::click(s.control("按钮_启动字体选择"));
    QCOMPARE(md::test::configLines(), QStringList{QStringLiteral("软件标题字体加粗=假")});
}

// Each row gives a font button, its colour picker, the colour key, whether the label lives on the
// login window, and the label's name.
void TestSettingsPage::blackFromFontDialogIgnored_data()
{
    QTest::addColumn<QString>("fontButton");
    QTest::addColumn<QString>("picker");
    QTest::addColumn<QString>("colourKey");
    QTest::addColumn<bool>("onLogin");
    QTest::addColumn<QString>("label");
    QTest::newRow("banner") << QStringLiteral("按钮_启动字体选择")
                            << QStringLiteral("颜色选择器_启动字体颜色") << keys::kBannerColour
                            << true << QStringLiteral("透明标签_软件启动标语");
    QTest::newRow("title") << QStringLiteral("按钮_软件标题字体选择")
                           << QStringLiteral("颜色选择器_软件标题颜色") << keys::kTitleColour
                           << false << QStringLiteral("透明标签_软件标题");
}

void TestSettingsPage::blackFromFontDialogIgnored()
{
    QFETCH(QString, fontButton);
    QFETCH(QString, picker);
    QFETCH(QString, colourKey);
    QFETCH(bool, onLogin);
    QFETCH(QString, label);
    md::test::TempRunDir run;
    Session s;
    DialogScript dialogs;
    // onLogin chooses the login window's label instead of the main window's.
    QWidget *target = s.desk.control<QLabel>(label, onLogin);
    const QColor before = textColour(target);

    // Black from the font dialog is neither stored nor applied, and the picker keeps its red
    // default. The font family still changes.
    dialogs.confirmFont({QStringLiteral("黑体"), 12, Qt::black, false});
    md::test::click(s.desk.control(fontButton));
    // nullopt means the key does not appear in the file at all.
    QCOMPARE(md::test::storedValue(colourKey), std::nullopt);
    QCOMPARE(textColour(target), before);
    QCOMPARE(s.desk.control<ColourPicker>(picker)->colour(), QColor(255, 0, 0));
    QCOMPARE(target->font().family(), QStringLiteral("黑体"));

    // Black picked with the picker itself is stored as 0 and applied.
    dialogs.confirmColour(Qt::black);
    md::test::click(s.desk.control(picker));
    QCOMPARE(md::test::storedValue(colourKey), QStringLiteral("0"));
    QCOMPARE(textColour(target), QColor(0, 0, 0));
    // The picker's dialog starts from the picker's own red, untouched by the font dialog's black.
    QCOMPARE(dialogs.requests().last().initialColour, QColor(255, 0, 0));
}

void TestSettingsPage::pickersReachTheirTargets()
{
    md::test::TempRunDir run;
    Session s;
    DialogScript dialogs;
    const QColor colour(12, 34, 56);
    const auto pick = [&](const char *picker) {
        dialogs.confirmColour(colour);
        md::test::click(s.control(picker));
    };
    pick("颜色选择器_启动字体颜色");
    // The banner picker colours the login window's banner label.
    QCOMPARE(textColour(s.loginControl("透明标签_软件启动标语")), colour);
    pick("颜色选择器_软件标题颜色");
    QCOMPARE(textColour(s.control("透明标签_软件标题")), colour);
    pick("颜色选择器_会员添加背景色");
    QCOMPARE(backgroundOf(s.control("分组框_添加会员")), colour);
    pick("颜色选择器_刷卡记录背景色");
    QCOMPARE(backgroundOf(s.control("分组框_刷卡")), colour);
    // The swipe picker also colours each of these seven controls.
    for (const char *name : {"分组框3", "选择框_自动刷卡", "分组框5", "分组框6", "分组框4",
                             "单选框_精确查找", "单选框_模糊查找"})
        QCOMPARE(backgroundOf(s.control(name)), colour);

    // A cancelled colour dialog changes nothing.
    dialogs.cancelColour();
    md::test::click(s.control("颜色选择器_会员添加背景色"));
    QCOMPARE(s.control<ColourPicker>("颜色选择器_会员添加背景色")->colour(), colour);
    // 0x38220C holds 56, 34 and 12 from the high byte down: the (12,34,56) picked earlier, still
    // stored after the cancel.
    QCOMPARE(md::test::storedValue(keys::kMemberPageColour), QString::number(0x38220C));
    QCOMPARE(dialogs.unexpected().size(), 0);
}

void TestSettingsPage::alignmentSurvivesNewMainWindow()
{
    md::test::TempRunDir run;
    {
        Session s;
        QVERIFY(md::test::selectItem(s.control<QComboBox>("组合框_启动标题对齐方式"), 2));
        QCOMPARE(horizontal(s.loginControl<QLabel>("透明标签_软件启动标语")), Qt::AlignRight);
        QVERIFY(md::test::selectItem(s.control<QComboBox>("组合框_软件标题对齐方式"), 2));
        QCOMPARE(horizontal(s.control<QLabel>("透明标签_软件标题")), Qt::AlignRight);
        // The vertical placing of the labels stays.
        QVERIFY(s.control<QLabel>("透明标签_软件标题")->alignment() & Qt::AlignVCenter);
    }
    Session next;
    QCOMPARE(next.control<QComboBox>("组合框_启动标题对齐方式")->currentText(),
             QStringLiteral("2.右对齐"));
    QCOMPARE(next.control<QComboBox>("组合框_软件标题对齐方式")->currentText(),
             QStringLiteral("2.右对齐"));
    QCOMPARE(horizontal(next.control<QLabel>("透明标签_软件标题")), Qt::AlignRight);
}

void TestSettingsPage::titleBackgroundWithPicture_data()
{
    // The answer to the question asked when a title background colour is picked while a picture is
    // shown.
    QTest::addColumn<int>("answer");
    QTest::newRow("OK") << md::ui::kAnswerOk;
    QTest::newRow("Cancel") << md::ui::kAnswerCancel;
}

void TestSettingsPage::titleBackgroundWithPicture()
{
    QFETCH(int, answer);
    md::test::TempRunDir run;
    const QString logo = run.file(QStringLiteral("logo.png"));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::green);
    QVERIFY(image.save(logo));
    const QColor chosen(1, 2, 3);
    {
        Session s;
        MessageScript messages;
        DialogScript dialogs;
        dialogs.confirmFile(logo);
        md::test::click(s.control("按钮_主题图片"));
        auto *picture = s.control<QLabel>("图片框_主题图片");
        QVERIFY(!picture->pixmap().isNull());
        // Snapshot of the file once the picture is stored, to compare against after Cancel.
        const QByteArray before = md::test::configBytes();

        messages.answer(answer);
        dialogs.confirmColour(chosen);
        md::test::click(s.control("颜色选择器_主题背景色"));
        QCOMPARE(messages.texts(),
                 QStringList{QStringLiteral(
                     "您现在已经拥有宣传主题图片了！！\r\n您确定要更换为背景颜色吗？")});
        QCOMPARE(messages.shown().first().kind, MessageKind::OkCancelQuestion);
        // Either way the picture, its path and the box's colour stay on screen for now.
        QVERIFY(!picture->pixmap().isNull());
        QCOMPARE(s.control<QLineEdit>("编辑框_LODO地址")->text(), logo);
        QCOMPARE(backgroundOf(picture), QColor(230, 187, 220));
        QCOMPARE(s.control<ColourPicker>("颜色选择器_主题背景色")->colour(), chosen);
        // OK clears the picture key and stores the colour as 197121 = 1 + 2*256 + 3*65536. The
        // file holds just these two lines, so the picture line was rewritten in place.
        if (answer == md::ui::kAnswerOk) {
            QCOMPARE(md::test::configLines(), (QStringList{QStringLiteral("主题图片="),
                                                           QStringLiteral("logo背景色=197121")}));
        } else {
            // Cancel leaves the file byte for byte as it was.
            QCOMPARE(md::test::configBytes(), before);
        }
    }
    // A new session shows what the answer left in the file.
    Session next;
    auto *picture = next.control<QLabel>("图片框_主题图片");
    if (answer == md::ui::kAnswerOk) {
        QVERIFY(picture->pixmap().isNull());
        QCOMPARE(next.control<QLineEdit>("编辑框_LODO地址")->text(), QString());
        QCOMPARE(backgroundOf(picture), chosen);
    } else {
        QVERIFY(!picture->pixmap().isNull());
        QCOMPARE(next.control<QLineEdit>("编辑框_LODO地址")->text(), logo);
        // Cancel never stored the colour, so the picker is back to its default.
        QCOMPARE(next.control<ColourPicker>("颜色选择器_主题背景色")->colour(),
                 QColor(230, 187, 220));
    }
}

void TestSettingsPage::titleBackgroundWithoutPicture()
{
    md::test::TempRunDir run;
    Session s;
    MessageScript messages;
    DialogScript dialogs;
    dialogs.confirmColour(QColor(9, 8, 7));
    // With no picture there is no question: the colour is applied at once and stored as 0x070809
    // for (9,8,7).
    md::test::click(s.control("颜色选择器_主题背景色"));
    QCOMPARE(messages.shown().size(), 0);
    QCOMPARE(backgroundOf(s.control("图片框_主题图片")), QColor(9, 8, 7));
    QCOMPARE(md::test::storedValue(keys::kTitleBackground), QString::number(0x070809));
}

namespace {
// Records which of the watched controls get a palette of their own, in order.
class PaletteOrder final : public QObject
{
public:
    // Object names in the order their first own palette arrived; each name appears at most once.
    QStringList order;
    // Records a widget on a PaletteChange only when its palette was set on the widget itself
    // (WA_SetPalette) and the widget is not yet listed. It returns false, so the event still
    // reaches the widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::PaletteChange && widget &&
            widget->testAttribute(Qt::WA_SetPalette) && !order.contains(widget->objectName()))
            order.append(widget->objectName());
        return false;
    }
};
} // namespace

void TestSettingsPage::swipePageColourOrder()
{
    md::test::TempRunDir run;
    SettingsDesk desk;
    PaletteOrder recorder;
    // The swipe box first, then the seven controls that take its colour, in the order their
    // palettes must arrive.
    const QStringList seven = {
        QStringLiteral("分组框_刷卡"),     QStringLiteral("分组框3"),
        QStringLiteral("选择框_自动刷卡"), QStringLiteral("分组框5"),
        QStringLiteral("分组框6"),         QStringLiteral("分组框4"),
        QStringLiteral("单选框_精确查找"), QStringLiteral("单选框_模糊查找")};
    for (const QString &name : seven)
        desk.control(name)->installEventFilter(&recorder);
    // Applies the stored settings, here the defaults, while the recorder watches.
    desk.page()->applyStoredSettings();
    QCOMPARE(recorder.order, seven);
}

void TestSettingsPage::updateControls()
{
    md::test::TempRunDir run;
    Session s;
    QSignalSpy requested(s.desk.page(), &md::desk::SettingsPage::updateCheckRequested);
    md::test::click(s.control("按钮_更新检查"));
    // One click gives one request, and no configuration file is created.
    QCOMPARE(requested.size(), 1);
    QVERIFY(!QFile::exists(md::configFilePath()));
}

void TestSettingsPage::failedWriteReported()
{
    md::test::TempRunDir run;
    Session s;
    // A folder where the file should be: nothing can be written.
    QVERIFY(QDir(run.path()).mkdir(QStringLiteral("配置文件.ini")));
    MessageScript messages;
    DialogScript dialogs;
    // The error box needs an OK, so it is scripted before the click.
    messages.answerOk();
    dialogs.confirmColour(QColor(1, 1, 1));
    md::test::click(s.control("颜色选择器_软件标题颜色"));
    QCOMPARE(messages.shown().size(), 1);
    // Reported as an error message that names the configuration file.
    QCOMPARE(messages.shown().first().kind, MessageKind::OkError);
    QVERIFY(messages.texts().first().contains(QStringLiteral("配置文件")));
    // Not stored, so not shown as if it were.
    QCOMPARE(textColour(s.control("透明标签_软件标题")), QColor(255, 0, 0));
}

// One row builds the desk without its login window, the other builds the page with no other
// windows.
void TestSettingsPage::worksWithOtherWindowsMissing_data()
{
    QTest::addColumn<SettingsDesk::Parts>("parts");
    QTest::newRow("no login window") << SettingsDesk::Parts::NoLoginWindow;
    QTest::newRow("page alone") << SettingsDesk::Parts::PageAlone;
}

// Every operation still writes its key when the controls it reaches do not exist.
void TestSettingsPage::worksWithOtherWindowsMissing()
{
    QFETCH(SettingsDesk::Parts, parts);
    md::test::TempRunDir run;
    const QString picture = run.file(QStringLiteral("p.png"));
    QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(picture));
    Session s(parts);
    MessageScript messages;
    DialogScript dialogs;
    const auto pick = [&](const char *picker) {
        dialogs.confirmColour(QColor(5, 5, 5));
        md::test::click(s.control(picker));
    };
    // Each picker stores (5,5,5) even where its target label or box does not exist in this desk.
    pick("颜色选择器_启动字体颜色");
    pick("颜色选择器_软件标题颜色");
    pick("颜色选择器_主题背景色");
    pick("颜色选择器_会员添加背景色");
    pick("颜色选择器_刷卡记录背景色");
    dialogs.confirmFont({QStringLiteral("黑体"), 20, QColor(0, 0, 128), false});
    md::test::click(s.control("按钮_启动字体选择"));
    // The cancelled title font takes the dialog's last values, which are the banner font chosen
    // just before.
    dialogs.cancelFont();
    md::test::click(s.control("按钮_软件标题字体选择"));
    dialogs.confirmFile(picture);
    md::test::click(s.control("按钮_选择启动背景"));
    dialogs.confirmFile(picture);
    md::test::click(s.control("按钮_主题图片"));
    QVERIFY(md::test::selectItem(s.control<QComboBox>("组合框_启动背景显示方式"), 2));
    QVERIFY(md::test::selectItem(s.control<QComboBox>("组合框_启动标题对齐方式"), 0));
    QVERIFY(md::test::selectItem(s.control<QComboBox>("组合框_软件标题对齐方式"), 0));
    QVERIFY(md::test::selectItem(s.control<QComboBox>("组合框_主题图片边框"), 1));
    QVERIFY(md::test::selectItem(s.control<QComboBox>("组合框_主题显示方式"), 1));
    md::test::clickIndicator(s.control<QRadioButton>("单选框_主题静态"));
    s.control<QLineEdit>("编辑框_软件标题")->setText(QStringLiteral("青柠美发"));
    md::test::click(s.control("按钮_软件标题"));

    QCOMPARE(md::test::storedValue(keys::kBannerFontSize), QStringLiteral("20"));
    // The cancelled dialog still held the banner's font, which is not bold.
    QCOMPARE(md::test::storedValue(keys::kTitleFontSize), QStringLiteral("20"));
    QCOMPARE(md::test::storedValue(keys::kTitleBold), QStringLiteral("假"));
    QCOMPARE(md::test::storedValue(keys::kLoginBackgroundMode), QStringLiteral("2"));
    QCOMPARE(md::test::storedValue(keys::kLoginBackground), picture);
    QCOMPARE(md::test::storedValue(keys::kTitlePicture), picture);
    // (5,5,5) gives 5 + 5*256 + 5*65536 = 328965.
    QCOMPARE(md::test::storedValue(keys::kSwipePageColour), QStringLiteral("328965"));
    QCOMPARE(md::test::storedValue(keys::kTitle), QStringLiteral("青柠美发"));
    QCOMPARE(md::test::storedValue(keys::kTitleStill), QStringLiteral("真"));
    QCOMPARE(messages.shown().size(), 0);
    QCOMPARE(dialogs.pendingAnswers(), 0);

    // And the next page applies the file without them.
    Session next(parts);
    QCOMPARE(next.control<QLineEdit>("编辑框_LODO地址")->text(), picture);
}

// The book's opening hours and the birthdays' days ahead, from their controls: what the file
// holds afterwards, or the refusal and the file untouched.
void TestSettingsPage::dayAheadSettings_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value"); // typed, or the time chosen
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("message"); // empty: none
    QTest::addColumn<QString>("shownAfter");
    const QString days = QStringLiteral("编辑框_提醒生日天数");
    const QString opens = QStringLiteral("组合框_营业开始时间");
    const QString closes = QStringLiteral("组合框_营业结束时间");
    const QString badDays = QStringLiteral("生日提前天数请输入0到366之间的整数，或留空不提醒");
    const QString badHours = QStringLiteral("营业结束时间需要晚于营业开始时间");
    // Days accept whole numbers from 0 to 366, or nothing. Full-width digits are stored as ASCII.
    // A refused value leaves the file untouched and the edit shows 7 again.
    QTest::newRow("days 14") << days << "14" << QStringList{"提醒生日天数=14"} << QString() << "14";
    QTest::newRow("days 0: today's only")
        << days << "0" << QStringList{"提醒生日天数=0"} << QString() << "0";
    QTest::newRow("days full-width")
        << days << "１０" << QStringList{"提醒生日天数=10"} << QString() << "10";
    QTest::newRow("days a year") << days << "366" << QStringList{"提醒生日天数=366"} << QString()
                                 << "366";
    QTest::newRow("days empty: not reminded")
        << days << "" << QStringList{"提醒生日天数="} << QString() << "";
    QTest::newRow("days negative") << days << "-1" << QStringList() << badDays << "7";
    QTest::newRow("days over a year") << days << "367" << QStringList() << badDays << "7";
    QTest::newRow("days no number") << days << "一周" << QStringList() << badDays << "7";
    QTest::newRow("days with a point") << days << "1.5" << QStringList() << badDays << "7";
    // Opening and closing default to 09:00 and 21:00, as the refused rows show. Closing must be
    // strictly later than opening, so equal times are refused too.
    QTest::newRow("opens 10:00") << opens << "10:00" << QStringList{"营业开始时间=10:00"}
                                 << QString() << "10:00";
    QTest::newRow("closes 18:30") << closes << "18:30" << QStringList{"营业结束时间=18:30"}
                                  << QString() << "18:30";
    QTest::newRow("closes before opening")
        << closes << "08:45" << QStringList() << badHours << "21:00";
    QTest::newRow("closes at opening") << closes << "09:00" << QStringList() << badHours << "21:00";
    QTest::newRow("opens at closing") << opens << "21:00" << QStringList() << badHours << "09:00";
}

void TestSettingsPage::dayAheadSettings()
{
    QFETCH(QString, control);
    QFETCH(QString, value);
    QFETCH(QStringList, lines);
    QFETCH(QString, message);
    QFETCH(QString, shownAfter);
    md::test::TempRunDir run;
    Session s;
    MessageScript messages;
    // OK is scripted only when a refusal is expected, so any other message box would go unanswered
    // and show in texts().
    if (!message.isEmpty())
        messages.answerOk();
    QWidget *widget = s.desk.control(control);
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->text(), QStringLiteral("7")); // the default
        // Focus and select all, so the typed value replaces the default instead of adding to it.
        edit->setFocus();
        edit->selectAll();
        // An empty value is made by pressing Delete on the selection. Text whose Latin-1 and UTF-8
        // forms match is ASCII and is typed key by key; full-width or Chinese text is inserted in
        // one piece.
        if (value.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else if (QStringView(value).toLatin1() == value.toUtf8())
            QTest::keyClicks(edit, value);
        else
            edit->insert(value); // as an input method commits it
        // Return commits the value; after a refusal the edit shows the previous value again.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(edit->text(), shownAfter);
    } else {
        auto *combo = qobject_cast<QComboBox *>(widget);
        QVERIFY(combo);
        QCOMPARE(combo->count(), 96); // every quarter of an hour
        const int index = combo->findText(value);
        // The row's time must be one of the list's items.
        QVERIFY(index >= 0);
        // Chosen in its list with the mouse, the list scrolled to it first.
        combo->showPopup();
        QAbstractItemView *view = combo->view();
        // Waits for the popup list to appear before scrolling it.
        QTRY_VERIFY(view->isVisible());
        view->scrollTo(view->model()->index(index, 0));
        const QRect rect = view->visualRect(view->model()->index(index, 0));
        // Clicks the centre of the item's rect in the viewport, as a user would.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(combo->currentText(), shownAfter);
    }
    // Messages must match exactly: none, or the single refusal text.
    QCOMPARE(messages.texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(md::test::configLines(), lines);
}

// The boxes under the two look-and-feel boxes: none overlaps another, and inside each the
// controls neither overlap nor reach past the box's edges.
void TestSettingsPage::counterBoxesKeepTheirControlsApart()
{
    md::test::TempRunDir run;
    Session s;
    QWidget *row = s.desk.control(QStringLiteral("分组框_柜台设置"));
    // Only group boxes directly inside the row are checked, and at least four are expected.
    const QList<QGroupBox *> boxes = row->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly);
    QVERIFY(boxes.size() >= 4);
    for (int i = 0; i < boxes.size(); ++i) {
        for (int j = i + 1; j < boxes.size(); ++j)
            QVERIFY2(
                !boxes[i]->geometry().intersects(boxes[j]->geometry()),
                qPrintable(boxes[i]->objectName() + QLatin1Char('/') + boxes[j]->objectName()));
        // Each box must also lie inside the row.
        QVERIFY(row->rect().contains(boxes[i]->geometry()));
        const QList<QWidget *> controls =
            boxes[i]->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        for (int a = 0; a < controls.size(); ++a) {
            // A child that is its own window, such as a popup, is skipped, since its geometry is
            // not in the box's coordinates.
            if (controls[a]->isWindow())
                continue;
            QVERIFY2(boxes[i]->rect().contains(controls[a]->geometry()),
                     qPrintable(controls[a]->objectName()));
            // No two controls in a box overlap, leaving windows aside.
            for (int b = a + 1; b < controls.size(); ++b)
                QVERIFY2(controls[b]->isWindow() ||
                             !controls[a]->geometry().intersects(controls[b]->geometry()),
                         qPrintable(controls[a]->objectName() + QLatin1Char('/') +
                                    controls[b]->objectName()));
        }
    }
    // The new controls take the page's font.
    for (const char *name : {"编辑框_提醒生日天数", "组合框_营业开始时间", "组合框_营业结束时间"})
        QCOMPARE(s.control(name)->font(), s.control("编辑框_提醒天数")->font());
}

QTEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
