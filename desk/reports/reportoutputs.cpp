/*
 * Builds the report page's export and print bar and runs each export, printout and day closing on
 * its single BackgroundJob. A button first checks the operator's rights and asks for a file where
 * needed, then hands startJob a work function with texts for running, failure and success;
 * onJobEnded shows the outcome and runs any follow-up, such as the preview after members are read
 * or the closing's printout. Printing goes to a preview dialog when a printer is attached,
 * otherwise to a PDF written through writePdf on the worker. setJobRunning keeps the buttons
 * disabled while a job runs.
 */
#include "desk/reports/reportoutputs.h"

#include "config/config.h"
#include "core/runpaths.h"
#include "core/tableexport.h"
#include "desk/reports/reportpage.h"
#include "desk/reports/reportprint.h"
#include "desk/reports/splitsview.h"
#include "desk/shared/deskcontext.h"
#include "desk/shared/operatorrights.h"
#include "desk/shared/outersize.h"
#include "shop/autobackup.h"
#include "shop/exports.h"
#include "shop/memberbook.h"
#include "store/rekey.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"
#include "ui/textroom.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QToolBar>

namespace md::desk {
namespace {

using ui::MessageKind;

const QString kSpreadsheetFilter = QStringLiteral("Excel 工作簿|*.xlsx|CSV 文件|*.csv");
const QString kPdfFilter = QStringLiteral("PDF 文件|*.pdf");
const QString kGb18030 = QStringLiteral("gb18030");

std::function<bool()> &printerCheck()
{
    // A function set through setPrinterCheck replaces the system's printer list when choosing
    // between preview and PDF; while it is empty, the list is asked.
    static std::function<bool()> check;
    return check;
}

bool printerAttached()
{
    if (printerCheck())
        return printerCheck()();
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

exports::Source memberFile()
{
    // The member database and its key, the source of every export.
    return {memberDatabasePath(), databaseKey()};
}

QString stampOf(const QDate &day)
{
    // Days go into file names as eight digits with no separators.
    return day.toString(QStringLiteral("yyyyMMdd"));
}

// Writes a PDF through a temporary file: the file appears whole, or an earlier one stays as it
// was.
Status writePdf(const QString &path, const std::function<void(QPagedPaintDevice &)> &setUp,
                const std::function<Status(QPagedPaintDevice &)> &paint)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return Status::failure(out.errorString());
    {
        // The writer lives in this block so it is destroyed, finishing its output, before the file
        // is committed.
        QPdfWriter writer(&out);
        writer.setResolution(300);
        writer.setCreator(QStringLiteral("memberdesk"));
        setUp(writer);
        // A paint failure cancels the save file, so an existing PDF at path is left untouched.
        if (Status s = paint(writer); !s) {
            out.cancelWriting();
            return s;
        }
    }
    if (!out.commit())
        return Status::failure(out.errorString());
    return Status::success();
}

QString shopTitle()
{
    return config::readKey(config::keys::kTitle);
}

} // namespace

ReportOutputs::ReportOutputs(DeskContext &context, ReportPage &page)
    : QGroupBox(QStringLiteral("导出与打印"), &page), m_context(context), m_page(page)
{
    setObjectName(QStringLiteral("分组框_导出"));
    m_job = new BackgroundJob(this);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(new QLabel(QStringLiteral("CSV 编码："), this));
    m_encoding = new QComboBox(this);
    m_encoding->setObjectName(QStringLiteral("组合框_导出编码"));
    // The item's data is the encoding name handed to tableexport::formatFor; UTF-8 carries an
    // empty one.
    m_encoding->addItem(QStringLiteral("UTF-8"), QString());
    m_encoding->addItem(QStringLiteral("GB18030（旧版表格软件）"), kGb18030);
    row->addWidget(m_encoding);

    const auto button = [this, row](const char *name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::fromUtf8(name));
        row->addWidget(b);
        return b;
    };
    m_exportMembers = button("按钮_导出会员", QStringLiteral("导出会员"));
    m_exportLedger = button("按钮_导出账目", QStringLiteral("导出账目"));
    m_exportReport = button("按钮_导出报表", QStringLiteral("导出报表"));
    row->addSpacing(12);
    m_printReport = button("按钮_打印报表", QStringLiteral("打印报表"));
    m_printMembers = button("按钮_打印会员", QStringLiteral("打印会员"));
    m_printReport->setEnabled(false);
    m_closeDay = button("按钮_日结", QStringLiteral("日结"));
    row->addSpacing(12);

