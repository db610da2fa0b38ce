#pragma once

// A member page in a bare window over a fresh run directory, with scripted message boxes.
#include "core/runpaths.h"
#include "store/rekey.h"
#include "desk/shared/deskcontext.h"
#include "desk/members/memberspage.h"
#include "shop/admindb.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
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

#include <sqlite3.h>

#include <memory>

namespace md::test {

inline store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

inline const QString kSuperName = QStringLiteral("QMX7软件");
inline const QString kSuperPassword = QStringLiteral("908070");

class FakeDesk final : public desk::DeskContext
{
public:
    QString operatorText = kSuperName;
    QWidget window;

    QString operatorName() const override { return operatorText; }
    QWidget *mainWindow() const override { return const_cast<QWidget *>(&window); }
    QWidget *loginWindow() const override { return nullptr; }
    void switchView(int) override {}
};

// The twelve texts of a member record, in schema order.
inline QStringList member(const QString &card, const QString &name, const QString &type,
                          const QString &count, const QString &money, const QString &points,
                          const QString &sex = QStringLiteral("男"),
                          const QString &phone = QStringLiteral("13800000000"))
{
    return {QStringLiteral("0"),
            card,
            name,
            sex,
            phone,
            type,
            count,
            money,
            kSuperName,
            points,
            QStringLiteral("2020年1月1日"),
            QStringLiteral("2")};
}

inline QStringList countCard(const QString &card, const QString &name = QStringLiteral("张三"))
{
    return member(card, name, QStringLiteral("次数卡"), QStringLiteral("5"), QStringLiteral("100"),
                  QStringLiteral("100"));
}

inline QStringList storedValueCard(const QString &card,
                                   const QString &name = QStringLiteral("李四"),
                                   const QString &money = QStringLiteral("300"))
{
    return member(card, name, QStringLiteral("储蓄卡"), QString(), money, money,
                  QStringLiteral("女"), QStringLiteral("13911112222"));
}

// An account file with the default super administrator and an empty member file, made once per
// test program (creation syncs to disk several times) and copied into each run directory.
// One more account in the account file (which must exist).
inline void addAccount(const QString &name, const QString &password, bool isSuper)
{
    QVERIFY(admindb::open(adminDatabasePath()));
    QVERIFY(rs().inTransaction([&] {
        Status s = rs().addBlankRecord();
        if (s)
            s = rs().writeField(admindb::kFieldName, name);
        if (s)
            s = rs().writeField(admindb::kFieldPassword, admindb::hashPassword(password));
        if (s)
            s = rs().writeField(admindb::kFieldSuper, isSuper);
        return s;
    }));
    rs().closeAll();
}

inline QString templateFile(const QString &name)
{
    static QTemporaryDir dir;
    static const bool made = [] {
        return admindb::create(dir.filePath(QStringLiteral("gly.dat")), admindb::Layout::FourFields)
                   .ok() &&
               memberdb::initialise(dir.filePath(QStringLiteral("thy.dat"))).created;
    }();
    return made ? dir.filePath(name) : QString();
}

// Runs statements on the file at path on a connection of its own, as another program would.
inline bool runForeign(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    bool ran = false;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        const QByteArray key = databaseKey().toUtf8();
        sqlite3_key(db, key.constData(), int(key.size()));
        ran = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close_v2(db);
    return ran;
}

// Every member record of the file reads with an error from now on (its schema, record count and
// ledger stay readable): the store's read fails in the middle of an operation.
inline bool breakMemberReads(const QString &path = memberDatabasePath())
{
    QStringList columns{QStringLiteral("_recno"), QStringLiteral("_deleted")};
    for (const QString &name : memberdb::fieldNames()) {
        const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
        // json() of a text that is no JSON fails when the row is read, not before.
        columns.append(name == memberdb::kCardNumber
                           ? QStringLiteral("json(%1 || '{') AS %1").arg(quoted)
                           : quoted);
    }
    return runForeign(path, QStringLiteral("ALTER TABLE records RENAME TO records_kept;"
                                           "CREATE VIEW records AS SELECT %1 FROM records_kept;")
                                .arg(columns.join(QLatin1Char(','))));
}

inline bool mendMemberReads(const QString &path = memberDatabasePath())
{
    return runForeign(path, QStringLiteral("DROP VIEW records;"
                                           "ALTER TABLE records_kept RENAME TO records;"));
}

// Another program in the middle of a write: holds the file's write lock until destroyed, so that
// this process's writes fail once the store's busy timeout has passed.
class ForeignWriter final
{
public:
    explicit ForeignWriter(const QString &path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK)
            return;
        const QByteArray key = databaseKey().toUtf8();
        sqlite3_key(m_db, key.constData(), int(key.size()));
        m_holding = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ForeignWriter()
    {
        if (m_holding)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(m_db);
    }
    ForeignWriter(const ForeignWriter &) = delete;
    ForeignWriter &operator=(const ForeignWriter &) = delete;
    bool holding() const { return m_holding; }

private:
    sqlite3 *m_db = nullptr;
    bool m_holding = false;
};

class PageFixture final
{
public:
    explicit PageFixture(const QList<QStringList> &members = {})
    {
        if (!QFile::copy(templateFile(QStringLiteral("gly.dat")), adminDatabasePath()) ||
            !QFile::copy(templateFile(QStringLiteral("thy.dat")), memberDatabasePath()))
            return;
        if (!members.isEmpty()) {
            // A file from before the ledger: it gets one opening row per member, so the ledger
            // agrees with the members from the start.
            if (!rs().ensureOpen(memberDatabasePath(), databaseKey()))
                return;
            const Status written = rs().inTransaction([&] {
                for (const QStringList &m : members) {
                    Status s = rs().addBlankRecord();
                    for (int i = 0; s && i < m.size(); ++i)
                        s = rs().modify({{i + 1, m.at(i)}});
                    if (!s)
                        return s;
                }
                return Status::success();
            });
            if (!written || !memberbook::ensureLedger(memberbook::actor(kSuperName)))
                return;
        }
        rs().closeAll();
        desk.window.resize(911, 480);
        page = new desk::MembersPage(desk, &desk.window);
        page->setGeometry(0, 0, 911, 480);
        m_created = true;
    }

