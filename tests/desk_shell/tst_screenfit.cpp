// Every window on a 1024×768 screen: its outer size fits, and no control or label text is cut by
// the edge of the window or of a container, at the designed size, on a window whose frame leaves
// the pages less height, and maximised. Long texts in lists and the title can be read whole.
#include "support/deskshell.h"

#include "admin/adminwindow.h"
#include "admin/auditwindow.h"
#include "admin/logindialog.h"
#include "config/config.h"
#include "desk/catalogue/cataloguewindow.h"
#include "desk/catalogue/itempicker.h"
#include "desk/ledger/memberhistory.h"
#include "desk/ledger/reminderwindow.h"
#include "desk/main/aboutpage.h"
#include "desk/members/importwizard.h"
#include "desk/members/memberconfirmwindow.h"
#include "desk/members/memberlistmodel.h"
#include "desk/reports/reportpage.h"
#include "desk/swipe/swipelistmodel.h"
#include "shop/catalogue.h"
#include "shop/memberbook.h"
#include "support/screenfit.h"
#include "ui/dialogs.h"
#include "ui/elidedtips.h"
#include "ui/textroom.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QTreeView>
#include <QWheelEvent>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::MainWindow;

namespace {

// The client area a window manager's frame of this size leaves the designed 911×572 window.
constexpr QSize kWithFrame(911 - 8, 572 - 38);

// The three sizes that mainWindowPagesFit checks each page at. They are kept as plain ints in the
// data table's "size" column. Designed leaves the window as logIn shows it, Framed resizes it to
// kWithFrame, and Maximised calls showMaximized.
enum WindowSize { Designed, Framed, Maximised };

// Each dimension of outerSize is compared with kSmallScreen on its own. The result is true only
// when both are at most the screen's, so a window exactly as wide as the screen still passes.
bool fitsSmallScreen(const QWidget *window)
{
    const QSize outer = outerSize(window);
    return outer.width() <= kSmallScreen.width() && outer.height() <= kSmallScreen.height();
}

// Builds the failure message for the fit checks, so a failed row says how big the window was. For
// example, an outer size of 1030 by 600 prints as "1030×600".
QString sizeText(const QWidget *window)
{
    const QSize outer = outerSize(window);
    return QStringLiteral("%1×%2").arg(outer.width()).arg(outer.height());
}

} // namespace

