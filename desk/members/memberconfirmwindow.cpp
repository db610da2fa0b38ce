#include "desk/members/memberconfirmwindow.h"

#include "desk/shared/paymentmethods.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace md::desk {
namespace {

QLabel *addLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(geometry);
    label->setWordWrap(true);
    return label;
}

} // namespace

MemberConfirmWindow::MemberConfirmWindow(Action action, QWidget *parent)
    : QDialog(parent), m_action(action)
{
    setWindowTitle(QStringLiteral("会员信息"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    const bool modify = action == Action::Modify;
    const bool refund = action == Action::Refund;
    setFixedSize(300, modify ? 210 : refund ? 240 : 125);

    QLabel *title = addLabel(this, "标签1",
                             modify   ? QStringLiteral("会员信息修改 谨慎操作")
                             : refund ? QStringLiteral("会员退款 谨慎操作")
                                      : QStringLiteral("会员注销 谨慎操作"),
                             QRect(8, 8, 280, 48));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);

    const int row = modify ? 140 : refund ? 196 : 60;
    if (refund) {
        // What the card holds, then the refund: the paid part only, by a method, with a reason.
        m_refundNote = addLabel(this, "标签_退款说明", QString(), QRect(8, 52, 284, 44));
        addLabel(this, "标签_退款金额", QStringLiteral("退款金额:"), QRect(8, 100, 64, 24));
        m_refundAmount = new QLineEdit(this);
        m_refundAmount->setObjectName(QStringLiteral("编辑框_退款金额"));
        m_refundAmount->setGeometry(72, 100, 144, 25);
        addLabel(this, "标签_退款方式", QStringLiteral("退款方式:"), QRect(8, 130, 64, 24));
        m_refundMethod = makeMethodBox(this);
        m_refundMethod->setObjectName(QStringLiteral("组合框_退款方式"));
        m_refundMethod->setGeometry(72, 130, 144, 25);
        addMethodKeys(this, m_refundMethod);
        addLabel(this, "标签_退款原因", QStringLiteral("退款原因:"), QRect(8, 160, 64, 24));
        m_refundReason = new QLineEdit(this);
        m_refundReason->setObjectName(QStringLiteral("编辑框_退款原因"));
        m_refundReason->setGeometry(72, 160, 216, 25);
        m_refundReason->setMaxLength(100);
    }
    if (modify) {
        QLabel *notes = addLabel(
            this, "标签3",
            // Shown with plain line breaks; the text is kept as the system's own.
            QStringLiteral(
                "修改注意事项\r\n\r\n修改会员名称  修改会员性别\r\n\r\n修改手机号码  修改注册时间")
                .replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
            QRect(8, 56, 280, 80));
        // Five lines in 80 pixels: a large default font would cut off the last one.
        QFont font = notes->font();
        int pixels = QFontInfo(font).pixelSize();
        while (pixels > 9 && QFontMetrics(font).lineSpacing() * 5 > notes->height())
            font.setPixelSize(--pixels);
        notes->setFont(font);
    }
    addLabel(this, "标签2", QStringLiteral("密码:"), QRect(8, row, 40, 24));

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("编辑框_验证密码"));
    m_password->setGeometry(56, row + 3, 160, 25);
    m_password->setEchoMode(QLineEdit::Password);
    // Shown as "*", as the operator expects from the login window.
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    m_confirm = new QPushButton(QStringLiteral("确定"), this);
    m_confirm->setObjectName(QStringLiteral("按钮1"));
    m_confirm->setGeometry(224, row - 1, 64, 32);
    // Enter must not click the button by itself: only the modification window confirms on Enter.
    m_confirm->setAutoDefault(false);
    m_confirm->setDefault(false);

    if (modify) {
        // A lost card: the member keeps everything on a new card number. Below the password, in
        // the room the window has left; the same password confirms it.
        addLabel(this, "标签4", QStringLiteral("新卡号:"), QRect(8, 178, 48, 24));
        m_newCard = new QLineEdit(this);
        m_newCard->setObjectName(QStringLiteral("编辑框_新卡号"));
        m_newCard->setGeometry(56, 179, 160, 25);
        m_newCard->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]*")), m_newCard));
        m_newCard->setMaxLength(30);
        m_newCard->setToolTip(QStringLiteral("挂失换卡：会员的余额、次数与积分转到新卡号"));
        m_move = new QPushButton(QStringLiteral("换卡"), this);
        m_move->setObjectName(QStringLiteral("按钮_换卡"));
        m_move->setGeometry(224, 175, 64, 32);
        // A scanner ends the number with Enter: that must not move the member by itself.
        m_move->setAutoDefault(false);
        m_move->setDefault(false);
        connect(m_move, &QPushButton::clicked, this, &MemberConfirmWindow::moveRequested);
    }

    if (action == Action::CancelMember) {
        // Under 确定, in the room the window has left: a member who leaves is refunded first.
        m_refund = new QPushButton(QStringLiteral("退款"), this);
        m_refund->setObjectName(QStringLiteral("按钮_退款"));
        m_refund->setGeometry(224, 93, 64, 28);
        m_refund->setAutoDefault(false);
        m_refund->setDefault(false);
        m_refund->setToolTip(QStringLiteral("注销前退还卡内实付余额（赠送部分冲销）"));
        connect(m_refund, &QPushButton::clicked, this, &MemberConfirmWindow::refundRequested);
    }

    connect(m_confirm, &QPushButton::clicked, this, &MemberConfirmWindow::confirmRequested);
    if (refund)
        connect(m_password, &QLineEdit::returnPressed, this,
                &MemberConfirmWindow::confirmRequested);
    if (modify)
        connect(m_password, &QLineEdit::returnPressed, this, [this] {
            // With a new card number typed, Enter means the move the operator is about: never a
            // modification that would only rewrite the enrolment date.
            if (!m_newCard->text().trimmed().isEmpty())
                Q_EMIT moveRequested();
            else
                Q_EMIT confirmRequested();
        });
}

} // namespace md::desk
