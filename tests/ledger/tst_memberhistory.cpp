// A member's history: the window opened for a card, its rows and totals, one window per card,
// and its printouts (A4 and an 80 mm receipt) written to PDF and read back with poppler's tools.
#include "ledgerfixture.h"

#include "desk/ledger/memberhistory.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTreeView>

#include <optional>

using namespace md;
using namespace ledgertest;
using desk::MemberHistoryWindow;

namespace {

// The operator and desk written on every row of makeHistory.
const memberbook::Actor kWho{QStringLiteral("甲"), QStringLiteral("前台电脑")};

// Turns UTF-8 literals into a QStringList, for the Chinese headings and cells.
QStringList texts(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *t : items)
        out.append(QString::fromUtf8(t));
    return out;
}

// A poppler tool's output, or nothing when the tool is missing or fails.
std::optional<QString> run(const QString &tool, const QStringList &arguments)
{
    // A missing tool, a run longer than 60 s or a non-zero exit gives nullopt. Callers take
    // value_or(QString()), so the checks on the text then fail.
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        qWarning("%s not found: scripts/install-deps.sh installs poppler-utils", qPrintable(tool));
        return std::nullopt;
    }
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(tool), p.readAllStandardError().constData());
        return std::nullopt;
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// "Page size: 595.276 x 841.89 pts (A4)" -> millimetres.
QSizeF pageSizeMm(const QString &info)
{
    // Points become millimetres through 25.4 / 72: 595.276 × 841.89 pts gives 210.0 × 297.0 mm.
    // With no match the result is a default QSizeF, which fails the width check.
    const QRegularExpression re(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"));
    const QRegularExpressionMatch m = re.match(info);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toDouble() * 25.4 / 72, m.captured(2).toDouble() * 25.4 / 72};
}

// −1 when no "Pages:" line is found, which fails the check against minPages.
int pageCount(const QString &info)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

class MemberHistoryTest : public QObject
{
    Q_OBJECT

    MemberFileTemplate m_template;
    // Made in init and released in cleanup. m_owner parents every history window, so releasing it
    // closes them.
    std::unique_ptr<test::TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_messages;
    std::unique_ptr<QWidget> m_owner;
    std::unique_ptr<FixedClock> m_clock;

    // Card 1001 through the member book: enrolled, topped up, swiped, points exchanged, renamed.
    void makeHistory()
    {
        // Each step has its own hour, from 09:00 to 13:00, which fixes the rows' times and their
        // order. The balances end at 10 + 5 − 1 = 14 visits, 300 + 200 = 500 in money and 300 +
        // 200 − 100 = 400 points.
        m_clock->set(at("2025-01-15 09:00:00"));
        const memberbook::Result made = memberbook::enrol(
            {QStringLiteral("1001"), QStringLiteral("王丽"), QStringLiteral("女"),
             QStringLiteral("13800000001"), memberdb::kCountCard, QStringLiteral("10"),
             QStringLiteral("300"), QStringLiteral("2025年1月15日")},
            kWho);
        QVERIFY(made.ok());
        // The record number from the enrolment, which every later member-book call for this card
        // needs.
        const int r = made.recordNumber;
        const QString card = QStringLiteral("1001");
        m_clock->set(at("2025-01-15 10:00:00"));
        QVERIFY(memberbook::topUp(r, card, true, QStringLiteral("5"), QStringLiteral("200"), kWho,
                                  QStringLiteral("微信"))
                    .ok());
        m_clock->set(at("2025-01-15 11:00:00"));
        QVERIFY(memberbook::swipeVisits(r, card, QStringLiteral("1"), kWho).ok());
        m_clock->set(at("2025-01-15 12:00:00"));
        QVERIFY(memberbook::exchangePoints(r, card, QStringLiteral("100"), kWho).ok());
        m_clock->set(at("2025-01-15 13:00:00"));
        // The rename from 王丽 to 王小丽 shows in the window's heading and in the modify row's note.
        QVERIFY(memberbook::modify(r, card,
                                   {QStringLiteral("王小丽"), QStringLiteral("女"),
                                    QStringLiteral("13800000001"), QStringLiteral("2025年1月15日")},
                                   kWho)
                    .ok());
        // Another member's rows stay out of this history.
        QVERIFY(memberbook::enrol({QStringLiteral("1002"), QStringLiteral("陈明"),
                                   QStringLiteral("男"), QString(), memberdb::kStoredValueCard,
                                   QString(), QStringLiteral("50"), QString()},
                                  kWho)
                    .ok());
    }

