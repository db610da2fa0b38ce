#pragma once

// A member page in a bare window over a fresh run directory, with scripted message boxes; the
// member records the tests write into its file.
#include "core/runpaths.h"
#include "desk/members/memberspage.h"
#include "shop/admindb.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/foreignsql.h"
#include "support/memberfile.h"
#include "support/shopfiles.h"
#include "support/standindesk.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace md::test {

inline store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

inline const QString kSuperName = QStringLiteral("QMX7软件");
inline const QString kSuperPassword = QStringLiteral("908070");

// The twelve texts of a member record, in schema order.
QStringList member(const QString &card, const QString &name, const QString &type,
                   const QString &count, const QString &money, const QString &points,
                   const QString &sex = QStringLiteral("男"),
                   const QString &phone = QStringLiteral("13800000000"));

QStringList countCard(const QString &card, const QString &name = QStringLiteral("张三"));

QStringList storedValueCard(const QString &card, const QString &name = QStringLiteral("李四"),
                            const QString &money = QStringLiteral("300"));

class PageFixture final
{
public:
    // The run directory gets the template's account file and a member file holding `members`.
    explicit PageFixture(const QList<QStringList> &members = {});
    ~PageFixture();
    PageFixture(const PageFixture &) = delete;
    PageFixture &operator=(const PageFixture &) = delete;

    // Shows the window and waits until it is active (focus checks need it).
    bool start();

    template <typename T = QWidget> T *control(const QString &name) const
    {
        return desk::controlByName<T>(&window, name);
    }
    QLineEdit *edit(const QString &name) const { return control<QLineEdit>(name); }
    QComboBox *combo(const QString &name) const { return control<QComboBox>(name); }
    QPushButton *button(const QString &name) const { return control<QPushButton>(name); }
    QLabel *label(const QString &name) const { return control<QLabel>(name); }

    QLineEdit *cardBox() const { return edit(QStringLiteral("编辑框_入会卡号")); }
    QLineEdit *nameBox() const { return edit(QStringLiteral("编辑框_入名称")); }
    QLineEdit *phoneBox() const { return edit(QStringLiteral("编辑框_入手机号")); }
    QLineEdit *countBox() const { return edit(QStringLiteral("编辑框_充值次数")); }
    QLineEdit *amountBox() const { return edit(QStringLiteral("编辑框_入金额")); }
    QLineEdit *dateBox() const { return edit(QStringLiteral("编辑框_入时间")); }
    QLineEdit *exchangeBox() const { return edit(QStringLiteral("编辑框_刷积分")); }
    QComboBox *sexCombo() const { return combo(QStringLiteral("组合框_入性别")); }
    QComboBox *typeCombo() const { return combo(QStringLiteral("组合框_入类型")); }
    QLabel *pointsLabel() const { return label(QStringLiteral("透明标签_积分")); }
    QPushButton *addButton() const { return button(QStringLiteral("按钮_添加会员")); }
    QPushButton *modifyButton() const { return button(QStringLiteral("按钮_会员信息修改")); }
    QPushButton *cancelButton() const { return button(QStringLiteral("按钮_注销会员")); }
    QPushButton *exchangeButton() const { return button(QStringLiteral("按钮_刷积分")); }
    QPushButton *historyButton() const { return button(QStringLiteral("按钮_会员历史")); }
    QTableView *list() const { return control<QTableView>(QStringLiteral("超级列表框_添加")); }

    // Types or scans a card number and presses Enter.
    void lookUp(const QString &card) const;
    // The operator picks a card type with the keyboard, as the combo box reports it.
    void chooseType(int index) const;

    int listRows() const { return list()->model()->rowCount(); }
    QString listText(int row, int column) const;
    QStringList listColumn(int column) const;

    // Every member record as the file holds it now, read on a connection of its own.
    static QList<QStringList> storedMembers(const QString &path = memberDatabasePath());

    // The ledger's rows after the opening ones, in commit order.
    struct LedgerRow
    {
        QString kind, card, name, operatorName;
        QList<qint64> change; // visits, cents, points, swipes
        QList<qint64> after;  // visits, cents, points
    };
    static QList<LedgerRow> ledgerRows(const QString &path = memberDatabasePath());
    // The ledger's sums equal every card's balances.
    static bool ledgerAgrees();

    bool focusIn(QWidget *w) const { return QApplication::focusWidget() == w; }

    TempRunDir dir;
    ui::MessageScript messages;
    QWidget window;
    StandInDesk desk{kSuperName, &window};
    desk::MembersPage *page = nullptr;

private:
    bool m_created = false;
};

} // namespace md::test
