#pragma once

#include "core/result.h"
#include "desk/members/memberconfirmwindow.h"
#include "desk/shared/shownsetting.h"
#include "shop/birthdays.h"

#include <QStringList>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace md::memberbook {
struct Result;
struct NewMember;
} // namespace md::memberbook

namespace md::desk {

class DeskContext;
class MemberListModel;
struct BonusChoice;

// Page 1 "添加会员": the group box 分组框_添加会员 with the member form on the left and the member
// list 超级列表框_添加 on its right. The main window's layout routine sizes both.
//
// The form's mode is the caption of 按钮_添加会员 ("添加会员" or "会员充值"); the current member
// record number is the record of the member last looked up.
class MembersPage final : public QWidget
{
    Q_OBJECT

public:
    explicit MembersPage(DeskContext &context, QWidget *parent = nullptr);
    ~MembersPage() override;

    // Reload member list: every record into 超级列表框_添加 (toolbar switch, after each change).
    void reloadMemberList();
    // Toolbar switch: the focus goes to 编辑框_入会卡号.
    void focusCardNumber();
    // Status clock: today's date into 编辑框_入时间.
    void setToday(const QString &dateText);

    // The record of the member last looked up (0 before the first match).
    int currentMemberRecord() const { return m_currentRecord; }

    // A setting the settings page tells (SettingsPage::settingShown): the member page colour goes
    // to 分组框_添加会员.
    void showSetting(ShownOn on, const ShowSetting &show);

Q_SIGNALS:
    // The history of the looked-up member was asked for (按钮_会员历史 or F3).
    void memberHistoryRequested(const QString &cardNumber);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void buildList();
    void handleEnter(QLineEdit *box);

    bool isTopUpMode() const;
    void setMode(const QString &caption);
    bool openMemberDatabase(QWidget *messageParent);
    void reportRefusal(QWidget *messageParent, const memberbook::Result &result);
    bool formIsComplete(QWidget *messageParent, bool amountRequired);

    void lookUpCardNumber();
    void takeScannedCard(const QString &scanned);
    void resetToAddMode();
    void applyRecord(int recordNumber, const QStringList &values);
    void chooseCardType();
    void addOrTopUp();
    memberbook::NewMember newMember() const;
    memberbook::Result storeAsNewMember();
    // asked: the bonus question already answered for this form (not asked again).
    void enrolFromForm(QWidget *messageParent, const BonusChoice *asked = nullptr);
    // The mismatch prompt of a changed card number; OK enrols the form instead.
    void offerEnrolmentInstead(const BonusChoice *asked);
    void clearMemberForm();
    // 生日: the looked-up member's, stored at once; while enrolling, kept for the new member.
    void chooseBirthday();
    void showNewBirthday();
    void endInAddMode();
    void confirmExchange();
    void showHistory();

    MemberConfirmWindow *openConfirmWindow(MemberConfirmWindow::Action action);
    void confirmMemberAction(MemberConfirmWindow *window);
    enum class PasswordCheck { Permitted, Stop, CloseWindow };
    PasswordCheck checkOperatorPassword(MemberConfirmWindow *window);
    void carryOutMemberAction(MemberConfirmWindow *window);
    bool passwordConfirmed(MemberConfirmWindow *window);
    void moveMemberCard(MemberConfirmWindow *window);
    void openRefundWindow();
    void refundMember(MemberConfirmWindow *window);

    DeskContext &m_context;
    int m_currentRecord = 0;
    QString m_lookedUpCard;  // the card number of the member last looked up
    QString m_lookedUpMoney; // its 充值金额 and 充值次数 as stored, for the refund window
    QString m_lookedUpVisits;
    qsizetype m_listChars = 0; // text held by the last full reload of the list

    QGroupBox *m_box = nullptr;
    QLineEdit *m_cardNumber = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_sex = nullptr;
    QLineEdit *m_phone = nullptr;
    QComboBox *m_cardType = nullptr;
    QLineEdit *m_count = nullptr;
    QLineEdit *m_amount = nullptr;
    QComboBox *m_method = nullptr; // 组合框_付款方式
    QLineEdit *m_date = nullptr;
    QLabel *m_points = nullptr;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_modifyButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QLineEdit *m_exchangePoints = nullptr;
    QPushButton *m_exchangeButton = nullptr;
    QPushButton *m_historyButton = nullptr;
    QPushButton *m_birthdayButton = nullptr;
    // The birthday typed while enrolling: stored with the new member, in the enrolment's own
    // transaction; dropped with the form.
    std::optional<birthdays::Birthday> m_newBirthday;
    QTableView *m_list = nullptr;
    MemberListModel *m_model = nullptr;
};

} // namespace md::desk
