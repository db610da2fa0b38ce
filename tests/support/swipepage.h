#pragma once

// A swipe page on a fresh run directory with a member file, driven by object name.
#include "core/runpaths.h"
#include "core/texts.h"
#include "desk/swipe/swipepage.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/foreignsql.h"
#include "support/memberfile.h"
#include "support/standindesk.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QtTest>

#include <memory>

namespace swipetest {

using namespace md;
using md::test::memberfield::Position;
using enum md::test::memberfield::Position;
using md::test::storedMembers;

inline store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// One member as stored; the other fields get plain values.
struct Member
{
    QString card;
    QString name;
    QString phone;
    QString type = memberdb::kCountCard;
    QString count;
    QString money;
    QString swipes;
};

// Appends members through the store in one transaction. A new file gets its ledger only after
// them, so that its opening rows hold their balances and the file checks out.
void addMembers(const QList<Member> &members);

// The page inside a stand-in main window, shown and active, with scripted message boxes.
class PageHarness final
{
public:
    PageHarness();
    ~PageHarness();
    PageHarness(const PageHarness &) = delete;
    PageHarness &operator=(const PageHarness &) = delete;

    template <typename T = QWidget> T *control(const QString &name) const
    {
        T *w = page->findChild<T *>(name);
        if (!w)
            qWarning("no control %s", qPrintable(name));
        return w;
    }
    QLineEdit *edit(const QString &name) const { return control<QLineEdit>(name); }

    // Types text into a box (replacing its content) and presses Enter there.
    void enter(const QString &box, const QString &text) const;

    QAbstractItemModel *list() const;
    QStringList column(int c) const;
    QStringList row(int r) const;

    md::test::TempRunDir dir; // first in, last out
    md::test::StandInDesk desk;
    std::unique_ptr<ui::MessageScript> messages;
    std::unique_ptr<QWidget> window;
    desk::SwipePage *page = nullptr;
};

// The system's own messages, the controls by name, and checks of the file.
inline const QString kUsedUp =
    QStringLiteral("会员充值的次数已用完  请尽快充值\r\n\r\n方便您今后使用");
inline const QString kSwipeDone = QStringLiteral("刷卡成功");
inline const QString kBalanceLow = QStringLiteral("预存金额不足   请尽快充值");
inline const QString kAmountMissing = QStringLiteral("需要填写消费金额");
inline const QString kUseManual = QStringLiteral("刷金额 请选择手动");
inline const QString kSaveFailed = QStringLiteral("数据保存失败");
inline const QString kCountTooLongText =
    desk::swipetexts::kCountTooLong.arg(texts::kMaxWholeDigits);
inline const QString kAmountTooLongText =
    desk::swipetexts::kAmountTooLong.arg(texts::kMaxWholeDigits);

inline const QString kCardBox = QStringLiteral("编辑框_刷卡号");
inline const QString kNameBox = QStringLiteral("编辑框_刷会员名称");
inline const QString kPhoneBox = QStringLiteral("编辑框_刷手机号");
inline const QString kTypeBox = QStringLiteral("编辑框_刷卡类型");
inline const QString kAmountBox = QStringLiteral("编辑框_刷去金额");
inline const QString kUnitsBox = QStringLiteral("编辑框_刷卡次数");
inline const QString kAutoBox = QStringLiteral("选择框_自动刷卡");
inline const QString kQueryBox = QStringLiteral("编辑框_查询内容");

inline const QStringList kFiveBoxes{kNameBox, kPhoneBox, kTypeBox, kUnitsBox, kAmountBox};

QString field(const QList<QStringList> &members, int recordNumber, Position p);

// The messages the system always had come without an icon; the page's own refusals with one.
ui::MessageKind kindOf(const QString &message);

// Ledger rows other than the opening ones, oldest first: kind|card|operator|visits|cents|points|
// swipes|visits after|cents after|points after.
QStringList ledgerRows();

// The ledger's sums agree with every member's balances.
inline bool fileChecksOut()
{
    return md::test::ledgerChecksOut();
}

// A page over a fresh member file holding these members.
void startPage(std::unique_ptr<PageHarness> &h, const QList<Member> &members = {});

// Closes the page; a message box the test queued no answer for fails it.
void endPage(std::unique_ptr<PageHarness> &h);

} // namespace swipetest
