/*
 * Builds the group box where the operator sets the login window's banner text, font, colour and
 * alignment, its background picture and display mode, and whether closing the main window exits
 * fully or returns to login. The constructor places every control at a fixed rectangle through the
 * page helpers and connects each one to a private slot. showCurrentValues and showExitMode fill
 * the controls from the stored settings, and the caller runs them separately. Each slot writes its
 * setting at once, and some also apply the change to the login window's banner or background
 * label, which is looked up by object name on every use.
 */
#include "desk/settings/loginsettingsbox.h"

#include "config/config.h"
#include "core/texts.h"
#include "desk/shared/deskcontext.h"
#include "desk/settings/appearance.h"
#include "desk/settings/colourpicker.h"
#include "desk/settings/commondialogs.h"
#include "desk/settings/pagekit.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTextLayout>

namespace md::desk {

namespace keys = config::keys;

namespace {
// Shown with plain line breaks; the text is kept as the system's own.
const QString kHelpText =
    QStringLiteral("1.设置启动标题，设置标题字体颜色，设置标题字体大小，设置标题显示位置。\r\n\r\n"
                   "2.选择启动界面图片及显示方式。\r\n\r\n"
                   "3.选择关闭主窗口模式。\r\n\r\n"
                   "4.设置主窗口标题字体颜色，设置标题字体大小，设置标题显示位置。\r\n\r\n"
                   "5.设置主窗口主题图片及动画边框、显示方式，无图片可选择标题背景颜色。\r\n\r\n"
                   "6.设置会员添加栏及刷卡记录栏背景颜色。")
        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

// A transparent label set close: lines one and a quarter of the font's size apart, blank lines
// half that. The six points of the help text then fit the designed box with the CJK fonts found
// here, whose natural lines are taller than the original's.
class HelpText final : public QLabel
{
public:
    HelpText(const QString &text, QWidget *parent) : QLabel(text, parent)
    {
        setWordWrap(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

protected:
    // QLabel's own painting is replaced so that the space between lines can be capped. Each
    // paragraph is laid out with its own QTextLayout and drawn below the one before it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRectF area = contentsRect();
        // This is the cap on how far each line moves down. With a 12-pixel font, step is 15, so a
        // wrapped line moves down at most 15 pixels and a blank line moves down 7.5.
        const qreal step = QFontInfo(font()).pixelSize() * 1.25;
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        qreal y = area.top();
        // In kHelpText each point ends with a doubled line break, so splitting on single breaks
        // gives an empty string between points, and that empty string becomes the half-step gap.
        for (const QString &paragraph : text().split(QLatin1Char('\n'))) {
            if (paragraph.isEmpty()) {
                y += step / 2;
                continue;
            }
            QTextLayout layout(paragraph, font());
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(area.width());
                // A line's position is relative to its layout, and draw later places the layout at
                // area.topLeft. Subtracting area.top keeps the running y from being counted twice.
                line.setPosition(QPointF(0, y - area.top()));
                // A line taller than step moves down only by step, so the six points stay inside
                // the 176-pixel box. A shorter line keeps its natural height.
                y += qMin(line.height(), step);
            }
            layout.endLayout();
            layout.draw(&painter, area.topLeft());
        }
    }
};

} // namespace

LoginSettingsBox::LoginSettingsBox(DeskContext &context, CommonDialogs &dialogs, QWidget *parent)
    : QGroupBox(QStringLiteral("登录面设置"), parent), m_context(context), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("分组框_登录界面设置"));

    auto *help = new HelpText(kHelpText, this);
    help->setObjectName(QStringLiteral("透明标签4"));
    // This rectangle is the room the six help points get inside the box, and the spacing in
    // HelpText is tuned to it.
    help->setGeometry(6, 18, 288, 176);

    addLabel(this, QStringLiteral("标签23"), QStringLiteral("启动标题："), {19, 203, 60, 20});
    m_banner = addEdit(this, QStringLiteral("编辑框_启动软件标题"), {80, 204, 145, 20});
    auto *saveBannerButton = addButton(this, QStringLiteral("按钮_启动标题"),
                                       QStringLiteral("选择"), {227, 203, 40, 20});

    addLabel(this, QStringLiteral("标签20"), QStringLiteral("字体颜色："), {19, 241, 56, 16});
    m_bannerColour = addPicker(this, QStringLiteral("颜色选择器_启动字体颜色"), {80, 240, 56, 20});
    addLabel(this, QStringLiteral("标签26"), QStringLiteral("字体选择："), {160, 241, 56, 16});
    auto *fontButton = addButton(this, QStringLiteral("按钮_启动字体选择"), QStringLiteral("选择"),
                                 {227, 241, 40, 20});

    addLabel(this, QStringLiteral("标签19"), QStringLiteral("对齐方式："), {19, 275, 56, 16});
    m_bannerAlignment =
        addCombo(this, QStringLiteral("组合框_启动标题对齐方式"),
                 {QStringLiteral("0.左对齐"), QStringLiteral("1.居中"), QStringLiteral("2.右对齐")},
                 {80, 276, 104, 20});

    addLabel(this, QStringLiteral("标签28"), QStringLiteral("启动背景："), {19, 309, 60, 20});
    m_background = addEdit(this, QStringLiteral("编辑框_启动背景"), {80, 312, 146, 20});
    auto *backgroundButton = addButton(this, QStringLiteral("按钮_选择启动背景"),
                                       QStringLiteral("选择"), {228, 310, 40, 20});

    addLabel(this, QStringLiteral("标签22"), QStringLiteral("显示方式："), {19, 349, 56, 16});
    m_backgroundMode =
        addCombo(this, QStringLiteral("组合框_启动背景显示方式"),
                 {QStringLiteral("0.居左上"), QStringLiteral("1.缩放"), QStringLiteral("2.居中")},
                 {80, 348, 108, 20});

    m_fullExit = addRadio(this, QStringLiteral("单选框_完全退出"), QStringLiteral("完全退出"),
                          {40, 394, 80, 16});
    m_relogin = addRadio(this, QStringLiteral("单选框_重新登录"), QStringLiteral("重新登录"),
                         {135, 394, 80, 16});

    // The combos are connected through activated, which fires only when the operator chooses an
    // item. Setting the index in showCurrentValues therefore writes nothing back.
    connect(saveBannerButton, &QPushButton::clicked, this, &LoginSettingsBox::saveBanner);
    connect(fontButton, &QPushButton::clicked, this, &LoginSettingsBox::chooseBannerFont);
    connect(m_bannerColour, &ColourPicker::colourChosen, this, &LoginSettingsBox::pickBannerColour);
    connect(m_bannerAlignment, &QComboBox::activated, this, &LoginSettingsBox::pickBannerAlignment);
    connect(backgroundButton, &QPushButton::clicked, this, &LoginSettingsBox::chooseBackground);
    connect(m_backgroundMode, &QComboBox::activated, this, &LoginSettingsBox::pickBackgroundMode);
    // The radio buttons' clicked signal does not fire for setChecked, so showExitMode can show the
    // stored mode without storing it again.
    connect(m_fullExit, &QRadioButton::clicked, this, &LoginSettingsBox::chooseFullExit);
    connect(m_relogin, &QRadioButton::clicked, this, &LoginSettingsBox::chooseRelogin);
}

