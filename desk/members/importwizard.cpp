/*
 * Three-step dialog that imports members from a spreadsheet. The file step reads the sheet and the
 * member cards already held on a worker thread. The columns step guesses which column feeds each
 * field, lets the operator change that, and re-plans every row on a worker after each change,
 * showing the result in an ImportPreviewModel. The import step asks for the trouble policy and
 * runs the import on a worker, then emits membersImported. Workers get only shared, read-only
 * copies plus the shared stop flag, m_busy locks the controls while one runs, and updateButtons
 * derives every button's state from step, m_busy, m_plan and m_imported. ImportButtonGuard shows
 * the member page's button only to super administrators and opens the dialog.
 */
#include "desk/members/importwizard.h"

#include "core/runpaths.h"
#include "core/texts.h"
#include "desk/members/importpreviewmodel.h"
#include "desk/shared/deskcontext.h"
#include "desk/shared/operatorrights.h"
#include "shop/admindb.h"
#include "shop/memberbook.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace md::desk {

using namespace memberimport;
using ui::MessageKind;
using ui::showMessage;

// What the reading worker hands back: on success sheet and held are set and error is empty, on
// failure error is set and sheet stays null.
struct ImportWizard::Loaded
{
    QString error;
    QList<sheet::SheetInfo> sheets; // of a workbook, also when its sheet could not be read
    std::shared_ptr<const sheet::Sheet> sheet;
    std::shared_ptr<const HeldCards> held;
};

struct ImportWizard::Checked
{
    std::shared_ptr<const Plan> plan;
};

namespace {

// Every field combo starts with this entry, carrying column -1, which the plan and the preview
// treat as a field that is not imported.
const QString kNoColumn = QStringLiteral("（不导入）");
const QString kFileFilter =
    QStringLiteral("电子表格 (*.xlsx;*.csv)|*.xlsx;*.csv|所有文件 (*.*)|*.*");
// All three workers report progress on this 0..1000 scale, whatever units the reader, planner or
// importer count in.
constexpr int kProgressScale = 1000;

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// With autoDefault off, a focused button is not made the dialog's default, so Enter does not press
// it; Enter in the path field goes to goNext instead.
QPushButton *button(const char *name, const QString &caption, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromUtf8(name));
    b->setAutoDefault(false);
    return b;
}

// Example: 250 of 1000 rows gives 250, and 3 of 7 gives 428. A zero or negative total gives 0, and
// an over-report is clamped to 1000.
int scaled(qint64 done, qint64 total)
{
    return total <= 0 ? 0
                      : int(std::clamp<qint64>(done * kProgressScale / total, 0, kProgressScale));
}

} // namespace

ImportWizard::ImportWizard(const QString &operatorName, QWidget *parent)
    : QDialog(parent), m_operatorName(operatorName),
      m_stopRequested(std::make_shared<std::atomic_bool>(false))
{
    setObjectName(QStringLiteral("窗口_导入会员"));
    setWindowTitle(QStringLiteral("导入会员"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(980, 600);

    m_steps = new QStackedWidget(this);
    buildFileStep();
    buildColumnsStep();
    buildImportStep();

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("进度条_导入"));
    m_progress->setRange(0, kProgressScale);
    m_progress->setTextVisible(false);
    m_progressText = new QLabel(this);
    m_progressText->setObjectName(QStringLiteral("标签_导入进度"));

    m_back = button("按钮_上一步", QStringLiteral("上一步"), this);
    m_next = button("按钮_下一步", QStringLiteral("下一步"), this);
    m_import = button("按钮_开始导入", QStringLiteral("开始导入"), this);
    m_cancel = button("按钮_取消导入", QStringLiteral("取 消"), this);
    m_close = button("按钮_关闭导入", QStringLiteral("关 闭"), this);

    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(m_progressText, 1);
    progressRow->addWidget(m_progress, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton *b : {m_back, m_next, m_import, m_cancel, m_close})
        buttons->addWidget(b);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_steps, 1);
    layout->addLayout(progressRow);
    layout->addLayout(buttons);

    connect(m_back, &QPushButton::clicked, this, &ImportWizard::goBack);
    connect(m_next, &QPushButton::clicked, this, &ImportWizard::goNext);
    connect(m_import, &QPushButton::clicked, this, &ImportWizard::startImport);
    connect(m_cancel, &QPushButton::clicked, this, &ImportWizard::cancelWork);
    connect(m_close, &QPushButton::clicked, this, &ImportWizard::close);

    // Each worker's progress feeds the same bar; setBusy resets it to 0 when a job starts.
    for (QFutureWatcherBase *w :
         std::initializer_list<QFutureWatcherBase *>{&m_reading, &m_checking, &m_importing})
        connect(w, &QFutureWatcherBase::progressValueChanged, m_progress, &QProgressBar::setValue);
    connect(&m_reading, &QFutureWatcherBase::finished, this, &ImportWizard::readingDone);
    connect(&m_checking, &QFutureWatcherBase::finished, this, &ImportWizard::checkingDone);
    connect(&m_importing, &QFutureWatcherBase::finished, this, &ImportWizard::importDone);

    ui::applyThemedDrawing(this);
    // Sets the first page and the idle button states before the dialog is shown.
    showStep(FileStep);
    setBusy(false, QString());
}

