// The member page's payment method (the one last used at this desk, one key away, a hidden one
// not offered) and the refund window, reached from the cancellation window.
#include "support/memberpage.h"

#include "config/config.h"
#include "desk/catalogue/cataloguewindow.h"
#include "desk/members/memberconfirmwindow.h"
#include "shop/catalogue.h"

#include <QTabWidget>
#include <QTableWidget>

using namespace md;
using namespace md::test;
using desk::MemberConfirmWindow;
using ui::MessageKind;

namespace {

QComboBox *methodBox(const QWidget *root)
{
    return root->findChild<QComboBox *>(QStringLiteral("组合框_付款方式"));
}

QStringList offered(const QComboBox *box)
{
    QStringList names;
    for (int i = 0; i < box->count(); ++i)
        names.append(box->itemData(i).toString());
    return names;
}

// kind|cents|method|note of the ledger's rows of a kind, in commit order.
QStringList rowsOfKind(const QString &kind)
{
    QStringList rows;
    const Status read = rs().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT kind, cents, method, note FROM ledger WHERE kind = ? ORDER BY seq"),
        {kind}, [&rows](const QVariantList &row) {
            rows.append(QStringLiteral("%1|%2|%3|%4")
                            .arg(row.value(0).toString())
                            .arg(row.value(1).toLongLong())
                            .arg(row.value(2).toString(), row.value(3).toString()));
            return true;
        });
    if (!read)
        rows.append(read.error());
    return rows;
}

// 注销, then 退款 in the cancellation window.
MemberConfirmWindow *openRefundWindow(PageFixture &f)
{
    QTest::mouseClick(f.cancelButton(), Qt::LeftButton);
    QWidget *modal = nullptr;
    [&] { QTRY_VERIFY((modal = QApplication::activeModalWidget())); }();
    auto *refund = modal ? modal->findChild<QPushButton *>(QStringLiteral("按钮_退款")) : nullptr;
    [&] { QVERIFY(refund); }();
    if (!refund)
        return nullptr;
    QTest::mouseClick(refund, Qt::LeftButton);
    [&] {
        QTRY_VERIFY(QApplication::activeModalWidget() &&
                    QApplication::activeModalWidget() != modal);
    }();
    return qobject_cast<MemberConfirmWindow *>(QApplication::activeModalWidget());
}

} // namespace

