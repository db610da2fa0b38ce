#pragma once

#include "desk/shared/shownsetting.h"

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace md::desk {

class ColourPicker;
class CommonDialogs;

// 分组框_主界面设置 "主界面设置": the main window's title (text, font, colour, alignment, picture
// or background colour), the member and swipe page colours, and 分组框1 with the update controls.
// What the title and the page colours look like is told by settingShown, to the windows that show
// them.
class MainSettingsBox final : public QGroupBox
{
    Q_OBJECT

public:
    MainSettingsBox(CommonDialogs &dialogs, QWidget *parent);

    // The stored look applied at creation, in three runs so that the exit mode and the automatic
    // swipe box come at their places: path, picture and title text first, then the rest of the
    // look, then the update switch.
    void applyStoredTitle();
    void applyStoredLook();
    // The update switch and the business administrators' permission.
    void showAutoUpdate();

Q_SIGNALS:
    void updateCheckRequested();
    void settingShown(md::desk::ShownOn on, const md::desk::ShowSetting &show);

private:
    void saveTitle();
    void chooseTitleFont();
    void pickTitleColour(const QColor &colour);
    void pickTitleAlignment(int position);
    void chooseTitlePicture();
    void pickPictureBorder(int position);
    void pickPictureMode(int position);
    void chooseAnimated();
    void chooseStill();
    void pickTitleBackground(const QColor &colour);
    void pickMemberPageColour(const QColor &colour);
    void pickSwipePageColour(const QColor &colour);
    void switchAutoUpdate();
    void switchBusinessEnrol();

    // What a setting does to the title picture box, the title over it and the pages' boxes.
    void showOnPicture(const ShowSetting &show);
    void showOnTitle(const std::function<void(QLabel *title)> &show);
    void paintMemberPage(const QColor &colour);
    void paintSwipePage(const QColor &colour);

    CommonDialogs &m_dialogs;
    QRadioButton *m_still = nullptr;
    QRadioButton *m_animated = nullptr;
    QLineEdit *m_title = nullptr;
    ColourPicker *m_titleColour = nullptr;
    QComboBox *m_titleAlignment = nullptr;
    QLineEdit *m_picturePath = nullptr;
    QComboBox *m_pictureBorder = nullptr;
    ColourPicker *m_titleBackground = nullptr;
    QComboBox *m_pictureMode = nullptr;
    ColourPicker *m_memberPageColour = nullptr;
    ColourPicker *m_swipePageColour = nullptr;
    QCheckBox *m_autoUpdate = nullptr;
    QCheckBox *m_businessEnrol = nullptr;
};

} // namespace md::desk