ImportWizard::~ImportWizard()
{
    // A worker still running holds its own copies; it is told to stop and waited for, so that
    // nothing is written after the window is gone.
    m_stopRequested->store(true);
    // Blocks the GUI thread until each worker returns. Reading and importing see the flag at their
    // next progress report; a running check ignores it and finishes its pass.
    m_reading.waitForFinished();
    m_checking.waitForFinished();
    m_importing.waitForFinished();
}

void ImportWizard::buildFileStep()
{
    auto *page = new QWidget(m_steps);
    auto *intro = wrapped(
        QStringLiteral("从原来的系统导出的会员表（.xlsx 或 .csv）一次导入：所有可以导入的会员在"
                       "同一次保存中写入，余额记入账目；出错或取消则一个也不写入。"),
        page);
    m_path = new QLineEdit(page);
    m_path->setObjectName(QStringLiteral("编辑框_导入文件"));
    m_path->setPlaceholderText(QStringLiteral("选择要导入的文件"));
    QPushButton *browse = button("按钮_选择文件", QStringLiteral("浏览…"), page);
    m_encoding = new QComboBox(page);
    m_encoding->setObjectName(QStringLiteral("组合框_文件编码"));
    // Each item carries the sheet::Encoding value as an int, which startReading casts back.
    m_encoding->addItem(QStringLiteral("自动识别"), int(sheet::Encoding::Auto));
    m_encoding->addItem(QStringLiteral("UTF-8"), int(sheet::Encoding::Utf8));
    m_encoding->addItem(QStringLiteral("GB18030（GBK）"), int(sheet::Encoding::Gb18030));
    m_encoding->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_sheetChoice = new QComboBox(page);
    m_sheetChoice->setObjectName(QStringLiteral("组合框_工作表"));
    m_sheetChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_sheetChoice->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The default entry carries an empty sheet name, which startReading passes on unchanged as
    // options.sheetName.
    m_sheetChoice->addItem(QStringLiteral("第一张可见的工作表"), QString());
    m_fileNote = wrapped(
        QStringLiteral(
            "读取 .xlsx 的第一张可见的工作表（隐藏的不读），读过一次后可以改选；"
            "卡号、手机号按单元格的数字格式读作表中显示的样子（如 00881）；"
            "公式取其保存的结果。.csv 可以是 UTF-8 或 "
            "GB18030（中文 Windows 上的 Excel 另存的 CSV），一般自动识别；"
            "中文显示成乱码时改选编码。表中须有标题行（列名），其上的标题、导出日期等不读。"),
        page);

    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(m_path, 1);
    fileRow->addWidget(browse);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("文件："), fileRow);
    form->addRow(QStringLiteral("工作表："), m_sheetChoice);
    form->addRow(QStringLiteral("CSV 编码："), m_encoding);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(m_fileNote);
    layout->addStretch(1);
    m_steps->addWidget(page);

    connect(browse, &QPushButton::clicked, this, &ImportWizard::chooseFile);
    connect(m_path, &QLineEdit::textChanged, this, [this] {
        // Another file: its own sheets, found when it is read.
        if (m_sheetChoice->count() > 1)
            fillSheetChoices({}, QString());
        updateButtons();
    });
    // Enter in the path field starts reading, just as Next does.
    connect(m_path, &QLineEdit::returnPressed, this, &ImportWizard::goNext);
}

