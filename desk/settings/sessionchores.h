#pragma once

class QWidget;

namespace md::desk {

// What the desk does for the shop at the start of each session, without holding up the counter:
// the day's automatic backup and its note, the receipt printer checked, and the count of members
// to remind.
void startSessionChores(QWidget *mainWindow);

} // namespace md::desk
