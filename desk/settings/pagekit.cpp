/*
 * Builds the settings boxes' controls and writes their values to the configuration file. Each add
 * function creates a control with its parent as owner, passes it to placed() for its object name
 * and fixed pixel geometry, and returns it so the caller can keep it or connect its signals. The
 * store functions all end in storeSetting, which writes one key and, when the write fails, shows
 * the status's error over the parent before answering false.
 */
#include "desk/settings/pagekit.h"

#include "config/config.h"
#include "desk/settings/colourpicker.h"
#include "ui/messagebox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace md::desk {

namespace {
// Returns the pointer it was given, so creating a control and placing it fit in one expression.
template <typename T> T *placed(T *control, const QString &name, const QRect &place)
{
    control->setObjectName(name);
    control->setGeometry(place);
    return control;
}
} // namespace

QLabel *addLabel(QWidget *parent, const QString &name, const QString &text, const QRect &place)
{
    return placed(new QLabel(text, parent), name, place);
}

QLineEdit *addEdit(QWidget *parent, const QString &name, const QRect &place)
{
    return placed(new QLineEdit(parent), name, place);
}

QPushButton *addButton(QWidget *parent, const QString &name, const QString &text,
                       const QRect &place)
{
    return placed(new QPushButton(text, parent), name, place);
}

QComboBox *addCombo(QWidget *parent, const QString &name, const QStringList &items,
                    const QRect &place)
{
    auto *combo = placed(new QComboBox(parent), name, place);
    // Items are appended after placing; an empty list leaves the combo empty for the caller to
    // fill, as the receipt box does with its printer list.
    combo->addItems(items);
    return combo;
}

QRadioButton *addRadio(QWidget *parent, const QString &name, const QString &text,
                       const QRect &place)
{
    return placed(new QRadioButton(text, parent), name, place);
}

QCheckBox *addCheck(QWidget *parent, const QString &name, const QString &text, const QRect &place)
{
    return placed(new QCheckBox(text, parent), name, place);
}

ColourPicker *addPicker(QWidget *parent, const QString &name, const QRect &place)
{
    return placed(new ColourPicker(parent), name, place);
}

bool storeSetting(QWidget *parent, const QString &key, const QString &value)
{
    const Status status = config::writeKey(key, value);
    if (!status)
        ui::showMessage(parent, status.error(), ui::MessageKind::OkError);
    return status.ok();
}

bool storeInteger(QWidget *parent, const QString &key, int value)
{
    // Written as decimal text, e.g. 3 becomes "3".
    return storeSetting(parent, key, QString::number(value));
}

bool storeLogical(QWidget *parent, const QString &key, bool value)
{
    return storeSetting(parent, key, config::logicalText(value));
}

} // namespace md::desk