    // While a job runs its bar and cancel button take room from the result line, never from
    // the window: a window widened past a small screen loses its right side.
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("进度条_导出"));
    m_progress->setTextVisible(false);
    m_progress->setMinimumWidth(60);
    m_progress->setMaximumWidth(160);
    m_progress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(m_progress, 1);
    m_cancel = button("按钮_取消导出", QStringLiteral("取消"));

    // A long path is cut in the middle (its file name stays) and shown whole on hover.
    m_jobResult = new ui::ElidedLabel(this);
    m_jobResult->setObjectName(QStringLiteral("标签_导出结果"));
    row->addWidget(m_jobResult, 2);
    row->setContentsMargins(8, 4, 8, 6);
    setLayout(row);
    // Job buttons start enabled with the bar and cancel button hidden, and the report's print
    // button stays off until the page has figures.
    setJobRunning(false, false);

    connect(m_exportMembers, &QPushButton::clicked, this, [this] { startExport(Export::Members); });
    connect(m_exportLedger, &QPushButton::clicked, this, [this] { startExport(Export::Ledger); });
    connect(m_exportReport, &QPushButton::clicked, this, [this] { startExport(Export::Report); });
    connect(m_printReport, &QPushButton::clicked, this, &ReportOutputs::printReport);
    connect(m_printMembers, &QPushButton::clicked, this, &ReportOutputs::printMembers);
    connect(m_closeDay, &QPushButton::clicked, this, &ReportOutputs::closeDay);
    // The button is disabled so a second cancel isn't sent; the job's end still comes through
    // finished and onJobEnded.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_job->cancel();
        m_cancel->setEnabled(false);
        m_jobResult->setText(QStringLiteral("正在取消…"));
    });
    connect(m_job, &BackgroundJob::progressed, this, [this](qint64 done, qint64 total) {
        // The range is set on every update because setJobRunning leaves the bar busy at 0 to 0;
        // e.g. 250 of 1000 shows 250, a total of 0 shows 0, and more done than total is held at
        // 1000.
        m_progress->setRange(0, 1000);
        m_progress->setValue(total > 0 ? int(qMin<qint64>(done * 1000 / total, 1000)) : 0);
    });
    connect(m_job, &BackgroundJob::finished, this, &ReportOutputs::onJobEnded);
}

void ReportOutputs::addSplit(SplitsView *split, Export what)
{
    // The split's button joins the ones setJobRunning disables, and its export goes through the
    // same startExport as the bar's buttons.
    m_splitExports.append(split->exportButton());
    connect(split, &SplitsView::exportAsked, this, [this, what] { startExport(what); });
}

void ReportOutputs::setReportPrintable(bool printable)
{
    // When a job ends, setJobRunning sets it again, checking for figures as well.
    m_printReport->setEnabled(printable && !m_job->isRunning());
}

