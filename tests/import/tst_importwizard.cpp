// The import wizard driven through its controls from the member page's 按钮_导入会员.
#include "desk/members/importwizard.h"
#include "import/importfixtures.h"
#include "shop/memberimport.h"
#include "store/rekey.h"
#include "support/memberpage.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableView>
#include <QtTest>

using namespace md;
using namespace md::test;

namespace {

// Returns the visible top-level window with the wizard's object name, or null when none is open
// (as after a refused click) or the window is not an ImportWizard.
desk::ImportWizard *openWizard()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("窗口_导入会员") && w->isVisible())
            return qobject_cast<desk::ImportWizard *>(w);
    return nullptr;
}

// Looks up a child by object name; a null root gives null instead of crashing.
template <typename T = QWidget> T *in(QWidget *root, const QString &name)
{
    return root ? root->findChild<T *>(name) : nullptr;
}

// Only import rows, each as kind|operator|card|cents|points in ledger sequence order.
QStringList ledger()
{
    QStringList rows;
    (void)rs().querySnapshot(memberDatabasePath(), databaseKey(),
                             QStringLiteral("SELECT kind, operator, card, cents, points FROM "
                                            "ledger WHERE kind = 'import' ORDER BY seq"),
                             {}, [&rows](const QVariantList &row) {
                                 QStringList cells;
                                 for (const QVariant &v : row)
                                     cells.append(v.toString());
                                 rows.append(cells.join(QLatin1Char('|')));
                                 return true;
                             });
    return rows;
}

// Appends a record to the admin database and sets its name and a false super flag in one
// transaction, with each step run only if the previous one succeeded. closeAll then releases the
// file before the page starts.
void addBusinessAccount(const QString &name)
{
    QVERIFY(admindb::open(adminDatabasePath()));
    QVERIFY(rs().inTransaction([&name] {
        Status s = rs().addBlankRecord();
        if (s)
            s = rs().writeField(admindb::kFieldName, name);
        if (s)
            s = rs().writeField(admindb::kFieldSuper, false);
        return s;
    }));
    rs().closeAll();
}

// Picks the item of combo showing text with the keyboard, as the operator does (each step is
// an activation, as a choice from the list is).
bool choose(QComboBox *combo, const QString &text)
{
    // Each key waits for the check the one before started (the boxes are off meanwhile).
    auto key = [combo](Qt::Key k) {
        // Each key press must be followed by the combo being enabled again; a timeout makes the
        // whole choice fail.
        QTest::keyClick(combo, k);
        return QTest::qWaitFor([combo] { return combo->isEnabled(); });
    };
    combo->setFocus();
    // Chosen again on purpose: away and back.
    if (combo->currentText() == text &&
        !key(combo->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Home))
        return false;
    // Starts from the first item and steps down at most count times, so a text that is not present
    // ends in false instead of looping.
    if (!key(Qt::Key_Home))
        return false;
    for (int i = 0; i < combo->count() && combo->currentText() != text; ++i)
        if (!key(Qt::Key_Down))
            return false;
    return combo->currentText() == text;
}

// The wizard at its columns step for the file at path.
void openAt(desk::ImportWizard &w, const QString &path)
{
    // Sets the path, presses next, and waits until the wizard has read the file and reached the
    // columns step.
    w.show();
    in<QLineEdit>(&w, QStringLiteral("编辑框_导入文件"))->setText(path);
    QTest::mouseClick(in<QPushButton>(&w, QStringLiteral("按钮_下一步")), Qt::LeftButton);
    QTRY_COMPARE(w.step(), int(desk::ImportWizard::ColumnsStep));
}

} // namespace

class ImportWizardTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fails the whole program early if a fixture tool failed.
    void initTestCase() { QVERIFY2(!fixtureDir().isEmpty(), "fixtures were not written"); }

    void cleanup()
    {
        // Deletes a wizard opened through the page; wizards built on the stack in a test are
        // already gone by this point.
        if (desk::ImportWizard *w = openWizard())
            delete w;
    }

    // Only a super administrator sees the button; one who lost the right since the page came
    // up is refused at the click.
    void buttonForSuperAdministratorsOnly()
    {
        // 店员 is not a super administrator, so the page started with that name hides the button and
        // disables it.
        PageFixture f;
        addBusinessAccount(QStringLiteral("店员"));
        f.desk.name = QStringLiteral("店员");
        QVERIFY(f.start());
        QPushButton *button = f.button(QStringLiteral("按钮_导入会员"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("导入会员"));
        QCOMPARE(button->geometry(), QRect(131, 398, 64, 24));
        QVERIFY(!button->isVisible());
        QVERIFY(!button->isEnabled());

        // The next operator of the page is checked afresh when it comes up again.
        f.desk.name = kSuperName;
        // Hiding and showing the page makes it check the now super operator again, which brings
        // the button back.
        f.page->hide();
        f.page->show();
        QTRY_VERIFY(button->isVisible());
        QVERIFY(button->isEnabled());

        // Clears the super flag of record 1 behind the page's back; the click must then check
        // again, show the refusal and open no wizard.
        QVERIFY(admindb::open(adminDatabasePath()));
        QVERIFY(rs().goTo(1));
        QVERIFY(rs().inTransaction([] { return rs().writeField(admindb::kFieldSuper, false); }));
        rs().closeAll();
        button->click();
        QCOMPARE(f.messages.texts(), QStringList{QStringLiteral("没有权限执行此操作")});
        QVERIFY(!openWizard());
    }

    // The whole way: the file, the guessed columns with every row checked, a change of mind, the
    // rows in trouble skipped, the members in the file with their ledger rows, the list reloaded.
    void importSkippingTheRowsInTrouble()
    {
        // The database starts with member 01003, so the file's row for 01003 is flagged as a card
        // already in use.
        PageFixture f({storedValueCard(QStringLiteral("01003"), QStringLiteral("王五"))});
        QVERIFY(f.start());
        const QString source = f.dir.file(QStringLiteral("shop.xlsx"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("openpyxl_members.xlsx")), source));
        QPushButton *button = f.button(QStringLiteral("按钮_导入会员"));
        QTRY_VERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        desk::ImportWizard *w = openWizard();
        QVERIFY(w);

        QPushButton *next = in<QPushButton>(w, QStringLiteral("按钮_下一步"));
        // next stays disabled until a path is entered.
        QVERIFY(!next->isEnabled());
        in<QLineEdit>(w, QStringLiteral("编辑框_导入文件"))->setText(source);
        QVERIFY(next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        QLabel *summary = in<QLabel>(w, QStringLiteral("标签_检查结果"));
        // The check finishes later, so the test waits for the summary text.
        QTRY_VERIFY2(
            summary->text().startsWith(QStringLiteral("共 10 行会员：1 行可以导入，9 行有问题")),
            qPrintable(summary->text()));
        QCOMPARE(w->step(), int(desk::ImportWizard::ColumnsStep));
        QCOMPARE(in<QComboBox>(w, QStringLiteral("组合框_列_会员卡号"))->currentText(),
                 QStringLiteral("A 会员卡号"));
        QCOMPARE(in<QComboBox>(w, QStringLiteral("组合框_列_注册时间"))->currentText(),
                 QStringLiteral("I 入会日期"));

        QTableView *preview = in<QTableView>(w, QStringLiteral("表格_导入预览"));
        QAbstractItemModel *model = preview->model();
        QCOMPARE(model->rowCount(), 10);
        // Column 10 of the preview holds the trouble text; the model's row 2 is the 01003 row.
        QCOMPARE(model->index(2, 10).data().toString(),
                 QStringLiteral("卡号已有会员使用：01003 王五"));
        // With only trouble rows shown, 9 remain, and column 0 of the first holds its file row
        // number, 2.
        in<QCheckBox>(w, QStringLiteral("复选框_只看问题行"))->setChecked(true);
        QCOMPARE(model->rowCount(), 9);
        QCOMPARE(model->index(0, 0).data().toInt(), 2);

        // Points not read after all: they follow the money, as at the desk.
        QComboBox *points = in<QComboBox>(w, QStringLiteral("组合框_列_累计积分"));
        // Moving the points combo to index 0 drops the points column; column 8 then holds no value
        // once the check has run again and next is enabled.
        points->setFocus();
        QTest::keyClick(points, Qt::Key_Home);
        QCOMPARE(points->currentIndex(), 0);
        QTRY_VERIFY(!model->index(0, 8).data().isValid() && next->isEnabled());

        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(w->step(), int(desk::ImportWizard::ImportStep));
        // Skips the trouble rows. answerOk(2) queues OK for the confirmation and for the closing
        // message, the two messages counted below.
        in<QRadioButton>(w, QStringLiteral("单选框_跳过问题行"))->click();
        f.messages.answerOk(2);
        QTest::mouseClick(in<QPushButton>(w, QStringLiteral("按钮_开始导入")), Qt::LeftButton);
        QLabel *result = in<QLabel>(w, QStringLiteral("标签_导入结果"));
        QTRY_VERIFY2(result->text().startsWith(QStringLiteral("导入完成：1 名会员已导入")),
                     qPrintable(result->text()));
        QCOMPARE(f.messages.shown().size(), 2);
        // The points column no longer read is named where the import is decided.
        QCOMPARE(f.messages.shown().first().text,
                 QStringLiteral("导入 1 名会员（跳过 9 行有问题的行），确定吗？\n"
                                "以下数字列不会导入：H 积分"));
        QCOMPARE(f.messages.shown().last().kind, ui::MessageKind::Ok);
        QVERIFY(f.messages.unexpected().isEmpty());

        // A single import row for card 1002, with 30 points equal to its 30 cents now that points
        // follow the money.
        QCOMPARE(ledger(), QStringList{QStringLiteral("import|QMX7软件|1002|30|30")});
        // The list is reloaded with two members: the 01003 the test started with and the imported
        // 1002.
        QCOMPARE(f.listRows(), 2);
        QVERIFY(QFile::exists(memberimport::reportPathFor(source)));
        // Start stays disabled once the import has finished.
        QVERIFY(!in<QPushButton>(w, QStringLiteral("按钮_开始导入"))->isEnabled());
    }

    // Without a card number column nothing can go on; the operator is told why.
    void aMappingThatCannotImport()
    {
        PageFixture f;
        QVERIFY(f.start());
        // Built directly for the super operator, without going through the page's button.
        desk::ImportWizard w(kSuperName);
        w.show();
        in<QLineEdit>(&w, QStringLiteral("编辑框_导入文件"))
            ->setText(fixture(QStringLiteral("members_gb18030.csv")));
        QPushButton *next = in<QPushButton>(&w, QStringLiteral("按钮_下一步"));
        QTest::mouseClick(next, Qt::LeftButton);
        QTRY_COMPARE(w.step(), int(desk::ImportWizard::ColumnsStep));
        QTRY_VERIFY(next->isEnabled());
        QComboBox *card = in<QComboBox>(&w, QStringLiteral("组合框_列_会员卡号"));
        card->setFocus();
        // Home leaves no column for the card number, so the notes ask for one and next turns off.
        QTest::keyClick(card, Qt::Key_Home);
        QLabel *notes = in<QLabel>(&w, QStringLiteral("标签_导入提示"));
        QTRY_VERIFY(notes->text().contains(QStringLiteral("请指定会员卡号所在的列")));
        QVERIFY(!next->isEnabled());
    }

    // Two columns for one field: shown, and nothing goes on until the operator has chosen
    // for each such field (a column, or none); the columns left out are named before the import.
    void twoColumnsAskTheOperator()
    {
        PageFixture f;
        QVERIFY(f.start());
        desk::ImportWizard w(kSuperName);
        // Columns D and E both look like money, so the money combo starts at not imported and next
        // waits for a choice.
        openAt(w, fixture(QStringLiteral("two_balances.csv")));
        QPushButton *next = in<QPushButton>(&w, QStringLiteral("按钮_下一步"));
        QLabel *notes = in<QLabel>(&w, QStringLiteral("标签_导入提示"));
        QTRY_VERIFY2(notes->text().contains(
                         QStringLiteral("有 2 列都像充值金额（D 充值金额、E 余额），请选定一列")),
                     qPrintable(notes->text()));
        QComboBox *money = in<QComboBox>(&w, QStringLiteral("组合框_列_充值金额"));
        QComboBox *points = in<QComboBox>(&w, QStringLiteral("组合框_列_累计积分"));
        QComboBox *visits = in<QComboBox>(&w, QStringLiteral("组合框_列_充值次数"));
        QCOMPARE(money->currentText(), QStringLiteral("（不导入）"));
        QVERIFY(!next->isEnabled());

        // Choosing E for money and G for points clears the points warning, while the visits
        // warning remains.
        QVERIFY(choose(money, QStringLiteral("E 余额")));
        QVERIFY(choose(points, QStringLiteral("G 可用积分")));
        QTRY_VERIFY(!notes->text().contains(QStringLiteral("都像累计积分")));
        QVERIFY(notes->text().contains(QStringLiteral("都像充值次数")));
        QVERIFY(!next->isEnabled());
        // None, chosen as such.
        QVERIFY(choose(visits, QStringLiteral("（不导入）")));
        QTRY_VERIFY2(next->isEnabled(), qPrintable(notes->text()));
        QVERIFY2(notes->text().contains(
                     QStringLiteral("不导入的数字列：D 充值金额、F 累计积分、H 次数、I 剩余次数")),
                 qPrintable(notes->text()));

        QTest::mouseClick(next, Qt::LeftButton);
        QVERIFY(in<QLabel>(&w, QStringLiteral("标签_导入概要"))
                    ->text()
                    .contains(QStringLiteral("不导入的数字列：D 充值金额")));
        f.messages.answerOk(2);
        QTest::mouseClick(in<QPushButton>(&w, QStringLiteral("按钮_开始导入")), Qt::LeftButton);
        QTRY_COMPARE(f.messages.shown().size(), 2);
        QCOMPARE(f.messages.shown().first().text,
                 QStringLiteral("导入 1 名会员，确定吗？\n以下数字列不会导入：D 充值金额、"
                                "F 累计积分、H 次数、I 剩余次数"));
        // Card 7001 gets 12050 cents from column E and 30000 points from column G.
        QCOMPARE(ledger(), QStringList{QStringLiteral("import|QMX7软件|7001|12050|30000")});
    }

    // A balance under a name no field has: the import waits until the operator reads it as a
    // field or says it is left out.
    void balanceUnderAnUnknownName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("ledger");
        // Both files end with column D read as the money: 12050 + 130000 cents for the CSV and
        // 123450 + 6600 for the workbook, the totals the command-line test expects.
        QTest::newRow("no balance read") << "unknown_balance.csv"
                                         << QStringList{"import|QMX7软件|7101|12050|12050",
                                                        "import|QMX7软件|7102|130000|130000"};
        // As Gnumeric saves it: the points read, the money not.
        QTest::newRow("points read, workbook")
            << "gnumeric_points_beside_unknown_money.xlsx"
            << QStringList{"import|QMX7软件|7301|123450|8000", "import|QMX7软件|7302|6600|500"};
    }
    void balanceUnderAnUnknownName()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, ledger);
        if (!QFile::exists(fixture(file)))
            QSKIP("ssconvert (Gnumeric) is not installed");
        PageFixture f;
        QVERIFY(f.start());
        desk::ImportWizard w(kSuperName);
        openAt(w, fixture(file));
        QPushButton *next = in<QPushButton>(&w, QStringLiteral("按钮_下一步"));
        QLabel *notes = in<QLabel>(&w, QStringLiteral("标签_导入提示"));
        // The leave-out box decides whether an unread numeric column may stay out. Ticking it
        // enables next and lists D as not imported, and unticking it goes back to waiting with the
        // progress bar hidden.
        QCheckBox *leaveOut = in<QCheckBox>(&w, QStringLiteral("复选框_确认不导入"));
        QTRY_VERIFY2(notes->text().contains(QStringLiteral("第 D 旧系统数值 列是数字")),
                     qPrintable(notes->text()));
        QVERIFY(leaveOut->isVisible());
        QVERIFY(!next->isEnabled());
        leaveOut->click();
        QTRY_VERIFY(next->isEnabled());
        QVERIFY(notes->text().contains(QStringLiteral("不导入的数字列：D 旧系统数值")));
        leaveOut->click();
        QTRY_VERIFY(!next->isEnabled() && !w.findChild<QProgressBar *>()->isVisible());

        // Reading D as money leaves no numeric column unaccounted for, so the leave-out box
        // disappears.
        QVERIFY(choose(in<QComboBox>(&w, QStringLiteral("组合框_列_充值金额")),
                       QStringLiteral("D 旧系统数值")));
        QTRY_VERIFY(next->isEnabled());
        QVERIFY(!leaveOut->isVisible());
        QTest::mouseClick(next, Qt::LeftButton);
        f.messages.answerOk(2);
        QTest::mouseClick(in<QPushButton>(&w, QStringLiteral("按钮_开始导入")), Qt::LeftButton);
        QTRY_COMPARE(f.messages.shown().size(), 2);
        // The leading colons reach the ledger helper, which the fetched variable of the same name
        // hides.
        QCOMPARE(::ledger(), ledger);
    }

    // The sheet read is named; a hidden one before it can be chosen on the first step.
    void sheetChosen()
    {
        PageFixture f;
        QVERIFY(f.start());
        desk::ImportWizard w(kSuperName);
        openAt(w, fixture(QStringLiteral("formats.xlsx")));
        QLabel *sheetNote = in<QLabel>(&w, QStringLiteral("标签_工作表"));
        QCOMPARE(sheetNote->text(),
                 QStringLiteral("读取工作表“会员”；工作簿中另有：备份（隐藏），可在上一步改选"));
        QLabel *summary = in<QLabel>(&w, QStringLiteral("标签_检查结果"));
        QTRY_VERIFY2(summary->text().startsWith(QStringLiteral("共 8 行会员：6 行可以导入")),
                     qPrintable(summary->text()));
        QCOMPARE(in<QComboBox>(&w, QStringLiteral("组合框_列_会员卡号"))->currentText(),
                 QStringLiteral("A 卡号"));
        // Preview cell (0, 1) shows the card 00881 as in the sheet, leading zeros included.
        QCOMPARE(w.findChild<QTableView *>(QStringLiteral("表格_导入预览"))
                     ->model()
                     ->index(0, 1)
                     .data()
                     .toString(),
                 QStringLiteral("00881"));

        QTest::mouseClick(in<QPushButton>(&w, QStringLiteral("按钮_上一步")), Qt::LeftButton);
        QComboBox *sheets = in<QComboBox>(&w, QStringLiteral("组合框_工作表"));
        QCOMPARE(sheets->count(), 3);
        QCOMPARE(sheets->currentText(), QStringLiteral("会员"));
        // Choosing the hidden sheet and pressing next again makes the wizard reread, and both the
        // note and the summary follow.
        QVERIFY(choose(sheets, QStringLiteral("备份（隐藏）")));
        QTest::mouseClick(in<QPushButton>(&w, QStringLiteral("按钮_下一步")), Qt::LeftButton);
        QTRY_VERIFY2(sheetNote->text().startsWith(QStringLiteral("读取工作表“备份”")),
                     qPrintable(sheetNote->text()));
        QTRY_VERIFY2(summary->text().startsWith(QStringLiteral("共 1 行会员：1 行可以导入")),
                     qPrintable(summary->text()));
    }

    void aFileThatCannotBeRead()
    {
        PageFixture f;
        QVERIFY(f.start());
        desk::ImportWizard w(kSuperName);
        w.show();
        // A text file named .xlsx is rejected with an error message, and the wizard stays at the
        // file step.
        in<QLineEdit>(&w, QStringLiteral("编辑框_导入文件"))
            ->setText(fixture(QStringLiteral("text_renamed.xlsx")));
        f.messages.answerOk();
        QTest::mouseClick(in<QPushButton>(&w, QStringLiteral("按钮_下一步")), Qt::LeftButton);
        QTRY_COMPARE(f.messages.shown().size(), 1);
        QVERIFY(f.messages.shown().first().text.contains(QStringLiteral("不是 zip")));
        QCOMPARE(f.messages.shown().first().kind, ui::MessageKind::OkError);
        QCOMPARE(w.step(), int(desk::ImportWizard::FileStep));
    }

    // 取消 while the import waits for the file: nothing is written.
    // A CSV beyond the preview: the list holds its first rows and those in trouble after them,
    // says so, and the import still takes every accepted row, read again from the file.
    void largeCsvListsTheFirstRowsAndImportsAll()
    {
        PageFixture f;
        QVERIFY(f.start());
        // 500 rows beyond the preview. Row i = n - 100 has an empty name, and each card is 800000
        // + i.
        const int n = memberimport::kPreviewRows + 500;
        QByteArray text = "卡号,姓名,会员类型,余额\r\n";
        for (int i = 0; i < n; ++i)
            text +=
                QByteArray::number(800000 + i) + (i == n - 100 ? ",," : ",会员,") + "储值卡,2\r\n";
        const QString source = f.dir.file(QStringLiteral("large.csv"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        desk::ImportWizard w(kSuperName);
        openAt(w, source);
        QLabel *summary = in<QLabel>(&w, QStringLiteral("标签_检查结果"));
        QTRY_VERIFY2(
            summary->text().startsWith(
                QStringLiteral("共 %1 行会员：%2 行可以导入，1 行有问题").arg(n).arg(n - 1)),
            qPrintable(summary->text()));
        QVERIFY2(summary->text().contains(QStringLiteral("下表列出前 1000 行和有问题的行")),
                 qPrintable(summary->text()));
        QAbstractItemModel *model = in<QTableView>(&w, QStringLiteral("表格_导入预览"))->model();
        // The list holds the first kPreviewRows rows plus the single trouble row after them.
        QCOMPARE(model->rowCount(), memberimport::kPreviewRows + 1);
        QCOMPARE(model->index(memberimport::kPreviewRows, 0).data().toInt(), n - 100 + 2);
        QCOMPARE(model->index(memberimport::kPreviewRows, 10).data().toString(),
                 QStringLiteral("缺少姓名"));

        QPushButton *next = in<QPushButton>(&w, QStringLiteral("按钮_下一步"));
        QTRY_VERIFY(next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        in<QRadioButton>(&w, QStringLiteral("单选框_跳过问题行"))->click();
        f.messages.answerOk(2);
        QTest::mouseClick(in<QPushButton>(&w, QStringLiteral("按钮_开始导入")), Qt::LeftButton);
        QLabel *result = in<QLabel>(&w, QStringLiteral("标签_导入结果"));
        // A 60-second limit, because the import reads the file again in full.
        QTRY_VERIFY2_WITH_TIMEOUT(
            result->text().startsWith(QStringLiteral("导入完成：%1 名会员已导入").arg(n - 1)),
            qPrintable(result->text()), 60000);
        // Every accepted row is stored, well beyond the preview: n - 1 members.
        QCOMPARE(PageFixture::storedMembers().size(), n - 1);
    }

    void cancelWritesNothing()
    {
        PageFixture f;
        QVERIFY(f.start());
        desk::ImportWizard w(kSuperName);
        w.show();
        in<QLineEdit>(&w, QStringLiteral("编辑框_导入文件"))
            ->setText(fixture(QStringLiteral("rows150.xlsx")));
        QPushButton *next = in<QPushButton>(&w, QStringLiteral("按钮_下一步"));
        QTest::mouseClick(next, Qt::LeftButton);
        QTRY_VERIFY(w.step() == desk::ImportWizard::ColumnsStep && next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(w.step(), int(desk::ImportWizard::ImportStep));

        // Another writer holds the member database, so the import must wait. Cancel is pressed
        // during the wait, and the holder is released only afterwards.
        auto writer = std::make_unique<ForeignWriter>(memberDatabasePath());
        QVERIFY(writer->holding());
        f.messages.answerOk(2);
        QTest::mouseClick(in<QPushButton>(&w, QStringLiteral("按钮_开始导入")), Qt::LeftButton);
        QPushButton *cancel = in<QPushButton>(&w, QStringLiteral("按钮_取消导入"));
        QVERIFY(cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        writer.reset();
        QLabel *result = in<QLabel>(&w, QStringLiteral("标签_导入结果"));
        // After the cancel, nothing is in the ledger or the members, and start is enabled again.
        QTRY_VERIFY2(result->text().contains(QStringLiteral("已取消")), qPrintable(result->text()));
        QVERIFY(ledger().isEmpty());
        QCOMPARE(PageFixture::storedMembers().size(), 0);
        QVERIFY(in<QPushButton>(&w, QStringLiteral("按钮_开始导入"))->isEnabled());
    }
};

// Needs a full QApplication, since the test drives widgets.
QTEST_MAIN(ImportWizardTest)
#include "tst_importwizard.moc"
