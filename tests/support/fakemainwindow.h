#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

namespace md::test {

// The controls of the main window the update check works on, under their object names: the
// page tab control with the settings page's 按钮_更新检查 on page 0 and the about tab control on
// page 3, whose third tab holds the update group.
class FakeMainWindow final : public QWidget
{
public:
    FakeMainWindow();

    QTabWidget *pages;
    QTabWidget *aboutTabs;
    QPushButton *updatePageButton;
    QLabel *versionLabel;
    QPushButton *checkButton;
    QPlainTextEdit *notes;
};

} // namespace md::test
