#pragma once

#include "shop/memberimport.h"

#include <QDialog>
#include <QFutureWatcher>

#include <atomic>
#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableView;

namespace md::desk {

class DeskContext;
class ImportPreviewModel;

// "导入会员": members from another system's spreadsheet in three steps: the file, which column
// holds what (with every row checked and shown), and the import itself. Reading, checking and
// importing run on a worker; the progress bar shows how far, 取消 stops with nothing written.
class ImportWizard final : public QDialog
{
    Q_OBJECT

public:
    ImportWizard(const QString &operatorName, QWidget *parent = nullptr);
    ~ImportWizard() override;

    enum Step { FileStep, ColumnsStep, ImportStep };
    int step() const;

Q_SIGNALS:
    void membersImported(int count);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Loaded;
    struct Checked;

    void buildFileStep();
    void buildColumnsStep();
    void buildImportStep();
    void showStep(int step);
    void updateButtons();
    void setBusy(bool busy, const QString &what);

    void chooseFile();
    void goBack();
    void goNext();
    void startReading();
    void readingDone();
    void fillColumnChoices();
    void fillSheetChoices(const QList<sheet::SheetInfo> &sheets, const QString &current);
    void startChecking();
    void checkingDone();
    void showCheck();
    void startImport();
    void importDone();
    void cancelWork();

    memberimport::Mapping chosenMapping() const;
    memberimport::OnTrouble chosenPolicy() const;

    QString m_operatorName;
    QStackedWidget *m_steps = nullptr;

    QLineEdit *m_path = nullptr;
    QComboBox *m_encoding = nullptr;
    QComboBox *m_sheetChoice = nullptr; // a workbook's sheets, once it has been read
    QLabel *m_fileNote = nullptr;

    QList<QComboBox *> m_columns; // one per field
    QLabel *m_sheetNote = nullptr;
    QLabel *m_notes = nullptr;
    QCheckBox *m_leaveOut = nullptr; // columns of numbers no field reads: left out knowingly
    QLabel *m_summary = nullptr;
    QCheckBox *m_onlyTrouble = nullptr;
    QTableView *m_preview = nullptr;
    ImportPreviewModel *m_model = nullptr;

    QRadioButton *m_skip = nullptr;
    QRadioButton *m_stop = nullptr;
    QLabel *m_importSummary = nullptr;
    QLabel *m_result = nullptr;

    QProgressBar *m_progress = nullptr;
    QLabel *m_progressText = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_import = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_close = nullptr;

    // What the worker read and found; the worker's copies are shared, never changed after.
    QString m_sourcePath;
    std::shared_ptr<const sheet::Sheet> m_sheet;
    std::shared_ptr<const memberimport::HeldCards> m_held;
    std::shared_ptr<const memberimport::Plan> m_plan;
    QStringList m_guessNotes;
    quint32 m_undecided = 0; // fields several columns claim that the operator has not chosen
    bool m_imported = false;

    bool m_busy = false;
    bool m_recheck = false; // the mapping changed while a check ran
    std::shared_ptr<std::atomic_bool> m_stopRequested;
    QFutureWatcher<std::shared_ptr<Loaded>> m_reading;
    QFutureWatcher<std::shared_ptr<Checked>> m_checking;
    QFutureWatcher<memberimport::Outcome> m_importing;
};

// The member page's 按钮_导入会员 in box at geometry: shown to super administrators only (the
// account file says who is one), it opens the wizard; afterImport runs once members came in.
QPushButton *addImportButton(QWidget *box, DeskContext &context, const QRect &geometry,
                             std::function<void()> afterImport);

} // namespace md::desk
