// The main window shell: frame controls, the layout routine, the toolbar view switch, the status
// bar and its clock, and the member file offered when it is missing.
#include "support/deskshell.h"

#include "config/config.h"
#include "core/texts.h"
#include "desk/bookings/bookingpage.h"
#include "desk/ledger/ledgerpage.h"
#include "desk/main/aboutpage.h"
#include "desk/members/memberspage.h"
#include "desk/settings/settingspage.h"
#include "desk/swipe/swipepage.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::MainWindow;

namespace {

// First question expected at login when the member file is gone; it is compared exactly, including
// the \r\n line breaks.
const QString kNoMemberFile = QStringLiteral("会员数据库不存在\r\n是否新建空的会员数据库？");
// Second question, shown only after the operator agreed to create the file; its answer decides
// whether a relaunch is recorded.
const QString kMemberFileCreated =
    QStringLiteral("软件数据初始化成功\r\n重新启动生效\r\n自动重启点击【确定】否则点击【取消】");

// Returns a null QRect when no child has the name, so a missing control compares unequal to any
// real geometry instead of dereferencing null.
QRect geometryOf(const QWidget *root, const char *name)
{
    const QWidget *w = child(root, name);
    return w ? w->geometry() : QRect();
}

// Every control the layout routine places, with its geometry.
QMap<QString, QRect> layoutGeometries(const QWidget *main)
{
    // Keys are the names as they stand; a control that is absent still gets an entry (a null
    // rect), so comparing two maps also catches a control vanishing.
    QMap<QString, QRect> out;
    for (const char *name :
         {"高级选择夹", "分组框_添加会员", "超级列表框_添加", "分组框_刷卡", "超级列表框_刷卡",
          "图片框_主题图片", "透明标签_软件标题", "分组框_登录界面设置", "分组框_主界面设置",
          "高级选择夹_关于", "标签_关于", "标签_设置说明", "分组框_更新", "编辑框_更新说明",
          "图片框_其它"})
        out.insert(QString::fromUtf8(name), geometryOf(main, name));
    return out;
}

} // namespace

// Uses m_script, m_desk, m_dir, logIn and the record helpers from DeskTest rather than declaring
// its own.
class TestMainWindow : public DeskTest
{
    Q_OBJECT

private Q_SLOTS:
    // Resets the static time source before the base cleanup so that a fixed clock set by
    // clockShowsDateAndTime does not carry into the next test.
    void cleanup()
    {
        MainWindow::setTimeSource({});
        DeskTest::cleanup();
    }

