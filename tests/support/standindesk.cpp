/*
 * Answers a page's desk questions with the stored operator name and window; there is no login
 * window, and view switches do nothing.
 */
#include "support/standindesk.h"

namespace md::test {

StandInDesk::StandInDesk(const QString &operatorName, QWidget *mainWindow)
    : name(operatorName), window(mainWindow)
{}

QString StandInDesk::operatorName() const
{
    return name;
}

QWidget *StandInDesk::mainWindow() const
{
    return window;
}

QWidget *StandInDesk::loginWindow() const
{
    return nullptr;
}

void StandInDesk::switchView(int) {}

} // namespace md::test
