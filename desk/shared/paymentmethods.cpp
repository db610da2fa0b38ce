/*
 * Builds and keeps the counter's payment method combo box. Each item's text carries its digit key
 * and its data holds the bare method name, so choosing and remembering go by the data.
 * offerMethods refills the box while keeping its choice, else the method stored in the config,
 * else the first. rememberMethod stores the choice, and addMethodKeys adds Alt+digit shortcuts
 * that pick items by position.
 */
#include "desk/shared/paymentmethods.h"

#include "config/config.h"
#include "shop/catalogue.h"
#include "ui/offthread.h"

#include <QComboBox>
#include <QShortcut>

namespace md::desk {
namespace {

const QString kLastMethodKey = QStringLiteral("上次付款方式");

} // namespace

QComboBox *makeMethodBox(QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("组合框_付款方式"));
    box->setToolTip(QStringLiteral("付款方式：Alt+数字键选择"));
    offerMethods(box, catalogue::defaultMethods());
    return box;
}

void offerMethods(QComboBox *box, const QStringList &methods)
{
    // An empty box has nothing to keep yet, so a first fill falls straight to the stored method.
    const QString kept = box->count() > 0 ? chosenMethod(box) : QString();
    box->clear();
    // Numbered as their keys: typing the digit in the box chooses too.
    for (int i = 0; i < methods.size(); ++i)
        box->addItem(i < 9 ? QStringLiteral("%1 %2").arg(i + 1).arg(methods.at(i)) : methods.at(i),
                     methods.at(i));
    // Example: methods A and B become items "1 A" and "2 B" with data A and B; a kept B is found
    // at index 1.
    int at = box->findData(kept);
    if (at < 0)
        at = box->findData(lastMethod());
    // An empty list leaves no item current (-1), so chosenMethod then returns an empty string.
    box->setCurrentIndex(at < 0 ? (methods.isEmpty() ? -1 : 0) : at);
}

QStringList shopMethods()
{
    const Expected<catalogue::Catalogue> loaded = ui::offUiThread([] { return catalogue::load(); });
    if (!loaded || loaded->activeMethods().isEmpty())
        return catalogue::defaultMethods();
    return loaded->activeMethods();
}

QString chosenMethod(const QComboBox *box)
{
    return box->currentIndex() < 0 ? QString() : box->currentData().toString();
}

QString lastMethod()
{
    return config::readKey(kLastMethodKey, QString());
}

void rememberMethod(const QString &method)
{
    // Skipping an unchanged method saves a config write on every sale paid the same way.
    if (!method.isEmpty() && method != lastMethod())
        (void)config::writeKey(kLastMethodKey, method); // a preference: losing it loses nothing
}

void addMethodKeys(QWidget *page, QComboBox *box)
{
    for (int i = 0; i < 9; ++i) {
        auto *key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + i)), page);
        // The shortcut fires only while the focus is inside page, so other pages' Alt+digits stay
        // free.
        key->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(key, &QShortcut::activated, box, [box, i] {
            // A digit past the offered methods, or a disabled box, does nothing.
            if (i < box->count() && box->isEnabled())
                box->setCurrentIndex(i);
        });
    }
}

} // namespace md::desk