    void frameHasItsControls()
    {
        MainWindow *main = logIn();
        QCOMPARE(main->windowTitle(), QStringLiteral("青柠V0.1版"));
        // The designed 911 by 572 is the outer frame, window decoration included, not the client
        // size.
        QCOMPARE(main->frameGeometry().size(), QSize(911, 572));

        auto *toolbar = child<QToolBar>(main, "工具条1");
        QVERIFY(toolbar);
        QCOMPARE(toolbar->iconSize(), QSize(64, 64));
        const QList<QAction *> actions = toolbar->actions();
        // Fourteen actions: seven buttons, each followed by a separator, so even indices are
        // buttons and odd ones separators, as the loop below checks.
        QCOMPARE(actions.size(), 14);
        const QStringList texts{"软件设置", "", "会员管理", "", "消费刷卡", "", "关 于", "",
                                "账目明细", "", "预约",     "", "交 班",    ""};
        for (int i = 0; i < 14; ++i) {
            QCOMPARE(actions.at(i)->isSeparator(), i % 2 == 1);
            QCOMPARE(actions.at(i)->text(), texts.at(i));
            if (i % 2 == 0) {
                // Rendering the icon at 64 by 64 and requiring a non-transparent centre pixel
                // shows that an image really loaded rather than an empty icon.
                const QPixmap image = actions.at(i)->icon().pixmap(64, 64);
                QCOMPARE(image.size(), QSize(64, 64));
                QVERIFY(image.toImage().pixelColor(32, 32).alpha() > 0);
            }
        }

        auto *pages = child<QTabWidget>(main, "高级选择夹");
        QCOMPARE(pages->count(), 6);
        const QStringList titles{"软件设置", "添加会员", "刷卡记录", "关于", "账目明细", "预约"};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(pages->tabText(i), titles.at(i));
        // The tab headers stay hidden; pages are reached only through the toolbar, which the
        // view-switch tests rely on.
        QVERIFY(!pages->tabBar()->isVisible());
        QCOMPARE(pages->widget(0), static_cast<QWidget *>(main->settingsPage()));
        QCOMPARE(pages->widget(1), static_cast<QWidget *>(main->membersPage()));
        QCOMPARE(pages->widget(2), static_cast<QWidget *>(main->swipePage()));
        QCOMPARE(pages->widget(3), static_cast<QWidget *>(main->aboutPage()));
        QCOMPARE(pages->widget(4), static_cast<QWidget *>(main->ledgerPage()));
        QCOMPARE(pages->widget(5), static_cast<QWidget *>(main->bookingPage()));

        auto *about = child<QTabWidget>(main, "高级选择夹_关于");
        QCOMPARE(about->count(), 3);
        QCOMPARE(about->tabText(0), QStringLiteral("关于"));
        QCOMPARE(about->tabText(1), QStringLiteral("设置帮助"));
        QCOMPARE(about->tabText(2), QStringLiteral("更新及其它软件"));
        QVERIFY(!child<QLabel>(main, "标签_关于")->text().isEmpty());
        QVERIFY(!child<QLabel>(main, "标签_设置说明")->text().isEmpty());
        QCOMPARE(child<QPushButton>(main, "按钮_检查更新")->text(), QStringLiteral("检查更新"));
        for (const char *name : {"分组框_更新", "标签_当前版本号", "编辑框_更新说明", "图片框_其它",
                                 "图片框_主题图片", "透明标签_软件标题", "状态条_提示"})
            QVERIFY2(child(main, name), name);
        // The status clock is a timer named 时钟1 that must already be running with a one-second
        // period.
        auto *clock = main->findChild<QTimer *>(QStringLiteral("时钟1"));
        QVERIFY(clock);
        QVERIFY(clock->isActive());
        QCOMPARE(clock->interval(), 1000);
    }

    void statusBarHasItsParts()
    {
        MainWindow *main = logIn();
        // The ten parts sit side by side, so each part's left edge is the sum of the widths before
        // it; part 3, for example, starts at 40+80+40 = 160.
        const QList<int> widths{40, 80, 40, 180, 80, 188, 60, 80, 60, 110};
        const QStringList fixed{"管理员", "",          "时间：", "",           "软件开发商：",
                                "",       "反馈邮箱:", "",       "联系电话：", ""};
        int left = 0;
        for (int i = 0; i < MainWindow::kStatusParts; ++i) {
            auto *part = main->findChild<QLabel *>(QStringLiteral("statusPart%1").arg(i));
            QVERIFY(part);
            QCOMPARE(part->geometry().left(), left);
            QCOMPARE(part->width(), widths.at(i));
            // Empty entries hold text that changes with the session and are checked separately
            // below.
            if (!fixed.at(i).isEmpty())
                QCOMPARE(part->text(), fixed.at(i));
            left += widths.at(i);
        }
        // Part 1 sits next to the first fixed label and is expected to hold this text after logIn.
        QCOMPARE(main->statusPartText(1), QStringLiteral("QMX7软件"));
        for (int i : {5, 7, 9})
            QVERIFY(!main->statusPartText(i).isEmpty());
        // Frame styles differ by part: raised for fixed labels such as part 0, sunken for values
        // such as part 1, none for part 4.
        QCOMPARE(main->findChild<QLabel *>(QStringLiteral("statusPart0"))->frameShadow(),
                 QFrame::Raised);
        QCOMPARE(main->findChild<QLabel *>(QStringLiteral("statusPart1"))->frameShadow(),
                 QFrame::Sunken);
        QCOMPARE(main->findChild<QLabel *>(QStringLiteral("statusPart4"))->frameShape(),
                 QFrame::NoFrame);
    }