void ReportOutputs::startExport(Export what)
{
    if (!allowSuperAdministratorAction(m_context, window()))
        return;
    const reports::Period p = m_page.period();
    const QString who = m_page.chosenOperator();
    // The period's two stamps joined by a dash, with an underscore and the chosen operator's name
    // when one is chosen.
    const QString span = stampOf(p.from) + QLatin1Char('-') + stampOf(p.to) +
                         (who.isEmpty() ? QString() : QLatin1Char('_') + who);
    QString title, fileName, name;
    switch (what) {
    case Export::Members:
        title = QStringLiteral("导出会员");
        name = QStringLiteral("会员");
        // The member list is not bound to the period, so its name carries today's stamp instead.
        fileName = QStringLiteral("会员名单_") + stampOf(report::today());
        break;
    case Export::Ledger:
        title = QStringLiteral("导出账目");
        name = QStringLiteral("账目");
        fileName = QStringLiteral("账目_") + span;
        break;
    case Export::Report:
        title = QStringLiteral("导出报表");
        name = QStringLiteral("报表");
        fileName = QStringLiteral("营业报表_") + span;
        break;
    case Export::Stylists: // every operator's lines: the file name names no operator
        title = QStringLiteral("导出发型师业绩");
        name = QStringLiteral("发型师业绩");
        fileName =
            QStringLiteral("发型师业绩_") + stampOf(p.from) + QLatin1Char('-') + stampOf(p.to);
        break;
    case Export::Services:
        title = QStringLiteral("导出项目统计");
        name = QStringLiteral("项目统计");
        fileName = QStringLiteral("项目统计_") + stampOf(p.from) + QLatin1Char('-') + stampOf(p.to);
        break;
    }
    // The dialog is offered an .xlsx name; the suffix the user keeps decides the format below.
    const QString path =
        ui::chooseSaveFile(window(), title, kSpreadsheetFilter, fileName + QStringLiteral(".xlsx"));
    if (path.isEmpty())
        return;
    // formatFor gives no format for a suffix it does not know, and the user is told to pick .xlsx
    // or .csv.
    const std::optional<tableexport::Format> format =
        tableexport::formatFor(path, m_encoding->currentData().toString());
    if (!format) {
        ui::showMessage(window(), QStringLiteral("请选择以 .xlsx 或 .csv 结尾的文件"),
                        MessageKind::OkExclamation);
        return;
    }
    const JobTexts texts{QStringLiteral("正在导出%1…").arg(name),
                         QStringLiteral("导出失败：%1").arg(QDir::toNativeSeparators(path)),
                         QStringLiteral("已导出%1：%2").arg(name, QDir::toNativeSeparators(path))};
    const exports::Source source = memberFile();
    const tableexport::Format f = *format;
    // Every work lambda copies what it needs, so the worker reads nothing from this widget; only
    // member and ledger exports report progress and can be cancelled.
    switch (what) {
    case Export::Members:
        startJob(
            texts,
            [=](const BackgroundJob::Progress &progress) {
                return exports::members(source, path, f, progress);
            },
            true);
        break;
    case Export::Ledger:
        startJob(
            texts,
            [=](const BackgroundJob::Progress &progress) {
                return exports::ledger(source, path, f, p, who, progress);
            },
            true);
        break;
    case Export::Report:
        // A report is a few sheets of totals: written at once, nothing to cancel.
        startJob(
            texts,
            [=](const BackgroundJob::Progress &) {
                return exports::report(source, path, f, p, who);
            },
            false);
        break;
    case Export::Stylists:
        startJob(
            texts,
            [=](const BackgroundJob::Progress &) { return exports::stylists(source, path, f, p); },
            false);
        break;
    case Export::Services:
        startJob(
            texts,
            [=](const BackgroundJob::Progress &) { return exports::services(source, path, f, p); },
            false);
        break;
    }
}

QString ReportOutputs::choosePdf(const QString &fileName)
{
    QString path =
        ui::chooseSaveFile(window(), QStringLiteral("打印为 PDF 文件"), kPdfFilter, fileName);
    // Only a missing suffix is completed; a name with another suffix is kept as typed.
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    return path;
}

void ReportOutputs::printReport()
{
    const std::optional<report::PeriodFigures> &figures = m_page.figures();
    // With no figures read yet there is nothing to print.
    if (!figures)
        return;
    if (!allowSuperAdministratorAction(m_context, window()))
        return;
    // The document is built here on the GUI thread, with the takings chart drawn at 860 by 340,
    // and copied into the paint function, so later changes on the page don't reach a printout
    // under way.
    report::ReportDocument document{
        shopTitle(), m_context.operatorName(), memberbook::stampNow(),
        *figures,    m_page.state(),           m_page.takingsImage({860, 340})};
    const Paint paint = [document](QPagedPaintDevice &device, const BackgroundJob::Progress &) {
        return report::paintReport(device, document);
    };
    const reports::Period &p = figures->takings.period;
    print(QStringLiteral("营业报表"), report::setUpReportPage, paint,
          QStringLiteral("营业报表_%1-%2.pdf").arg(stampOf(p.from), stampOf(p.to)),
          QStringLiteral("正在打印报表…"), QStringLiteral("报表已存为 PDF：%1"));
}