// The slots build on DeskTest and use its m_desk, m_dir, logIn and the child and cutControls
// helpers. Each check compares outer sizes with kSmallScreen and expects an empty list of cut
// controls.
class TestScreenFit : public DeskTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        DeskTest::initTestCase();
        // Proves the offscreen screen that main set up really has the size kSmallScreen. Every fit
        // check and every maximised window below is then measured against that screen and not a
        // larger default one.
        QCOMPARE(QGuiApplication::primaryScreen()->size(), kSmallScreen);
    }

    void loginWindowFits()
    {
        QWidget *login = m_desk->loginWindow();
        QVERIFY(QTest::qWaitForWindowExposed(login));
        QVERIFY2(fitsSmallScreen(login), qPrintable(sizeText(login)));
        QCOMPARE(cutControls(login), QStringList());
    }

    // Crosses six pages with three sizes, giving 18 rows named like "settings framed". The button
    // column carries the MainWindow button id that switchView expects.
    void mainWindowPagesFit_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("size");
        const std::pair<const char *, int> pages[] = {
            {"settings", MainWindow::SettingsButton}, {"members", MainWindow::MembersButton},
            {"swipe", MainWindow::SwipeButton},       {"about", MainWindow::AboutButton},
            {"ledger", MainWindow::LedgerButton},     {"bookings", MainWindow::BookingsButton}};
        const std::pair<const char *, int> sizes[] = {
            {"designed", Designed}, {"framed", Framed}, {"maximised", Maximised}};
        for (const auto &[page, button] : pages) {
            for (const auto &[sizeName, size] : sizes)
                QTest::addRow("%s %s", page, sizeName) << button << size;
        }
    }

    void mainWindowPagesFit()
    {
        QFETCH(int, button);
        QFETCH(int, size);
        MainWindow *main = logIn();
        QVERIFY(main);
        // The window is checked once at the size logIn gives it, before any resize, and again
        // after the page is switched.
        QVERIFY2(fitsSmallScreen(main), qPrintable(sizeText(main)));
        // Framed asks for 903×534 (911−8 by 572−38). QTRY is needed because the new size may only
        // arrive after the event loop runs.
        if (size == Framed) {
            main->resize(kWithFrame);
            QTRY_COMPARE(main->size(), kWithFrame);
        } else if (size == Maximised) {
            main->showMaximized();
            // Both conditions are awaited: the maximised state alone does not prove the larger
            // geometry has been applied yet.
            QTRY_VERIFY(main->isMaximized());
            QTRY_VERIFY(main->width() > 1000);
        }
        main->switchView(button);
        // Lets pending events run, such as layout work from the page switch, before anything is
        // measured.
        QTest::qWait(0);
        QVERIFY2(fitsSmallScreen(main), qPrintable(sizeText(main)));
        QCOMPARE(cutControls(main), QStringList());
        // Each tab of the about page, the help text included.
        if (button == MainWindow::AboutButton) {
            // Only the current tab of a tab widget is laid out and shown, so each tab is selected
            // in turn and checked on its own.
            for (int tab = 0; tab < main->aboutPage()->tabs()->count(); ++tab) {
                main->aboutPage()->tabs()->setCurrentIndex(tab);
                QTest::qWait(0);
                QCOMPARE(cutControls(main), QStringList());
            }
        }

        // Maximised, the pages fill the window instead of keeping their designed size.
        const QWidget *pages = child(main, "高级选择夹");
        // This runs at all three sizes. QRect::bottom() is y + height − 1, so adding 1 gives the
        // first row below the pages, which must be the top of the status bar with no gap and no
        // overlap.
        QCOMPARE(pages->width(), main->width());
        QCOMPARE(pages->geometry().bottom() + 1, main->statusBar()->y());
    }

    // Maximising lays the pages out at once, and coming back lays them out for the designed size.
    void maximisingLaysOutThePages()
    {
        MainWindow *main = logIn();
        QVERIFY(main);
        main->switchView(MainWindow::MembersButton);
        // Recorded before maximising, so that showNormal can be checked for bringing back exactly
        // this size and list width.
        const QSize designed = main->size();
        const QWidget *list = child(main, "超级列表框_添加");
        const int designedWidth = list->width();

        main->showMaximized();
        QTRY_VERIFY(main->isMaximized());
        QTRY_VERIFY(main->width() > 1000);
        // The pages are laid out after the window's geometry changes, so their width is awaited,
        // not read once.
        QTRY_COMPARE(child(main, "高级选择夹")->width(), main->width());
        QTRY_VERIFY(list->width() > designedWidth);
        // Maps the list's right edge into window coordinates. It must land exactly on the window's
        // width, so the list stretches to the right edge.
        QCOMPARE(list->mapTo(main, QPoint(list->width(), 0)).x(), main->width());
        const QWidget *title = child(main, "图片框_主题图片");
        QCOMPARE(title->geometry().right() + 1, main->width());

        main->showNormal();
        QTRY_COMPARE(main->size(), designed);
        QTRY_COMPARE(list->width(), designedWidth);
        // Back at normal size the title picture returns to kTitlePicture's position and width. Its
        // height is compared with itself, so only position and width are fixed.
        QCOMPARE(title->geometry(),
                 QRect(MainWindow::kTitlePicture.topLeft(),
                       QSize(MainWindow::kTitlePicture.width(), title->height())));
    }

    // On a window shorter than the design, the member page and the settings page scroll to
    // their last controls instead of cutting them.
    void shortWindowScrollsToTheLastControls_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("last");
        // Each row pairs a page's button with the object name of the last control on that page.
        QTest::newRow("members") << int(MainWindow::MembersButton) << "按钮_导入会员";
        QTest::newRow("settings") << int(MainWindow::SettingsButton) << "标签_数据存储";
    }

    void shortWindowScrollsToTheLastControls()
    {
        QFETCH(int, button);
        QFETCH(QString, last);
        MainWindow *main = logIn();
        QVERIFY(main);
        // kWithFrame is 534 pixels tall against the designed 572, so these pages no longer have
        // room for all of their content.
        main->resize(kWithFrame);
        QTRY_COMPARE(main->size(), kWithFrame);
        main->switchView(button);
        QTest::qWait(0);
        QWidget *control = main->findChild<QWidget *>(last);
        QVERIFY(control);
        // Awaited, because the page becomes visible only after the switch has been handled.
        QTRY_VERIFY(control->isVisible());
        auto *box = control->parentWidget();
        // Inside its box, above the box's bottom edge.
        QVERIFY(control->geometry().bottom() < box->height() - 1);
        // The page's scroll area reaches it.
        QScrollArea *scroll = nullptr;
        // Walks up from the box to the nearest enclosing QScrollArea. It stops at the first one
        // found or at the top-level widget.
        for (QWidget *w = box; w && !scroll; w = w->parentWidget())
            scroll = qobject_cast<QScrollArea *>(w);
        QVERIFY(scroll);
        // A maximum above zero means the content is taller than the viewport, so the check below
        // really depends on scrolling.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        // With zero margins the area scrolls just enough to bring the control in. The rectangle of
        // the control, mapped into the viewport, must then lie within the viewport's height.
        scroll->ensureWidgetVisible(control, 0, 0);
        const QRect shown(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
        QVERIFY(shown.top() >= 0 && shown.bottom() <= scroll->viewport()->rect().bottom());
    }

    // The wheel over a combo box of a scrolling page scrolls the page and changes no setting,
    // unless the operator is working in the combo box.
    void wheelScrollsThePageNotTheSettings()
    {
        MainWindow *main = logIn();
        QVERIFY(main);
        main->resize(kWithFrame);
        QTRY_COMPARE(main->size(), kWithFrame);
        main->switchView(MainWindow::SettingsButton);
        QTest::qWait(0);
        auto *combo = child<QComboBox>(main, "组合框_主题图片边框");
        QVERIFY(combo && combo->isVisible());
        QScrollArea *scroll = nullptr;
        for (QWidget *w = combo; w && !scroll; w = w->parentWidget())
            scroll = qobject_cast<QScrollArea *>(w);
        QVERIFY(scroll);
        // Awaited, so that the page really scrolls at this height. Otherwise an ignored wheel
        // event would prove nothing about passing the turn on to the page.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        const int index = combo->currentIndex();
        // Sends one notch downward (angleDelta −120) to the combo's centre. It clears the accepted
        // flag first, so the return value tells only whether the combo took the event.
        const auto turn = [combo] {
            const QPointF at(combo->width() / 2.0, combo->height() / 2.0);
            QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            wheel.setAccepted(false);
            QApplication::sendEvent(combo, &wheel);
            return wheel.isAccepted();
        };
        // Left to the parents, up to the page's scroll area (a turn of the mouse goes on to
        // them; one sent from here stops where it is left).
        QVERIFY(!turn());
        // An ignored turn must leave the selection where it was.
        QCOMPARE(combo->currentIndex(), index);

        combo->setFocus();
        QTRY_VERIFY(combo->hasFocus());
        // With focus the combo takes the wheel itself: the event is accepted and the selection
        // moves.
        QVERIFY(turn());
        QVERIFY(combo->currentIndex() != index);
    }

    void reportWindowFits()
    {
        MainWindow *main = logIn();
        QVERIFY(main);
        // Opened with main as the parent. The fit checks that follow are retried, because the size
        // may still settle after the window is exposed.
        desk::ReportPage *report = desk::showReportWindow(*main, main);
        QVERIFY(QTest::qWaitForWindowExposed(report));
        QTRY_VERIFY2(fitsSmallScreen(report), qPrintable(sizeText(report)));
        // Within the screen, not only small enough.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // frameGeometry includes the window frame, and availableGeometry leaves out areas reserved
        // by the desktop. So the whole window must sit on the usable screen.
        QVERIFY(screen.contains(report->frameGeometry()));
        // The layout's smallest size must also fit, so no layout constraint can push the window
        // past the screen.
        const QSize least = report->minimumSizeHint();
        QVERIFY(least.width() <= kSmallScreen.width() && least.height() <= kSmallScreen.height());
        QCOMPARE(cutControls(report), QStringList());

        // After an export to a long path the window keeps within the screen, its result line
        // cut in the middle, and Esc closes it.
        const QString folder = m_dir->file(
            QStringLiteral("一个很长很长的文件夹名字/又一个很长很长的文件夹名字/再一层"));
        // mkpath creates all three nested folders in one call and fails if it cannot.
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/会员名单_很长的名字_20260205.xlsx");
        {
            ui::DialogScript files;
            files.confirmFile(path);
            QSignalSpy ended(report, &desk::ReportPage::jobEnded);
            child<QPushButton>(report, "按钮_导出会员")->click();
            // Waits for jobEnded to fire exactly once, then for the file to exist at the long
            // path.
            QTRY_COMPARE(ended.size(), 1);
            QVERIFY(QFileInfo::exists(path));
        }
        // Lets the result label take its new text and layout before it is read.
        QTest::qWait(0);
        const auto *result = child<ui::ElidedLabel>(report, "标签_导出结果");
        QVERIFY(result->text().contains(QDir::toNativeSeparators(path)));
        // The full native path stays in text(), while the shown text keeps the file name at its
        // end, so the cut falls in the middle.
        QVERIFY(result->shownText().endsWith(QStringLiteral("20260205.xlsx")));
        QVERIFY2(fitsSmallScreen(report), qPrintable(sizeText(report)));
        QVERIFY(screen.contains(report->frameGeometry()));
        QCOMPARE(cutControls(report), QStringList());

        // The preview's toolbar shows its print button, not an overflow menu hiding it.
        desk::ReportPage::setPrinterCheck([] { return true; });
        const auto realPrinters = qScopeGuard([] { desk::ReportPage::setPrinterCheck({}); });
        bool printShown = false;
        QString previewSize;
        // The zero timer fires once the click below has entered the event loop, where the preview
        // should be the active modal widget. If none is, the lambda returns and printShown stays
        // false, so the check below fails.
        QTimer::singleShot(0, report, [&] {
            auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
            if (!preview)
                return;
            QTRY_VERIFY(preview->isVisible());
            const auto *tools = preview->findChild<QToolBar *>();
            const QList<QAction *> actions = tools ? tools->actions() : QList<QAction *>();
            // The toolbar's last action is taken as the print button. Its widget must be visible
            // and lie wholly inside the toolbar's own rectangle, not pushed out into an extension.
            const QWidget *print =
                actions.isEmpty() ? nullptr : tools->widgetForAction(actions.last());
            printShown =
                print && print->isVisible() &&
                tools->rect().contains(QRect(print->mapTo(tools, QPoint()), print->size()));
            // Recorded for the failure message. The preview must fit the screen as well as show
            // its button.
            previewSize = sizeText(preview);
            printShown = printShown && fitsSmallScreen(preview);
            // Rejecting the preview lets the click below return.
            preview->reject();
        });
        child<QPushButton>(report, "按钮_打印报表")->click();
        QVERIFY2(printShown, qPrintable(previewSize));

        // The QPointer becomes null when the report is destroyed, so !gone proves that Esc deleted
        // the window rather than only hiding it.
        QPointer<desk::ReportPage> gone(report);
        QApplication::setActiveWindow(report);
        QTRY_VERIFY(report->isActiveWindow());
        QTest::keyClick(report, Qt::Key_Escape);
        QTRY_VERIFY(!gone);
    }

    // Long card numbers sharing their first digits are told apart in every list that shows them,
    // at the column's own width and at a width the operator narrowed it to.
    void cardNumbersAreToldApart_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("column");
        // Each row names the list and the column that holds the card number.
        QTest::newRow("members") << int(MainWindow::MembersButton) << "超级列表框_添加" << 1;
        QTest::newRow("swipes") << int(MainWindow::SwipeButton) << "超级列表框_刷卡" << 1;
        QTest::newRow("ledger") << int(MainWindow::LedgerButton) << "超级列表框_账目" << 2;
    }

    void cardNumbersAreToldApart()
    {
        QFETCH(int, button);
        QFETCH(QString, list);
        QFETCH(int, column);
        // Enrolled once the desk has read its accounts: the lists read them when shown.
        MainWindow *main = logIn();
        QVERIFY(main);
        // The two numbers share their first 15 digits ("622202020011234") and differ only in the
        // last four, "5678" and "9999". A cut at the end alone would show them the same.
        const QStringList cards{QStringLiteral("6222020200112345678"),
                                QStringLiteral("6222020200112349999")};
        for (const QString &card : cards) {
            // The member database is opened before each enrolment. The error text of a failed
            // enrolment becomes the failure message.
            QVERIFY(memberdb::open(memberDatabasePath()).ok());
            const memberbook::Result r = memberbook::enrol(
                {card, QStringLiteral("王丽"), QStringLiteral("女"), QStringLiteral("13800000000"),
                 QStringLiteral("储蓄卡"), QString(), QStringLiteral("100"),
                 QStringLiteral("2026年1月20日")},
                {QStringLiteral("甲"), QStringLiteral("前台")});
            QVERIFY2(r.ok(), qPrintable(r.error));
        }
        main->switchView(button);
        auto *view = main->findChild<QAbstractItemView *>(list);
        QVERIFY(view);
        QTRY_VERIFY(view->model()->rowCount() >= 2);
        // Collects the text as drawn, using shownCellText, for the rows whose model data starts
        // with "622202". Any other rows in the list are skipped.
        const auto shownCards = [view, column] {
            QStringList shown;
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                const QModelIndex index = view->model()->index(row, column);
                if (index.data().toString().startsWith(QStringLiteral("622202")))
                    shown.append(ui::shownCellText(view, index));
            }
            return shown;
        };
        // Sized to the numbers: shown whole.
        const QSet<QString> whole(cards.cbegin(), cards.cend());
        // Compared as a set, because the order of the rows is not fixed. The comparison is
        // retried, because the list fills after it is shown.
        const auto shownSet = [&shownCards] {
            const QStringList shown = shownCards();
            return QSet<QString>(shown.cbegin(), shown.cend());
        };
        QTRY_COMPARE(shownSet(), whole);
        // Narrowed by hand: cut in the middle, both ends in sight.
        auto *header = view->findChild<QHeaderView *>();
        if (auto *tree = qobject_cast<QTreeView *>(view))
            header = tree->header();
        else if (auto *table = qobject_cast<QTableView *>(view))
            header = table->horizontalHeader();
        // 80 pixels is far narrower than 19 digits, which forces the cell's text to be cut.
        header->resizeSection(column, 80);
        QTest::qWait(0);
        QCOMPARE(header->sectionSize(column), 80);
        const QStringList narrow = shownCards();
        // The two cut texts must differ, each keep "6222" at the start, contain U+2026 (the
        // ellipsis) and end with its own last four digits. That is only possible with the cut in
        // the middle.
        QCOMPARE(narrow.size(), 2);
        QVERIFY2(narrow.at(0) != narrow.at(1), qPrintable(narrow.join(u'|')));
        for (const QString &shown : narrow) {
            QVERIFY2(shown.startsWith(QStringLiteral("6222")) && shown.contains(QChar(0x2026)),
                     qPrintable(shown));
            QVERIFY2(shown.endsWith(QStringLiteral("5678")) ||
                         shown.endsWith(QStringLiteral("9999")),
                     qPrintable(shown));
        }
    }

    void smallWindowsFit()
    {
        MainWindow *main = logIn();
        QVERIFY(main);
        QList<QWidget *> windows;
        windows.append(new desk::ImportWizard(QStringLiteral("QMX7软件"), main));
        windows.append(
            new desk::MemberConfirmWindow(desk::MemberConfirmWindow::Action::Modify, main));
        windows.append(
            new desk::MemberConfirmWindow(desk::MemberConfirmWindow::Action::CancelMember, main));
        // showMemberHistory does not return the window, so it is found afterwards as a child of
        // main.
        desk::showMemberHistory(main, QStringLiteral("10086"));
        windows.append(main->findChild<desk::MemberHistoryWindow *>());
        windows.append(new desk::CatalogueWindow(*main, main));
        // An empty catalogue is enough to lay out the picker.
        windows.append(
            new desk::ItemPicker(catalogue::Catalogue{}, QStringLiteral("储蓄卡"), main));
        windows.append(new desk::ReminderWindow(main));
        for (QWidget *window : windows) {
            QVERIFY(window);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QVERIFY2(fitsSmallScreen(window),
                     qPrintable(window->objectName() + QLatin1Char(' ') + sizeText(window)));
            QCOMPARE(cutControls(window), QStringList());
            // Each window is closed before the next is shown, so only one is open while it is
            // measured.
            window->close();
        }
    }

    void administratorToolFits()
    {
        admin::AdminWindow window;
        // startUp must succeed before the window is shown and measured.
        QVERIFY(window.startUp());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(fitsSmallScreen(&window), qPrintable(sizeText(&window)));
        QCOMPARE(cutControls(&window), QStringList());

        for (QDialog *dialog : std::initializer_list<QDialog *>{new admin::LoginDialog(window),
                                                                new admin::AuditWindow(&window)}) {
            // WA_DeleteOnClose makes close() delete each dialog, because nothing else keeps these
            // pointers.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QVERIFY2(fitsSmallScreen(dialog), qPrintable(sizeText(dialog)));
            QCOMPARE(cutControls(dialog), QStringList());
            dialog->close();
        }
    }

    // A cell narrower than its text shows the whole text on hover, in each of the three lists.
    void listCellsShowTheirWholeTextOnHover()
    {
        const QString longName = QStringLiteral("欧阳司马长孙慕容上官");
        desk::MemberListModel members;
        members.appendRow({QStringLiteral("10086"), longName, QStringLiteral("男"),
                           QStringLiteral("13800000000"), QStringLiteral("储蓄卡"), QString(),
                           QStringLiteral("100"), QStringLiteral("前台六个字的"),
                           QStringLiteral("100"), QStringLiteral("2016年12月31日23时59分")});
        // The model's column is the row value's position plus one. The second value, longName,
        // lands in column 2, the tenth (the time) in column 10, and the empty sixth value in
        // column 6, which has no tooltip at all.
        QCOMPARE(members.data(members.index(0, 2), Qt::ToolTipRole).toString(), longName);
        QCOMPARE(members.data(members.index(0, 10), Qt::ToolTipRole).toString(),
                 QStringLiteral("2016年12月31日23时59分"));
        QVERIFY(!members.data(members.index(0, 6), Qt::ToolTipRole).isValid()); // empty cell

        desk::SwipeListModel swipes;
        desk::SwipeRows rows;
        rows.append(0, {QStringLiteral("10086"), longName, QStringLiteral("男"),
                        QStringLiteral("13800000000"), QStringLiteral("储蓄卡"), QString(),
                        QStringLiteral("100"), QString(), QStringLiteral("100"),
                        QStringLiteral("2016年12月31日")});
        swipes.replaceRows(rows);
        // The swipe model puts the name in column 2 in the same way.
        QCOMPARE(swipes.data(swipes.index(0, 2), Qt::ToolTipRole).toString(), longName);
    }

    // Any list cell or label too small for its text shows the whole of it on hover; one that
    // fits shows nothing, and a tooltip of the model's or the label's own stays as it is.
    void cutTextsShowTheirWholeTextOnHover_data()
    {
        QTest::addColumn<QString>("widget"); // "cell" or "label"
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("ownTip");
        QTest::addColumn<QString>("expected");
        const QString text = QStringLiteral("欧阳司马长孙慕容上官（人民路总店）");
        // At 60 pixels the text is cut, and at 400 it fits whole. A tooltip set on the item or
        // label wins over the whole text.
        QTest::newRow("cell cut") << "cell" << 60 << QString() << text;
        QTest::newRow("cell whole") << "cell" << 400 << QString() << QString();
        QTest::newRow("cell with the model's tip") << "cell" << 60 << "tip"
                                                   << "tip";
        QTest::newRow("label cut") << "label" << 60 << QString() << text;
        QTest::newRow("label whole") << "label" << 400 << QString() << QString();
        QTest::newRow("label with its own tip") << "label" << 60 << "tip"
                                                << "tip";
    }

    void cutTextsShowTheirWholeTextOnHover()
    {
        QFETCH(QString, widget);
        QFETCH(int, width);
        QFETCH(QString, ownTip);
        QFETCH(QString, expected);
        // Installs the elided-text tooltips for the whole application before the widgets are made.
        ui::installElidedTextTips();
        const QString text = QStringLiteral("欧阳司马长孙慕容上官（人民路总店）");
        QWidget window;
        window.resize(460, 120);
        QWidget *target = nullptr;
        QPoint at;
        // Declared outside the branch so that it lives as long as the table view that uses it.
        QStandardItemModel model(1, 2);
        if (widget == QLatin1String("cell")) {
            auto *view = new QTableView(&window);
            view->setGeometry(0, 0, 460, 120);
            model.setItem(0, 0, new QStandardItem(text));
            if (!ownTip.isEmpty())
                model.item(0, 0)->setToolTip(ownTip);
            view->setModel(&model);
            view->setColumnWidth(0, width);
            target = view->viewport();
            at = view->visualRect(model.index(0, 0)).center();
        } else {
            auto *label = new QLabel(text, &window);
            label->setGeometry(4, 4, width, 24);
            label->setToolTip(ownTip);
            target = label;
            at = label->rect().center();
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Hides any tooltip left over from an earlier row, so the checks below see only this row's
        // hover.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        // A ToolTip help event sent straight to the cell's centre stands for the hover, without
        // waiting for the hover timer.
        QHelpEvent hover(QEvent::ToolTip, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &hover);
        if (expected.isEmpty()) {
            // Gives a tooltip 50 ms in which it could appear before the check that none did.
            QTest::qWait(50);
            QVERIFY(!QToolTip::isVisible());
        } else {
            QTRY_VERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), expected);
        }
        QToolTip::hideText();
    }

    // The member page's 操作员 and 注册时间 columns hold their usual contents whole.
    void memberColumnsHoldTheirUsualContents()
    {
        MainWindow *main = logIn();
        QVERIFY(main);
        main->switchView(MainWindow::MembersButton);
        auto *list = child<QTableView>(main, "超级列表框_添加");
        const QFontMetrics metrics = list->fontMetrics();
        // The item view's text margin on both sides.
        const int margins =
            2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        // Columns 8 and 10 are where the eighth and tenth row values land, the same layout as the
        // model in listCellsShowTheirWholeTextOnHover.
        QVERIFY(list->horizontalHeader()->sectionSize(8) >=
                metrics.horizontalAdvance(QStringLiteral("前台六个字的")) + margins);
        QVERIFY(list->horizontalHeader()->sectionSize(10) >=
                metrics.horizontalAdvance(QStringLiteral("2016年12月31日23时59分")) + margins);
    }

    // A shop title longer than the title box wraps inside it instead of being cut at both ends,
    // and it is the tooltip.
    void longShopTitleWraps()
    {
        const QString title =
            QStringLiteral("青柠美容美发连锁会所旗舰店（人民路总店）会员服务中心");
        // The title is written before logIn so that the main window reads it when it opens.
        QVERIFY(config::writeKey(config::keys::kTitle, title).ok());
        MainWindow *main = logIn();
        QVERIFY(main);
        auto *label = child<QLabel>(main, "透明标签_软件标题");
        QCOMPARE(label->text(), title);
        // The title is wider than the label, so it can only be read whole by wrapping.
        QVERIFY(label->fontMetrics().horizontalAdvance(title) > label->width());
        QVERIFY(label->wordWrap());
        QCOMPARE(label->toolTip(), title);
        QCOMPARE(cutControls(main), QStringList());
    }
};

int main(int argc, char **argv)
{
    // Runs before QApplication is constructed, because the platform and its screen are chosen when
    // the application starts.
    md::test::useSmallOffscreenScreen();
    QApplication app(argc, argv);
    // The program's own fonts: their CJK faces are taller than the platform's default.
    md::ui::installFontSubstitutions();
    md::ui::installChineseTranslations();
    TestScreenFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenfit.moc"
