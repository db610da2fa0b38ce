#pragma once

// The desk as a page sees it, without the desk around it: the logged-in operator's name and the
// window the page sits in; no login window, and views switched by nobody.
#include "desk/shared/deskcontext.h"

#include <QString>

class QWidget;

namespace md::test {

class StandInDesk final : public desk::DeskContext
{
public:
    explicit StandInDesk(const QString &name = QStringLiteral("QMX7软件"),
                         QWidget *window = nullptr);

    QString operatorName() const override;
    QWidget *mainWindow() const override;
    QWidget *loginWindow() const override;
    void switchView(int) override;

    QString name;
    QWidget *window = nullptr;
};

} // namespace md::test
