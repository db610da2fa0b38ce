#pragma once

// A swipe page on a fresh run directory with a member file, driven by object name.
#include "core/runpaths.h"
#include "desk/main/deskcontext.h"
#include "desk/swipe/swipepage.h"
#include "store/memberdb.h"
#include "store/recordstore.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QtTest>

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

// Appends members through the store in one transaction.
inline void addMembers(const QList<Member> &members)
{
    const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
    QVERIFY2(opened.ok(), qPrintable(opened.detail));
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

} // namespace swipetest