void ImportWizard::buildColumnsStep()
{
    auto *page = new QWidget(m_steps);
    auto *box =
        new QGroupBox(QStringLiteral("每一项从哪一列读取（已按标题行猜出，可以修改）"), page);
    auto *grid = new QGridLayout(box);
    // Fields are laid out three to a grid row, each with a label and its combo: field f goes to
    // row f / 3, label column (f % 3) * 2, combo one to the right. Field 4 lands in row 1, columns
    // 2 and 3.
    for (int f = 0; f < kFieldCount; ++f) {
        auto *combo = new QComboBox(box);
        combo->setObjectName(QStringLiteral("组合框_列_") + fieldLabel(fieldAt(f)));
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(10);
        m_columns.append(combo);
        auto *label = new QLabel(fieldLabel(fieldAt(f)) + QStringLiteral("："), box);
        grid->addWidget(label, f / 3, (f % 3) * 2);
        grid->addWidget(combo, f / 3, (f % 3) * 2 + 1);
        // activated fires only on the operator's choice, not on setCurrentIndex in
        // fillColumnChoices, so only a real choice clears the field's undecided bit.
        connect(combo, &QComboBox::activated, this, [this, f] {
            // The operator's choice settles a field several columns claim, "不导入" too.
            m_undecided &= ~(1u << f);
            startChecking();
        });
    }
    // Only the combo columns 1, 3 and 5 stretch; the label columns keep their natural width.
    for (int c = 1; c < 6; c += 2)
        grid->setColumnStretch(c, 1);

    m_sheetNote = wrapped(QString(), page);
    m_sheetNote->setObjectName(QStringLiteral("标签_工作表"));
    m_notes = wrapped(QString(), page);
    m_notes->setObjectName(QStringLiteral("标签_导入提示"));
    m_leaveOut = new QCheckBox(QStringLiteral("这些数字列确实不导入"), page);
    m_leaveOut->setObjectName(QStringLiteral("复选框_确认不导入"));
    m_leaveOut->setVisible(false);
    m_summary = wrapped(QString(), page);
    m_summary->setObjectName(QStringLiteral("标签_检查结果"));
    m_onlyTrouble = new QCheckBox(QStringLiteral("只看有问题的行"), page);
    m_onlyTrouble->setObjectName(QStringLiteral("复选框_只看问题行"));

    m_model = new ImportPreviewModel(this);
    m_preview = new QTableView(page);
    m_preview->setObjectName(QStringLiteral("表格_导入预览"));
    m_preview->setModel(m_model);
    m_preview->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_preview->setWordWrap(false);
    m_preview->verticalHeader()->hide();
    m_preview->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_preview->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_preview->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_preview->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for an 11-digit phone, a card number and a Chinese date.
    const int widths[ImportPreviewModel::kColumns - 1] = {44, 104, 72, 36, 100,
                                                          56, 60,  72, 64, 116};
    for (int c = 0; c < ImportPreviewModel::kColumns - 1; ++c)
        m_preview->horizontalHeader()->resizeSection(c, widths[c]);

    auto *summaryRow = new QHBoxLayout;
    summaryRow->addWidget(m_summary, 1);
    summaryRow->addWidget(m_onlyTrouble);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(m_sheetNote);
    layout->addWidget(box);
    layout->addWidget(m_notes);
    layout->addWidget(m_leaveOut);
    layout->addLayout(summaryRow);
    layout->addWidget(m_preview, 1);
    m_steps->addWidget(page);

    connect(m_onlyTrouble, &QCheckBox::toggled, this,
            [this](bool only) { m_model->setPlan(m_plan, only); });
    // The box decides mapping.leftOut in chosenMapping, so ticking it re-plans every row.
    connect(m_leaveOut, &QCheckBox::clicked, this, &ImportWizard::startChecking);
}

void ImportWizard::buildImportStep()
{
    auto *page = new QWidget(m_steps);
    auto *box = new QGroupBox(QStringLiteral("有问题的行"), page);
    m_skip = new QRadioButton(QStringLiteral("跳过有问题的行，导入其余的会员"), box);
    m_skip->setObjectName(QStringLiteral("单选框_跳过问题行"));
    m_stop = new QRadioButton(QStringLiteral("有问题就停止，一个会员也不导入"), box);
    m_stop->setObjectName(QStringLiteral("单选框_停止导入"));
    // Stop is preselected, so without a choice a single row in trouble blocks the whole import.
    m_stop->setChecked(true);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(m_skip);
    boxLayout->addWidget(m_stop);
    boxLayout->addWidget(wrapped(QStringLiteral("有问题的行会连同原因写入源文件旁边的“导入报告”"
                                                "（CSV），改好后可以再导入那个文件。"),
                                 box));

    m_importSummary = wrapped(QString(), page);
    m_importSummary->setObjectName(QStringLiteral("标签_导入概要"));
    m_result = wrapped(QString(), page);
    m_result->setObjectName(QStringLiteral("标签_导入结果"));
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(m_importSummary);
    layout->addWidget(box);
    layout->addWidget(m_result);
    layout->addStretch(1);
    m_steps->addWidget(page);

    connect(m_skip, &QRadioButton::toggled, this, &ImportWizard::updateButtons);
}

