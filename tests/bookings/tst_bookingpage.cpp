// The appointment book in the main window, driven through its widgets: F10 and the toolbar
// button, a booking by keyboard (arrows, Enter, the booking window), one by mouse (double-click),
// an overlap refused with the booking in the way named, a block dragged to another stylist and
// lengthened by its edge, and 到店 turning a member's and a walk-in's booking into a swipe and a
// sale that mark it done with their ledger rows.
#include "desk/bookings/bookingdialog.h"
#include "desk/bookings/bookinggrid.h"
#include "desk/bookings/bookingpage.h"
#include "desk/catalogue/itempicker.h"
#include "desk/ledger/reminderwindow.h"
#include "desk/swipe/swipepage.h"
#include "shop/birthdays.h"
#include "shop/bookings.h"
#include "shop/catalogue.h"
#include "shop/memberbook.h"
#include "support/deskshell.h"

#include <QDateEdit>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QSpinBox>
#include <QTableWidget>

using namespace md;
using namespace md::test;
using bookings::Booking;
using bookings::State;
using md::desk::MainWindow;

namespace {

const QString kOperator = QStringLiteral("QMX7软件");
const QString kCard = QStringLiteral("880001");

// 剪发 (30 minutes) and 烫发 (90), stylists 阿丽 and 阿明 (in that order), and a member with a
// stored-value card of 500.
void setUpShop()
{
    QVERIFY(memberdb::open(memberDatabasePath()).ok());
    const memberbook::Actor who = memberbook::actor(kOperator);
    const catalogue::Writer w{memberDatabasePath(), adminDatabasePath(), databaseKey(), who};
    QVERIFY(w.saveService(0, {QStringLiteral("剪发"), QStringLiteral("38"), QStringLiteral("1"),
                              catalogue::Commission::Rate, QStringLiteral("10"), true})
                ->ok());
    QVERIFY(w.saveService(0, {QStringLiteral("烫发"), QStringLiteral("288"), QStringLiteral("1"),
                              catalogue::Commission::Rate, QStringLiteral("10"), true,
                              QStringLiteral("90")})
                ->ok());
    QVERIFY(w.saveStylist(0, QStringLiteral("阿明"), true)->ok());
    QVERIFY(w.saveStylist(0, QStringLiteral("阿丽"), true)->ok());
    QVERIFY(memberbook::enrol({kCard, QStringLiteral("李四"), QStringLiteral("女"),
                               QStringLiteral("13900000000"), memberdb::kStoredValueCard, QString(),
                               QStringLiteral("500"), QStringLiteral("2026年3月4日")},
                              who)
                .ok());
}

QList<Booking> bookedOn(const QDate &day)
{
    if (!memberdb::open(memberDatabasePath()).ok())
        return {};
    return bookings::onDay(day).valueOr({});
}

desk::BookingDialog *shownDialog(QWidget *main)
{
    for (desk::BookingDialog *d : main->findChildren<desk::BookingDialog *>())
        if (d->isVisible())
            return d;
    return nullptr;
}

desk::ItemPicker *shownPicker(QWidget *main)
{
    for (desk::ItemPicker *p : main->findChildren<desk::ItemPicker *>())
        if (p->isVisible())
            return p;
    return nullptr;
}

void checkService(desk::BookingDialog *dialog, const QString &name)
{
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("列表框_预约项目"));
    QVERIFY(list);
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == name)
            list->item(i)->setCheckState(Qt::Checked);
}

template <typename T = QWidget> T *in(QWidget *root, const char *name)
{
    return root->findChild<T *>(QString::fromUtf8(name));
}

qint64 lastSeq(const QString &kind)
{
    qint64 seq = -1;
    (void)records().query(QStringLiteral("SELECT max(seq) FROM ledger WHERE kind = ?"), {kind},
                          [&seq](const QVariantList &row) {
                              seq = row.value(0).toLongLong();
                              return false;
                          });
    return seq;
}

} // namespace

class TestBookingPage : public DeskTest
{
    Q_OBJECT

private Q_SLOTS:
    void bookAndServe()
    {
        MainWindow *main = logIn();
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowActive(main));
        setUpShop();
        if (QTest::currentTestFailed())
            return;