    ~PageFixture()
    {
        // Restore write permission so that the temporary directory can go.
        QFile::setPermissions(memberDatabasePath(), QFile::ReadOwner | QFile::WriteOwner);
        delete page;
        rs().closeAll();
        rs().dropConnections();
    }

    // Shows the window and waits until it is active (focus checks need it).
    bool start()
    {
        if (!m_created)
            return false;
        desk.window.show();
        return QTest::qWaitForWindowActive(&desk.window);
    }

    template <typename T = QWidget> T *control(const QString &name) const
    {
        return desk::controlByName<T>(&desk.window, name);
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
    void lookUp(const QString &card) const
    {
        cardBox()->setText(card);
        QTest::keyClick(cardBox(), Qt::Key_Return);
    }

    // The operator picks a card type with the keyboard, as the combo box reports it.
    void chooseType(int index) const
    {
        QComboBox *c = typeCombo();
        c->setFocus();
        QTest::keyClick(c, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(c, Qt::Key_Down);
    }

    int listRows() const { return list()->model()->rowCount(); }
    QString listText(int row, int column) const
    {
        return list()->model()->index(row, column).data().toString();
    }
    QStringList listColumn(int column) const
    {
        QStringList texts;
        for (int r = 0; r < listRows(); ++r)
            texts.append(listText(r, column));
        return texts;
    }

    // Every member record as the file holds it now, read on a connection of its own.
    static QList<QStringList> storedMembers(const QString &path = memberDatabasePath())
    {
        QList<QStringList> rows;
        const Status read = rs().readSnapshot(path, databaseKey(), memberdb::fieldNames(),
                                              [&rows](int, const QStringList &values) {
                                                  rows.append(values);
                                                  return true;
                                              });
        if (!read)
            qWarning("cannot read the member file: %s", qPrintable(read.error()));
        return rows;
    }

    // The ledger's rows after the opening ones, in commit order.
    struct LedgerRow
    {
        QString kind, card, name, operatorName;
        QList<qint64> change; // visits, cents, points, swipes
        QList<qint64> after;  // visits, cents, points
    };
    static QList<LedgerRow> ledgerRows(const QString &path = memberDatabasePath())
    {
        QList<LedgerRow> rows;
        const Status read = rs().querySnapshot(
            path, databaseKey(),
            QStringLiteral("SELECT kind, card, name, operator, visits, cents, points, swipes, "
                           "visits_after, cents_after, points_after FROM ledger "
                           "WHERE kind <> 'open' ORDER BY seq"),
            {}, [&rows](const QVariantList &v) {
                rows.append({v.at(0).toString(),
                             v.at(1).toString(),
                             v.at(2).toString(),
                             v.at(3).toString(),
                             {v.at(4).toLongLong(), v.at(5).toLongLong(), v.at(6).toLongLong(),
                              v.at(7).toLongLong()},
                             {v.at(8).toLongLong(), v.at(9).toLongLong(), v.at(10).toLongLong()}});
                return true;
            });
        if (!read)
            qWarning("cannot read the ledger: %s", qPrintable(read.error()));
        return rows;
    }
    // The ledger's sums equal every card's balances.
    static bool ledgerAgrees()
    {
        const memberbook::Verification v = memberbook::verify(memberDatabasePath(), databaseKey());
        if (!v.status)
            qWarning("ledger check: %s", qPrintable(v.status.error()));
        for (const memberbook::Problem &p : v.problems)
            qWarning("%s", qPrintable(memberbook::problemLine(p)));
        return v.ok();
    }

    bool focusIn(QWidget *w) const { return QApplication::focusWidget() == w; }

    TempRunDir dir;
    ui::MessageScript messages;
    FakeDesk desk;
    desk::MembersPage *page = nullptr;

private:
    bool m_created = false;
};

} // namespace md::test
