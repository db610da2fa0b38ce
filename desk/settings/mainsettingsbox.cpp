/*
 * Builds the group box for the main window's look: the title text, font, colour and alignment, the
 * title picture with its border, display mode, animation or background colour, the member and
 * swipe page colours, the update controls, the business administrators' enrol permission and a
 * line naming the data store in use. The box does not reach the main window's widgets itself. Each
 * change is wrapped as a function over a widget and emitted through settingShown with a ShownOn
 * target, and whatever is connected applies it to the matching widget. applyStoredTitle,
 * applyStoredLook and showAutoUpdate fill the controls from the stored settings and send the same
 * kind of functions, so the stored look and a live change travel the same path. The slots write
 * through the page helpers, and most of them stop at a failed write.
 */
#include "desk/settings/mainsettingsbox.h"

#include "config/config.h"
#include "core/texts.h"
#include "desk/settings/appearance.h"
#include "desk/settings/colourpicker.h"
#include "desk/settings/commondialogs.h"
#include "desk/settings/pagekit.h"
#include "store/recordstore.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace md::desk {

namespace keys = config::keys;

namespace {
QColor storedColour(const QString &key)
{
    // Colours are kept in the settings as integers, and ui::colourFromValue turns the stored
    // integer back into a QColor.
    return ui::colourFromValue(config::readInteger(key));
}

// The title picture box is a label; its picture, animation and display mode are a label's.
QLabel *asLabel(QWidget *box)
{
    // qobject_cast gives null for any widget that is not a QLabel.
    return qobject_cast<QLabel *>(box);
}

// A shop name longer than the title box goes on to a second line instead of being cut at both
// ends of a centred line; the whole name is also its tooltip.
void showTitleText(QLabel *label, const QString &text)
{
    // A null label leaves nothing to change.
    if (!label)
        return;
    // Word wrap is switched on every time the text is set, so it holds whichever path shows the
    // title.
    label->setWordWrap(true);
    label->setText(text);
    label->setToolTip(text);
}
} // namespace

