// The counter's windows driven by object name on the local files: the price list window and its
// refusals (a business administrator, a name taken, a price out of range), a service's length
// typed into its cell of the table, a swipe with lines
// made through the picker's widgets, a walk-in paying by the method chosen, and a top-up that earns
// a bonus on the member page.
#include "config/config.h"
#include "desk/catalogue/cataloguewindow.h"
#include "desk/catalogue/itempicker.h"
#include "shop/catalogue.h"
#include "store/rekey.h"
#include "support/memberfile.h"
#include "support/memberpage.h"
#include "support/swipepage.h"

#include <QShortcut>
#include <QSpinBox>
#include <QTableWidget>

using namespace md;

namespace {

// The exact text the message script must record when the acting account may not change the price
// list. It is checked both when the window is opened and when a service is added.
const QString kNoRight = QStringLiteral("没有权限执行此操作");
// The account added in catalogueWindowRefuses and then set as the desk's name, so that opening the
// price list is refused.
const QString kBusinessName = QStringLiteral("前台");

// Builds a writer on the member and admin files with the database key, acting as the super
// account. The price list and the service's length are saved through a writer built here.
catalogue::Writer writer()
{
    return {memberDatabasePath(), adminDatabasePath(), databaseKey(),
            memberbook::actor(test::kSuperName)};
}

// The price list the tests sell from: 剪发 38 (10%), 护理 12.34 (5 a unit, 2 visits), a stylist,
// 85% for 储蓄卡 and 充500送50 for 储蓄卡.
void setUpPriceList()
{
    // The admin file is created only when none exists yet, so a run directory that already has one
    // keeps it.
    if (!QFile::exists(adminDatabasePath()))
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields).ok());
    // The member file must open before the writer saves. A failed QVERIFY in this helper returns
    // only from the helper, so each caller checks QTest::currentTestFailed() afterwards.
    QVERIFY(memberdb::open(memberDatabasePath()).ok());
    const catalogue::Writer w = writer();
    // The fields are name, price, visits, commission kind and value, then a flag. A rate of 10
    // makes 剪发 at 32.30 earn 323 cents of commission.
    QVERIFY(w.saveService(0, {QStringLiteral("剪发"), QStringLiteral("38"), QStringLiteral("1"),
                              catalogue::Commission::Rate, QStringLiteral("10"), true})
                ->ok());
    // A fixed commission of 5 is paid for each unit. So 3 × 护理 earns 1500 cents and 2 × 护理 earns
    // 1000, and each unit takes 2 visits.
    QVERIFY(w.saveService(0, {QStringLiteral("护理"), QStringLiteral("12.34"), QStringLiteral("2"),
                              catalogue::Commission::Fixed, QStringLiteral("5"), true})
                ->ok());
    QVERIFY(w.saveStylist(0, QStringLiteral("阿明"), true)->ok());
    // The 储蓄卡 discount: 38 × 0.85 = 32.30, and 3 × 12.34 × 0.85 = 31.467, which rounds to 31.47.
    QVERIFY(w.setDiscount(memberdb::kStoredValueCard, QStringLiteral("85"))->ok());
    // The bonus rule: a 储蓄卡 top-up reaching 500 is given 50. A top-up of 400 gets nothing and one
    // of 600 gets 50.
    QVERIFY(w.saveBonus(0, memberdb::kStoredValueCard, QStringLiteral("500"), QStringLiteral("50"),
                        QString())
                ->ok());
}

// ledger seq kind: service/stylist/quantity/amount/visits/commission
QStringList storedLines()
{
    // Each row becomes one slash-joined string, with empty fields left empty, as in 护理//3. Amounts
    // are in cents. Rows are ordered by ledger seq and then by item line, so the expected lists
    // are compared by position.
    return test::snapshotLines(
        QStringLiteral("SELECT l.kind, l.card, i.service, i.stylist, i.quantity, i.amount, "
                       "i.visits, i.commission FROM ledger l JOIN ledger_items i ON i.seq = "
                       "l.seq ORDER BY l.seq, i.line"));
}