void ReportOutputs::printMembers()
{
    if (!allowSuperAdministratorAction(m_context, window()))
        return;
    // One document is shared by the read and paint steps: the read fills its rows, the paint reads
    // them.
    auto document = std::make_shared<report::MemberListDocument>();
    document->shopTitle = shopTitle();
    document->printedBy = m_context.operatorName();
    document->printedAt = memberbook::stampNow();
    const QString file = memberDatabasePath();
    const QString key = databaseKey();
    // Reading fills the first half of the bar, painting the second.
    const auto read = [document, file, key](const BackgroundJob::Progress &progress) {
        // The read reports its rows over twice their total, so reading alone takes the bar to
        // half; e.g. 400 of 400 rows shows as 400 of 800.
        Expected<QStringList> rows = report::readMemberRows(
            file, key, [&](qint64 done, qint64 total) { return progress(done, 2 * total); });
        if (!rows)
            return rows.status();
        document->rows = std::move(rows).value();
        return Status::success();
    };
    const Paint paint = [document](QPagedPaintDevice &device,
                                   const BackgroundJob::Progress &progress) {
        const qint64 total = document->rows.size();
        return report::paintMemberList(device, *document, [&](qint64 done, qint64) {
            // Painting continues from there: 100 of 400 rows painted shows 500 of 800. In the
            // preview no progress function is given, and the empty check always lets painting go
            // on.
            return !progress || progress(total + done, 2 * total);
        });
    };

    // With a printer, the rows are read as a cancellable job and the preview opens only after a
    // successful read; without one, reading and writing the PDF run as one job.
    if (printerAttached()) {
        startJob({QStringLiteral("正在读取会员…"), QStringLiteral("会员读取失败"), QString()}, read,
                 true, [this, paint] {
                     preview(QStringLiteral("会员名单"), report::setUpMemberListPage, paint);
                 });
        return;
    }
    const QString path = choosePdf(QStringLiteral("会员名单_%1.pdf").arg(stampOf(report::today())));
    if (path.isEmpty())
        return;
    startJob(
        {QStringLiteral("正在打印会员名单…"),
         QStringLiteral("打印失败：%1").arg(QDir::toNativeSeparators(path)),
         QStringLiteral("会员名单已存为 PDF：%1").arg(QDir::toNativeSeparators(path))},
        [read, paint, path](const BackgroundJob::Progress &progress) {
            if (Status s = read(progress); !s)
                return s;
            return writePdf(path, report::setUpMemberListPage,
                            [&](QPagedPaintDevice &device) { return paint(device, progress); });
        },
        true);
}

void ReportOutputs::closeDay()
{
    // Read afresh: a change of rights during the session counts at once.
    if (!isSuperAdministrator(m_context.operatorName())) {
        refuseWithoutPermission(window());
        return;
    }
    const QDate day = report::today();
    QString path =
        ui::chooseSaveFile(window(), QStringLiteral("导出日结"), QStringLiteral("文本文件|*.txt"),
                           dayclosing::exportFileName(day));
    if (path.isEmpty())
        return;
    // Same suffix rule as choosePdf: only a missing one is added.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".txt");
    // The closing is shared so the follow-up after the job can print what the worker produced.
    auto closing = std::make_shared<dayclosing::DayClosing>();
    const QString file = memberDatabasePath();
    const QString key = databaseKey();
    const QString by = m_context.operatorName();
    // Kept in the backup folder too, where plain `memberdesk --verify` finds it (settings read
    // here, not on the worker).
    const QString runDir = runDirectory();
    const autobackup::Schedule schedule(runDir);
    const QString folder = schedule.folder();
    const int keep = schedule.keep();
    startJob(
        {QStringLiteral("正在日结…"),
         QStringLiteral("日结失败：%1").arg(QDir::toNativeSeparators(path)),
         QStringLiteral("日结已导出：%1").arg(QDir::toNativeSeparators(path))},
        [=](const BackgroundJob::Progress &) {
            Expected<dayclosing::DayClosing> c = dayclosing::close(file, key, day, by);
            if (!c)
                return c.status();
            *closing = std::move(c).value();
            // The closing comes first, then the export at path, then the copy in the backup
            // folder; a failure stops the later steps, and the last one's message says the export
            // was already written.
            if (Status s = dayclosing::writeExport(path, *closing); !s)
                return s;
            const Expected<QString> kept =
                dayclosing::keepInBackupFolder(runDir, folder, keep, *closing);
            if (!kept)
                return Status::failure(QStringLiteral("日结已导出，但未能存入备份文件夹：") +
                                       kept.error());
            return Status::success();
        },
        false, [this, closing] { printClosing(*closing); });
}

void ReportOutputs::printClosing(const dayclosing::DayClosing &closing)
{
    const report::ClosingDocument document{shopTitle(), m_context.operatorName(),
                                           memberbook::stampNow(), closing};
    const Paint paint = [document](QPagedPaintDevice &device, const BackgroundJob::Progress &) {
        return report::paintClosing(device, document);
    };
    print(QStringLiteral("日结"), report::setUpReportPage, paint,
          QStringLiteral("日结_%1.pdf").arg(closing.day.toString(QStringLiteral("yyyyMMdd"))),
          QStringLiteral("正在打印日结…"), QStringLiteral("日结已存为 PDF：%1"));
}