MainSettingsBox::MainSettingsBox(CommonDialogs &dialogs, QWidget *parent)
    : QGroupBox(QStringLiteral("主界面设置"), parent), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("分组框_主界面设置"));

    m_still = addRadio(this, QStringLiteral("单选框_主题静态"), QStringLiteral("宣传图 静态"),
                       {25, 23, 102, 16});
    m_animated = addRadio(this, QStringLiteral("单选框_主题动态"), QStringLiteral("宣传图 动态"),
                          {137, 23, 102, 16});

    addLabel(this, QStringLiteral("标签27"), QStringLiteral("软件标题："), {23, 54, 60, 20});
    m_title = addEdit(this, QStringLiteral("编辑框_软件标题"), {83, 55, 150, 20});
    auto *titleButton =
        addButton(this, QStringLiteral("按钮_软件标题"), QStringLiteral("选择"), {234, 54, 40, 20});

    addLabel(this, QStringLiteral("标签21"), QStringLiteral("字体颜色："), {23, 90, 56, 16});
    m_titleColour = addPicker(this, QStringLiteral("颜色选择器_软件标题颜色"), {79, 90, 56, 20});
    addLabel(this, QStringLiteral("标签18"), QStringLiteral("字体选择："), {164, 90, 56, 16});
    auto *fontButton = addButton(this, QStringLiteral("按钮_软件标题字体选择"),
                                 QStringLiteral("选择"), {226, 90, 40, 20});

    addLabel(this, QStringLiteral("标签15"), QStringLiteral("对齐方式："), {23, 126, 56, 16});
    m_titleAlignment =
        addCombo(this, QStringLiteral("组合框_软件标题对齐方式"),
                 {QStringLiteral("0.左对齐"), QStringLiteral("1.居中"), QStringLiteral("2.右对齐")},
                 {83, 125, 104, 20});

    addLabel(this, QStringLiteral("标签25"), QStringLiteral("宣传图片："), {23, 160, 60, 20});
    m_picturePath = addEdit(this, QStringLiteral("编辑框_LODO地址"), {83, 161, 146, 20});
    auto *pictureButton = addButton(this, QStringLiteral("按钮_主题图片"), QStringLiteral("选择"),
                                    {235, 161, 40, 20});

    addLabel(this, QStringLiteral("标签17"), QStringLiteral("图片边框："), {23, 194, 56, 16});
    m_pictureBorder = addCombo(this, QStringLiteral("组合框_主题图片边框"),
                               {QStringLiteral("0.无边框"), QStringLiteral("1.凹入式"),
                                QStringLiteral("2.凸出式"), QStringLiteral("3.浅凹入式")},
                               {81, 191, 108, 20});

    addLabel(this, QStringLiteral("标签16"), QStringLiteral("标题背景色"), {212, 203, 63, 16});
    m_titleBackground =
        addPicker(this, QStringLiteral("颜色选择器_主题背景色"), {221, 229, 45, 20});

    addLabel(this, QStringLiteral("标签14"), QStringLiteral("显示方式："), {23, 228, 56, 16});
    m_pictureMode =
        addCombo(this, QStringLiteral("组合框_主题显示方式"),
                 {QStringLiteral("0.居左上"), QStringLiteral("1.缩放"), QStringLiteral("2.居中")},
                 {81, 227, 108, 20});

    addLabel(this, QStringLiteral("标签24"), QStringLiteral("会员添加背景色："), {23, 252, 93, 16});
    m_memberPageColour =
        addPicker(this, QStringLiteral("颜色选择器_会员添加背景色"), {126, 251, 68, 20});
    addLabel(this, QStringLiteral("标签29"), QStringLiteral("刷卡记录背景色："), {23, 280, 93, 16});
    m_swipePageColour =
        addPicker(this, QStringLiteral("颜色选择器_刷卡记录背景色"), {126, 279, 68, 20});

    auto *updateBox = new QGroupBox(this);
    updateBox->setObjectName(QStringLiteral("分组框1"));
    // The update controls sit in an untitled inner box at a fixed rectangle beside the permission
    // box. Both boxes use the same top and height.
    updateBox->setGeometry(10, 322, 280, 72);
    auto *updateButton = addButton(updateBox, QStringLiteral("按钮_更新检查"),
                                   QStringLiteral("检测软件更新"), {16, 24, 96, 32});
    m_autoUpdate = addCheck(updateBox, QStringLiteral("选择框_自动检测软件更新"),
                            QStringLiteral("自动检测软件更新"), {144, 24, 128, 36});
    // Beside 分组框1: what business administrators may do at the counter besides swiping.
    auto *rightsBox = new QGroupBox(QStringLiteral("业务管理员"), this);
    rightsBox->setObjectName(QStringLiteral("分组框_业务管理员"));
    rightsBox->setGeometry(300, 322, 136, 72);
    m_businessEnrol = addCheck(rightsBox, QStringLiteral("选择框_业务管理员开卡充值"),
                               QStringLiteral("可添加会员、充值"), {10, 24, 122, 36});
    // The tooltip tells the operator that ticking the box lets business administrators add members
    // and top up, while editing, cancelling, point exchange, reports and imports stay with the
    // super administrator.
    m_businessEnrol->setToolTip(
        QStringLiteral("勾选后，业务管理员也可添加会员和会员充值；\n"
                       "会员信息修改、注销、积分兑换、报表与导入仍只限超级管理员。"));
    // Which store the desk uses: the local files, or the shop's database server.
    QLabel *storeInUse =
        addLabel(this, QStringLiteral("标签_数据存储"),
                 QStringLiteral("数据存储：") + store::RecordStore::instance().describe(),
                 {12, 404, 430, 20});
    // Plain text makes the store description show literally, even if it contains characters that
    // rich text would treat as markup.
    storeInUse->setTextFormat(Qt::PlainText);
    // A server's connection may be longer than the box.
    storeInUse->setToolTip(storeInUse->text());

    connect(titleButton, &QPushButton::clicked, this, &MainSettingsBox::saveTitle);
    connect(fontButton, &QPushButton::clicked, this, &MainSettingsBox::chooseTitleFont);
    connect(m_titleColour, &ColourPicker::colourChosen, this, &MainSettingsBox::pickTitleColour);
    connect(m_titleAlignment, &QComboBox::activated, this, &MainSettingsBox::pickTitleAlignment);
    connect(pictureButton, &QPushButton::clicked, this, &MainSettingsBox::chooseTitlePicture);
    connect(m_pictureBorder, &QComboBox::activated, this, &MainSettingsBox::pickPictureBorder);
    connect(m_pictureMode, &QComboBox::activated, this, &MainSettingsBox::pickPictureMode);
    connect(m_animated, &QRadioButton::clicked, this, &MainSettingsBox::chooseAnimated);
    connect(m_still, &QRadioButton::clicked, this, &MainSettingsBox::chooseStill);
    connect(m_titleBackground, &ColourPicker::colourChosen, this,
            &MainSettingsBox::pickTitleBackground);
    connect(m_memberPageColour, &ColourPicker::colourChosen, this,
            &MainSettingsBox::pickMemberPageColour);
    connect(m_swipePageColour, &ColourPicker::colourChosen, this,
            &MainSettingsBox::pickSwipePageColour);
    // This connects a signal to a signal: the button only re-emits updateCheckRequested, and the
    // box itself runs no update check.
    connect(updateButton, &QPushButton::clicked, this, &MainSettingsBox::updateCheckRequested);
    connect(m_autoUpdate, &QCheckBox::clicked, this, &MainSettingsBox::switchAutoUpdate);
    connect(m_businessEnrol, &QCheckBox::clicked, this, &MainSettingsBox::switchBusinessEnrol);
}

