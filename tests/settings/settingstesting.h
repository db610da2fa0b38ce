#pragma once

#include "config/config.h"
#include "core/runpaths.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QStringDecoder>
#include <QTest>
#include <QWidget>

#include <optional>

// Small helpers the settings tests share: reading the configuration file as it lies on disk, and
// operating the real controls as the operator does.
namespace md::test {

inline std::optional<QString> storedValue(const QString &key)
{
    return config::readValue(configFilePath(), config::kSection, key);
}

inline QByteArray configBytes()
{
    QFile file(configFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The "key=value" lines of the file in file order (the section header left out).
inline QStringList configLines()
{
    QStringDecoder decoder("GB18030");
    const QString text = decoder.decode(configBytes());
    QStringList lines;
    for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('[')))
            lines.append(line);
    }
    return lines;
}

inline void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Radio buttons and check boxes: a click on the indicator.
inline void clickIndicator(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// An item chosen in the drop-down list with the mouse, as the operator does.
inline bool selectItem(QComboBox *combo, int index)
{
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    if (!QTest::qWaitFor([view] { return view->isVisible(); }))
        return false;
    const QRect rect = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    return QTest::qWaitFor([view] { return !view->isVisible(); }) && combo->currentIndex() == index;
}

} // namespace md::test