void ReportOutputs::print(const QString &title, const SetUp &setUp, const Paint &paint,
                          const QString &fileName, const QString &running, const QString &done)
{
    // With a printer the preview runs at once on the GUI thread; otherwise a PDF path is asked for
    // and written on the worker, without cancel.
    if (printerAttached()) {
        preview(title, setUp, paint);
        return;
    }
    const QString path = choosePdf(fileName);
    if (path.isEmpty())
        return;
    const QString shown = QDir::toNativeSeparators(path);
    // done holds a %1 that takes the path as shown to the user.
    startJob(
        {running, QStringLiteral("打印失败：%1").arg(shown), done.arg(shown)},
        [path, setUp, paint](const BackgroundJob::Progress &progress) {
            return writePdf(path, setUp,
                            [&](QPagedPaintDevice &device) { return paint(device, progress); });
        },
        false);
}

void ReportOutputs::preview(const QString &title, const SetUp &setUp, const Paint &paint)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title);
    setUp(printer);
    QPrintPreviewDialog dialog(&printer, window());
    dialog.setWindowTitle(QStringLiteral("打印预览 - ") + title);
    // Wide enough for the whole toolbar, print button included (it is last, and would go into
    // the overflow menu), within the screen.
    if (const QToolBar *tools = dialog.findChild<QToolBar *>())
        fitOnScreen(&dialog, QSize(qMax(tools->sizeHint().width() + 24, 900), 740));
    Status failed = Status::success();
    // The dialog may ask for the pages more than once; a failing paint is kept in failed and shown
    // once the dialog closes, and no progress function is passed.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter *target) {
        if (Status s = paint(*target, {}); !s)
            failed = s;
    });
    dialog.exec();
    if (!failed)
        ui::showMessage(window(), QStringLiteral("打印失败：") + failed.error(),
                        MessageKind::OkError);
}

void ReportOutputs::startJob(const JobTexts &texts, BackgroundJob::Work work, bool cancellable,
                             std::function<void()> after)
{
    // If the job does not start, the texts, follow-up and buttons are left as they were.
    if (!m_job->start(std::move(work)))
        return;
    m_jobTexts = texts;
    m_afterJob = std::move(after);
    m_jobResult->setText(texts.running);
    setJobRunning(true, cancellable);
}

void ReportOutputs::onJobEnded(const Status &status, bool cancelled)
{
    setJobRunning(false, false);
    // The follow-up is taken out before it runs, so a job it starts can set its own without this
    // one clearing it afterwards.
    std::function<void()> after = std::exchange(m_afterJob, {});
    if (cancelled) {
        m_jobResult->setText(QStringLiteral("已取消"));
    } else if (!status) {
        m_jobResult->clear();
        ui::showMessage(window(), m_jobTexts.failure + QStringLiteral("\r\n") + status.error(),
                        MessageKind::OkError);
    } else {
        m_jobResult->setText(m_jobTexts.done);
        m_jobResult->setToolTip(m_jobTexts.done);
    }
    // jobEnded goes out before the follow-up, and the follow-up runs only after success without
    // cancel.
    Q_EMIT jobEnded(status, cancelled);
    if (status && !cancelled && after)
        after();
}

void ReportOutputs::setJobRunning(bool running, bool cancellable)
{
    for (QPushButton *b :
         {m_exportMembers, m_exportLedger, m_exportReport, m_printMembers, m_closeDay})
        b->setEnabled(!running);
    for (QPushButton *b : std::as_const(m_splitExports))
        b->setEnabled(!running);
    // The report's print button also needs figures; setReportPrintable applies the job check from
    // the other side.
    m_printReport->setEnabled(!running && m_page.figures().has_value());
    m_progress->setVisible(running);
    m_progress->setRange(0, 0); // busy until the first progress arrives
    m_cancel->setVisible(running);
    // The cancel button shows for every job but works only for a cancellable one.
    m_cancel->setEnabled(running && cancellable);
}

void ReportOutputs::setPrinterCheck(std::function<bool()> check)
{
    // The check lives in a function-local static, so it holds for every ReportOutputs and stays
    // until replaced.
    printerCheck() = std::move(check);
}

} // namespace md::desk