// The stacked widget's page index, in the order the pages were built: file, columns, import.
int ImportWizard::step() const
{
    return m_steps->currentIndex();
}

void ImportWizard::showStep(int step)
{
    m_steps->setCurrentIndex(step);
    // The summary is rebuilt on each arrival at the import step, so it always matches the latest
    // plan and sheet; an earlier result text is cleared.
    if (step == ImportStep && m_plan) {
        QString text = QStringLiteral("文件：%1\n").arg(QDir::toNativeSeparators(m_sourcePath));
        if (m_sheet && m_sheet->format == sheet::Format::Xlsx)
            text += QStringLiteral("工作表：%1\n").arg(m_sheet->sheetName);
        text += QStringLiteral("共 %1 行会员：%2 行可以导入，%3 行有问题。")
                    .arg(m_plan->rowCount)
                    .arg(m_plan->acceptedCount())
                    .arg(m_plan->troubleCount);
        if (!m_plan->unreadNumbers.isEmpty())
            text += QStringLiteral("\n不导入的数字列：") + m_plan->unreadNumbersText();
        m_importSummary->setText(text);
        m_result->clear();
    }
    updateButtons();
}

// Next needs a non-blank path on the file step and, later, a plan with no mapping problems. After
// a successful import, Back, Import and the policy choice stay locked, and the bar stays visible
// at full. Cancel is live only while a worker runs, and Close only while none does.
void ImportWizard::updateButtons()
{
    const int s = step();
    const bool idle = !m_busy;
    m_back->setVisible(s != FileStep);
    m_back->setEnabled(idle && !m_imported);
    m_next->setVisible(s != ImportStep);
    m_next->setEnabled(idle && (s == FileStep ? !texts::isBlank(m_path->text())
                                              : m_plan && m_plan->mappingProblems.isEmpty()));
    m_import->setVisible(s == ImportStep);
    m_import->setEnabled(idle && !m_imported && m_plan && m_plan->mappingProblems.isEmpty());
    m_cancel->setEnabled(m_busy);
    m_progress->setVisible(m_busy || m_imported);
    m_close->setEnabled(idle);
    for (QComboBox *c : m_columns)
        c->setEnabled(idle);
    m_leaveOut->setEnabled(idle);
    // The sheet choice opens only once a read has listed more than the default entry.
    m_sheetChoice->setEnabled(idle && m_sheetChoice->count() > 1);
    m_path->setEnabled(idle);
    m_encoding->setEnabled(idle);
    m_skip->setEnabled(idle && !m_imported);
    m_stop->setEnabled(idle && !m_imported);
}

void ImportWizard::setBusy(bool busy, const QString &what)
{
    m_busy = busy;
    m_progressText->setText(what);
    if (busy) {
        // A cancel from an earlier job must not stop the new one, so the flag is cleared at each
        // start.
        m_stopRequested->store(false);
        m_progress->setValue(0);
    }
    updateButtons();
}

// The file dialog opens in the home folder when the field is empty, otherwise in the folder of the
// current path. Setting the text fires textChanged, which resets the sheet list.
void ImportWizard::chooseFile()
{
    const QString start =
        m_path->text().isEmpty() ? QDir::homePath() : QFileInfo(m_path->text()).absolutePath();
    const QString chosen =
        ui::chooseOpenFile(this, QStringLiteral("选择会员表"), kFileFilter, start);
    if (!chosen.isEmpty())
        m_path->setText(QDir::toNativeSeparators(chosen));
}

void ImportWizard::goBack()
{
    if (m_busy || step() == FileStep)
        return;
    showStep(step() - 1);
}

void ImportWizard::goNext()
{
    if (m_busy)
        return;
    if (step() == FileStep) {
        if (!texts::isBlank(m_path->text()))
            startReading();
        return;
    }
    if (step() == ColumnsStep && m_plan) {
        if (!m_plan->mappingProblems.isEmpty()) {
            showMessage(this, m_plan->mappingProblems.join(QLatin1Char('\n')),
                        MessageKind::OkError);
            return;
        }
        showStep(ImportStep);
    }
}

