#pragma once

#include "core/result.h"
#include "desk/shared/shownsetting.h"
#include "desk/swipe/memberquery.h"
#include "desk/swipe/swipelistmodel.h"
#include "shop/bookings.h"
#include "shop/memberbook.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShortcut;
class QThread;
class QTimer;
class QTreeView;

namespace md::desk {

class DeskContext;
struct Refusal;

// The page's refusals of what the operator typed, its note on a shared card number, and what its
// result line tells.
namespace swipetexts {
inline const QString kNotEnoughVisits = QStringLiteral("会员剩余次数不足   请尽快充值");
inline const QString kBadCount = QStringLiteral("刷卡次数需要填写1以上的整数");
inline const QString kCountTooLong = QStringLiteral("刷卡次数最多%1位数字");
inline const QString kBadAmount = QStringLiteral("消费金额需要填写大于0的数字   最多两位小数");
inline const QString kAmountTooLong = QStringLiteral("消费金额最多%1位整数");
inline const QString kSharedCard = QStringLiteral("此卡号登记了%1位会员   刷卡只扣第一位");
// The result line's words: an unknown card (or one moved to another number), a scan dropped
// while the page waited for the store, lines picked for a member no longer shown.
inline const QString kCardNotFound = QStringLiteral("未找到卡号 %1");
inline const QString kCardMovedAway = QStringLiteral("卡号 %1 已换卡，新卡号 %2");
inline const QString kScanNotTaken =
    QStringLiteral("刚才扫入的卡号未被接收（上一笔还在处理），请重新扫码");
inline const QString kPickedDropped = QStringLiteral("为卡号 %1 选择的项目已取消");
// The member shown has a birthday today.
inline const QString kBirthdayToday = QStringLiteral("今天生日");
} // namespace swipetexts

// Page 2 "刷卡记录": 分组框_刷卡 across the top (swiping and queries) and the swipe list
// 超级列表框_刷卡 below it. The main window's layout routine sizes both; the height of
// 分组框_刷卡 is the page's own (kSwipeBoxHeight).
class SwipePage final : public QWidget
{
    Q_OBJECT

public:
    // The member's fields shown above the list, as read (or why they could not be).
    struct ShownFields
    {
        Status status = Status::success();
        QString name, phone, type;
    };

    // The designed 160 and a row for what the last swipe took.
    static constexpr int kSwipeBoxHeight = 184;

    explicit SwipePage(DeskContext &context, QWidget *parent = nullptr);
    ~SwipePage() override;

    // Toolbar switch, first step: the full swipe list.
    void loadSwipeList();
    // Toolbar switch, last steps: focus in 编辑框_刷卡号, first query type selected.
    void prepareForScan();

    // A setting the settings page tells (SettingsPage::settingShown): the swipe colour goes to
    // 分组框_刷卡 and then to the seven of its controls that share it, in that order; the
    // automatic mode to 选择框_自动刷卡.
    void showSetting(ShownOn on, const ShowSetting &show);

    // 到店 from the appointment book: the member shown and the picker filled with the booking's
    // services and stylist (a walk-in: the walk-in sale, filled the same way). The swipe or sale
    // that follows marks the booking done with its ledger row.
    void takeBooking(const bookings::Booking &booking);

Q_SIGNALS:
    // A member query has read every record (or stopped on an error); matches: rows it found.
    void queryFinished(int matches);
    // The operator asked for the history of the member shown (button or F3).
    void historyRequested(const QString &cardNumber);

private:
    void buildSwipeBox();
    void buildSwipeList();

    // Operator actions.
    void enterCardNumber();
    void takeScannedCard(const QString &card);
    void markUnitsBox();
    void swipeAutomatically();
    void lookUpCard();
    void swipeManually();
    void swipeManuallyOnce();
    void toggleAutomaticMode(bool checked);
    void startQuery();
    void openHistory();
    // The counter: lines picked from the price list for the member shown (button or F4).
    void openPicker();
    // The same picker for a customer without a card: a sale for cash.
    void sellToWalkIn();

    // Both return false when the record no longer held the card at the write (looked up again).
    bool deductCount(bool manual, int recordNumber, const QString &card);
    bool deductMoney(int recordNumber, const QString &card);
    void handOverToManualSwipe(int recordNumber);
    // taken and left: visits, or money in hundredths.
    // row: the member's list fields as read right after the write (or why they could not be).
    void finishSwipe(int recordNumber, bool moneyCard, qint64 taken, qint64 left,
                     const Status &rowRead, const QStringList &row);
    memberbook::Actor actor() const;