// Waits until the page has a visible picker and returns it. QTRY_VERIFY sits in a void lambda
// because the macro returns from its enclosing function on failure. On timeout the lambda returns,
// shown() gives nullptr, and the caller's QVERIFY(picker) stops the test.
desk::ItemPicker *openPicker(QWidget *page)
{
    // The one shown: a closed one may linger until its deletion is processed.
    const auto shown = [page]() -> desk::ItemPicker * {
        // findChildren searches the whole subtree. The first visible picker wins.
        for (desk::ItemPicker *p : page->findChildren<desk::ItemPicker *>())
            if (p->isVisible())
                return p;
        return nullptr;
    };
    [&] { QTRY_VERIFY(shown() != nullptr); }();
    return shown();
}

// Adds a line through the picker's widgets: the service by its place in the list.
void pickLine(desk::ItemPicker *picker, int service, int quantity, const QString &stylist)
{
    // Each widget is looked up by object name. If one is missing, QVERIFY returns before anything
    // is clicked.
    auto *services = picker->findChild<QComboBox *>(QStringLiteral("组合框_项目"));
    auto *count = picker->findChild<QSpinBox *>(QStringLiteral("数字框_数量"));
    auto *stylists = picker->findChild<QComboBox *>(QStringLiteral("组合框_发型师"));
    QVERIFY(services && count && stylists);
    // This is an index into the sorted list, so 0 is 剪发 and 1 is 护理.
    services->setCurrentIndex(service);
    count->setValue(quantity);
    // The stylist stays chosen from line to line; empty: none named.
    stylists->setCurrentIndex(stylist.isEmpty() ? 0 : stylists->findText(stylist));
    // Adding appends a row to 列表框_已选项目 and updates 标签_合计. Both are checked after two lines are
    // added.
    QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("按钮_添加项目")),
                      Qt::LeftButton);
}

} // namespace

