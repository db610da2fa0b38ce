/*
 * Lays out a fixed-size widget holding the main window's tab pages and update-check controls under
 * the object names the update code finds them by. Tabs are added in an order that puts the
 * settings page at index 0 and the about page at index 3; inside about, the third tab holds a
 * group with the version label, the check button and the notes.
 */
#include "support/fakemainwindow.h"

#include <QGroupBox>

namespace md::test {

FakeMainWindow::FakeMainWindow()
{
    resize(911, 572);
    pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("高级选择夹"));
    pages->setGeometry(0, 70, 911, 480);
    // Pages made without a parent are reparented by addTab and then deleted with the tab widget.
    auto *settings = new QWidget;
    updatePageButton = new QPushButton(QStringLiteral("检测软件更新"), settings);
    updatePageButton->setObjectName(QStringLiteral("按钮_更新检查"));
    pages->addTab(settings, QStringLiteral("软件设置"));
    pages->addTab(new QWidget, QStringLiteral("添加会员"));
    pages->addTab(new QWidget, QStringLiteral("刷卡记录"));
    auto *about = new QWidget;
    pages->addTab(about, QStringLiteral("关于"));

    aboutTabs = new QTabWidget(about);
    aboutTabs->setObjectName(QStringLiteral("高级选择夹_关于"));
    aboutTabs->setGeometry(1, 1, 900, 400);
    aboutTabs->addTab(new QWidget, QStringLiteral("关于"));
    aboutTabs->addTab(new QWidget, QStringLiteral("设置帮助"));
    auto *updateTab = new QWidget;
    aboutTabs->addTab(updateTab, QStringLiteral("更新及其它软件"));
    auto *group = new QGroupBox(QStringLiteral("软件更新"), updateTab);
    group->setObjectName(QStringLiteral("分组框_更新"));
    group->setGeometry(1, 1, 330, 350);
    versionLabel = new QLabel(group);
    versionLabel->setObjectName(QStringLiteral("标签_当前版本号"));
    versionLabel->setGeometry(80, 20, 120, 24);
    checkButton = new QPushButton(QStringLiteral("检查更新"), group);
    checkButton->setObjectName(QStringLiteral("按钮_检查更新"));
    checkButton->setGeometry(230, 18, 90, 28);
    notes = new QPlainTextEdit(group);
    notes->setObjectName(QStringLiteral("编辑框_更新说明"));
    // Read-only, so the notes change only through code, never through typing.
    notes->setReadOnly(true);
    notes->setGeometry(6, 50, 318, 295);
}

} // namespace md::test
