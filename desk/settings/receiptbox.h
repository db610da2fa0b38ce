#pragma once

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace md::desk {

// 分组框_小票打印 "小票打印": whether a receipt follows each enrolment, top-up, swipe and exchange,
// on which printer (checked when chosen), the paper's width, how many copies, the shop's name
// (asked for at the first receipt setting while empty), its own header and footer. Every change
// is written at once.
class ReceiptBox final : public QGroupBox
{
    Q_OBJECT

public:
    explicit ReceiptBox(QWidget *parent);

    void showCurrentValues();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void listPrinters(const QString &chosen);
    void askShopName();

    bool m_printersListed = false;
    bool m_shopNameAsked = false;
    QCheckBox *m_enabled = nullptr;
    QComboBox *m_printer = nullptr;
    QComboBox *m_paper = nullptr;
    QSpinBox *m_copies = nullptr;
    QLineEdit *m_header = nullptr;
    QLineEdit *m_footer = nullptr;
    QLineEdit *m_shopName = nullptr;
};

} // namespace md::desk