void MainSettingsBox::showOnPicture(const ShowSetting &show)
{
    // The receiver applies the function to the title picture box.
    Q_EMIT settingShown(ShownOn::TitlePicture, show);
}

void MainSettingsBox::showOnTitle(const std::function<void(QLabel *title)> &show)
{
    // The label-only function is wrapped as a ShowSetting that casts the widget it receives. If
    // the title widget is not a QLabel, the function is simply not called.
    Q_EMIT settingShown(ShownOn::Title, [show](QWidget *title) {
        if (auto *label = qobject_cast<QLabel *>(title))
            show(label);
    });
}

void MainSettingsBox::applyStoredTitle()
{
    // This is the first run at creation. The picture path goes into the edit and to the picture
    // box, then the title text goes into the edit and to the title.
    const QString picture = config::readKey(keys::kTitlePicture);
    m_picturePath->setText(picture);
    showOnPicture([picture](QWidget *box) { appearance::showPictureFile(asLabel(box), picture); });
    const QString title = config::readKey(keys::kTitle);
    m_title->setText(title);
    showOnTitle([title](QLabel *label) { showTitleText(label, title); });
}

void MainSettingsBox::applyStoredLook()
{
    // Only the animated key is read. The still button is checked whenever that key is false.
    const bool animated = config::readLogical(keys::kTitleAnimated);
    (animated ? m_animated : m_still)->setChecked(true);
    showOnPicture([animated](QWidget *box) { appearance::setAnimated(asLabel(box), animated); });

    const int mode = config::readInteger(keys::kTitlePictureMode);
    m_pictureMode->setCurrentIndex(mode);
    showOnPicture([mode](QWidget *box) { appearance::setDisplayMode(asLabel(box), mode); });

    const int border = config::readInteger(keys::kTitleBorder);
    showOnPicture([border](QWidget *box) { appearance::setBorder(box, border); });
    m_pictureBorder->setCurrentIndex(border);

    // The alignment is read once for the combo and again at 540 for the title function. Both
    // readings come from the same key.
    m_titleAlignment->setCurrentIndex(config::readInteger(keys::kTitleAlignment));

    const QColor titleColour = storedColour(keys::kTitleColour);
    m_titleColour->setColour(titleColour);
    const QString fontName = config::readKey(keys::kTitleFontName);
    const int fontSize = config::readInteger(keys::kTitleFontSize);
    const bool bold = config::readLogical(keys::kTitleBold);
    const int alignment = config::readInteger(keys::kTitleAlignment);
    const QString title = config::readKey(keys::kTitle);
    // One function carries colour, font family, size, boldness, alignment and text to the title.
    // The values are captured by copy, so it holds no reference to this method's locals.
    showOnTitle([=](QLabel *label) {
        appearance::setTextColour(label, titleColour);

        appearance::setFontFamily(label, fontName);
        appearance::setFontPointSize(label, fontSize);
        appearance::setFontBold(label, bold);

        appearance::setHorizontalAlignment(label, alignment);
        showTitleText(label, title);
    });

    // A title picture covers the box; its background colour shows only without one.
    if (m_picturePath->text().isEmpty()) {
        // The background colour is sent only when the picture path is empty. With a picture, the
        // stored colour still appears in the picker below but does not reach the box.
        const QColor background = storedColour(keys::kTitleBackground);
        showOnPicture([background](QWidget *box) { appearance::setBackground(box, background); });
    }
    m_titleBackground->setColour(storedColour(keys::kTitleBackground));

    const QColor memberColour = storedColour(keys::kMemberPageColour);
    m_memberPageColour->setColour(memberColour);
    paintMemberPage(memberColour);

    const QColor swipeColour = storedColour(keys::kSwipePageColour);
    m_swipePageColour->setColour(swipeColour);
    paintSwipePage(swipeColour);
}

