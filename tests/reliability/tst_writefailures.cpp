// Writes that fail between the operator's lookup and the write: the member file made read-only
// (mode 0444), or the disk full (the desk's file size limited with RLIMIT_FSIZE, in a child
// process). Each shows the failure message and not the success message, leaves the stored
// values as they were, and goes through once the fault is gone.
//
// Covered elsewhere, not repeated here: a top-up on a read-only file, a top-up or a swipe on a
// file removed after the lookup, and every write while another program holds the file's lock
// (tests/members/tst_memberform.cpp, tests/members/tst_memberconfirm.cpp,
// tests/swipe/tst_swipepage.cpp).
#include "core/runpaths.h"
#include "crashplan.h"
#include "rawfile.h"
#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QDir>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace md;
using namespace reliability;
using md::ui::MessageKind;

namespace {

const QString kSaveFailed = QStringLiteral("数据保存失败\r\n");
const QString kConfigBytes = QStringLiteral("; 门店设置\r\n[软件配置]\r\n软件标题=小店\r\n"
                                            "自动刷卡=真\r\n[其它]\r\n甲=乙\r\n");
const QString kLongName(20000, QChar(0x957F));

// Positions in a stored row (after _recno and _deleted).
enum Field { Card = 3, Count = 8, Money = 9, Points = 11, Swipes = 13 };

QStringList seedMember(const QString &card, const QString &type, const QString &count,
                       const QString &money, const QString &swipes)
{
    return {QStringLiteral("0"),
            card,
            QStringLiteral("王五"),
            QStringLiteral("女"),
            QStringLiteral("13600000000"),
            type,
            count,
            money,
            kOperator,
            money,
            QStringLiteral("2020年1月1日"),
            swipes};
}

// The counted card, the money card, and enough others that the file's size leaves room for a
// small transaction but not for a member with a very long name.
QList<QStringList> seedMembers()
{
    QList<QStringList> members{seedMember(QStringLiteral("5001"), memberdb::kCountCard,
                                          QStringLiteral("5"), QStringLiteral("100"),
                                          QStringLiteral("1")),
                               seedMember(QStringLiteral("5002"), memberdb::kStoredValueCard,
                                          QString(), QStringLiteral("300"), QString())};
    for (int i = 0; i < 200; ++i)
        members.append(seedMember(QString::number(6000 + i), memberdb::kVipCard, QString(),
                                  QStringLiteral("10"), QString()));
    return members;
}

QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

struct Shown
{
    int kind = 0;
    QString text;
};

} // namespace