void LoginSettingsBox::showCurrentValues()
{
    m_bannerColour->setColour(ui::colourFromValue(config::readInteger(keys::kBannerColour)));
    // Each combo's items are listed in the order of their number prefixes, so a stored value is
    // used directly as the item index. For example, a stored alignment of 1 selects the centred
    // item.
    m_bannerAlignment->setCurrentIndex(config::readInteger(keys::kBannerAlignment));
    m_background->setText(config::readKey(keys::kLoginBackground));
    m_backgroundMode->setCurrentIndex(config::readInteger(keys::kLoginBackgroundMode));
    m_banner->setText(config::readKey(keys::kBanner));
}

void LoginSettingsBox::showExitMode()
{
    // Only the relogin key is read here. Full exit is shown whenever relogin is false, so the
    // full-exit key alone never decides what is shown.
    if (config::readLogical(keys::kRelogin))
        m_relogin->setChecked(true);
    else
        m_fullExit->setChecked(true);
}

QLabel *LoginSettingsBox::loginBanner() const
{
    // The label is found by name inside the login window on each call, so the box keeps no pointer
    // into that window.
    return controlByName<QLabel>(m_context.loginWindow(), QStringLiteral("透明标签_软件启动标语"));
}

QLabel *LoginSettingsBox::loginBackground() const
{
    return controlByName<QLabel>(m_context.loginWindow(), QStringLiteral("图片框_启动背景"));
}