    void layoutRoutineSizesThePages()
    {
        MainWindow *main = logIn();
        const int w = main->width();
        const int h = main->height();
        // The designed size is the outer one; the client area is what the frame leaves.
        QCOMPARE(main->frameGeometry().size(), QSize(911, 572));
        // Client size is the outer size minus whatever the frame adds; if the decoration took 16
        // by 39 pixels, the client area would be 895 by 533.
        QCOMPARE(QSize(w, h), QSize(911, 572) - (main->frameGeometry().size() - main->size()));
        const int t = child<QToolBar>(main, "工具条1")->height();
        const int s = main->statusBar()->height();
        // The toolbar is taller than its 64-pixel icons, and the status bar has a height, so both
        // subtract real space below.
        QVERIFY(t > 64);
        QVERIFY(s > 0);

        const QRect tabs = geometryOf(main, "高级选择夹");
        // The tab control fills exactly the band between the toolbar and the status bar, across
        // the full client width.
        QCOMPARE(tabs, QRect(0, t, w, h - t - s));
        const int tw = tabs.width();
        const int th = tabs.height();
        // Hidden headers and no frame: the page fills the tab control.
        QCOMPARE(child<QTabWidget>(main, "高级选择夹")->currentWidget()->geometry(),
                 QRect(0, 0, tw, th));

        const QRect memberBox = geometryOf(main, "分组框_添加会员");
        // The member group box is inset one pixel and two pixels shorter than the page; the list
        // takes the rest of the width to its right, starting at the box's width.
        QCOMPARE(memberBox.topLeft(), QPoint(1, 1));
        QCOMPARE(memberBox.height(), th - 2);
        QCOMPARE(geometryOf(main, "超级列表框_添加"),
                 QRect(memberBox.width(), 0, tw - memberBox.width(), th));

        const QRect swipeBox = geometryOf(main, "分组框_刷卡");
        QCOMPARE(swipeBox.topLeft(), QPoint(1, 1));
        QCOMPARE(swipeBox.width(), tw);
        // The swipe list starts under the group box at x = 1 and fills the remaining height, one
        // pixel narrower than the page.
        QCOMPARE(geometryOf(main, "超级列表框_刷卡"),
                 QRect(1, swipeBox.height(), tw - 1, th - swipeBox.height()));

        // Three buttons more than the four (the ledger's, the appointment book's, the shift
        // handover's) move the title picture right by three buttons.
        QCOMPARE(geometryOf(main, "图片框_主题图片"), QRect(560, 0, 345, t));
        // The title label is placed at the picture's origin and covers it with the same size.
        QCOMPARE(geometryOf(main, "透明标签_软件标题"), QRect(0, 0, 345, t));

        const QRect loginBox = geometryOf(main, "分组框_登录界面设置");
        // Both settings boxes start at y = 2 and are three pixels shorter than the page; the
        // second starts two pixels past the first box's width.
        QCOMPARE(loginBox.topLeft(), QPoint(1, 2));
        QCOMPARE(loginBox.height(), th - 3);
        const QRect mainBox = geometryOf(main, "分组框_主界面设置");
        QCOMPARE(mainBox.topLeft(), QPoint(loginBox.width() + 2, 2));
        QCOMPARE(mainBox.height(), th - 3);

        const QRect about = geometryOf(main, "高级选择夹_关于");
        // The about tab control is offset by one pixel but keeps the full page size; both text
        // labels sit at y = 25 with that same size.
        QCOMPARE(about, QRect(1, 1, tw, th));
        QCOMPARE(geometryOf(main, "标签_关于"), QRect(1, 25, tw, th));
        QCOMPARE(geometryOf(main, "标签_设置说明"), QRect(1, 25, tw, th));
        const QRect update = geometryOf(main, "分组框_更新");
        QCOMPARE(update.topLeft(), QPoint(1, 23));
        // The update box starts at y = 23 and is 25 pixels shorter than the about control; its
        // edit is inset 6 pixels on each side, starting 50 down and leaving 5 at the bottom, so a
        // 400 by 300 box gives an edit of 388 by 245 at (6, 50).
        QCOMPARE(update.height(), about.height() - 25);
        QCOMPARE(geometryOf(main, "编辑框_更新说明"),
                 QRect(6, 50, update.width() - 12, update.height() - 55));
        // The other picture fills the width to the right of the update box at the same top and
        // height.
        QCOMPARE(geometryOf(main, "图片框_其它"),
                 QRect(update.width(), 23, about.width() - update.width(), update.height()));
    }