void MainSettingsBox::showAutoUpdate()
{
    // The permission checkbox is filled here too, so it shows what the settings hold once this has
    // run.
    m_autoUpdate->setChecked(config::readLogical(keys::kAutoUpdate));
    m_businessEnrol->setChecked(config::readLogical(keys::kBusinessEnrol));
}

void MainSettingsBox::paintMemberPage(const QColor &colour)
{
    // The receiver paints the member page's box with the given colour.
    Q_EMIT settingShown(ShownOn::MemberPage,
                        [colour](QWidget *box) { appearance::setBackground(box, colour); });
}

void MainSettingsBox::paintSwipePage(const QColor &colour)
{
    Q_EMIT settingShown(ShownOn::SwipePage,
                        [colour](QWidget *control) { appearance::setBackground(control, colour); });
}

void MainSettingsBox::saveTitle()
{
    const QString text = m_title->text();
    // A blank title is refused with a message. Otherwise the title shown on screen changes only
    // after the write succeeded.
    if (texts::isBlank(text)) {
        ui::showMessage(this, QStringLiteral("软件标题不能为空"), ui::MessageKind::Ok);
        return;
    }
    if (!storeSetting(this, keys::kTitle, text))
        return;
    showOnTitle([text](QLabel *label) { showTitleText(label, text); });
}

void MainSettingsBox::chooseTitleFont()
{
    // Whether the operator confirmed is not looked at: a cancelled dialog applies its last values.
    const ui::FontChoice font = m_dialogs.runFontDialog(this);
    // This works as in the login box: an empty family, a size of 0 and a colour value of 0 are
    // skipped, and a failed write returns before the later parts.
    if (!font.family.isEmpty()) {
        if (!storeSetting(this, keys::kTitleFontName, font.family))
            return;
        showOnTitle(
            [family = font.family](QLabel *label) { appearance::setFontFamily(label, family); });
    }
    if (font.pointSize != 0) {
        if (!storeInteger(this, keys::kTitleFontSize, font.pointSize))
            return;
        showOnTitle([points = font.pointSize](QLabel *label) {
            appearance::setFontPointSize(label, points);
        });
    }
    // Black is 0, which means "no colour" here; the picker can still set black.
    const int colour = ui::colourValue(font.colour);
    // Black gives 0 and is skipped here, as the comment above explains.
    if (colour != 0) {
        if (!storeInteger(this, keys::kTitleColour, colour))
            return;
        showOnTitle(
            [colour = font.colour](QLabel *label) { appearance::setTextColour(label, colour); });
        m_titleColour->setColour(font.colour);
    }
    // Boldness has no "not chosen" value, so it is sent and stored on every pass that gets this
    // far. It is shown first and written after.
    showOnTitle([bold = font.bold](QLabel *label) { appearance::setFontBold(label, bold); });
    storeLogical(this, keys::kTitleBold, font.bold);
}

void MainSettingsBox::pickTitleColour(const QColor &colour)
{
    // The title is recoloured only after the integer colour was written.
    if (!storeInteger(this, keys::kTitleColour, ui::colourValue(colour)))
        return;
    showOnTitle([colour](QLabel *label) { appearance::setTextColour(label, colour); });
}

void MainSettingsBox::pickTitleAlignment(int position)
{
    if (!storeInteger(this, keys::kTitleAlignment, position))
        return;
    // The combo index is the alignment: 0 left, 1 centre, 2 right.
    showOnTitle([position](QLabel *label) { appearance::setHorizontalAlignment(label, position); });
}

