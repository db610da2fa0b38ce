#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace md::desk {

class ColourPicker;

// The settings boxes' controls, each at its pixel place with its object name.
QLabel *addLabel(QWidget *parent, const QString &name, const QString &text, const QRect &place);
QLineEdit *addEdit(QWidget *parent, const QString &name, const QRect &place);
QPushButton *addButton(QWidget *parent, const QString &name, const QString &text,
                       const QRect &place);
QComboBox *addCombo(QWidget *parent, const QString &name, const QStringList &items,
                    const QRect &place);
QRadioButton *addRadio(QWidget *parent, const QString &name, const QString &text,
                       const QRect &place);
QCheckBox *addCheck(QWidget *parent, const QString &name, const QString &text, const QRect &place);
ColourPicker *addPicker(QWidget *parent, const QString &name, const QRect &place);

// Writes one key of the configuration file; a failed write is reported to the operator (the
// setting would silently not survive a restart) and answers false.
bool storeSetting(QWidget *parent, const QString &key, const QString &value);
bool storeInteger(QWidget *parent, const QString &key, int value);
bool storeLogical(QWidget *parent, const QString &key, bool value);

} // namespace md::desk