        // The button after the ledger's, clear of the title picture.
        QAction *action = toolbarActions(main).at(MainWindow::BookingsButton);
        QCOMPARE(action->text(), QStringLiteral("预约"));
        QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F10));
        QWidget *button = toolbarWidget(main, MainWindow::BookingsButton);
        QVERIFY(button->geometry().left() >
                toolbarWidget(main, MainWindow::LedgerButton)->geometry().right());
        const int right = button->mapTo(main, QPoint(button->width(), 0)).x();
        QVERIFY2(right <= child(main, "图片框_主题图片")->x(), qPrintable(QString::number(right)));

        // F10 opens the book on today, the grid taking the keys.
        QTest::keyClick(main->focusWidget() ? main->focusWidget() : main, Qt::Key_F10);
        QCOMPARE(currentPage(main), int(MainWindow::BookingsPageIndex));
        desk::BookingPage *page = main->bookingPage();
        auto *date = in<QDateEdit>(page, "日期框_预约日期");
        QCOMPARE(date->date(), QDate::currentDate());
        desk::BookingGrid *grid = page->grid();
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        QCOMPARE(grid->stylists(), (QStringList{QStringLiteral("阿丽"), QStringLiteral("阿明")}));
        // Opening hours 09:00–21:00 in quarters.
        QCOMPARE(grid->rows(), 48);

        // Tomorrow, by the button.
        QTest::mouseClick(in<QPushButton>(page, "按钮_后一天"), Qt::LeftButton);
        const QDate day = QDate::currentDate().addDays(1);
        QCOMPARE(date->date(), day);

        // By keyboard: up to the first row, down to 10:00, right to 阿明, Enter.
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(grid, Qt::Key_PageUp);
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Right);
        QCOMPARE(grid->cursorRow(), 4);
        QCOMPARE(grid->cursorColumn(), 1);
        QTest::keyClick(grid, Qt::Key_Return);
        desk::BookingDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog(main)) != nullptr);
        // The member found by phone; 烫发 sets the length.
        QTest::keyClicks(in<QLineEdit>(dialog, "编辑框_预约会员"), QStringLiteral("13900000000"));
        QTest::keyClick(in<QLineEdit>(dialog, "编辑框_预约会员"), Qt::Key_Return);
        QCOMPARE(in<QLabel>(dialog, "标签_预约卡号")->text(), kCard);
        QCOMPARE(in<QLineEdit>(dialog, "编辑框_顾客姓名")->text(), QStringLiteral("李四"));
        checkService(dialog, QStringLiteral("烫发"));
        QCOMPARE(in<QSpinBox>(dialog, "数字框_预约时长")->value(), 90);
        QCOMPARE(in<QComboBox>(dialog, "组合框_预约时间")->currentText(), QStringLiteral("10:00"));
        QTest::mouseClick(in<QPushButton>(dialog, "按钮_确定"), Qt::LeftButton);
        QTRY_VERIFY(shownDialog(main) == nullptr);
        QList<Booking> booked = bookedOn(day);
        QCOMPARE(booked.size(), 1);
        const Booking perm = booked.at(0);
        QCOMPARE(perm.stylist, QStringLiteral("阿明"));
        QCOMPARE(perm.start, QDateTime(day, QTime(10, 0)));
        QCOMPARE(perm.minutes, 90);
        QCOMPARE(perm.card, kCard);
        QCOMPARE(in<QLabel>(page, "标签_预约合计")->text(), QStringLiteral("共 1 个预约"));

        // By mouse: a double-click on 阿明 at 11:30 (the perm ends there); a walk-in for 剪发.
        QTest::mouseDClick(grid, Qt::LeftButton, {}, grid->cellRect(1, 10).center());
        QTRY_VERIFY((dialog = shownDialog(main)) != nullptr);
        QCOMPARE(in<QComboBox>(dialog, "组合框_预约时间")->currentText(), QStringLiteral("11:30"));
        in<QLineEdit>(dialog, "编辑框_顾客姓名")->setText(QStringLiteral("王先生"));
        checkService(dialog, QStringLiteral("剪发"));
        // At 11:00 it would overlap the perm: refused, naming it, and the window stays.
        in<QComboBox>(dialog, "组合框_预约时间")->setCurrentText(QStringLiteral("11:00"));
        m_script->answerOk();
        QTest::mouseClick(in<QPushButton>(dialog, "按钮_确定"), Qt::LeftButton);
        QCOMPARE(m_script->texts().size(), 1);
        QVERIFY2(m_script->texts().at(0).contains(QStringLiteral("该发型师此时段已有预约")) &&
                     m_script->texts().at(0).contains(QStringLiteral("李四(880001)")),
                 qPrintable(m_script->texts().at(0)));
        QVERIFY(shownDialog(main) == dialog);
        in<QComboBox>(dialog, "组合框_预约时间")->setCurrentText(QStringLiteral("11:30"));
        QTest::mouseClick(in<QPushButton>(dialog, "按钮_确定"), Qt::LeftButton);
        QTRY_VERIFY(shownDialog(main) == nullptr);
        booked = bookedOn(day);
        QCOMPARE(booked.size(), 2);
        Booking walkIn = booked.at(1);
        QVERIFY(walkIn.walkIn());
        QCOMPARE(walkIn.start, QDateTime(day, QTime(11, 30)));

        // Dragged one column left and two rows down: 阿丽 at 12:00.
        const QRect block = grid->blockRect(walkIn);
        const QPoint from = block.center();
        const QPoint to =
            from + QPoint(-desk::BookingGrid::kColumnWidth, 2 * desk::BookingGrid::kRowHeight);
        QTest::mousePress(grid, Qt::LeftButton, {}, from);
        QTest::mouseMove(grid, from + QPoint(-10, 10));
        QTest::mouseMove(grid, to);
        QTest::mouseRelease(grid, Qt::LeftButton, {}, to);
        QTRY_COMPARE(bookings::find(walkIn.id)->value().stylist, QStringLiteral("阿丽"));
        walkIn = bookings::find(walkIn.id)->value();
        QCOMPARE(walkIn.start, QDateTime(day, QTime(12, 0)));
        // Its lower edge dragged a row down: 45 minutes.
        const QRect moved = grid->blockRect(walkIn);
        const QPoint edge(moved.center().x(), moved.bottom() - 1);
        QTest::mousePress(grid, Qt::LeftButton, {}, edge);
        QTest::mouseMove(grid, edge + QPoint(0, 10));
        QTest::mouseRelease(grid, Qt::LeftButton, {},
                            edge + QPoint(0, desk::BookingGrid::kRowHeight));
        QTRY_COMPARE(bookings::find(walkIn.id)->value().minutes, 45);

        // Her birthday is today: the swipe page says so when it shows her, and after the swipe.
        const QDate today = QDate::currentDate();
        QVERIFY(birthdays::set(kCard, birthdays::Birthday{today.month(), today.day(), 0}).ok());

        // 到店 on the perm: the swipe page shows the member, the picker has the perm by 阿明.
        grid->setFocus();
        grid->moveCursorTo(1, 4);
        QTest::mouseClick(in<QPushButton>(page, "按钮_到店"), Qt::LeftButton);
        QCOMPARE(currentPage(main), int(MainWindow::SwipePageIndex));
        QCOMPARE(bookings::find(perm.id)->value().state, State::Arrived);
        QCOMPARE(in<QLineEdit>(main, "编辑框_刷卡号")->text(), kCard);
        desk::ItemPicker *picker = nullptr;
        QTRY_VERIFY((picker = shownPicker(main)) != nullptr);
        QCOMPARE(in<QLabel>(main, "透明标签_刷卡结果")->text(), QStringLiteral("今天生日"));
        auto *lines = in<QTableWidget>(picker, "列表框_已选项目");
        QCOMPARE(lines->rowCount(), 1);
        QCOMPARE(lines->item(0, 0)->text(), QStringLiteral("烫发"));
        QCOMPARE(lines->item(0, 1)->text(), QStringLiteral("阿明"));
        QTest::mouseClick(in<QPushButton>(picker, "按钮_确定"), Qt::LeftButton);
        QCOMPARE(in<QLineEdit>(main, "编辑框_刷去金额")->text(), QStringLiteral("288"));
        m_script->clear();
        m_script->answerOk(); // 刷卡成功
        QTest::mouseClick(in<QPushButton>(main, "按钮_手动刷卡"), Qt::LeftButton);
        QCOMPARE(m_script->texts(), QStringList{QStringLiteral("刷卡成功")});
        const Booking served = bookings::find(perm.id)->value();
        QCOMPARE(served.state, State::Done);
        QCOMPARE(served.seq, lastSeq(QStringLiteral("swipe")));
        QVERIFY(served.seq > 0);
        const QString result = in<QLabel>(main, "透明标签_刷卡结果")->text();
        QVERIFY2(result.contains(QStringLiteral("预约已完成")) &&
                     result.contains(QStringLiteral("今天生日")),
                 qPrintable(result));

        // 到店 on the walk-in: the walk-in sale, filled the same way.
        QTest::keyClick(main->focusWidget() ? main->focusWidget() : main, Qt::Key_F10);
        QCOMPARE(currentPage(main), int(MainWindow::BookingsPageIndex));
        QCOMPARE(date->date(), day);
        grid->moveCursorTo(0, 12);
        QCOMPARE(grid->bookingAtCursor()->id, walkIn.id);
        QTest::mouseClick(in<QPushButton>(page, "按钮_到店"), Qt::LeftButton);
        QTRY_VERIFY((picker = shownPicker(main)) != nullptr);
        lines = in<QTableWidget>(picker, "列表框_已选项目");
        QCOMPARE(lines->rowCount(), 1);
        QCOMPARE(lines->item(0, 0)->text(), QStringLiteral("剪发"));
        QCOMPARE(lines->item(0, 1)->text(), QStringLiteral("阿丽"));
        m_script->clear();
        m_script->answerOk(2); // the cash, 收款成功
        QTest::mouseClick(in<QPushButton>(picker, "按钮_确定"), Qt::LeftButton);
        QTRY_COMPARE(bookings::find(walkIn.id)->value().state, State::Done);
        QCOMPARE(bookings::find(walkIn.id)->value().seq, lastSeq(QStringLiteral("sale")));

        // The reminder window: the birthday, and tomorrow's booking still to come (the two
        // done ones are not).
        Booking next;
        next.stylist = QStringLiteral("阿明");
        next.start = QDateTime(day, QTime(14, 0));
        next.services = {QStringLiteral("剪发")};
        next.name = QStringLiteral("王五");
        QVERIFY(bookings::Book{memberbook::actor(kOperator)}.add(next)->ok());
        desk::showReminders(main);
        auto *reminder = main->findChild<desk::ReminderWindow *>();
        QVERIFY(reminder);
        auto *ahead = in<QLabel>(reminder, "标签_预约生日提醒");
        QTRY_VERIFY(!ahead->text().isEmpty());
        QCOMPARE(ahead->text(), QStringLiteral("生日（7天内）：李四(880001) %1月%2日 今天\n"
                                               "今天的预约（0）：无\n"
                                               "明天的预约（1）：14:00 阿明 王五")
                                    .arg(today.month())
                                    .arg(today.day()));
        reminder->close();
    }

    // The book for the README: only when MD_SCREENSHOT_DIR names where to put it (run under
    // xvfb-run, platform xcb, for the desk's real fonts).
    void screenshot()
    {
        const QString out = qEnvironmentVariable("MD_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("MD_SCREENSHOT_DIR not set");
        MainWindow *main = logIn();
        QVERIFY(main);
        setUpShop();
        if (QTest::currentTestFailed())
            return;
        const memberbook::Actor who = memberbook::actor(kOperator);
        const catalogue::Writer w{memberDatabasePath(), adminDatabasePath(), databaseKey(), who};
        QVERIFY(w.saveStylist(0, QStringLiteral("小杰"), true)->ok());
        const QDate today = QDate::currentDate();
        const bookings::Book book{who};
        const auto add = [&](const char *stylist, int hour, int minute, int minutes,
                             const char *name, const char *service, State state) {
            Booking b;
            b.stylist = QString::fromUtf8(stylist);
            b.start = QDateTime(today, QTime(hour, minute));
            b.minutes = minutes;
            b.name = QString::fromUtf8(name);
            b.services = {QString::fromUtf8(service)};
            const Expected<bookings::Outcome> o = book.add(b);
            QVERIFY(o && o->ok());
            if (state != State::Booked)
                QVERIFY(book.setState(o->id, state)->ok());
        };
        add("阿明", 9, 30, 90, "李四", "烫发", State::Done);
        add("阿明", 11, 0, 30, "王先生", "剪发", State::Arrived);
        add("阿明", 12, 0, 30, "赵女士", "剪发", State::Booked);
        add("阿丽", 9, 0, 30, "周先生", "剪发", State::NoShow);
        add("阿丽", 10, 0, 90, "钱女士", "烫发", State::Booked);
        add("阿丽", 11, 30, 30, "孙先生", "剪发", State::Cancelled);
        add("小杰", 10, 30, 60, "吴女士", "剪发", State::Booked);
        main->switchView(MainWindow::BookingsButton);
        desk::BookingGrid *grid = main->bookingPage()->grid();
        grid->moveCursorTo(0, 0); // the morning in view, whatever the hour now
        grid->moveCursorTo(2, 6);
        QApplication::processEvents();
        QVERIFY(main->grab().save(out + QStringLiteral("/bookings.png")));

        // The booking window over it: Enter on 小杰 at 12:00, the member found by phone, 烫发.
        grid->moveCursorTo(0, grid->rowOf(QTime(12, 0)));
        QTest::keyClick(grid, Qt::Key_Return);
        desk::BookingDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog(main)) != nullptr);
        QTest::keyClicks(in<QLineEdit>(dialog, "编辑框_预约会员"), QStringLiteral("13900000000"));
        QTest::keyClick(in<QLineEdit>(dialog, "编辑框_预约会员"), Qt::Key_Return);
        checkService(dialog, QStringLiteral("烫发"));
        in<QLineEdit>(dialog, "编辑框_预约备注")->setText(QStringLiteral("要靠窗的位子"));
        QApplication::processEvents();
        const QPixmap page = main->grab();
        const QPixmap window = dialog->grab();
        QPixmap both = page.copy();
        QPainter painter(&both);
        // Drawn in the middle of the book, as the window opens over it.
        const QPoint at((page.width() - window.width()) / 2, (page.height() - window.height()) / 2);
        painter.fillRect(QRect(at + QPoint(4, 4), window.size()), QColor(0, 0, 0, 60));
        painter.drawPixmap(at, window);
        painter.end();
        QVERIFY(both.save(out + QStringLiteral("/booking-window.png")));
        QTest::mouseClick(in<QPushButton>(dialog, "按钮_取消"), Qt::LeftButton);
    }

    // The colours say the state, and what holds no time stands aside.
    void blocksShowTheirState()
    {
        desk::BookingGrid grid;
        Booking a;
        a.id = 1;
        a.stylist = QStringLiteral("阿明");
        a.start = QDateTime(QDate(2026, 12, 14), QTime(10, 0));
        Booking b = a;
        b.id = 2;
        b.state = State::Cancelled;
        grid.setDay(a.start.date(), {QStringLiteral("阿明")}, {a, b}, QTime(9, 0), QTime(12, 0));
        QCOMPARE(grid.rows(), 12);
        QVERIFY(grid.blockRect(b).left() > grid.blockRect(a).left());
        grid.moveCursorTo(0, 4);
        QCOMPARE(grid.bookingAtCursor()->id, 1);
        QSet<QRgb> colours;
        for (State s :
             {State::Booked, State::Arrived, State::Done, State::NoShow, State::Cancelled})
            colours.insert(grid.stateColour(s).rgb());
        QCOMPARE(colours.size(), 5);
        // Painted: the block's colour is where it is drawn.
        grid.resize(grid.sizeHint());
        const QImage shot = grid.grab().toImage();
        QCOMPARE(shot.pixelColor(grid.blockRect(a).center() + QPoint(-30, 6)).rgb(),
                 grid.stateColour(State::Booked).rgb());
    }
};

QTEST_MAIN(TestBookingPage)
#include "tst_bookingpage.moc"