    QList<MemberHistoryWindow *> windows() const
    {
        // Only direct or nested children of the owner with this object name count.
        return m_owner->findChildren<MemberHistoryWindow *>(QStringLiteral("窗口_会员历史"));
    }

    // Opens the history of card and waits until its rows are read.
    MemberHistoryWindow *open(const QString &card)
    {
        // The spy is made after showMemberHistory returns, so it only catches a loaded signal sent
        // later. If none comes within 10 s, a warning is logged and the window is still returned.
        // Without a window for the card, the result is null.
        desk::showMemberHistory(m_owner.get(), card);
        for (MemberHistoryWindow *w : windows()) {
            if (w->cardNumber() == card) {
                QSignalSpy loaded(w, &MemberHistoryWindow::loaded);
                if (!loaded.wait(10000))
                    qWarning("history not loaded");
                return w;
            }
        }
        return nullptr;
    }

    template <typename T = QWidget> static T *control(const QWidget *w, const char *name)
    {
        // Null when no child has that object name.
        return w->findChild<T *>(QString::fromUtf8(name));
    }

    static QAbstractItemModel *list(const QWidget *w)
    {
        // The tree view is used without a null check, so a test fails by crashing if the list is
        // missing.
        return control<QTreeView>(w, "超级列表框_历史")->model();
    }