void MainSettingsBox::chooseTitlePicture()
{
    const QString path = m_dialogs.choosePicture(this);
    // An empty path means no picture was chosen, and nothing changes.
    if (path.isEmpty())
        return;
    m_picturePath->setText(path);
    showOnPicture([path](QWidget *box) { appearance::showPictureFile(asLabel(box), path); });
    // The picture is sent to the box before its path is stored.
    storeSetting(this, keys::kTitlePicture, path);
}

void MainSettingsBox::pickPictureBorder(int position)
{
    // Borders 0 to 3 follow the item texts: none, sunken, raised, light sunken.
    if (!storeInteger(this, keys::kTitleBorder, position))
        return;
    showOnPicture([position](QWidget *box) { appearance::setBorder(box, position); });
}

void MainSettingsBox::pickPictureMode(int position)
{
    // The mode is shown first and stored after, the reverse of the border slot above.
    showOnPicture([position](QWidget *box) { appearance::setDisplayMode(asLabel(box), position); });
    storeInteger(this, keys::kTitlePictureMode, position);
}

void MainSettingsBox::chooseAnimated()
{
    // A click is handled only if it leaves this button checked. The picture is set animated before
    // either key is written.
    if (!m_animated->isChecked())
        return;
    showOnPicture([](QWidget *box) { appearance::setAnimated(asLabel(box), true); });
    // The animated and still keys are kept opposite. The still key is cleared only if setting the
    // animated key succeeded.
    if (storeLogical(this, keys::kTitleAnimated, true))
        storeLogical(this, keys::kTitleStill, false);
}

void MainSettingsBox::chooseStill()
{
    if (!m_still->isChecked())
        return;
    showOnPicture([](QWidget *box) { appearance::setAnimated(asLabel(box), false); });
    // This mirrors chooseAnimated: still is set true, and animated is cleared only after that
    // write succeeded.
    if (storeLogical(this, keys::kTitleStill, true))
        storeLogical(this, keys::kTitleAnimated, false);
}

void MainSettingsBox::pickTitleBackground(const QColor &colour)
{
    const int value = ui::colourValue(colour);
    // A stored picture path makes the operator confirm the switch to a plain colour first.
    if (!m_picturePath->text().isEmpty()) {
        // The picture stays on screen until the main window is created again.
        const int answer = ui::showMessage(
            this, QStringLiteral("您现在已经拥有宣传主题图片了！！\r\n您确定要更换为背景颜色吗？"),
            ui::MessageKind::OkCancelQuestion);
        // Any answer other than OK leaves both the settings and the screen as they were.
        if (answer != ui::kAnswerOk)
            return;
        // The colour is written only after the picture path was cleared. Nothing is sent to the
        // picture box on this path.
        if (storeSetting(this, keys::kTitlePicture, QString()))
            storeInteger(this, keys::kTitleBackground, value);
        return;
    }
    // Without a picture, the colour is stored first and shown only if the write succeeded.
    if (!storeInteger(this, keys::kTitleBackground, value))
        return;
    showOnPicture([colour](QWidget *box) { appearance::setBackground(box, colour); });
}

void MainSettingsBox::pickMemberPageColour(const QColor &colour)
{
    // The page colour is shown first and stored after, whatever the write returns.
    paintMemberPage(colour);
    storeInteger(this, keys::kMemberPageColour, ui::colourValue(colour));
}

void MainSettingsBox::pickSwipePageColour(const QColor &colour)
{
    // As with the member page, the colour is painted before it is stored.
    paintSwipePage(colour);
    storeInteger(this, keys::kSwipePageColour, ui::colourValue(colour));
}

void MainSettingsBox::switchAutoUpdate()
{
    // The checkbox's own state is written. clicked fires only for the operator's click, not for
    // showAutoUpdate's setChecked.
    storeLogical(this, keys::kAutoUpdate, m_autoUpdate->isChecked());
}

// A permission: the box shows what the file holds, so a write that failed is undone on screen.
void MainSettingsBox::switchBusinessEnrol()
{
    if (!storeLogical(this, keys::kBusinessEnrol, m_businessEnrol->isChecked()))
        m_businessEnrol->setChecked(config::readLogical(keys::kBusinessEnrol));
}

} // namespace md::desk