void ImportWizard::startReading()
{
    // The path, options, database path and key are taken here on the GUI thread and copied into
    // the worker, which never touches a widget.
    const QString path = QDir::fromNativeSeparators(texts::trimmed(m_path->text()));
    m_sourcePath = path;
    sheet::ReadOptions options;
    options.encoding = static_cast<sheet::Encoding>(m_encoding->currentData().toInt());
    options.sheetName = m_sheetChoice->currentData().toString();
    setBusy(true, QStringLiteral("正在读取文件…"));
    const std::shared_ptr<std::atomic_bool> stop = m_stopRequested;
    const QString memberFile = memberDatabasePath();
    const QString key = databaseKey();
    m_reading.setFuture(QtConcurrent::run(
        [path, options, stop, memberFile, key](QPromise<std::shared_ptr<Loaded>> &promise) {
            promise.setProgressRange(0, kProgressScale);
            sheet::ReadOptions o = options;
            // Returning false asks the reader to stop. The lambda refers to the worker's own copy
            // of stop, which lives until the reader returns.
            o.progress = [&promise, &stop](qint64 done, qint64 total) {
                promise.setProgressValue(scaled(done, total));
                return !stop->load();
            };
            auto loaded = std::make_shared<Loaded>();
            Expected<sheet::Sheet> read = sheet::open(path, o);
            if (read) {
                loaded->sheets = read->sheets;
            } else if (sheet::formatOf(path, {}) == sheet::Format::Xlsx) {
                // An empty or broken sheet: the others may still be chosen.
                if (Expected<QList<sheet::SheetInfo>> sheets = sheet::sheetsOf(path); sheets)
                    loaded->sheets = sheets.value();
            }
            // Held cards are read from the member database only after the sheet was read, and
            // their failure also leaves sheet null.
            if (!read) {
                loaded->error = read.error();
            } else {
                Expected<HeldCards> held = heldCards(memberFile, key);
                if (!held) {
                    loaded->error = held.error();
                } else {
                    loaded->sheet = std::make_shared<const sheet::Sheet>(std::move(read).value());
                    loaded->held = std::make_shared<const HeldCards>(std::move(held).value());
                }
            }
            promise.addResult(loaded);
        }));
}

void ImportWizard::readingDone()
{
    // A future with no result is handled like a cancelled read.
    const std::shared_ptr<Loaded> loaded =
        m_reading.future().resultCount() > 0 ? m_reading.result() : nullptr;
    setBusy(false, QString());
    // After a failed read the sheet choice keeps the operator's pick; after a successful one it
    // shows the sheet that was read. A name no longer listed falls back to the first entry.
    if (loaded)
        fillSheetChoices(loaded->sheets, loaded->sheet ? loaded->sheet->sheetName
                                                       : m_sheetChoice->currentData().toString());
    if (!loaded || !loaded->sheet) {
        const QString error = loaded ? loaded->error : sheet::kCancelled;
        if (error != sheet::kCancelled)
            showMessage(this, QStringLiteral("不能读取这个文件：\n") + error, MessageKind::OkError);
        m_progressText->setText(error == sheet::kCancelled ? QStringLiteral("已取消读取")
                                                           : QString());
        return;
    }
    m_sheet = loaded->sheet;
    m_held = loaded->held;
    // A new sheet discards the old plan and any finished import, so Import can be used again.
    m_plan.reset();
    m_imported = false;
    // The guess must be in the combos before startChecking, since chosenMapping reads the mapping
    // from them.
    fillColumnChoices();
    showStep(ColumnsStep);
    startChecking();
}

void ImportWizard::fillSheetChoices(const QList<sheet::SheetInfo> &sheets, const QString &current)
{
    m_sheetChoice->clear();
    m_sheetChoice->addItem(QStringLiteral("第一张可见的工作表"), QString());
    for (const sheet::SheetInfo &info : sheets)
        m_sheetChoice->addItem(info.hidden ? info.name + QStringLiteral("（隐藏）") : info.name,
                               info.name);
    // findData returns -1 for a name not in the new list; std::max turns that into entry 0, the
    // first visible sheet.
    if (!current.isEmpty())
        m_sheetChoice->setCurrentIndex(std::max(0, m_sheetChoice->findData(current)));
    updateButtons();
}

void ImportWizard::fillColumnChoices()
{
    const Header header = headerOf(*m_sheet);
    const Guess guess = guessMapping(header);
    m_guessNotes = guess.notes;
    // Fields the guess could not settle, one bit per field; each bit is cleared by the operator's
    // choice in that field's combo.
    m_undecided = guess.mapping.undecided;
    // A new sheet has new columns, so an earlier confirmation to leave columns out does not carry
    // over.
    m_leaveOut->setChecked(false);
    if (m_sheet->format == sheet::Format::Xlsx) {
        QStringList others;
        for (const sheet::SheetInfo &info : m_sheet->sheets)
            if (info.name != m_sheet->sheetName)
                others.append(info.hidden ? info.name + QStringLiteral("（隐藏）") : info.name);
        m_sheetNote->setText(QStringLiteral("读取工作表“%1”").arg(m_sheet->sheetName) +
                             (others.isEmpty()
                                  ? QString()
                                  : QStringLiteral("；工作簿中另有：%1，可在上一步改选")
                                        .arg(others.join(QStringLiteral("、")))));
    }
    m_sheetNote->setVisible(m_sheet->format == sheet::Format::Xlsx);
    for (int f = 0; f < kFieldCount; ++f) {
        QComboBox *combo = m_columns.at(f);
        combo->clear();
        combo->addItem(kNoColumn, -1);
        for (int c = 0; c < header.names.size(); ++c)
            combo->addItem(header.columnLabel(c), c);
        // A guessed column that is -1 or not listed selects entry 0, the not-imported entry.
        combo->setCurrentIndex(std::max(0, combo->findData(guess.mapping.columns[size_t(f)])));
    }
}

