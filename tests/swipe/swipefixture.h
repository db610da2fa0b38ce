#pragma once

// A swipe page on a fresh run directory with a member file, driven by object name.
#include "core/runpaths.h"
#include "store/rekey.h"
#include "core/texts.h"
#include "desk/shared/deskcontext.h"
#include "desk/swipe/swipepage.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSysInfo>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace swipetest {

using namespace md;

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

// Field positions (1-based) as the store's modify takes them.
enum Position {
    Id = 1,
    Card,
    Name,
    Sex,
    Phone,
    Type,
    Count,
    Money,
    Operator,
    Points,
    Date,
    Swipes
};

class FakeDesk final : public desk::DeskContext
{
public:
    QString operatorName() const override { return QStringLiteral("QMX7软件"); }
    QWidget *mainWindow() const override { return window; }
    QWidget *loginWindow() const override { return nullptr; }
    void switchView(int) override {}

    QWidget *window = nullptr;
};

// Appends members through the store in one transaction. A new file gets its ledger only after
// them, so that its opening rows hold their balances and the file checks out.
inline void addMembers(const QList<Member> &members)
{
    const QString path = memberDatabasePath();
    const Status opened = rs().ensureOpen(path, databaseKey());
    QVERIFY2(opened.ok(), qPrintable(opened.error()));
    const Status s = rs().inTransaction([&] {
        for (const Member &m : members) {
            Status w = rs().addBlankRecord();
            if (w)
                w = rs().modify({{Id, QStringLiteral("0")},
                                 {Card, m.card},
                                 {Name, m.name},
                                 {Sex, QStringLiteral("女")},
                                 {Phone, m.phone},
                                 {Type, m.type},
                                 {Count, m.count},
                                 {Money, m.money},
                                 {Operator, QStringLiteral("QMX7软件")},
                                 {Points, QStringLiteral("50")},
                                 {Date, QStringLiteral("2016年5月3日")},
                                 {Swipes, m.swipes}});
            if (!w)
                return w;
        }
        return Status::success();
    });
    QVERIFY2(s.ok(), qPrintable(s.error()));
    const memberdb::OpenResult ledgered = memberdb::open(path);
    QVERIFY2(ledgered.ok(), qPrintable(ledgered.detail));
}

// Every record's twelve fields, read on a connection of their own (the page's current record
// stays where it is).
inline QList<QStringList> storedMembers(const QString &path = memberDatabasePath())
{
    QList<QStringList> out;
    const Status s = rs().readSnapshot(path, databaseKey(), memberdb::fieldNames(),
                                       [&out](int, const QStringList &values) {
                                           out.append(values);
                                           return true;
                                       });
    if (!s)
        qWarning("snapshot failed: %s", qPrintable(s.error()));
    return out;
}

// The page inside a stand-in main window, shown and active, with scripted message boxes.
class PageHarness final
{
public:
    PageHarness()
    {
        messages = std::make_unique<ui::MessageScript>();
        window = std::make_unique<QWidget>();
        window->resize(911, 572);
        desk.window = window.get();
        page = new desk::SwipePage(desk, window.get());
        page->setGeometry(0, 0, 911, 520);
        window->show();
        window->activateWindow();
    }
    ~PageHarness()
    {
        window.reset(); // the page waits for its queries
        messages.reset();
    }

    template <typename T = QWidget> T *control(const QString &name) const
    {
        T *w = page->findChild<T *>(name);
        if (!w)
            qWarning("no control %s", qPrintable(name));
        return w;
    }
    QLineEdit *edit(const QString &name) const { return control<QLineEdit>(name); }

    // Types text into a box (replacing its content) and presses Enter there.
    void enter(const QString &box, const QString &text) const
    {
        QLineEdit *e = edit(box);
        e->setFocus();
        e->setText(text);
        QTest::keyClick(e, Qt::Key_Return);
    }

    QAbstractItemModel *list() const
    {
        return control<QAbstractItemView>(QStringLiteral("超级列表框_刷卡"))->model();
    }
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < list()->rowCount(); ++r)
            out.append(list()->index(r, c).data().toString());
        return out;
    }
    QStringList row(int r) const
    {
        QStringList out;
        for (int c = 0; c < list()->columnCount(); ++c)
            out.append(list()->index(r, c).data().toString());
        return out;
    }

    md::test::TempRunDir dir; // first in, last out
    FakeDesk desk;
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

inline QString field(const QList<QStringList> &members, int recordNumber, Position p)
{
    return members.value(recordNumber - 1).value(p - 1, QStringLiteral("<none>"));
}

// The messages the system always had come without an icon; the page's own refusals with one.
inline ui::MessageKind kindOf(const QString &message)
{
    return QStringList{kSwipeDone, kBalanceLow, kAmountMissing, kUsedUp}.contains(message)
               ? ui::MessageKind::Ok
               : ui::MessageKind::OkError;
}

// Ledger rows other than the opening ones, oldest first: kind|card|operator|visits|cents|points|
// swipes|visits after|cents after|points after.
inline QStringList ledgerRows()
{
    QStringList rows;
    const Status s = rs().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT kind, card, operator, visits, cents, points, swipes, visits_after, "
                       "cents_after, points_after, desk FROM ledger WHERE kind <> 'open' "
                       "ORDER BY seq"),
        {}, [&rows](const QVariantList &row) {
            QStringList cells;
            for (int c = 0; c < 10; ++c)
                cells.append(row.at(c).toString());
            rows.append(cells.join(QLatin1Char('|')));
            if (row.at(10).toString() != QSysInfo::machineHostName())
                rows.append(QStringLiteral("desk: ") + row.at(10).toString());
            return true;
        });
    if (!s)
        rows.append(QStringLiteral("query failed: ") + s.error());
    return rows;
}

// The ledger's sums agree with every member's balances.
inline bool fileChecksOut()
{
    const memberbook::Verification v = memberbook::verify(memberDatabasePath(), databaseKey());
    if (!v.status)
        qWarning("check failed: %s", qPrintable(v.status.error()));
    for (const memberbook::Problem &p : v.problems)
        qWarning("%s", qPrintable(memberbook::problemLine(p)));
    return v.ok();
}

// Another connection holding the member file's write lock, past the store's busy timeout.
class WriteLock final
{
public:
    WriteLock()
    {
        const QByteArray path = QFile::encodeName(memberDatabasePath());
        if (sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return;
        const QByteArray key = databaseKey().toUtf8();
        m_held = sqlite3_key(m_db, key.constData(), int(key.size())) == SQLITE_OK &&
                 sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLock()
    {
        if (m_held)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(m_db);
    }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
    bool held() const { return m_held; }

private:
    sqlite3 *m_db = nullptr;
    bool m_held = false;
};

// A page over a fresh member file holding these members.
inline void startPage(std::unique_ptr<PageHarness> &h, const QList<Member> &members = {})
{
    h = std::make_unique<PageHarness>();
    const memberdb::InitResult made = memberdb::initialise(memberDatabasePath());
    QVERIFY2(made.status.ok(), qPrintable(made.status.error()));
    if (!members.isEmpty())
        addMembers(members);
    QVERIFY(QTest::qWaitForWindowActive(h->window.get()));
}

// Closes the page; a message box the test queued no answer for fails it.
inline void endPage(std::unique_ptr<PageHarness> &h)
{
    if (!h)
        return;
    const auto unexpected = h->messages->unexpected();
    for (const auto &m : unexpected)
        qWarning("unexpected message: %s", qPrintable(m.text));
    h.reset();
    QVERIFY(unexpected.isEmpty());
}

} // namespace swipetest