class TestWriteFailures : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_templates;

    QString templateFile() const { return m_templates.filePath(QStringLiteral("thy.dat")); }

    // Reads "message KIND TEXT" lines up to `last`.
    static bool readUpTo(QProcess &child, const QByteArray &last, QList<Shown> &shown)
    {
        for (;;) {
            while (!child.canReadLine()) {
                if (!child.waitForReadyRead(60000))
                    return false;
            }
            const QByteArray line = child.readLine().trimmed();
            if (line == last)
                return true;
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3 || parts.at(0) != "message")
                return false;
            shown.append({parts.at(1).toInt(), QUrl::fromPercentEncoding(parts.at(2))});
        }
    }

    static QStringList runDirectoryEntries()
    {
        return QDir(runDirectory())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(memberdb::initialise(templateFile()).created);
        // The operator's account, asked at each enrolment, top-up and exchange.
        QVERIFY(admindb::create(m_templates.filePath(QStringLiteral("gly.dat")),
                                admindb::Layout::FourFields)
                    .ok());
        QVERIFY(memberdb::open(templateFile()).ok());
        store::RecordStore &rs = store::RecordStore::instance();
        const Status seeded = rs.inTransaction([&rs] {
            for (const QStringList &m : seedMembers()) {
                Status s = rs.addBlankRecord();
                for (int i = 0; s && i < m.size(); ++i)
                    s = rs.modify({{i + 1, m.at(i)}});
                if (!s)
                    return s;
            }
            return Status::success();
        });
        QVERIFY2(seeded.ok(), qPrintable(seeded.error()));
        rs.dropConnections();
    }

    void failedWriteChangesNothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("retryMessage"); // empty: the operation shows none

        const QString toppedUp = QStringLiteral("充值成功");
        const QString swiped = QStringLiteral("刷卡成功");
        const QString exchanged = QStringLiteral("兑换成功");
        for (const char *fault : {"read-only", "disk-full"}) {
            const auto row = [fault](const char *operation) -> QTestData & {
                return QTest::addRow("%s, %s", operation, fault) << operation << fault;
            };
            row("enrol") << QString();
            if (QByteArray(fault) != "read-only") // with a read-only file: tst_memberform
                row("top-up") << toppedUp;
            row("exchange") << exchanged;
            row("count-swipe") << swiped;
            row("count-swipe-auto") << swiped;
            row("money-swipe") << swiped;
        }
        QTest::newRow("auto-swipe switch, disk-full") << "auto-switch"
                                                      << "disk-full" << QString();
        // The commit gets part of its pages written, then the disk is full: it must be undone.
        QTest::newRow("enrolment of a long name, little-space") << "enrol-long"
                                                                << "little-space" << QString();
    }

    void failedWriteChangesNothing()
    {
        QFETCH(QString, operation);
        QFETCH(QString, fault);
        QFETCH(QString, retryMessage);

        test::TempRunDir dir;
        const QString path = memberDatabasePath();
        QVERIFY(QFile::copy(templateFile(), path));
        QVERIFY(QFile::copy(m_templates.filePath(QStringLiteral("gly.dat")), adminDatabasePath()));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
        const QByteArray configBytes = gbk(kConfigBytes);
        {
            QFile configFile(configFilePath());
            QVERIFY(configFile.open(QIODevice::WriteOnly));
            QCOMPARE(configFile.write(configBytes), configBytes.size());
        }
        const QStringList entries = runDirectoryEntries();
        const QStringList columns = memberdb::fieldNames();
        const RawRows before = readRaw(path, columns);
        QCOMPARE(before.integrity, QStringLiteral("ok"));
        QCOMPARE(before.rows.size(), 202);

        QProcess child;
        child.start(test::binaryDir() + QStringLiteral("/reliabilitychild"),
                    {QStringLiteral("fault"), operation, fault});
        QVERIFY(child.waitForStarted());
        QList<Shown> failure;
        QVERIFY2(readUpTo(child, "failed", failure), child.readAllStandardError().constData());

        // The failure, said once, with the error icon; no success message.
        QCOMPARE(failure.size(), 1);
        QCOMPARE(failure.first().kind, int(MessageKind::OkError));
        const QString &text = failure.first().text;
        if (operation == QLatin1String("auto-switch"))
            QCOMPARE(text, kSaveFailed + QStringLiteral("配置文件无法写入：") + configFilePath());
        else if (fault == QLatin1String("read-only"))
            QCOMPARE(text, kSaveFailed + QStringLiteral("数据库文件只读"));
        else
            QVERIFY2(text.startsWith(kSaveFailed) && text.size() > kSaveFailed.size(),
                     qPrintable(text));
        qInfo("shown: %s", qPrintable(QString(text).replace(QStringLiteral("\r\n"), " / ")));

        // Nothing changed while the fault lasted.
        const RawRows during = readRaw(path, columns);
        QCOMPARE(during.integrity, QStringLiteral("ok"));
        QCOMPARE(during.rows, before.rows);
        QCOMPARE(fileBytes(configFilePath()), configBytes);

        // The fault gone, the operator does it again and it goes through, once.
        child.write("\n");
        QList<Shown> retry;
        QVERIFY2(readUpTo(child, "done", retry), child.readAllStandardError().constData());
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitCode(), 0);
        QStringList retryTexts;
        for (const Shown &s : retry)
            retryTexts.append(s.text);
        QCOMPARE(retryTexts, retryMessage.isEmpty() ? QStringList() : QStringList{retryMessage});

        QList<QStringList> expected = before.rows;
        const auto set = [&expected](const QString &card, Field field, const QString &value) {
            for (QStringList &row : expected)
                if (row.at(Card) == card)
                    row[field] = value;
        };
        QByteArray expectedConfig = configBytes;
        if (operation.startsWith(QLatin1String("enrol"))) {
            const QString name =
                operation == QLatin1String("enrol") ? QStringLiteral("新会员") : kLongName;
            expected.append(QStringList{QString::number(203), QStringLiteral("0"),
                                        QStringLiteral("0"), QStringLiteral("5999"), name,
                                        QStringLiteral("男"), QStringLiteral("13700000000"),
                                        memberdb::kStoredValueCard, QString(), QStringLiteral("80"),
                                        kOperator, QStringLiteral("80"), kDate, QString()});
        } else if (operation == QLatin1String("top-up")) {
            set(QStringLiteral("5001"), Count, QStringLiteral("7"));
            set(QStringLiteral("5001"), Money, QStringLiteral("150"));
            set(QStringLiteral("5001"), Points, QStringLiteral("150"));
        } else if (operation == QLatin1String("exchange")) {
            set(QStringLiteral("5001"), Points, QStringLiteral("90"));
        } else if (operation.startsWith(QLatin1String("count-swipe"))) {
            set(QStringLiteral("5001"), Count, QStringLiteral("4"));
            set(QStringLiteral("5001"), Swipes, QStringLiteral("2"));
        } else if (operation == QLatin1String("money-swipe")) {
            set(QStringLiteral("5002"), Money, QStringLiteral("275"));
            set(QStringLiteral("5002"), Swipes, QStringLiteral("1"));
        } else if (operation == QLatin1String("auto-switch")) {
            // The box shows the failed choice; the next click sets it back, and that is stored.
            expectedConfig.replace(gbk(QStringLiteral("自动刷卡=真")),
                                   gbk(QStringLiteral("自动刷卡=假")));
        }
        // Money taken at the counter: the desk remembers how it was paid, once it was kept.
        if (operation.startsWith(QLatin1String("enrol")) || operation == QLatin1String("top-up"))
            expectedConfig.replace(gbk(QStringLiteral("自动刷卡=真\r\n")),
                                   gbk(QStringLiteral("自动刷卡=真\r\n上次付款方式=现金\r\n")));
        const RawRows after = readRaw(path, columns);
        QCOMPARE(after.integrity, QStringLiteral("ok"));
        QCOMPARE(after.rows, expected);
        QCOMPARE(fileBytes(configFilePath()), expectedConfig);
        // No temporary file or journal left behind.
        QCOMPARE(runDirectoryEntries(), entries);
    }
};

QTEST_GUILESS_MAIN(TestWriteFailures)
#include "tst_writefailures.moc"