Mapping ImportWizard::chosenMapping() const
{
    Mapping mapping;
    for (int f = 0; f < kFieldCount; ++f)
        mapping.columns[size_t(f)] = m_columns.at(f)->currentData().toInt();
    mapping.undecided = m_undecided;
    // Ticked: every column no field reads is left out knowingly.
    if (m_leaveOut->isChecked() && m_sheet)
        for (int c = 0; c < m_sheet->width(); ++c)
            mapping.leftOut.append(c);
    return mapping;
}

OnTrouble ImportWizard::chosenPolicy() const
{
    return m_skip->isChecked() ? OnTrouble::Skip : OnTrouble::Stop;
}

void ImportWizard::startChecking()
{
    if (!m_sheet)
        return;
    // A check already running is not restarted; checkingDone starts another one with the newer
    // mapping.
    if (m_checking.isRunning()) {
        m_recheck = true;
        return;
    }
    m_recheck = false;
    setBusy(true, QStringLiteral("正在检查每一行…"));
    const auto sheet = m_sheet;
    const auto held = m_held;
    const Mapping mapping = chosenMapping();
    // The mapping and today's date are taken once, so the whole pass plans against the same
    // values.
    const QDate today = QDate::currentDate();
    m_checking.setFuture(QtConcurrent::run(
        [sheet, held, mapping, today](QPromise<std::shared_ptr<Checked>> &promise) {
            promise.setProgressRange(0, kProgressScale);
            auto checked = std::make_shared<Checked>();
            checked->plan = std::make_shared<const Plan>(
                plan(*sheet, mapping, *held, today, [&promise](int done, int total) {
                    promise.setProgressValue(scaled(done, total));
                    // Always true: the check ignores Cancel and runs to its end.
                    return true;
                }));
            promise.addResult(checked);
        }));
}

void ImportWizard::checkingDone()
{
    // setBusy(false) comes before startChecking, which sets it again for the next pass.
    const std::shared_ptr<Checked> checked = m_checking.result();
    setBusy(false, QString());
    // This result was planned from an older mapping, so it is dropped rather than shown.
    if (m_recheck) {
        startChecking();
        return;
    }
    m_plan = checked->plan;
    showCheck();
}

void ImportWizard::showCheck()
{
    m_model->setPlan(m_plan, m_onlyTrouble->isChecked());
    QStringList notes = m_plan->mappingProblems;
    // A field two columns claim is a problem until chosen, and settled after: its guess note
    // ("有 2 列都像…") is not repeated.
    for (const QString &note : std::as_const(m_guessNotes))
        if (!notes.contains(note) && !note.startsWith(QStringLiteral("有 ")))
            notes.append(note);
    if (!m_plan->unreadNumbers.isEmpty())
        notes.append(QStringLiteral("不导入的数字列：") + m_plan->unreadNumbersText());
    // Stays visible once ticked, so the operator can still untick it after the plan no longer
    // reports an unread balance.
    m_leaveOut->setVisible(m_plan->balanceUnread || m_leaveOut->isChecked());
    m_notes->setText(notes.join(QLatin1Char('\n')));
    m_notes->setVisible(!notes.isEmpty());
    // Red when the mapping has problems, which also keep Next and Import disabled.
    m_notes->setStyleSheet(m_plan->mappingProblems.isEmpty() ? QString()
                                                             : QStringLiteral("color: #aa1414;"));
    QString summary = QStringLiteral("共 %1 行会员：%2 行可以导入，%3 行有问题。")
                          .arg(m_plan->rowCount)
                          .arg(m_plan->acceptedCount())
                          .arg(m_plan->troubleCount);
    // Appended after the counts with a space; empty when no row is in trouble.
    const QStringList kinds = problemSummary(*m_plan);
    if (!kinds.isEmpty())
        summary += QLatin1Char(' ') + kinds.join(QStringLiteral("，"));
    // A large CSV is read again from the file for the import: the list shows its first rows
    // and the rows in trouble.
    if (m_plan->partial())
        summary += QStringLiteral("\n下表列出前 %1 行和有问题的行（最多 %2 行），其余各行导入时"
                                  "再从文件读取。")
                       .arg(kPreviewRows)
                       .arg(kReportRows);
    m_summary->setText(summary);
    updateButtons();
}

