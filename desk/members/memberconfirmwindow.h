#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace md::desk {

// "会员信息": the operator re-enters the password before a member is modified or cancelled, or
// refunded. The window holds the password (and a refund's amount, method and reason); the page
// carries out the confirmation on the member form.
class MemberConfirmWindow final : public QDialog
{
    Q_OBJECT

public:
    enum class Action { Modify, CancelMember, Refund };

    explicit MemberConfirmWindow(Action action, QWidget *parent = nullptr);

    Action action() const { return m_action; }
    QLineEdit *passwordBox() const { return m_password; }
    // The modification window's lost-card row: the member's new card number (null otherwise).
    QLineEdit *newCardBox() const { return m_newCard; }
    // The refund window's boxes (null otherwise), and its line telling what the card holds.
    QLineEdit *refundAmountBox() const { return m_refundAmount; }
    QComboBox *refundMethodBox() const { return m_refundMethod; }
    QLineEdit *refundReasonBox() const { return m_refundReason; }
    QLabel *refundNote() const { return m_refundNote; }

Q_SIGNALS:
    // 按钮1 clicked, or Enter in the password box of the modification window (no new card number
    // typed).
    void confirmRequested();
    // 按钮_换卡 clicked in the modification window, or Enter in its password box while a new card
    // number is typed: move the member to the new card number.
    void moveRequested();
    // 按钮_退款 clicked in the cancellation window: the member's paid money given back first.
    void refundRequested();

private:
    Action m_action;
    QLineEdit *m_password = nullptr;
    QPushButton *m_confirm = nullptr;
    QLineEdit *m_newCard = nullptr;
    QPushButton *m_move = nullptr;
    QPushButton *m_refund = nullptr;
    QLineEdit *m_refundAmount = nullptr;
    QComboBox *m_refundMethod = nullptr;
    QLineEdit *m_refundReason = nullptr;
    QLabel *m_refundNote = nullptr;
};

} // namespace md::desk