    void resizeKeepsSizesUntilTheNextToolbarClick()
    {
        MainWindow *main = logIn();
        const QMap<QString, QRect> before = layoutGeometries(main);
        // Resizing alone does not rerun the layout routine; qWait(0) lets any queued relayout run
        // before the geometries are compared.
        main->resize(1100, 700);
        QTRY_COMPARE(main->size(), QSize(1100, 700));
        QTest::qWait(0);
        QCOMPARE(layoutGeometries(main), before);

        // A toolbar click reruns the layout with the new size: a 1100-wide tab control gives a
        // swipe list 1099 wide.
        QTest::mouseClick(toolbarWidget(main, MainWindow::AboutButton), Qt::LeftButton);
        const int t = child<QToolBar>(main, "工具条1")->height();
        const int s = main->statusBar()->height();
        QCOMPARE(geometryOf(main, "高级选择夹"), QRect(0, t, 1100, 700 - t - s));
        QCOMPARE(geometryOf(main, "超级列表框_刷卡").width(), 1100 - 1);
    }

    void toolbarSwitchesViews_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("focus");
        // index is the toolbar action position and page the tab shown; each button at 2k opens
        // page k, and an empty focus means no focus check.
        QTest::newRow("settings") << 0 << 0 << "";
        QTest::newRow("members") << 2 << 1 << "编辑框_入会卡号";
        QTest::newRow("swipe") << 4 << 2 << "编辑框_刷卡号";
        QTest::newRow("about") << 6 << 3 << "";
        QTest::newRow("ledger") << 8 << 4 << "编辑框_账目会员";
    }

    void toolbarSwitchesViews()
    {
        QFETCH(int, index);
        QFETCH(int, page);
        QFETCH(QString, focus);
        MainWindow *main = logIn();
        // Every row starts on the about page so the click under test has a page to leave; the
        // about row clicks the same button again.
        QTest::mouseClick(toolbarWidget(main, MainWindow::AboutButton), Qt::LeftButton);
        QCOMPARE(currentPage(main), 3);

        QTest::mouseClick(toolbarWidget(main, index), Qt::LeftButton);
        QCOMPARE(currentPage(main), page);
        if (!focus.isEmpty())
            QCOMPARE(main->focusWidget(), main->findChild<QWidget *>(focus));
        if (index == MainWindow::SwipeButton) {
            // The query type combo is checked only when the swipe page has one.
            if (auto *queryType = child<QComboBox>(main, "组合框_会员信息查询类型"))
                QCOMPARE(queryType->currentIndex(), 0);
        }
    }

    void aboutButtonShowsTheInstalledVersion()
    {
        MainWindow *main = logIn();
        auto *version = child<QLabel>(main, "标签_当前版本号");
        QTest::mouseClick(toolbarWidget(main, MainWindow::AboutButton), Qt::LeftButton);
        // Without a version file the label shows the built-in MEMBERDESK_VERSION.
        QCOMPARE(version->text(), QStringLiteral(MEMBERDESK_VERSION)); // no version file

        // The 图片 folder is created in the run directory before the version value is written.
        QVERIFY(QDir().mkpath(m_dir->file(QStringLiteral("图片"))));
        QVERIFY(config::writeValue(installedVersionPath(), QStringLiteral("更新内容"),
                                   QStringLiteral("版本号"), QStringLiteral("1.5")));
        // Leaving the about page and coming back makes it read the file again.
        QTest::mouseClick(toolbarWidget(main, MainWindow::SwipeButton), Qt::LeftButton);
        QTest::mouseClick(toolbarWidget(main, MainWindow::AboutButton), Qt::LeftButton);
        QCOMPARE(version->text(), QStringLiteral("1.5"));

        // Selecting another tab of the about page reads it again.
        QVERIFY(config::writeValue(installedVersionPath(), QStringLiteral("更新内容"),
                                   QStringLiteral("版本号"), QStringLiteral("1.6")));
        child<QTabWidget>(main, "高级选择夹_关于")->setCurrentIndex(desk::AboutPage::UpdateTab);
        QCOMPARE(version->text(), QStringLiteral("1.6"));
        QVERIFY(child(main, "分组框_更新")->isVisible());
        QVERIFY(!child(main, "标签_关于")->isVisible());
    }

    void updateCheckIsStartedThroughTheHook()
    {
        MainWindow *main = logIn();
        int started = 0;
        // The hook replaces the real update start; it must receive this very window and counts
        // each call.
        MainWindow::setUpdateCheckStarter([&started, main](MainWindow &window) {
            QCOMPARE(&window, main);
            ++started;
        });
        QTest::mouseClick(toolbarWidget(main, MainWindow::AboutButton), Qt::LeftButton);
        child<QTabWidget>(main, "高级选择夹_关于")->setCurrentIndex(desk::AboutPage::UpdateTab);
        QTest::mouseClick(child<QPushButton>(main, "按钮_检查更新"), Qt::LeftButton);
        QCOMPARE(started, 1);

        // The settings page's button shows the update page first.
        QTest::mouseClick(toolbarWidget(main, MainWindow::SwipeButton), Qt::LeftButton);
        // Emitting the signal directly stands in for the settings page's own button.
        Q_EMIT main->settingsPage()->updateCheckRequested();
        QCOMPARE(started, 2);
        QCOMPARE(currentPage(main), int(MainWindow::AboutPageIndex));
        QCOMPARE(child<QTabWidget>(main, "高级选择夹_关于")->currentIndex(),
                 int(desk::AboutPage::UpdateTab));
        MainWindow::setUpdateCheckStarter({});
        // With an empty starter, startUpdateCheck does nothing, so the count stays at 2.
        main->startUpdateCheck(); // without a starter: nothing
        QCOMPARE(started, 2);
    }

    void separatorsChangeNothing_data()
    {
        QTest::addColumn<int>("index");
        // Odd toolbar indices are the separators.
        QTest::newRow("1") << 1;
        QTest::newRow("3") << 3;
        QTest::newRow("5") << 5;
        QTest::newRow("7") << 7;
        QTest::newRow("9") << 9;
    }

    void separatorsChangeNothing()
    {
        QFETCH(int, index);
        MainWindow *main = logIn();
        QTest::mouseClick(toolbarWidget(main, MainWindow::MembersButton), Qt::LeftButton);
        main->resize(1000, 650);
        QTRY_COMPARE(main->size(), QSize(1000, 650));
        const QMap<QString, QRect> before = layoutGeometries(main);
        QWidget *focus = main->focusWidget();

        // A separator may have no widget to click; switchView is called directly either way.
        if (QWidget *separator = toolbarWidget(main, index))
            QTest::mouseClick(separator, Qt::LeftButton);
        main->switchView(index);

        QCOMPARE(currentPage(main), int(MainWindow::MembersPageIndex));
        // Geometries equal to those taken after the resize prove no relayout ran, since a real
        // view switch would lay out at the new size.
        QCOMPARE(layoutGeometries(main), before); // the layout routine did not run
        QCOMPARE(main->focusWidget(), focus);
    }

    void businessAdministratorCannotReachSettingsOrMembers()
    {
        // The last argument false makes the account a non-super administrator, whose session opens
        // on the swipe page.
        MainWindow *main = logInAs(QStringLiteral("前台"), QStringLiteral("123"), false);
        QCOMPARE(currentPage(main), int(MainWindow::SwipePageIndex));
        for (int index : {0, 2}) {
            // Settings and members stay refused both through the disabled buttons and through
            // direct switchView calls.
            QVERIFY(!toolbarWidget(main, index)->isEnabled());
            QTest::mouseClick(toolbarWidget(main, index), Qt::LeftButton);
            QCOMPARE(currentPage(main), int(MainWindow::SwipePageIndex));
            main->switchView(index);
            QCOMPARE(currentPage(main), int(MainWindow::SwipePageIndex));
        }
        QTest::mouseClick(toolbarWidget(main, MainWindow::AboutButton), Qt::LeftButton);
        QCOMPARE(currentPage(main), int(MainWindow::AboutPageIndex));
        QTest::mouseClick(toolbarWidget(main, MainWindow::SwipeButton), Qt::LeftButton);
        QCOMPARE(currentPage(main), int(MainWindow::SwipePageIndex));
    }

    void clockShowsDateAndTime_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("date");
        // The status text drops zero seconds; at midnight it drops hours and minutes too, leaving
        // only the date.
        QTest::newRow("14:05:00") << QDateTime(QDate(2016, 5, 3), QTime(14, 5, 0))
                                  << "2016年5月3日14时5分"
                                  << "2016年5月3日";
        QTest::newRow("14:05:09") << QDateTime(QDate(2016, 5, 3), QTime(14, 5, 9))
                                  << "2016年5月3日14时5分9秒"
                                  << "2016年5月3日";
        QTest::newRow("midnight") << QDateTime(QDate(2024, 12, 31), QTime(0, 0, 0))
                                  << "2024年12月31日"
                                  << "2024年12月31日";
    }

    void clockShowsDateAndTime()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, status);
        QFETCH(QString, date);
        MainWindow *main = logIn();
        auto *dateBox = child<QLineEdit>(main, "编辑框_入时间");
        QVERIFY(dateBox);
        // Filled from the first moment, before the first tick.
        QCOMPARE(dateBox->text(), texts::dateText(QDate::currentDate()));
        MainWindow::setTimeSource([now] { return now; });
        // Overwriting the box shows that each tick writes the date again from the time source.
        dateBox->setText(QStringLiteral("改过的"));
        QTRY_COMPARE(main->statusPartText(3), status);
        QCOMPARE(dateBox->text(), date);
    }

    // --- the member file ----------------------------------------------------------------------

    void missingMemberFileIsOffered_data()
    {
        // Answers are queued in order for successive questions; restarts counts the recorded
        // launches.
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("sessionGoesOn");
        QTest::addColumn<int>("restarts");
        // Cancel keeps the session without a file; OK then Cancel creates the file and ends the
        // desk; OK twice also relaunches memberdesk.
        QTest::newRow("Cancel") << QList<int>{ui::kAnswerCancel} << true << 0;
        QTest::newRow("OK, Cancel") << QList<int>{ui::kAnswerOk, ui::kAnswerCancel} << false << 0;
        QTest::newRow("OK, OK") << QList<int>{ui::kAnswerOk, ui::kAnswerOk} << false << 1;
    }

    void missingMemberFileIsOffered()
    {
        QFETCH(QList<int>, answers);
        QFETCH(bool, sessionGoesOn);
        QFETCH(int, restarts);
        // The member file is removed before login so the check made at login finds it missing.
        QVERIFY(QFile::remove(memberDatabasePath()));
        LaunchRecorder launches;
        for (int answer : answers)
            m_script->answer(answer);
        // One more OK for the swipe page's own missing-file message.
        if (sessionGoesOn)
            m_script->answerOk(); // the swipe page then reports the missing file
        typeAndLogIn(m_desk->loginWindow(), QStringLiteral("QMX7软件"), QStringLiteral("908070"));

        QCOMPARE(m_script->texts().first(), kNoMemberFile);
        QCOMPARE(m_script->shown().first().kind, ui::MessageKind::OkCancelQuestion);
        // The relaunch is recorded, not performed; only the OK, OK row expects one.
        QCOMPARE(launches.launches().size(), restarts);
        if (restarts)
            QCOMPARE(launches.launches().first().program,
                     siblingProgramPath(QStringLiteral("memberdesk")));
        if (sessionGoesOn) {
            // Never replaced without the operator's word.
            QVERIFY(!QFileInfo::exists(memberDatabasePath()));
            QCOMPARE(m_script->texts().last(), memberdb::kFileMissing);
            QVERIFY(m_desk->mainWindow());
            QVERIFY(m_desk->mainWindow()->isVisible());
            return;
        }
        QCOMPARE(m_script->texts(), (QStringList{kNoMemberFile, kMemberFileCreated}));
        QCOMPARE(m_script->shown().last().kind, ui::MessageKind::OkCancelQuestion);
        // In both OK rows the desk ends, closing its windows and records; the new file then opens
        // and holds no records.
        QTRY_VERIFY(m_desk->hasEnded());
        QVERIFY(!m_desk->mainWindow());
        QVERIFY(!m_desk->loginWindow());
        QVERIFY(records().currentPath().isEmpty());
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QCOMPARE(records().recordCount().value(), 0);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
