#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace md::desk {

// Page 3 "关于": the nested tab control 高级选择夹_关于 with the about text, the settings help and
// the update group. As in the designed window, the contents sit on the tab control itself at the
// designed coordinates (below its tab headers), and each tab shows its own controls.
class AboutPage final : public QWidget
{
    Q_OBJECT

public:
    enum Tab { AboutTab = 0, HelpTab = 1, UpdateTab = 2 };

    explicit AboutPage(QWidget *parent = nullptr);
    ~AboutPage() override;

    QTabWidget *tabs() const { return m_tabs; }
    QLabel *versionLabel() const { return m_version; }
    QPushButton *checkButton() const { return m_check; }
    QPlainTextEdit *updateNotes() const { return m_notes; }

Q_SIGNALS:
    // 按钮_检查更新
    void updateCheckRequested();
    // Another tab of 高级选择夹_关于 was selected.
    void tabChanged(int tab);

private:
    void showTab(int tab);

    QTabWidget *m_tabs;
    QList<QList<QWidget *>> m_tabContents;
    QGroupBox *m_updateGroup;
    QLabel *m_version;
    QPushButton *m_check;
    QPlainTextEdit *m_notes;
};

} // namespace md::desk
