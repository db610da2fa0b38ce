// The member page as it opens, and the member list: columns, reload and its failures.
#include "support/memberpage.h"

#include "core/texts.h"
#include "desk/members/memberlistmodel.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QValidator>

using namespace md;
using namespace md::test;

namespace {

QString shownText(const QWidget *w)
{
    if (const auto *c = qobject_cast<const QComboBox *>(w))
        return c->currentText();
    if (const auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    return w->property("text").toString();
}

} // namespace

class TestMemberList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row names one control of the 分组框_添加会员 group box and gives the class it must inherit,
    // its exact geometry inside the box, whether it starts enabled, the text it first shows, and
    // whether a line edit must carry a digits-only validator.
    void formControlsStartAsDesigned_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("digitsOnly");

        const QString edit = QStringLiteral("QLineEdit");
        const QString combo = QStringLiteral("QComboBox");
        const QString button = QStringLiteral("QPushButton");
        // The date row expects today's date as texts::dateText formats it, read once when the
        // table is built.
        const QString today = texts::dateText(QDate::currentDate());
        QTest::newRow("card") << "编辑框_入会卡号" << edit << QRect(65, 50, 128, 24) << true << ""
                              << true;
        QTest::newRow("name") << "编辑框_入名称" << edit << QRect(65, 82, 128, 24) << true << ""
                              << false;
        QTest::newRow("sex") << "组合框_入性别" << combo << QRect(65, 114, 50, 20) << true << "男"
                             << false;
        QTest::newRow("phone") << "编辑框_入手机号" << edit << QRect(65, 142, 128, 24) << true << ""
                               << true;
        QTest::newRow("type") << "组合框_入类型" << combo << QRect(65, 174, 66, 20) << true << ""
                              << false;
        // The amount, count and points boxes take what is typed (a decimal point included); the
        // member book judges the entry when the button is pressed.
        QTest::newRow("count") << "编辑框_充值次数" << edit << QRect(65, 202, 128, 24) << false
                               << "" << false;
        QTest::newRow("amount") << "编辑框_入金额" << edit << QRect(65, 234, 128, 24) << true << ""
                                << false;
        QTest::newRow("date") << "编辑框_入时间" << edit << QRect(65, 269, 128, 24) << true << today
                              << false;
        // This row is a QLabel, so the read-only and validator checks, which apply only to line
        // edits, pass over it.
        QTest::newRow("points") << "透明标签_积分"
                                << "QLabel" << QRect(59, 298, 64, 24) << true << "" << false;
        QTest::newRow("add") << "按钮_添加会员" << button << QRect(128, 301, 70, 24) << false
                             << "添加会员" << false;
        QTest::newRow("modify") << "按钮_会员信息修改" << button << QRect(5, 333, 94, 24) << false
                                << "会员信息修改" << false;
        QTest::newRow("cancel") << "按钮_注销会员" << button << QRect(107, 333, 88, 24) << false
                                << "注销 会员" << false;
        QTest::newRow("exchange box")
            << "编辑框_刷积分" << edit << QRect(51, 371, 72, 24) << false << "" << false;
        QTest::newRow("exchange") << "按钮_刷积分" << button << QRect(131, 371, 64, 24) << false
                                  << "确 认" << false;
        QTest::newRow("history") << "按钮_会员历史" << button << QRect(123, 112, 70, 24) << false
                                 << "历史记录" << false;
        QTest::newRow("payment method")
            << "组合框_付款方式" << combo << QRect(135, 174, 58, 20) << true << "1 现金" << false;
    }

    // Starts a fresh page for each row, so no row sees a state left by another.
    void formControlsStartAsDesigned()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        QFETCH(bool, digitsOnly);

        PageFixture f;
        QVERIFY(f.start());
        auto *box = f.control<QGroupBox>(QStringLiteral("分组框_添加会员"));
        QVERIFY(box);
        QVERIFY(f.page->isAncestorOf(box));
        // Looked up by the row's object name; the name goes into the failure text so a missing
        // control is identified.
        QWidget *w = f.control(name);
        QVERIFY2(w, qPrintable(name));
        // inherits() takes a C string of the class name; the class names here are plain ASCII, so
        // the Latin-1 conversion keeps them unchanged.
        QVERIFY(w->inherits(kind.toLatin1().constData()));
        // The control must be a direct child of the group box, which is why the expected geometry
        // is in the box's own coordinates.
        QCOMPARE(w->parentWidget(), box);
        QCOMPARE(w->geometry(), geometry);
        QCOMPARE(w->isEnabled(), enabled);
        QCOMPARE(shownText(w), text);
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            // Only the date box may be read-only; every other line edit must stay editable.
            QCOMPARE(e->isReadOnly(), name == QStringLiteral("编辑框_入时间"));
            // A digits-only box must accept a digit run and also the empty text, so it can be
            // cleared, while letters, spaces, a minus sign and a decimal point must come back
            // Invalid rather than Intermediate.
            if (digitsOnly) {
                QVERIFY(e->validator());
                QString sample = QStringLiteral("0123");
                // validate() takes the cursor position by reference, so one variable serves every
                // call.
                int pos = 0;
                QCOMPARE(e->validator()->validate(sample, pos), QValidator::Acceptable);
                sample = QString();
                QCOMPARE(e->validator()->validate(sample, pos), QValidator::Acceptable);
                for (QString bad : {QStringLiteral("12a"), QStringLiteral("1 2"),
                                    QStringLiteral("-1"), QStringLiteral("1.5")})
                    QCOMPARE(e->validator()->validate(bad, pos), QValidator::Invalid);
            } else {
                // A box that is not digits-only must have no validator at all, so nothing is
                // filtered while typing.
                QVERIFY(!e->validator());
            }
        }
        // Opening the page must raise no message box.
        QVERIFY(f.messages.shown().isEmpty());
    }

    void groupBoxCarriesLabelsAndLists()
    {
        PageFixture f;
        QVERIFY(f.start());
        auto *box = f.control<QGroupBox>(QStringLiteral("分组框_添加会员"));
        QCOMPARE(box->title(), QStringLiteral("会员管理"));
        // Only a range is required for the width, 200 to 210, unlike the exact geometries of the
        // controls.
        QVERIFY(box->width() >= 200 && box->width() <= 210);

        // Only labels that are direct children are collected, keyed by their text; two labels with
        // the same text would leave only the last one inserted.
        QHash<QString, QRect> labels;
        for (QLabel *l : box->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
            labels.insert(l->text(), l->geometry());
        // value() gives a null QRect for a missing text, so a missing label fails here as a
        // mismatch.
        QCOMPARE(labels.value(QStringLiteral("卡号输入支持扫码枪扫码")), QRect(6, 21, 192, 24));
        QCOMPARE(labels.value(QStringLiteral("用积分兑换相应的奖励")), QRect(5, 398, 192, 24));
        // Each field label sits at x 6 on the same y as the control it names, for example 会员卡号： at
        // 50 like the card box and 刷积分： at 371 like the exchange box.
        const QList<std::pair<QString, int>> beside = {
            {"会员卡号：", 50},  {"会员名称：", 82},  {"会员性别：", 114}, {"手机号码：", 142},
            {"会员类型：", 174}, {"充值次数：", 202}, {"充值金额：", 234}, {"注册时间：", 269},
            {"累计积分：", 298}, {"刷积分：", 371}};
        for (const auto &[text, y] : beside) {
            QVERIFY2(labels.contains(text), qPrintable(text));
            QCOMPARE(labels.value(text).topLeft(), QPoint(6, y));
        }

        // The history button found room beside the sex list, the payment method beside the card
        // type: neither covers another control or label.
        for (QWidget *added :
             {static_cast<QWidget *>(f.historyButton()),
              static_cast<QWidget *>(f.combo(QStringLiteral("组合框_付款方式")))}) {
            // Every other widget the box shows is tested against the added control; hidden widgets
            // and the control itself are passed over.
            for (QWidget *w : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (w != added && w->isVisibleTo(box))
                    QVERIFY2(!w->geometry().intersects(added->geometry()),
                             qPrintable(w->objectName() + w->property("text").toString()));
            }
            // box->rect() and the children's geometry share the box's coordinates, so this
            // requires the control to lie wholly inside the box.
            QVERIFY(box->rect().contains(added->geometry()));
        }

        QComboBox *sex = f.sexCombo();
        QCOMPARE(sex->count(), 2);
        QCOMPARE(sex->itemText(0), QStringLiteral("男"));
        QCOMPARE(sex->itemText(1), QStringLiteral("女"));
        QVERIFY(!sex->isEditable());
        QComboBox *type = f.typeCombo();
        QCOMPARE(type->count(), 3);
        QCOMPARE(type->itemText(0), QStringLiteral("次数卡"));
        QCOMPARE(type->itemText(1), QStringLiteral("储蓄卡"));
        QCOMPARE(type->itemText(2), QStringLiteral("贵宾卡"));
        // The type list starts with nothing chosen, which is why the type row expects an empty
        // shown text.
        QCOMPARE(type->currentIndex(), -1);
        QVERIFY(!type->isEditable());
    }

    void listHasElevenTitledColumns()
    {
        PageFixture f;
        QVERIFY(f.start());
        QTableView *list = f.list();
        QVERIFY(list);
        QVERIFY(f.page->isAncestorOf(list));
        QAbstractItemModel *model = list->model();
        const QStringList titles{"ID",       "会员卡号", "会员姓名", "性别",
                                 "会员通讯", "会员类型", "充值次数", "充值金额",
                                 "操作员",   "累计积分", "注册时间"};
        // Expected section widths in pixels, by column index.
        const QList<int> widths{40, 60, 80, 40, 80, 80, 60, 60, 60, 60, 120};
        QCOMPARE(model->columnCount(), titles.size());
        // 操作员 and 注册时间 are widened to their usual contents where the font needs it.
        const QFontMetrics metrics = list->fontMetrics();
        // For columns 8 and 10 only a floor is checked: the section must be at least its listed
        // width and wider than the sample text measured in the list's font. Column 10, for
        // example, needs at least 120 pixels and more than the sample date.
        const QMap<int, QString> usual{{8, QStringLiteral("六个字的名字")},
                                       {10, QStringLiteral("2016年12月31日23时59分")}};
        for (int c = 0; c < titles.size(); ++c) {
            QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), titles.at(c));
            const int width = list->horizontalHeader()->sectionSize(c);
            if (usual.contains(c)) {
                QVERIFY(width >= widths.at(c));
                QVERIFY2(width > metrics.horizontalAdvance(usual.value(c)),
                         qPrintable(titles.at(c)));
            } else {
                QCOMPARE(width, widths.at(c));
            }
        }
        // With no members stored, the list starts with no rows.
        QCOMPARE(model->rowCount(), 0);
    }

    void reloadListsEveryRecordInOrder()
    {
        // The third record is a count card under a name, with field 11 then set to 5.
        QStringList swiped = countCard(QStringLiteral("300"), QStringLiteral("王五"));
        swiped[11] = QStringLiteral("5");
        const QList<QStringList> members{countCard(QStringLiteral("100")),
                                         storedValueCard(QStringLiteral("200")), swiped};
        PageFixture f(members);
        QVERIFY(f.start());
        f.page->reloadMemberList();
        QCOMPARE(f.listRows(), 3);
        // Column 0 numbers the rows from 0 in load order; it is not taken from the stored records.
        QCOMPARE(f.listColumn(0), QStringList({"0", "1", "2"}));
        // Columns 1 to 10 of each row show fields 1 to 10 of its record, in the same order.
        for (int r = 0; r < 3; ++r)
            for (int c = 1; c <= 10; ++c)
                QCOMPARE(f.listText(r, c), members.at(r).at(c));
        // The swipe count is not a column of this list.
        QCOMPARE(f.list()->model()->columnCount(), 11);
        // The reload leaves the last record current.
        QCOMPARE(rs().currentRecord(), 3);

        // A second reload replaces the rows, it does not add to them.
        f.page->reloadMemberList();
        // Still three rows after the second reload.
        QCOMPARE(f.listRows(), 3);
        QVERIFY(f.messages.shown().isEmpty());
    }

    void reloadOfAnEmptyFileListsNothing()
    {
        PageFixture f;
        QVERIFY(f.start());
        f.page->reloadMemberList();
        QCOMPARE(f.listRows(), 0);
        QVERIFY(f.messages.shown().isEmpty());
    }

    // "remove" chooses between deleting the member file and replacing it with junk; "message" is
    // the text the page must show for that case.
    void reloadFailureLeavesTheList_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("message");
        QTest::newRow("file missing") << true << "数据库文件已丢失";
        QTest::newRow("file damaged") << false << "数据库文件已损坏";
    }

    void reloadFailureLeavesTheList()
    {
        QFETCH(bool, remove);
        QFETCH(QString, message);
        // Two members are listed first, so the test can see that a failed reload keeps the rows it
        // already had.
        PageFixture f({countCard(QStringLiteral("100")), countCard(QStringLiteral("200"))});
        QVERIFY(f.start());
        f.page->reloadMemberList();
        QCOMPARE(f.listRows(), 2);

        // Closing the records and dropping the connections first means the file is not held open
        // when it is removed or overwritten.
        rs().closeAll();
        rs().dropConnections();
        const QString path = memberDatabasePath();
        QVERIFY(QFile::remove(path));
        if (!remove) {
            QFile garbage(path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            // The damaged case writes 8192 bytes of 'x' where the file was.
            garbage.write(QByteArray(8192, 'x'));
        }
        // Queues one OK answer for the one message box the failing reload raises.
        f.messages.answerOk();
        f.page->reloadMemberList();
        QCOMPARE(f.messages.shown().size(), 1);
        QCOMPARE(f.messages.shown().at(0).text, message);
        // The failure is shown as an Ok message.
        QCOMPARE(f.messages.shown().at(0).kind, ui::MessageKind::Ok);
        // The rows from the earlier reload stay after the failure.
        QCOMPARE(f.listRows(), 2);
    }

    // The model keeps all texts of a row apart, empty ones included, and numbers rows from 0.
    void modelKeepsCellsApart()
    {
        desk::MemberListModel model;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        desk::MemberListModel::Batch batch;
        // Each batch row holds 10 texts; the model puts the row number in column 0, so text i
        // shows in column i+1. The date at index 9, for example, is read back from column 10.
        batch.append({"1", "", "男", "", "次数卡", "", "", "甲", "", "2020年1月1日"});
        batch.append({"22", "名", "", "139", "", "7", "8", "", "9", ""});
        model.replaceAll(std::move(batch));
        // replaceAll signals one model reset, not one per row.
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.text(0, 0), QStringLiteral("0"));
        QCOMPARE(model.text(0, 1), QStringLiteral("1"));
        // The empty second text is kept as an empty cell at column 2; it does not shift the later
        // texts left.
        QCOMPARE(model.text(0, 2), QString());
        QCOMPARE(model.text(0, 10), QStringLiteral("2020年1月1日"));
        QCOMPARE(model.text(1, 0), QStringLiteral("1"));
        QCOMPARE(model.text(1, 2), QStringLiteral("名"));
        QCOMPARE(model.text(1, 9), QStringLiteral("9"));
        QCOMPARE(model.text(1, 10), QString());

        // appendRow signals one rowsInserted and gives the new row the next number, 2.
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        model.appendRow({"333", "丙", "女", "1", "储蓄卡", "", "5", "乙", "5", "2021年2月3日"});
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.text(2, 0), QStringLiteral("2"));
        QCOMPARE(model.text(2, 3), QStringLiteral("女"));
        // Appending leaves the earlier rows' cells as they were.
        QCOMPARE(model.text(1, 10), QString());

        model.clear();
        // clear() empties the model.
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_MAIN(TestMemberList)
#include "tst_memberlist.moc"
