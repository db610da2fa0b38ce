#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class QWidget;

namespace md::desk {

// The payment method chosen at the counter (组合框_付款方式): the shop's active methods in their
// order, the one last used at this desk chosen, each one key away (Alt+1 … Alt+9 where the box's
// page has the focus; the digit alone in the box itself).

QComboBox *makeMethodBox(QWidget *parent);
// Fills the box with methods, keeping its choice when it is among them, else the one last used at
// this desk, else the first.
void offerMethods(QComboBox *box, const QStringList &methods);
// The shop's active methods, read from the member file (the current file of the record store),
// off the UI thread; the default list when it cannot be read.
QStringList shopMethods();
// The method the box shows (its name, without the key's digit); empty when none is offered.
QString chosenMethod(const QComboBox *box);
// The last method used at this desk: 配置文件.ini, section 软件配置, key 上次付款方式.
QString lastMethod();
void rememberMethod(const QString &method);
// Alt+1 … Alt+9 within page choose the box's methods.
void addMethodKeys(QWidget *page, QComboBox *box);

} // namespace md::desk