void ImportWizard::startImport()
{
    if (m_busy || !m_plan || m_imported)
        return;
    const OnTrouble policy = chosenPolicy();
    // When the plan is not importable under the policy, no question is asked and the run goes
    // ahead; importDone then reports its outcome.
    if (m_plan->importable(policy)) {
        // Example: 120 accepted and 3 in trouble with Skip chosen reads "导入 120 名会员（跳过 3
        // 行有问题的行），确定吗？"; with Stop the bracket is left out.
        QString question =
            QStringLiteral("导入 %1 名会员%2，确定吗？")
                .arg(m_plan->acceptedCount())
                .arg(m_plan->troubleCount > 0 && policy == OnTrouble::Skip
                         ? QStringLiteral("（跳过 %1 行有问题的行）").arg(m_plan->troubleCount)
                         : QString());
        // A column of numbers left behind is said once more where the import is decided.
        if (!m_plan->unreadNumbers.isEmpty())
            question += QStringLiteral("\n以下数字列不会导入：") + m_plan->unreadNumbersText();
        if (showMessage(this, question, MessageKind::OkCancelQuestion) != ui::kAnswerOk)
            return;
    }
    setBusy(true, QStringLiteral("正在导入…"));
    const auto sheet = m_sheet;
    const auto checked = m_plan;
    const auto stop = m_stopRequested;
    // The actor is built here on the GUI thread and copied into the worker.
    const memberbook::Actor who = memberbook::actor(m_operatorName);
    const QString memberFile = memberDatabasePath();
    const QString source = m_sourcePath;
    m_importing.setFuture(QtConcurrent::run(
        [sheet, checked, stop, who, memberFile, source, policy](QPromise<Outcome> &promise) {
            promise.setProgressRange(0, kProgressScale);
            // setBusy has just cleared the flag, so this catches only a Cancel pressed before the
            // worker got to run; run is then never called.
            if (stop->load()) {
                Outcome cancelled;
                cancelled.kind = Outcome::Kind::Cancelled;
                promise.addResult(cancelled);
                return;
            }
            promise.addResult(run(*sheet, *checked, policy, who, memberFile, source,
                                  [&promise, &stop](int done, int total) {
                                      promise.setProgressValue(scaled(done, total));
                                      return !stop->load();
                                  }));
        }));
}

void ImportWizard::importDone()
{
    const Outcome outcome = m_importing.result();
    setBusy(false, QString());
    QStringList lines;
    MessageKind kind = MessageKind::Ok;
    switch (outcome.kind) {
    case Outcome::Kind::Imported:
        // Locks Back, Import and the policy choice for the rest of this dialog's life, unless a
        // new sheet is read.
        m_imported = true;
        m_progress->setValue(kProgressScale);
        lines.append(
            QStringLiteral("导入完成：%1 名会员已导入，余额已记入账目。").arg(outcome.imported));
        if (outcome.skipped > 0)
            lines.append(QStringLiteral("跳过 %1 行：").arg(outcome.skipped) +
                         problemSummary(*m_plan).join(QStringLiteral("，")));
        break;
    case Outcome::Kind::Cancelled:
        lines.append(QStringLiteral("已取消，没有导入任何会员。"));
        kind = MessageKind::OkExclamation;
        break;
    case Outcome::Kind::Refused:
    case Outcome::Kind::Failed:
        lines.append(outcome.error);
        if (outcome.kind == Outcome::Kind::Refused && m_plan->troubleCount > 0)
            lines.append(problemSummary(*m_plan).join(QStringLiteral("，")));
        kind = MessageKind::OkError;
        break;
    }
    if (!outcome.reportPath.isEmpty())
        lines.append(QStringLiteral("有问题的行已写入：") +
                     QDir::toNativeSeparators(outcome.reportPath));
    if (!outcome.reportError.isEmpty())
        lines.append(QStringLiteral("导入报告写入失败：") + outcome.reportError);
    m_result->setText(lines.join(QLatin1Char('\n')));
    m_progressText->setText(outcome.kind == Outcome::Kind::Imported ? QStringLiteral("已完成")
                                                                    : QString());
    updateButtons();
    // Emitted before the modal message below, so the member page can refresh while it is open.
    if (m_imported)
        Q_EMIT membersImported(outcome.imported);
    showMessage(this, lines.join(QLatin1Char('\n')), kind);
}