// The login window takes the new text at its next preparation.
void LoginSettingsBox::saveBanner()
{
    const QString text = m_banner->text();
    // A blank banner is refused with a message, and nothing is written.
    if (texts::isBlank(text)) {
        ui::showMessage(this, QStringLiteral("软件启动界面标语不能为空"), ui::MessageKind::Ok);
        return;
    }
    storeSetting(this, keys::kBanner, text);
}

void LoginSettingsBox::chooseBannerFont()
{
    // Whether the operator confirmed is not looked at: a cancelled dialog applies its last values.
    const ui::FontChoice font = m_dialogs.runFontDialog(this);
    // Each part of the font choice is handled on its own. An empty family, a size of 0 and a
    // colour value of 0 count as "not chosen" and are skipped. A failed write returns at once, so
    // the parts after it are neither stored nor shown. For example, a size of 0 and a red colour
    // store and show only the colour.
    if (!font.family.isEmpty()) {
        if (!storeSetting(this, keys::kBannerFontName, font.family))
            return;
        // The banner changes only after its setting was written.
        appearance::setFontFamily(loginBanner(), font.family);
    }
    if (font.pointSize != 0) {
        if (!storeInteger(this, keys::kBannerFontSize, font.pointSize))
            return;
        appearance::setFontPointSize(loginBanner(), font.pointSize);
    }
    // Black is 0, which means "no colour" here; the picker can still set black.
    const int colour = ui::colourValue(font.colour);
    if (colour != 0) {
        if (!storeInteger(this, keys::kBannerColour, colour))
            return;
        appearance::setTextColour(loginBanner(), font.colour);
        // This keeps the colour picker in step with the colour taken from the font dialog.
        m_bannerColour->setColour(font.colour);
    }
}

void LoginSettingsBox::pickBannerColour(const QColor &colour)
{
    // The picker's colour is stored as its integer value first. The banner is recoloured only if
    // that write succeeded.
    if (!storeInteger(this, keys::kBannerColour, ui::colourValue(colour)))
        return;
    appearance::setTextColour(loginBanner(), colour);
}

void LoginSettingsBox::pickBannerAlignment(int position)
{
    if (!storeInteger(this, keys::kBannerAlignment, position))
        return;
    // The combo index goes to the banner as is: 0 left, 1 centre, 2 right, as the item texts say.
    appearance::setHorizontalAlignment(loginBanner(), position);
}

void LoginSettingsBox::chooseBackground()
{
    const QString path = m_dialogs.choosePicture(this);
    // An empty path means no picture was chosen, and nothing changes.
    if (path.isEmpty())
        return;
    m_background->setText(path);
    // The login window plays an animated background, as its preparation does.
    appearance::setAnimated(loginBackground(), true);
    appearance::showPictureFile(loginBackground(), path);
    // The picture is shown on the login window before it is stored, so the screen changes whatever
    // the write returns.
    storeSetting(this, keys::kLoginBackground, path);
}

void LoginSettingsBox::pickBackgroundMode(int position)
{
    // The index is 0 top-left, 1 scaled or 2 centred, following the item texts. It is applied
    // first and stored after.
    appearance::setDisplayMode(loginBackground(), position);
    storeInteger(this, keys::kLoginBackgroundMode, position);
}

void LoginSettingsBox::chooseFullExit()
{
    // A click is handled only if it leaves this button checked.
    if (!m_fullExit->isChecked())
        return;
    // The two exit keys are kept opposite. The second key is written only when the first write
    // succeeded.
    if (storeLogical(this, keys::kFullExit, true))
        storeLogical(this, keys::kRelogin, false);
}

void LoginSettingsBox::chooseRelogin()
{
    if (!m_relogin->isChecked())
        return;
    // This mirrors chooseFullExit with the keys swapped: relogin is set true first, then full exit
    // false.
    if (storeLogical(this, keys::kRelogin, true))
        storeLogical(this, keys::kFullExit, false);
}

} // namespace md::desk
