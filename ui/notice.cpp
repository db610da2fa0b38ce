#include "ui/notice.h"

#include <QMessageBox>
#include <QPushButton>

namespace md::ui {

QWidget *showNotice(QWidget *parent, const QString &text, const QString &objectName)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("信息："), text,
                                QMessageBox::NoButton, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // The window behind keeps the keyboard: the scanner's next card goes where it went before.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    QPushButton *ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->show();
    return box;
}

} // namespace md::ui