// Only raises the flag: the worker stops at its next progress report, and the dialog stays busy
// until that worker's finished signal arrives.
void ImportWizard::cancelWork()
{
    m_stopRequested->store(true);
    m_progressText->setText(QStringLiteral("正在取消…"));
}

void ImportWizard::closeEvent(QCloseEvent *event)
{
    // Nothing is left half done: a running step is stopped first, and the window stays until it
    // has.
    if (m_busy) {
        cancelWork();
        // The close is refused; once the worker has stopped, the operator closes the dialog again.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ImportWizard::keyPressEvent(QKeyEvent *event)
{
    // Escape cancels the running step rather than closing over it.
    if (event->key() == Qt::Key_Escape && m_busy) {
        cancelWork();
        return;
    }
    QDialog::keyPressEvent(event);
}

// --- the member page's button ------------------------------------------------------------------

namespace {

// Shows the button to super administrators only: the account file is read on a worker each
// time the page comes up for another operator than last time.
class ImportButtonGuard final : public QObject
{
public:
    // Parented to the button, so it is destroyed with it. The watcher's finished handler applies
    // the outcome of the latest rights check.
    ImportButtonGuard(QPushButton *button, DeskContext &context, std::function<void()> afterImport)
        : QObject(button), m_button(button), m_context(context),
          m_afterImport(std::move(afterImport))
    {
        connect(&m_check, &QFutureWatcherBase::finished, this, [this] {
            // Another operator came meanwhile: that one is checked now.
            if (m_checkedFor != m_context.operatorName()) {
                m_checkedFor.clear();
                refresh();
                return;
            }
            const admindb::RightCheck checked = m_check.result();
            if (checked.right == admindb::Right::Unreadable) {
                // Nothing known: the button stays as it was, and the next showing asks again.
                m_checkedFor.clear();
                return;
            }
            const bool allowed = checked.right == admindb::Right::Super;
            // Visible and enabled only for Super; any other readable answer hides and disables the
            // button.
            m_button->setVisible(allowed);
            m_button->setEnabled(allowed);
        });
        connect(button, &QPushButton::clicked, this, &ImportButtonGuard::open);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The box's Show event triggers a check; the box is the button's parent.
        if (event->type() == QEvent::Show && watched == m_button->parent())
            refresh();
        return QObject::eventFilter(watched, event);
    }

    void refresh()
    {
        const QString name = m_context.operatorName();
        // While a check runs, a newer operator is caught by the finished handler instead. A null
        // name is never counted as checked, so it is asked about again at each showing.
        if (m_check.isRunning() || (name == m_checkedFor && !name.isNull()))
            return;
        m_checkedFor = name;
        const QString accounts = adminDatabasePath();
        const QString key = databaseKey();
        m_check.setFuture(QtConcurrent::run([accounts, key, name] {
            return admindb::checkSuperAdministrator(accounts, key, name);
        }));
    }

private:
    void open()
    {
        // Checked again at the click: the account may have changed since the page came up.
        if (!allowSuperAdministratorAction(m_context, m_button->window()))
            return;
        // Deleted on close and application-modal, so no other window can be used while it is open.
        auto *wizard = new ImportWizard(m_context.operatorName(), m_button->window());
        wizard->setAttribute(Qt::WA_DeleteOnClose);
        wizard->setWindowModality(Qt::ApplicationModal);
        // Connected with this guard as context, so the callback is not called once the guard is
        // gone.
        connect(wizard, &ImportWizard::membersImported, this, [this] {
            if (m_afterImport)
                m_afterImport();
        });
        wizard->show();
    }

    QPushButton *m_button;
    DeskContext &m_context;
    std::function<void()> m_afterImport;
    QString m_checkedFor;
    QFutureWatcher<admindb::RightCheck> m_check;
};

} // namespace

// The button starts hidden and disabled until a rights check finds a super administrator. The
// guard watches the box and checks again whenever the box is shown.
QPushButton *addImportButton(QWidget *box, DeskContext &context, const QRect &geometry,
                             std::function<void()> afterImport)
{
    auto *b = new QPushButton(QStringLiteral("导入会员"), box);
    b->setObjectName(QStringLiteral("按钮_导入会员"));
    b->setGeometry(geometry);
    b->setVisible(false);
    b->setEnabled(false);
    auto *guard = new ImportButtonGuard(b, context, std::move(afterImport));
    box->installEventFilter(guard);
    // A box already on screen sends no further Show event, so the first check is started here.
    if (box->isVisible())
        guard->refresh();
    return b;
}

} // namespace md::desk