class TestMemberRefund : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first method until one is used; Alt+3 chooses the third; the top-up's row names it;
    // the next page at this desk starts with it.
    void theLastMethodUsedAtThisDesk()
    {
        PageFixture f({storedValueCard("111", "李四", "300")});
        QVERIFY(f.start());
        QComboBox *box = methodBox(&f.window);
        QVERIFY(box);
        QCOMPARE(offered(box), catalogue::defaultMethods());
        QCOMPARE(box->currentText(), QStringLiteral("1 现金"));
        f.lookUp(QStringLiteral("111"));
        QTRY_VERIFY(f.focusIn(f.amountBox()));
        QTest::keyClicks(f.amountBox(), QStringLiteral("50"));
        QTest::keyClick(f.amountBox(), Qt::Key_3, Qt::AltModifier);
        QCOMPARE(box->currentData().toString(), QStringLiteral("支付宝"));
        QVERIFY(f.focusIn(f.amountBox())); // the amount box keeps the focus
        f.messages.answerOk();
        QTest::keyClick(f.amountBox(), Qt::Key_Return);
        QCOMPARE(f.messages.texts(), QStringList{QStringLiteral("充值成功")});
        QCOMPARE(rowsOfKind(QStringLiteral("topup")),
                 QStringList{QStringLiteral("topup|5000|支付宝|")});
        QCOMPARE(config::readKey(QStringLiteral("上次付款方式"), QString()),
                 QStringLiteral("支付宝"));

        desk::MembersPage next(f.desk);
        QCOMPARE(methodBox(&next)->currentData().toString(), QStringLiteral("支付宝"));
        QVERIFY(PageFixture::ledgerAgrees());
    }

    // A method rows name is hidden, never deleted, from the price list's page: the counter no
    // longer offers it, its rows still name it, and the last used falls back to the first.
    void aMethodInUseIsHidden()
    {
        PageFixture f({storedValueCard("111", "李四", "300")});
        QVERIFY(f.start());
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(memberbook::topUp(1, QStringLiteral("111"), false, QString(), QStringLiteral("10"),
                                  memberbook::actor(kSuperName), QStringLiteral("微信"))
                    .ok());
        QVERIFY(config::writeKey(QStringLiteral("上次付款方式"), QStringLiteral("微信")));

        auto *prices = new desk::CatalogueWindow(f.desk, &f.window);
        QVERIFY(prices->reload());
        prices->show();
        prices->findChild<QTabWidget *>(QStringLiteral("选择夹_价目"))->setCurrentIndex(4);
        auto *list = prices->findChild<QTableWidget *>(QStringLiteral("列表框_付款方式"));
        QVERIFY(list);
        QCOMPARE(list->rowCount(), 5);
        QCOMPARE(list->item(1, 0)->text(), QStringLiteral("微信"));
        list->setCurrentCell(1, 0);
        f.messages.answerOk(2);
        QTest::mouseClick(prices->findChild<QPushButton *>(QStringLiteral("按钮_删除付款方式")),
                          Qt::LeftButton);
        QCOMPARE(f.messages.texts(),
                 (QStringList{QStringLiteral("确定删除所选付款方式？"),
                              QStringLiteral("已有消费记录，不能删除\r\n\r\n已改为停用")}));
        QCOMPARE(list->rowCount(), 5);
        QCOMPARE(list->item(1, 1)->text(), QStringLiteral("停用"));
        // One nobody used goes.
        list->setCurrentCell(4, 0);
        f.messages.answerOk(2);
        QTest::mouseClick(prices->findChild<QPushButton *>(QStringLiteral("按钮_删除付款方式")),
                          Qt::LeftButton);
        QCOMPARE(f.messages.texts().last(), QStringLiteral("删除成功"));
        QCOMPARE(list->rowCount(), 4);
        prices->close();

        f.page->reloadMemberList();
        QComboBox *box = methodBox(&f.window);
        QCOMPARE(offered(box), (QStringList{QStringLiteral("现金"), QStringLiteral("支付宝"),
                                            QStringLiteral("银行卡")}));
        QCOMPARE(box->currentData().toString(), QStringLiteral("现金"));
        QCOMPARE(rowsOfKind(QStringLiteral("topup")),
                 QStringList{QStringLiteral("topup|1000|微信|")});
    }

    // The refund window: what the card holds, the paid part offered, a refusal beyond it told
    // with the window kept, then the refund by the method chosen with its reason.
    void refundFromTheMemberPage()
    {
        PageFixture f({storedValueCard("111", "李四", "300")});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        MemberConfirmWindow *window = openRefundWindow(f);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("会员信息"));
        QCOMPARE(window->refundNote()->text(),
                 QStringLiteral(
                     "卡内余额 300 元：实付 300 元，赠送 0 元\n只退实付部分，赠送部分同时冲销"));
        QCOMPARE(window->refundAmountBox()->text(), QStringLiteral("300"));
        QVERIFY(window->rect().contains(window->refundReasonBox()->geometry()));

        auto *password = window->findChild<QLineEdit *>(QStringLiteral("编辑框_验证密码"));
        window->refundAmountBox()->setText(QStringLiteral("300.01"));
        window->refundReasonBox()->setText(QStringLiteral("搬家"));
        password->setText(kSuperPassword);
        f.messages.answerOk();
        QTest::keyClick(password, Qt::Key_Return);
        QCOMPARE(f.messages.texts(), QStringList{QStringLiteral(
                                         "退款金额超过卡内实付余额 300 元\r\n\r\n赠送部分不退")});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkError);
        QCOMPARE(QApplication::activeModalWidget(), window);
        QVERIFY(rowsOfKind(memberbook::kRefund).isEmpty());

        f.messages.clear();
        window->refundAmountBox()->setText(QStringLiteral("100"));
        QTest::keyClick(window->refundMethodBox(), Qt::Key_2, Qt::AltModifier);
        password->setText(kSuperPassword);
        f.messages.answerOk();
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("按钮1")),
                          Qt::LeftButton);
        QCOMPARE(f.messages.texts(),
                 QStringList{QStringLiteral("退款成功\r\n\r\n退还 100 元（微信）")});
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(rowsOfKind(memberbook::kRefund),
                 QStringList{QStringLiteral("refund|-10000|微信|搬家")});
        QCOMPARE(PageFixture::storedMembers().at(0).at(7), QStringLiteral("200"));
        QVERIFY(PageFixture::ledgerAgrees());
        // The member is still there, and may be cancelled as before.
        f.lookUp(QStringLiteral("111"));
        QVERIFY(f.cancelButton()->isEnabled());
    }
};

QTEST_MAIN(TestMemberRefund)
#include "tst_memberrefund.moc"
