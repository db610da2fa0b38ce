// The import wizard driven through its controls from the member page's 按钮_导入会员.
#include "desk/members/importwizard.h"
#include "import/importfixtures.h"
#include "members/memberfixture.h"
#include "store/memberimport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QtTest>

using namespace md;
using namespace md::test;

namespace {

desk::ImportWizard *openWizard()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("窗口_导入会员") && w->isVisible())
            return qobject_cast<desk::ImportWizard *>(w);
    return nullptr;
}

template <typename T = QWidget> T *in(QWidget *root, const QString &name)
{
    return root ? root->findChild<T *>(name) : nullptr;
}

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

} // namespace

class ImportWizardTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(!fixtureDir().isEmpty(), "fixtures were not written"); }

    void cleanup()
    {
        if (desk::ImportWizard *w = openWizard())
            delete w;
    }

    // Only a super administrator sees the button; one who lost the right since the page came
    // up is refused at the click.
    void buttonForSuperAdministratorsOnly()
    {
        PageFixture f;
        addBusinessAccount(QStringLiteral("店员"));
        f.desk.operatorText = QStringLiteral("店员");
        QVERIFY(f.start());
        QPushButton *button = f.button(QStringLiteral("按钮_导入会员"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("导入会员"));
        QCOMPARE(button->geometry(), QRect(131, 398, 64, 24));
        QVERIFY(!button->isVisible());
        QVERIFY(!button->isEnabled());

        // The next operator of the page is checked afresh when it comes up again.
        f.desk.operatorText = kSuperName;
        f.page->hide();
        f.page->show();
        QTRY_VERIFY(button->isVisible());
        QVERIFY(button->isEnabled());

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
        QVERIFY(!next->isEnabled());
        in<QLineEdit>(w, QStringLiteral("编辑框_导入文件"))->setText(source);
        QVERIFY(next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        QLabel *summary = in<QLabel>(w, QStringLiteral("标签_检查结果"));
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
        QCOMPARE(model->index(2, 10).data().toString(),
                 QStringLiteral("卡号已有会员使用：01003 王五"));
        in<QCheckBox>(w, QStringLiteral("复选框_只看问题行"))->setChecked(true);
        QCOMPARE(model->rowCount(), 9);
        QCOMPARE(model->index(0, 0).data().toInt(), 2);

        // Points not read after all: they follow the money, as at the desk.
        QComboBox *points = in<QComboBox>(w, QStringLiteral("组合框_列_累计积分"));
        points->setFocus();
        QTest::keyClick(points, Qt::Key_Home);
        QCOMPARE(points->currentIndex(), 0);
        QTRY_VERIFY(!model->index(0, 8).data().isValid() && next->isEnabled());

        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(w->step(), int(desk::ImportWizard::ImportStep));
        in<QRadioButton>(w, QStringLiteral("单选框_跳过问题行"))->click();
        f.messages.answerOk(2);
        QTest::mouseClick(in<QPushButton>(w, QStringLiteral("按钮_开始导入")), Qt::LeftButton);
        QLabel *result = in<QLabel>(w, QStringLiteral("标签_导入结果"));
        QTRY_VERIFY2(result->text().startsWith(QStringLiteral("导入完成：1 名会员已导入")),
                     qPrintable(result->text()));
        QCOMPARE(f.messages.shown().size(), 2);
        QCOMPARE(f.messages.shown().first().text,
                 QStringLiteral("导入 1 名会员（跳过 9 行有问题的行），确定吗？"));
        QCOMPARE(f.messages.shown().last().kind, ui::MessageKind::Ok);
        QVERIFY(f.messages.unexpected().isEmpty());

        QCOMPARE(ledger(), QStringList{QStringLiteral("import|QMX7软件|1002|30|30")});
        QCOMPARE(f.listRows(), 2);
        QVERIFY(QFile::exists(memberimport::reportPathFor(source)));
        QVERIFY(!in<QPushButton>(w, QStringLiteral("按钮_开始导入"))->isEnabled());
    }

    // Without a card number column nothing can go on; the operator is told why.
    void aMappingThatCannotImport()
    {
        PageFixture f;
        QVERIFY(f.start());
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
        QTest::keyClick(card, Qt::Key_Home);
        QLabel *notes = in<QLabel>(&w, QStringLiteral("标签_导入提示"));
        QTRY_VERIFY(notes->text().contains(QStringLiteral("请指定会员卡号所在的列")));
        QVERIFY(!next->isEnabled());
    }

    void aFileThatCannotBeRead()
    {
        PageFixture f;
        QVERIFY(f.start());
        desk::ImportWizard w(kSuperName);
        w.show();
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

        auto writer = std::make_unique<ForeignWriter>(memberDatabasePath());
        QVERIFY(writer->holding());
        f.messages.answerOk(2);
        QTest::mouseClick(in<QPushButton>(&w, QStringLiteral("按钮_开始导入")), Qt::LeftButton);
        QPushButton *cancel = in<QPushButton>(&w, QStringLiteral("按钮_取消导入"));
        QVERIFY(cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        writer.reset();
        QLabel *result = in<QLabel>(&w, QStringLiteral("标签_导入结果"));
        QTRY_VERIFY2(result->text().contains(QStringLiteral("已取消")), qPrintable(result->text()));
        QVERIFY(ledger().isEmpty());
        QCOMPARE(PageFixture::storedMembers().size(), 0);
        QVERIFY(in<QPushButton>(&w, QStringLiteral("按钮_开始导入"))->isEnabled());
    }
};

QTEST_MAIN(ImportWizardTest)
#include "tst_importwizard.moc"