class TestCounterDesk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function. It closes the record store's open files and drops its
    // connections, so no handle on one test's files carries into the next.
    void cleanup()
    {
        store::RecordStore::instance().closeAll();
        store::RecordStore::instance().dropConnections();
    }

    void swipeThroughThePicker()
    {
        // Two members: M1 is a money card holding 100, and C1 is a count card with 5 visits and 0
        // money. Later checks read these back as 36.23 and 1.
        std::unique_ptr<swipetest::PageHarness> h;
        swipetest::startPage(
            h, {{QStringLiteral("M1"), QStringLiteral("李四"), QStringLiteral("1"),
                 memberdb::kStoredValueCard, QString(), QStringLiteral("100"), QString()},
                {QStringLiteral("C1"), QStringLiteral("张三"), QStringLiteral("2"),
                 memberdb::kCountCard, QStringLiteral("5"), QStringLiteral("0"), QString()}});
        setUpPriceList();
        // A failure inside setUpPriceList only left that helper, so the test stops here.
        if (QTest::currentTestFailed())
            return;
        auto *pick = h->control<QPushButton>(QStringLiteral("按钮_选择项目"));
        QVERIFY(pick);
        QVERIFY(!pick->isEnabled()); // no member shown yet

        // A money card: 剪发 by 阿明 and 3 × 护理, at 85%: 32.30 + 31.47.
        h->enter(swipetest::kCardBox, QStringLiteral("M1"));
        // Typing a card into the card box enables the pick button.
        QVERIFY(pick->isEnabled());
        QTest::mouseClick(pick, Qt::LeftButton);
        desk::ItemPicker *picker = openPicker(h->page);
        QVERIFY(picker);
        // Services in name order: 剪发 before 护理 by code point.
        pickLine(picker, 0, 1, QStringLiteral("阿明"));
        pickLine(picker, 1, 3, QString());
        QCOMPARE(picker->findChild<QTableWidget *>(QStringLiteral("列表框_已选项目"))->rowCount(),
                 2);
        // The total is the sum of the two discounted lines: 32.30 + 31.47 = 63.77.
        QCOMPARE(picker->findChild<QLabel *>(QStringLiteral("标签_合计"))->text(),
                 QStringLiteral("合计：63.77 元"));
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("按钮_确定")),
                          Qt::LeftButton);
        // Confirming the picker writes its total into the amount box.
        QCOMPARE(h->edit(swipetest::kAmountBox)->text(), QStringLiteral("63.77"));
        // One OK is queued for the success message of the manual swipe.
        h->messages->answerOk(); // 刷卡成功
        QTest::mouseClick(h->control<QPushButton>(QStringLiteral("按钮_手动刷卡")), Qt::LeftButton);
        QCOMPARE(h->messages->texts(), QStringList{swipetest::kSwipeDone});
        // 100 − 63.77 leaves 36.23 on M1.
        QCOMPARE(swipetest::field(swipetest::storedMembers(), 1, swipetest::Money),
                 QStringLiteral("36.23"));

        // A count card through F4: 2 × 护理 takes 4 visits; the count box gets its 1 back.
        h->enter(swipetest::kCardBox, QStringLiteral("C1"));
        // F4 on the main window opens the same picker as the pick button does.
        QTest::keyClick(h->window.get(), Qt::Key_F4);
        picker = openPicker(h->page);
        QVERIFY(picker);
        pickLine(picker, 1, 2, QStringLiteral("阿明"));
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("按钮_确定")),
                          Qt::LeftButton);
        // On a count card the picker fills the units box with visits, not money: 2 units × 2
        // visits = 4.
        QCOMPARE(h->edit(swipetest::kUnitsBox)->text(), QStringLiteral("4"));
        h->messages->answerOk();
        QTest::mouseClick(h->control<QPushButton>(QStringLiteral("按钮_手动刷卡")), Qt::LeftButton);
        // 5 visits − 4 leaves 1 on C1, and the units box then shows that remaining 1.
        QCOMPARE(swipetest::field(swipetest::storedMembers(), 2, swipetest::Count),
                 QStringLiteral("1"));
        QCOMPARE(h->edit(swipetest::kUnitsBox)->text(), QStringLiteral("1"));

        // Picked, then the amount typed over: a plain swipe, without lines.
        h->enter(swipetest::kCardBox, QStringLiteral("M1"));
        QTest::mouseClick(pick, Qt::LeftButton);
        picker = openPicker(h->page);
        QVERIFY(picker);
        pickLine(picker, 0, 1, QString());
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("按钮_确定")),
                          Qt::LeftButton);
        h->messages->answerOk();
        h->enter(swipetest::kAmountBox, QStringLiteral("10"));

        // M1's lines are discounted: 3230 with 10% commission (323), and 3147 with 3 × 5 = 1500.
        // C1's 2 × 护理 is stored at the full 2 × 12.34 = 2468, with 4 visits and 2 × 5 = 1000
        // commission.
        QCOMPARE(storedLines(), (QStringList{QStringLiteral("swipe/M1/剪发/阿明/1/3230/0/323"),
                                             QStringLiteral("swipe/M1/护理//3/3147/0/1500"),
                                             QStringLiteral("swipe/C1/护理/阿明/2/2468/4/1000")}));
        QCOMPARE(swipetest::field(swipetest::storedMembers(), 1, swipetest::Money),
                 QStringLiteral("26.23"));
        QVERIFY(swipetest::fileChecksOut());

        // A walk-in: the same picker, the whole price, for cash, no card touched.
        h->messages->clear();
        // Two OKs are queued: one for the prompt to collect cash and one for the 收款成功 notice.
        h->messages->answerOk(2);
        QTest::mouseClick(h->control<QPushButton>(QStringLiteral("按钮_散客消费")), Qt::LeftButton);
        picker = openPicker(h->page);
        QVERIFY(picker);
        pickLine(picker, 0, 1, QStringLiteral("阿明"));
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("按钮_确定")),
                          Qt::LeftButton);
        QCOMPARE(h->messages->texts(),
                 (QStringList{QStringLiteral("散客消费 38 元\r\n\r\n收取现金后点【确定】"),
                              QStringLiteral("收款成功")}));
        // The fourth row, after the three swipe rows, is a sale with no card. It is stored at the
        // undiscounted 3800 cents with 10% commission, 380.
        QCOMPARE(storedLines().value(3), QStringLiteral("sale//剪发/阿明/1/3800/0/380"));
        // The walk-in leaves M1's money untouched.
        QCOMPARE(swipetest::field(swipetest::storedMembers(), 1, swipetest::Money),
                 QStringLiteral("26.23"));
        QVERIFY(swipetest::fileChecksOut());
        swipetest::endPage(h);
    }

    // A walk-in pays by the method chosen in the picker: it starts with the one last used at
    // this desk, Alt+2 takes the second; the sale's row and the next start remember it.
    void walkInPaysByTheMethodChosen()
    {
        std::unique_ptr<swipetest::PageHarness> h;
        swipetest::startPage(
            h, {{QStringLiteral("M1"), QStringLiteral("李四"), QStringLiteral("1"),
                 memberdb::kStoredValueCard, QString(), QStringLiteral("100"), QString()}});
        setUpPriceList();
        if (QTest::currentTestFailed())
            return;
        // The last used method is set before the picker opens, so the picker must start on 支付宝.
        QVERIFY(config::writeKey(QStringLiteral("上次付款方式"), QStringLiteral("支付宝")));
        // Two OKs: the prompt naming the method, and the success notice.
        h->messages->answerOk(2);
        QTest::mouseClick(h->control<QPushButton>(QStringLiteral("按钮_散客消费")), Qt::LeftButton);
        desk::ItemPicker *picker = openPicker(h->page);
        QVERIFY(picker);
        auto *methods = picker->findChild<QComboBox *>(QStringLiteral("组合框_付款方式"));
        QVERIFY(methods);
        // The method is compared by the item's data, not by its shown text.
        QCOMPARE(methods->currentData().toString(), QStringLiteral("支付宝"));
        pickLine(picker, 0, 1, QStringLiteral("阿明"));
        // The keys work in the active window.
        picker->activateWindow();
        // Activation is asynchronous, hence QTRY.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(picker));
        // Alt+2 is sent to a widget inside the picker, not to the method box itself. Choosing the
        // second method, 微信, therefore relies on a window-wide key.
        QTest::keyClick(picker->findChild<QComboBox *>(QStringLiteral("组合框_项目")), Qt::Key_2,
                        Qt::AltModifier);
        QCOMPARE(methods->currentData().toString(), QStringLiteral("微信"));
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("按钮_确定")),
                          Qt::LeftButton);
        QCOMPARE(h->messages->texts(),
                 (QStringList{QStringLiteral("散客消费 38 元\r\n\r\n收取微信付款后点【确定】"),
                              QStringLiteral("收款成功")}));
        // The sale's ledger row keeps the chosen method, and its note names the method and the
        // amount.
        QCOMPARE(test::snapshotLines(
                     QStringLiteral("SELECT kind, method, note FROM ledger WHERE kind = 'sale'")),
                 QStringList{QStringLiteral("sale/微信/微信 38")});
        // The choice is written back, so the next walk-in starts on 微信.
        QCOMPARE(config::readKey(QStringLiteral("上次付款方式"), QString()),
                 QStringLiteral("微信"));
        QVERIFY(swipetest::fileChecksOut());
        swipetest::endPage(h);
    }

    void catalogueWindowRefuses()
    {
        // Both files are made fresh in a temporary run directory for this test alone.
        test::TempRunDir dir;
        ui::MessageScript messages;
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields).ok());
        QVERIFY(memberdb::initialise(memberDatabasePath()).status.ok());
        // addAccount must both succeed and report no refusal.
        const Expected<admindb::Refusal> added = admindb::addAccount(
            adminDatabasePath(), {kBusinessName, admindb::hashPassword(QStringLiteral("1")), false},
            memberbook::actor(test::kSuperName));
        QVERIFY(added && added.value() == admindb::Refusal::None);
        QWidget mainWindow;
        // A desk acting as the super account, parented to the main window. Changing desk.name
        // changes who acts at the next call.
        test::StandInDesk desk(test::kSuperName, &mainWindow);
        mainWindow.show();

        // A business administrator: told, and no window.
        desk.name = kBusinessName;
        // One OK is queued for the refusal message.
        messages.answerOk();
        desk::openCatalogue(desk, &mainWindow);
        QCOMPARE(messages.texts(), QStringList{kNoRight});
        // After the refusal, no catalogue window was created under the main window.
        QVERIFY(!mainWindow.findChild<desk::CatalogueWindow *>());

        desk.name = test::kSuperName;
        desk::openCatalogue(desk, &mainWindow);
        auto *window = mainWindow.findChild<desk::CatalogueWindow *>();
        QVERIFY(window);
        // Sets a form box's text directly by object name, without sending key events.
        auto type = [window](const char *box, const QString &text) {
            window->findChild<QLineEdit *>(QString::fromUtf8(box))->setText(text);
        };
        auto *add = window->findChild<QPushButton *>(QStringLiteral("按钮_添加服务"));
        type("编辑框_服务名称", QStringLiteral("洗剪吹"));
        type("编辑框_服务价格", QStringLiteral("38"));
        type("编辑框_服务提成", QStringLiteral("10"));
        messages.clear();
        // Three OKs, one for each click on add below.
        messages.answerOk(3);
        QTest::mouseClick(add, Qt::LeftButton);
        // Nothing in the form changed, so this is a second add of 洗剪吹, which is refused as
        // NameTaken.
        QTest::mouseClick(add, Qt::LeftButton); // the same name again
        type("编辑框_服务名称", QStringLiteral("烫发"));
        // A price this large is refused as BadPrice.
        type("编辑框_服务价格", QStringLiteral("1234567890"));
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(messages.texts(),
                 (QStringList{QStringLiteral("添加成功"),
                              catalogue::refusalText(catalogue::Refusal::NameTaken),
                              catalogue::refusalText(catalogue::Refusal::BadPrice)}));
        // Only 洗剪吹 reached the table.
        QCOMPARE(window->findChild<QTableWidget *>(QStringLiteral("列表框_服务"))->rowCount(), 1);

        // The right is asked again at each change: an account made a business administrator
        // meanwhile changes nothing more.
        const Expected<admindb::Refusal> business = admindb::addAccount(
            adminDatabasePath(),
            {QStringLiteral("店长"), admindb::hashPassword(QStringLiteral("2")), false},
            memberbook::actor(test::kSuperName));
        QVERIFY(business);
        // The window stays open while the acting account changes underneath it.
        desk.name = QStringLiteral("店长");
        messages.clear();
        messages.answerOk();
        type("编辑框_服务名称", QStringLiteral("烫发"));
        type("编辑框_服务价格", QStringLiteral("200"));
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(messages.texts(), QStringList{kNoRight});
        // The member file is opened before catalogue::load reads back from it. Still one service
        // means 烫发 was not written.
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QCOMPARE(catalogue::load()->services.size(), 1);
        QVERIFY(messages.unexpected().isEmpty());
        delete window;
    }

    // The services table's 时长(分钟) cell, typed into: a length from 1 minute to a day is
    // stored (empty: the default 30); anything else refused with the rule, the cell and the
    // stored length as they were.
    void serviceLengthInItsCell_data()
    {
        // Columns: the text typed into the cell, the length expected afterwards, and the single
        // message expected.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        const QString refusal = catalogue::refusalText(catalogue::Refusal::BadDuration);
        QTest::addColumn<QString>("message");
        QTest::newRow("45") << "45" << 45 << QStringLiteral("修改成功");
        QTest::newRow("a day") << "1440" << 1440 << QStringLiteral("修改成功");
        QTest::newRow("empty: the default") << "" << 30 << QStringLiteral("修改成功");
        // Refused inputs expect 60, the length the test saves for 剪发 before the window opens, so
        // keeping the old value is visible.
        QTest::newRow("0") << "0" << 60 << refusal;
        QTest::newRow("negative") << "-15" << 60 << refusal;
        QTest::newRow("no number") << "abc" << 60 << refusal;
        QTest::newRow("a fraction") << "7.5" << 60 << refusal;
        QTest::newRow("over a day") << "1441" << 60 << refusal;
    }

    void serviceLengthInItsCell()
    {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        QFETCH(QString, message);
        test::TempRunDir dir;
        ui::MessageScript messages;
        QVERIFY(memberdb::initialise(memberDatabasePath()).status.ok());
        setUpPriceList();
        if (QTest::currentTestFailed())
            return;
        // Index 0 is 剪发 by name order.
        const catalogue::Service cut = catalogue::load()->services.at(0); // 剪发
        // 剪发 is saved again with the same fields as in setUpPriceList, plus a length of 60 as the
        // seventh field.
        QVERIFY(writer()
                    .saveService(cut.id, {cut.name, QStringLiteral("38"), QStringLiteral("1"),
                                          catalogue::Commission::Rate, QStringLiteral("10"), true,
                                          QStringLiteral("60")})
                    ->ok());
        QWidget mainWindow;
        test::StandInDesk desk(test::kSuperName, &mainWindow);
        mainWindow.show();
        desk::openCatalogue(desk, &mainWindow);
        auto *window = mainWindow.findChild<desk::CatalogueWindow *>();
        QVERIFY(window);
        // The window must be exposed before cell rectangles and clicks mean anything.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *table = window->findChild<QTableWidget *>(QStringLiteral("列表框_服务"));
        // Column 4 is the length column, and the next lines check its loaded values.
        QCOMPARE(table->horizontalHeaderItem(4)->text(), QStringLiteral("时长(分钟)"));
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("剪发"));
        QCOMPARE(table->item(0, 4)->text(), QStringLiteral("60"));
        QCOMPARE(table->item(1, 4)->text(), QStringLiteral("30")); // 护理: the default
        // Only the length is typed into the table.
        QVERIFY(!(table->item(0, 1)->flags() & Qt::ItemIsEditable));

        messages.answerOk();
        const QRect cell = table->visualItemRect(table->item(0, 4));
        // The single click selects the row, so the form beside the table follows it. The double
        // click opens the cell's editor.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QLineEdit *editor = nullptr;
        // The cell's own editor (the form's boxes are line edits too).
        QTRY_VERIFY((editor = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr &&
                    editor->parentWidget() == table->viewport());
        // Everything is selected first, so Delete empties the cell and typing replaces the old
        // text.
        editor->selectAll();
        if (typed.isEmpty())
            QTest::keyClick(editor, Qt::Key_Delete);
        else
            QTest::keyClicks(editor, typed);
        // Return commits the edit, which leads to the save and its message.
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(messages.texts(), QStringList{message});
        // On a refusal the cell must show the stored 60 again, not the text typed.
        QTRY_COMPARE(table->item(0, 4)->text(), QString::number(stored));
        // The form beside it shows the stored length of the service selected.
        QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("编辑框_服务时长"))->text(),
                 QString::number(stored));
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        // The service is reloaded from the file, so the check covers what was stored, not just
        // what the table shows.
        const catalogue::Service after = catalogue::load()->services.at(0);
        QCOMPARE(after.duration, stored);
        // Nothing else of the service changed.
        QCOMPARE(after.price, cut.price);
        QCOMPARE(after.commission, cut.commission);
        QCOMPARE(after.visits, cut.visits);
        QVERIFY(messages.unexpected().isEmpty());
        delete window;
    }

    void topUpEarnsTheBonus()
    {
        test::TempRunDir dir;
        // One 储蓄卡 member, M1. Its opening balance of 300 is the first term of the sum checked
        // below.
        test::PageFixture page({test::storedValueCard(QStringLiteral("M1"))});
        QVERIFY(page.start());
        setUpPriceList();
        if (QTest::currentTestFailed())
            return;
        ui::MessageScript messages;
        page.lookUp(QStringLiteral("M1"));
        page.amountBox()->setText(QStringLiteral("400"));
        // Below the rule: the top-up as it always was, no question asked.
        messages.answerOk();
        QTest::mouseClick(page.addButton(), Qt::LeftButton);
        QCOMPARE(messages.texts(), QStringList{QStringLiteral("充值成功")});
        // 600 reaches 充500送50: told first; Cancel writes nothing, OK gives it.
        page.lookUp(QStringLiteral("M1"));
        page.amountBox()->setText(QStringLiteral("600"));
        const QString told =
            QStringLiteral("本次充值 600 元，赠送 50 元\r\n\r\n积分按实付金额累计，确定充值？");
        messages.clear();
        // Cancel answers the bonus question. Nothing is written, and the amount box keeps 600.
        messages.answerCancel();
        QTest::mouseClick(page.addButton(), Qt::LeftButton);
        QCOMPARE(messages.texts(), QStringList{told});
        QCOMPARE(page.amountBox()->text(), QStringLiteral("600"));
        messages.clear();
        // Two OKs: the bonus question and the success notice.
        messages.answerOk(2);
        QTest::mouseClick(page.addButton(), Qt::LeftButton);
        QCOMPARE(messages.texts(), (QStringList{told, QStringLiteral("充值成功")}));
        // Field 7 of the first member is its money and field 9 its points, as the sums below show.
        const QStringList stored = test::PageFixture::storedMembers().value(0);
        // 300 + 400 + 600 + 50 given; points 300 + 400 + 600.
        QCOMPARE(stored.value(7), QStringLiteral("1350"));
        QCOMPARE(stored.value(9), QStringLiteral("1300"));
        QStringList bonuses;
        // The callback joins kind, cents and bonus for each top-up row in seq order, and returns
        // true after each row.
        QVERIFY(store::RecordStore::instance()
                    .querySnapshot(memberDatabasePath(), databaseKey(),
                                   QStringLiteral("SELECT kind, cents, bonus FROM ledger WHERE "
                                                  "kind = 'topup' ORDER BY seq"),
                                   {},
                                   [&bonuses](const QVariantList &row) {
                                       bonuses.append(row.value(0).toString() + QLatin1Char(' ') +
                                                      row.value(1).toString() + QLatin1Char(' ') +
                                                      row.value(2).toString());
                                       return true;
                                   })
                    .ok());
        // The 400 top-up is stored as 40000 cents with no bonus. The 600 top-up is stored as 65000
        // cents, which includes the 50 given, with a 5000 bonus.
        QCOMPARE(bonuses, (QStringList{QStringLiteral("topup 40000 0"),
                                       QStringLiteral("topup 65000 5000")}));
        QVERIFY(messages.unexpected().isEmpty());
    }
};

// Builds main() around the test object. Because widgets are used, it runs inside a QApplication.
QTEST_MAIN(TestCounterDesk)
#include "tst_counterdesk.moc"