    // Prints the window's history in the chosen format to a PDF through the print button.
    QString printToPdf(MemberHistoryWindow *w, int format, const QString &name)
    {
        // The hook points the printer at the PDF and returns true, as if the dialog were accepted.
        // It is cleared right after the click, so the whole print must happen within the click.
        const QString pdf = m_dir->file(name);
        MemberHistoryWindow::setPrintDialog([pdf](QPrinter &printer, QWidget *) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        });
        control<QComboBox>(w, "组合框_打印格式")->setCurrentIndex(format);
        QTest::mouseClick(control<QPushButton>(w, "按钮_打印历史"), Qt::LeftButton);
        MemberHistoryWindow::setPrintDialog({});
        return pdf;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_template.isValid()); }

    // The directory must exist before the template is installed into it. The clock starts at
    // 08:00, before makeHistory's first step.
    void init()
    {
        m_dir = std::make_unique<test::TempRunDir>();
        m_clock = std::make_unique<FixedClock>(at("2025-01-15 08:00:00"));
        QVERIFY(m_template.install());
        m_messages = std::make_unique<ui::MessageScript>();
        m_owner = std::make_unique<QWidget>();
        m_owner->resize(911, 572);
        m_owner->show();
    }

    void cleanup()
    {
        m_owner.reset(); // the windows wait for their reads
        // The unexpected texts are gathered before the script is released. The check comes last,
        // so everything is torn down even when it fails.
        const QStringList unexpected = [this] {
            QStringList out;
            for (const ui::ShownMessage &m : m_messages->unexpected())
                out.append(m.text);
            return out;
        }();
        m_messages.reset();
        m_clock.reset();
        m_dir.reset();
        // cancelledPrintWritesNothing leaves its hook, which captures that test's locals,
        // installed; it is cleared here.
        MemberHistoryWindow::setPrintDialog({});
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(u'|')));
    }

    void listsTheMembersRowsNewestFirst()
    {
        makeHistory();
        MemberHistoryWindow *w = open(QStringLiteral("1001"));
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->parentWidget(), m_owner.get());
        // The heading takes the member's current name, after the rename.
        QCOMPARE(control<QLabel>(w, "标签_历史会员")->text(),
                 QStringLiteral("会员卡号：1001　会员姓名：王小丽"));
        QAbstractItemModel *model = list(w);
        QStringList headings;
        for (int c = 0; c < model->columnCount(); ++c)
            headings.append(model->headerData(c, Qt::Horizontal).toString());
        QCOMPARE(headings, texts({"时间", "类型", "次数变动", "金额变动", "积分变动", "剩余次数",
                                  "余额", "累计积分", "付款方式", "操作员", "机器", "备注"}));
        // Newest first. Blank change cells mean no change, and the last three balance columns are
        // the balances after each row.
        const QList<QStringList> expected{
            texts({"2025-01-15 13:00:00", "修改", "", "", "", "14", "500", "400", "", "甲",
                   "前台电脑", "会员姓名:王丽 → 王小丽"}),
            texts({"2025-01-15 12:00:00", "兑换", "", "", "-100", "14", "500", "400", "", "甲",
                   "前台电脑", ""}),
            texts({"2025-01-15 11:00:00", "刷卡", "-1", "", "", "14", "500", "500", "", "甲",
                   "前台电脑", ""}),
            texts({"2025-01-15 10:00:00", "充值", "+5", "+200", "+200", "15", "500", "500", "微信",
                   "甲", "前台电脑", ""}),
            texts({"2025-01-15 09:00:00", "开卡", "+10", "+300", "+300", "10", "300", "300", "",
                   "甲", "前台电脑", ""}),
        };
        QCOMPARE(shownRows(model), expected);
        // The totals are the sums of the change columns: 14 visits, 500 money, 400 points, and one
        // swipe.
        QCOMPARE(control<QLabel>(w, "标签_历史合计")->text(),
                 QStringLiteral("合计：共 5 笔　次数 +14　金额 +500　积分 +400　刷卡 1 次"));
        QVERIFY(control<QPushButton>(w, "按钮_打印历史")->isEnabled());
    }

    void moneyWithCentsShowsAsTheDeskShowsMoney()
    {
        // Written straight into the ledger, without the member book, to get amounts with cents.
        insertRows(
            {{1, "2025-01-15 09:00:00", "甲", "enrol", "3003", "林", 0, 1050, 1050, 0, 0, 1050,
              1050},
             {2, "2025-01-15 10:00:00", "甲", "swipe", "3003", "林", 0, -1005, 0, 1, 0, 45, 1050}});
        MemberHistoryWindow *w = open(QStringLiteral("3003"));
        QVERIFY(w);
        // In hundredths, −1005 shows as "-10.05" and 1050 as "+10.5". The balance 45 shows as
        // "0.45".
        QCOMPARE(shownColumn(list(w), QStringLiteral("金额变动")), texts({"-10.05", "+10.5"}));
        QCOMPARE(shownColumn(list(w), QStringLiteral("余额")), texts({"0.45", "10.5"}));
        // Money adds to 1050 − 1005 = 45, shown as "+0.45". Visits add to zero, shown as an
        // unsigned "0".
        QCOMPARE(control<QLabel>(w, "标签_历史合计")->text(),
                 QStringLiteral("合计：共 2 笔　次数 0　金额 +0.45　积分 +10.5　刷卡 1 次"));
    }

    void askingAgainBringsUpTheSameWindowReadAfresh()
    {
        makeHistory();
        MemberHistoryWindow *first = open(QStringLiteral("1001"));
        QVERIFY(first);
        QCOMPARE(list(first)->rowCount(), 5);
        m_clock->set(at("2025-01-16 09:00:00"));
        // A swipe of two visits on the next day, written while the window is open.
        QVERIFY(memberbook::swipeVisits(1, QStringLiteral("1001"), QStringLiteral("2"), kWho).ok());
        // Asking for the same card again returns the same window, with no second one. It is read
        // again: six rows, the newest being the new swipe.
        QCOMPARE(open(QStringLiteral("1001")), first);
        QCOMPARE(windows().size(), 1);
        QCOMPARE(list(first)->rowCount(), 6);
        QCOMPARE(list(first)->index(0, 1).data().toString(), QStringLiteral("刷卡"));
        QCOMPARE(list(first)->index(0, 2).data().toString(), QStringLiteral("-2"));
    }

    void eachCardHasItsWindowAndTheyCloseWithTheirOwner()
    {
        makeHistory();
        QPointer<MemberHistoryWindow> a = open(QStringLiteral("1001"));
        QPointer<MemberHistoryWindow> b = open(QStringLiteral("1002"));
        QVERIFY(a && b && a != b);
        QCOMPARE(list(b)->rowCount(), 1);
        QCOMPARE(control<QLabel>(b, "标签_历史会员")->text(),
                 QStringLiteral("会员卡号：1002　会员姓名：陈明"));
        // The close button closes one; the owner takes the other with it.
        QTest::mouseClick(control<QPushButton>(a, "按钮_关闭历史"), Qt::LeftButton);
        // A QPointer turns null once its window is deleted; the deletion may come later, so the
        // test waits for it.
        QTRY_VERIFY(!a);
        m_owner.reset();
        // b is a child of the owner, so releasing the owner deletes it at once.
        QVERIFY(!b);
    }

    void noCardOpensNothing()
    {
        // An empty card number opens no window.
        desk::showMemberHistory(m_owner.get(), QString());
        QVERIFY(windows().isEmpty());
    }

    void cardWithoutRows()
    {
        makeHistory();
        MemberHistoryWindow *w = open(QStringLiteral("7777"));
        QVERIFY(w);
        QCOMPARE(list(w)->rowCount(), 0);
        // Without rows, the heading has no name to show, only the card number.
        QCOMPARE(control<QLabel>(w, "标签_历史会员")->text(), QStringLiteral("会员卡号：7777"));
        QCOMPARE(control<QLabel>(w, "标签_历史合计")->text(),
                 QStringLiteral("合计：共 0 笔　次数 0　金额 0　积分 0　刷卡 0 次"));
        // Printing is switched off when there is nothing to print.
        QVERIFY(!control<QPushButton>(w, "按钮_打印历史")->isEnabled());
    }

    void missingMemberFileIsReported()
    {
        QVERIFY(QFile::remove(memberDatabasePath()));
        rs().closeAll();
        // The missing-file message is answered with OK, so the test does not block.
        m_messages->answerOk();
        MemberHistoryWindow *w = open(QStringLiteral("1001"));
        QVERIFY(w);
        // Exactly one message, the one for a missing member file.
        QCOMPARE(m_messages->texts(), QStringList{memberdb::kFileMissing});
        QCOMPARE(list(w)->rowCount(), 0);
    }

    // --- printing ------------------------------------------------------------------------------

    void printsToPdf_data()
    {
        // format is the index in the print-format combo box: 0 is A4 and 1 is the receipt.
        // extraRows lengthens the history. widthMm and minPages are what the PDF must show.
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("extraRows");
        QTest::addColumn<double>("widthMm");
        QTest::addColumn<int>("minPages");
        QTest::newRow("A4") << 0 << 0 << 210.0 << 1;
        // 120 extra rows on A4 must spill onto a second page at least.
        QTest::newRow("A4, several pages") << 0 << 120 << 210.0 << 2;
        QTest::newRow("receipt") << 1 << 0 << 80.0 << 1;
        // A receipt grows longer instead of breaking into pages.
        QTest::newRow("long receipt") << 1 << 40 << 80.0 << 1;
    }

    void printsToPdf()
    {
        QFETCH(int, format);
        QFETCH(int, extraRows);
        QFETCH(double, widthMm);
        QFETCH(int, minPages);
        makeHistory();
        QList<FixtureRow> more;
        // Ten rows per day from the 16th: i = 0..9 fall on 2025-01-16 and i = 119 on 2025-01-27.
        // Seqs start at 1000, above every row of makeHistory.
        for (int i = 0; i < extraRows; ++i)
            more.append({1000 + i, QStringLiteral("2025-01-%1 18:00:00").arg(16 + i / 10), "乙",
                         "swipe", "1001", "王小丽", -1, 0, 0, 1, 0, 50000, 40000});
        insertRows(more);
        MemberHistoryWindow *w = open(QStringLiteral("1001"));
        QVERIFY(w);
        QCOMPARE(list(w)->rowCount(), 5 + extraRows);
        // The print time is taken from this clock, and the text check below looks for it.
        m_clock->set(at("2025-02-01 10:30:00"));

        const QString pdf = printToPdf(w, format, QStringLiteral("history.pdf"));
        QVERIFY(QFileInfo(pdf).size() > 0);
        const QString info = run(QStringLiteral("pdfinfo"), {pdf}).value_or(QString());
        const int pages = pageCount(info);
        QVERIFY2(pages >= minPages, qPrintable(info));
        if (extraRows == 0)
            QCOMPARE(pages, 1);
        const QSizeF size = pageSizeMm(info);
        QVERIFY2(qAbs(size.width() - widthMm) < 0.5, qPrintable(info));
        // A4 is 297 mm tall. A receipt's height follows its content, within 80 to 3000 mm.
        if (format == 0)
            QVERIFY2(qAbs(size.height() - 297) < 0.5, qPrintable(info));
        else // cut to the receipt's length
            QVERIFY2(size.height() > 80 && size.height() < 3000, qPrintable(info));

        // The text reads back: the member, every kind, the totals, and on every page the
        // headings and its number.
        const QString text =
            run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).value_or(QString());
        // When LEDGER_KEEP_PRINTS names a folder, the PDF is copied there under the data tag's
        // name for a person to look at.
        if (!qEnvironmentVariableIsEmpty("LEDGER_KEEP_PRINTS"))
            QFile::copy(pdf, qEnvironmentVariable("LEDGER_KEEP_PRINTS") + QLatin1Char('/') +
                                 QString::fromUtf8(QTest::currentDataTag()) +
                                 QStringLiteral(".pdf"));
        for (const QString &part : texts({"1001", "王小丽", "2025-02-01 10:30:00", "开卡", "充值",
                                          "刷卡", "兑换", "修改", "会员姓名:王丽", "+300", "-100"}))
            QVERIFY2(text.contains(part), qPrintable(part));
        // The totals line counts every row, including the extra ones.
        QVERIFY2(text.contains(QStringLiteral("共 %1 笔").arg(5 + extraRows)), qPrintable(text));
        if (format == 0) {
            // On A4, the headings repeat once per page. The footer of the last page reads "page n
            // of n", with the page count in both places.
            QCOMPARE(text.count(QStringLiteral("积分变动")), pages);
            QVERIFY(text.contains(QStringLiteral("第 %1 页，共 %1 页").arg(pages)));
        } else {
            // On a receipt, each row carries a balance line.
            QCOMPARE(text.count(QStringLiteral("结余：")), 5 + extraRows);
        }

        // The first page as a picture: ink on it, within the page.
        QVERIFY(run(QStringLiteral("pdftoppm"),
                    {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("50"),
                     QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                     QStringLiteral("1"), QStringLiteral("-singlefile"), pdf,
                     m_dir->file(QStringLiteral("page"))}));
        const QImage page(m_dir->file(QStringLiteral("page.png")));
        QVERIFY(!page.isNull());
        // At 50 dpi, 210 mm is about 413.4 px and 80 mm about 157.5 px, allowing 2 px either way.
        QVERIFY(qAbs(page.width() - widthMm / 25.4 * 50) <= 2);
        // Counts the dark pixels, those with a grey level below 128. More than 500 shows that text
        // was drawn on the page.
        int ink = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                ink += qGray(page.pixel(x, y)) < 128;
        QVERIFY2(ink > 500, qPrintable(QString::number(ink)));
        if (!qEnvironmentVariableIsEmpty("LEDGER_KEEP_PRINTS"))
            QFile::copy(m_dir->file(QStringLiteral("page.png")),
                        qEnvironmentVariable("LEDGER_KEEP_PRINTS") + QLatin1Char('/') +
                            QString::fromUtf8(QTest::currentDataTag()) + QStringLiteral(".png"));
    }

    void cancelledPrintWritesNothing()
    {
        makeHistory();
        MemberHistoryWindow *w = open(QStringLiteral("1001"));
        QVERIFY(w);
        const QString pdf = m_dir->file(QStringLiteral("never.pdf"));
        int asked = 0;
        // Returning false stands for the user cancelling. The dialog must be asked exactly once,
        // and the PDF it was pointed at must not appear.
        MemberHistoryWindow::setPrintDialog([&](QPrinter &printer, QWidget *parent) {
            ++asked;
            // The dialog opens on the paper of the chosen format, over the history.
            if (parent != w || printer.pageLayout().pageSize().id() != QPageSize::A4)
                return true;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return false;
        });
        QTest::mouseClick(control<QPushButton>(w, "按钮_打印历史"), Qt::LeftButton);
        QCOMPARE(asked, 1);
        QVERIFY(!QFile::exists(pdf));
    }

    void failedPrintIsReported()
    {
        makeHistory();
        MemberHistoryWindow *w = open(QStringLiteral("1001"));
        QVERIFY(w);
        m_messages->answerOk();
        // The folder does not exist, so the PDF cannot be written.
        const QString pdf = m_dir->file(QStringLiteral("no such folder/history.pdf"));
        MemberHistoryWindow::setPrintDialog([pdf](QPrinter &printer, QWidget *) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        });
        QTest::mouseClick(control<QPushButton>(w, "按钮_打印历史"), Qt::LeftButton);
        // The failure is shown once, as "打印失败", with an OK-only error box.
        QCOMPARE(m_messages->texts(), QStringList{QStringLiteral("打印失败")});
        QCOMPARE(m_messages->shown().first().kind, ui::MessageKind::OkError);
    }
};

// The history windows and printing need a full QApplication.
QTEST_MAIN(MemberHistoryTest)
#include "tst_memberhistory.moc"