    // Shared steps.
    bool openMemberDatabase();
    // The card box's first member found, gone to and shown: its record number, 0 when none or
    // failed (failure reported). One trip off the UI thread.
    int findAndShowFirstMember();
    bool showCurrentMember();
    bool showMember(const ShownFields &fields);
    void setMemberShown(bool shown);
    std::optional<SwipeRows> currentMemberRow(int id); // failure reported
    void appendCurrentMember(int id);
    void emptySwipeList();
    void clearFourBoxes();
    void clearFiveBoxes();
    // 透明标签_刷卡结果: what the last action came to.
    void setResultLine(const QString &text);
    void addToResultLine(const QString &text);
    // A card number no member holds: said on the result line, the last member's boxes emptied.
    void tellCardNotFound(const QString &card);
    // Keys dropped while the action waited for the store (counted since droppedBefore).
    void tellDroppedScan(quint64 droppedBefore);
    void reportReadFailure(const Status &status);
    void reportWriteFailure(const QString &error);
    // Why the member book wrote nothing; the box to correct gets the cursor.
    void tellRefusal(const Refusal &refusal);

    // Query results arriving from the worker, on this thread: the rows wait in m_pendingRows and
    // go into the list a few batches a turn of the event loop (feedQueryRows); the query is done
    // when its last row is in the list.
    void receiveQueryRows(quint64 generation, SwipeRows rows);
    void feedQueryRows();
    void queryWorkerDone(quint64 generation, const QueryOutcome &outcome);
    void finishQuery(const QueryOutcome &outcome);

    DeskContext &m_context;

    QGroupBox *m_swipeBox = nullptr;
    QList<QWidget *> m_swipeColoured; // 分组框_刷卡 and the controls that share its colour
    QLineEdit *m_cardNumber = nullptr;
    QLineEdit *m_memberName = nullptr;
    QLineEdit *m_phone = nullptr;
    QLineEdit *m_cardType = nullptr;
    QLineEdit *m_amount = nullptr;
    QLineEdit *m_units = nullptr;
    QCheckBox *m_automatic = nullptr;
    QPushButton *m_manualSwipe = nullptr;
    QPushButton *m_history = nullptr;
    QShortcut *m_historyKey = nullptr;
    QPushButton *m_pick = nullptr;
    QShortcut *m_pickKey = nullptr;
    QPushButton *m_walkIn = nullptr;
    QComboBox *m_queryType = nullptr;
    QLineEdit *m_queryText = nullptr;
    QRadioButton *m_exact = nullptr;
    QRadioButton *m_fuzzy = nullptr;
    QPushButton *m_queryButton = nullptr;
    QLabel *m_queryResult = nullptr;
    QLabel *m_swipeResult = nullptr;
    QTreeView *m_list = nullptr;
    SwipeListModel *m_model = nullptr;

    // The booking brought to the counter, until its swipe or sale is written.
    std::optional<bookings::Booking> m_booking;
    // The card shown whose member has a birthday today (empty: none).
    QString m_birthdayCard;
    void markBookingDone(const QString &card, const QString &kind);

    // The card number of the member in the boxes, while one is shown.
    std::optional<QString> m_shownCard;

    // Lines picked for the member shown: the next manual swipe of that card writes them, as long
    // as the box the picker filled still holds the picked total.
    struct Picked
    {
        QString card;
        bool countCard = false;
        QList<memberbook::ItemLine> lines;
        QString taken;       // the total put in the box
        QString unitsBefore; // the count box's text before a count card's pick
    };
    std::optional<Picked> m_picked;
    bool pickedFor(const QString &card, bool countCard, const QString &taken) const;
    // memberChanged: dropped because another member (or none) is shown; the box they filled is
    // emptied and the result line says so.
    void dropPicked(bool memberChanged = false);

    // Every "empty the list" starts a new generation; rows of an older query are dropped.
    quint64 m_listGeneration = 0;
    // The member field the query compares; empty before the first query.
    QString m_searchField;
    // The running query's rows received and not yet in the list, oldest first.
    std::deque<SwipeRows> m_pendingRows;
    QTimer *m_feed = nullptr;
    qint64 m_lastLayoutNs = 0; // the view's last layout of the growing list
    // The running query's end, held until its last rows are in the list.
    std::optional<QueryOutcome> m_heldFinish;
    QList<QThread *> m_workers;
    std::shared_ptr<std::atomic_bool> m_closing = std::make_shared<std::atomic_bool>(false);
};

} // namespace md::desk
