#include "desk/swipe/swipepage.h"

#include "config/config.h"
#include "core/runpaths.h"
#include "core/texts.h"
#include "desk/catalogue/itempicker.h"
#include "desk/ledger/memberhistory.h"
#include "desk/ledger/receipt.h"
#include "desk/shared/deskcontext.h"
#include "desk/shared/inputfilters.h"
#include "desk/shared/paymentmethods.h"
#include "desk/shared/refusaltext.h"
#include "desk/swipe/memberquery.h"
#include "desk/swipe/scandetector.h"
#include "desk/swipe/swipelistmodel.h"
#include "shop/birthdays.h"
#include "shop/catalogue.h"
#include "shop/ledgerquery.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/offthread.h"
#include "ui/textroom.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <limits>
#include <utility>

namespace md::desk {
namespace {

using memberbook::Outcome;
using memberbook::Result;
using ui::MessageKind;

const QString kUsedUp = QStringLiteral("会员充值的次数已用完  请尽快充值\r\n\r\n方便您今后使用");
const QString kSwipeDone = QStringLiteral("刷卡成功");
const QString kBalanceLow = QStringLiteral("预存金额不足   请尽快充值");
const QString kAmountMissing = QStringLiteral("需要填写消费金额");
const QString kUseManual = QStringLiteral("刷金额 请选择手动");
// What the last swipe took, beside the member; the boxes are empty by then.
const QString kTookVisits = QStringLiteral("%1（卡号 %2）  本次刷去 %3 次，剩余 %4 次");
const QString kTookMoney = QStringLiteral("%1（卡号 %2）  本次消费 %3 元，余额 %4 元");
const QString kUnitsInAutomaticMode =
    QStringLiteral("自动刷次卡每次扣“%1”次，不是 1 次：下一位会员刷卡前请确认");
// A light amber, as a warning tints a box without hiding its text.
const QColor kMarkedBox(255, 226, 150);

// How often a swipe finds its card before it gives up on a record that keeps changing.
constexpr int kFindAttempts = 2;

// Query rows go into the list a turn of the event loop at a time, each turn (the view's layout
// included) a quarter of a frame: the repaint it causes (several milliseconds: every visible cell
// drawn again) comes on top of it, and painting and the operator's keys come in between the turns.
constexpr qint64 kFeedTurnNs = 4'000'000;
constexpr int kFeedEveryMs = 10;

store::RecordStore &records()
{
    return store::RecordStore::instance();
}

// The current member's balances as the member book reads them; a failed read counts as plenty,
// so that the entry's own refusal is shown.
qint64 currentVisits()
{
    const Expected<QString> text =
        ui::offUiThread([] { return records().readText(memberdb::kCount); });
    return text ? texts::toWhole(text.value()) : std::numeric_limits<qint64>::max();
}

qint64 currentCents()
{
    const Expected<QString> text =
        ui::offUiThread([] { return records().readText(memberdb::kMoney); });
    return text ? texts::toHundredths(text.value()) : std::numeric_limits<qint64>::max();
}

// The card a member was moved to from this card number (empty when the card's last ledger row is
// no move away). Read on a connection of its own.
QString movedTo(const QString &card)
{
    QString to;
    (void)ledger::readRows(
        memberDatabasePath(), databaseKey(), ledger::Selection::ofCard(card),
        [&to](const ledger::Row &row) {
            const memberbook::MoveLink link = memberbook::moveLink(row.kind, row.note);
            if (link.out)
                to = link.otherCard;
            return false;
        },
        1);
    return to;
}

// The current member's fields the page shows above the list.
SwipePage::ShownFields readShownFields()
{
    SwipePage::ShownFields m;
    const std::pair<const QString *, QString *> fields[] = {{&memberdb::kName, &m.name},
                                                            {&memberdb::kPhone, &m.phone},
                                                            {&memberdb::kCardType, &m.type}};
    for (const auto &[field, to] : fields) {
        const Expected<QString> text = records().readText(*field);
        if (!text) {
            m.status = text.status();
            break;
        }
        *to = text.value();
    }
    return m;
}

// The current member's list fields, into values.
Status readListFields(QStringList &values)
{
    values.clear();
    for (const QString &field : SwipeListModel::memberFields()) {
        Expected<QString> text = records().readText(field);
        if (!text)
            return text.status();
        values.append(text.value());
    }
    return Status::success();
}

// A number with more whole digits than an entry may have (leading zeros do not count), told
// apart from text that is no number at all.
bool tooManyWholeDigits(const QString &entry)
{
    const QString text = texts::trimmed(entry);
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isDigit() && text.at(i).digitValue() == 0)
        ++i;
    qsizetype digits = 0;
    for (; i < text.size() && text.at(i).isDigit(); ++i)
        ++digits;
    return digits > texts::kMaxWholeDigits;
}

// The page's words for a count or an amount the member book refused.
QString countRefusal(const QString &units)
{
    return tooManyWholeDigits(units) ? swipetexts::kCountTooLong.arg(texts::kMaxWholeDigits)
                                     : swipetexts::kBadCount;
}

QString amountRefusal(const QString &amount)
{
    return tooManyWholeDigits(amount) ? swipetexts::kAmountTooLong.arg(texts::kMaxWholeDigits)
                                      : swipetexts::kBadAmount;
}

QLabel *addLabel(QWidget *parent, const QString &text, const QRect &rect)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(rect);
    return label;
}

QLineEdit *addEdit(QWidget *parent, const QString &name, const QRect &rect)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(rect);
    return edit;
}

QGroupBox *addGroup(QWidget *parent, const QString &name, const QString &title, const QRect &rect)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(name);
    box->setGeometry(rect);
    return box;
}

} // namespace

SwipePage::SwipePage(DeskContext &context, QWidget *parent) : QWidget(parent), m_context(context)
{
    m_feed = new QTimer(this);
    m_feed->setInterval(kFeedEveryMs);
    connect(m_feed, &QTimer::timeout, this, &SwipePage::feedQueryRows);
    buildSwipeBox();
    buildSwipeList();
}

SwipePage::~SwipePage()
{
    // A running query stops at its next record; it must be gone before the store or this page.
    m_closing->store(true);
    for (QThread *worker : std::as_const(m_workers))
        worker->wait();
}

void SwipePage::buildSwipeBox()
{
    m_swipeBox =
        addGroup(this, QStringLiteral("分组框_刷卡"), QString(), QRect(1, 1, 905, kSwipeBoxHeight));

    // Card swipe: the number on top, the member found and the deduction below it.
    QGroupBox *swipe = addGroup(m_swipeBox, QStringLiteral("分组框3"), QStringLiteral("扫码刷卡"),
                                QRect(6, 2, 562, kSwipeBoxHeight - 6));
    addLabel(swipe, QStringLiteral("会员卡号："), QRect(12, 24, 68, 24));
    m_cardNumber = addEdit(swipe, QStringLiteral("编辑框_刷卡号"), QRect(82, 24, 180, 24));
    m_automatic = new QCheckBox(QStringLiteral("自动刷次卡"), swipe);
    m_automatic->setObjectName(QStringLiteral("选择框_自动刷卡"));
    m_automatic->setGeometry(280, 24, qMin(m_automatic->sizeHint().width(), 150), 24);
    m_manualSwipe = new QPushButton(QStringLiteral("手动刷卡"), swipe);
    m_manualSwipe->setObjectName(QStringLiteral("按钮_手动刷卡"));
    m_manualSwipe->setGeometry(446, 22, 104, 28);
    new EnterPresses(m_manualSwipe);
    // In the free space of the top row; it never takes the focus from the scanner's box.
    m_history = new QPushButton(QStringLiteral("历史记录"), swipe);
    m_history->setObjectName(QStringLiteral("按钮_刷卡历史"));
    m_history->setGeometry(370, 22, 70, 28);
    m_history->setFocusPolicy(Qt::NoFocus);
    m_history->setToolTip(QStringLiteral("会员的充值和刷卡记录 (F3)"));
    // Only while this page is shown (a shortcut of a hidden widget does not fire).
    m_historyKey = new QShortcut(QKeySequence(Qt::Key_F3), this);

    QGroupBox *member =
        addGroup(swipe, QStringLiteral("分组框5"), QString(), QRect(8, 56, 268, 92));
    addLabel(member, QStringLiteral("会员姓名："), QRect(8, 7, 68, 24));
    m_memberName = addEdit(member, QStringLiteral("编辑框_刷会员名称"), QRect(78, 7, 180, 24));
    addLabel(member, QStringLiteral("会员通讯："), QRect(8, 34, 68, 24));
    m_phone = addEdit(member, QStringLiteral("编辑框_刷手机号"), QRect(78, 34, 180, 24));
    addLabel(member, QStringLiteral("会员类型："), QRect(8, 61, 68, 24));
    m_cardType = addEdit(member, QStringLiteral("编辑框_刷卡类型"), QRect(78, 61, 180, 24));
    // Display only: nothing reads these boxes back, and Tab passes them by.
    for (QLineEdit *shown : {m_memberName, m_phone, m_cardType}) {
        shown->setReadOnly(true);
        shown->setFocusPolicy(Qt::ClickFocus);
    }

    QGroupBox *deduction =
        addGroup(swipe, QStringLiteral("分组框6"), QString(), QRect(284, 56, 270, 92));
    addLabel(deduction, QStringLiteral("消费金额："), QRect(10, 17, 68, 24));
    m_amount = addEdit(deduction, QStringLiteral("编辑框_刷去金额"), QRect(80, 17, 140, 24));
    addLabel(deduction, QStringLiteral("元"), QRect(226, 17, 40, 24));
    addLabel(deduction, QStringLiteral("刷 次 卡："), QRect(10, 51, 68, 24));
    m_units = addEdit(deduction, QStringLiteral("编辑框_刷卡次数"), QRect(80, 51, 140, 24));
    m_units->setText(QStringLiteral("1"));
    addLabel(deduction, QStringLiteral("次数"), QRect(226, 51, 40, 24));

    // The row under the member and the deduction: what the last swipe took and what is left.
    m_swipeResult = new QLabel(swipe);
    m_swipeResult->setObjectName(QStringLiteral("透明标签_刷卡结果"));
    m_swipeResult->setTextFormat(Qt::PlainText); // names are the operator's text
    m_swipeResult->setGeometry(12, 151, 446, 22);
    // The counter's price list, once a member is shown; like the history, it leaves the focus.
    m_pick = new QPushButton(QStringLiteral("选择项目"), swipe);
    m_pick->setObjectName(QStringLiteral("按钮_选择项目"));
    m_pick->setGeometry(462, 150, 88, 24);
    m_pick->setFocusPolicy(Qt::NoFocus);
    m_pick->setToolTip(QStringLiteral("按服务项目和发型师计算消费 (F4)"));
    m_pickKey = new QShortcut(QKeySequence(Qt::Key_F4), this);

    // From the card box: the automatic mode, then the amount or the count and the swipe itself.
    setTabOrder(m_cardNumber, m_automatic);
    setTabOrder(m_automatic, m_amount);
    setTabOrder(m_amount, m_units);
    setTabOrder(m_units, m_manualSwipe);

    auto *guard = new PasteGuard(this);
    for (QLineEdit *box : {m_memberName, m_phone, m_cardType, m_units, m_amount}) {
        box->installEventFilter(guard);
        box->setContextMenuPolicy(Qt::NoContextMenu);
    }

    // Member query.
    QGroupBox *query = addGroup(m_swipeBox, QStringLiteral("分组框4"), QStringLiteral("刷卡查询"),
                                QRect(574, 2, 326, kSwipeBoxHeight - 6));
    addLabel(query, QStringLiteral("查询类型："), QRect(12, 24, 68, 24));
    m_queryType = new QComboBox(query);
    m_queryType->setObjectName(QStringLiteral("组合框_会员信息查询类型"));
    m_queryType->addItems({QStringLiteral("会员卡号查询"), QStringLiteral("会员名称查询"),
                           QStringLiteral("手机号码查询")});
    m_queryType->setCurrentIndex(0);
    m_queryType->setGeometry(82, 24, 150, 24);
    addLabel(query, QStringLiteral("查询内容："), QRect(12, 56, 68, 24));
    m_queryText = addEdit(query, QStringLiteral("编辑框_查询内容"), QRect(82, 56, 150, 24));
    m_queryButton = new QPushButton(QStringLiteral("查 询"), query);
    m_queryButton->setObjectName(QStringLiteral("按钮_会员信息查询"));
    m_queryButton->setGeometry(242, 24, 74, 56);
    m_exact = new QRadioButton(QStringLiteral("精确查询"), query);
    m_exact->setObjectName(QStringLiteral("单选框_精确查找"));
    m_exact->setGeometry(82, 88, qMin(m_exact->sizeHint().width(), 92), 24);
    m_exact->setChecked(true);
    m_fuzzy = new QRadioButton(QStringLiteral("模糊查询"), query);
    m_fuzzy->setObjectName(QStringLiteral("单选框_模糊查找"));
    m_fuzzy->setGeometry(178, 88, qMin(m_fuzzy->sizeHint().width(), 92), 24);
    // In the order they take the page's colour.
    m_swipeColoured = {m_swipeBox, swipe, m_automatic, member, deduction, query, m_exact, m_fuzzy};
    m_queryResult = new QLabel(query);
    m_queryResult->setObjectName(QStringLiteral("透明标签_查找结果"));
    m_queryResult->setGeometry(12, 120, 304, 24);
    // A customer without a card, in the free row under the query (the swipe's rows are full).
    m_walkIn = new QPushButton(QStringLiteral("散客消费"), query);
    m_walkIn->setObjectName(QStringLiteral("按钮_散客消费"));
    m_walkIn->setGeometry(228, 148, 88, 24);
    m_walkIn->setFocusPolicy(Qt::NoFocus);
    m_walkIn->setToolTip(QStringLiteral("没有会员卡的顾客，按服务项目收现金"));

    connect(m_cardNumber, &QLineEdit::returnPressed, this, &SwipePage::enterCardNumber);
    connect(m_amount, &QLineEdit::returnPressed, this, &SwipePage::swipeManually);
    connect(m_units, &QLineEdit::returnPressed, this, &SwipePage::swipeManually);
    // A card scanned into the amount or the count box is a card, never an amount or a count; one
    // scanned into the card box replaces what it held, never adds to it.
    auto *scans = new ScanDetector(this);
    scans->watch(m_cardNumber);
    scans->watch(m_amount);
    scans->watch(m_units);
    connect(scans, &ScanDetector::scanned, this, &SwipePage::takeScannedCard);
    connect(m_units, &QLineEdit::textChanged, this, &SwipePage::markUnitsBox);
    connect(m_automatic, &QCheckBox::toggled, this, &SwipePage::markUnitsBox);
    connect(m_manualSwipe, &QPushButton::clicked, this, &SwipePage::swipeManually);
    connect(m_automatic, &QCheckBox::clicked, this, &SwipePage::toggleAutomaticMode);
    connect(m_history, &QPushButton::clicked, this, &SwipePage::openHistory);
    connect(m_historyKey, &QShortcut::activated, this, &SwipePage::openHistory);
    connect(m_pick, &QPushButton::clicked, this, &SwipePage::openPicker);
    connect(m_pickKey, &QShortcut::activated, this, &SwipePage::openPicker);
    connect(m_walkIn, &QPushButton::clicked, this, &SwipePage::sellToWalkIn);
    setMemberShown(false);
    connect(m_queryButton, &QPushButton::clicked, this, &SwipePage::startQuery);
    for (QRadioButton *mode : {m_exact, m_fuzzy})
        connect(mode, &QRadioButton::clicked, this, [this] { m_queryText->setFocus(); });
}

void SwipePage::buildSwipeList()
{
    m_model = new SwipeListModel(this);
    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("超级列表框_刷卡"));
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true); // keeps 100,000 rows cheap to lay out
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setModel(m_model);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionsMovable(false);
    for (int c = 0; c < m_model->columnCount(); ++c)
        m_list->setColumnWidth(c, SwipeListModel::columnWidth(c));
    ui::showCardNumbers(m_list, 1);
    m_list->setGeometry(1, kSwipeBoxHeight, 905, 300);
}

void SwipePage::loadSwipeList()
{
    if (!openMemberDatabase())
        return;
    emptySwipeList();
    SwipeRows rows;
    const Status s = ui::offUiThread([&rows] {
        if (Expected<int> count = records().recordCount())
            rows.reserve(count.value());
        return records().readAllUtf8(SwipeListModel::memberFields(),
                                     [&rows](int recordNumber, const QByteArrayView *cells) {
                                         rows.appendUtf8(recordNumber - 1, cells);
                                     });
    });
    m_model->replaceRows(std::move(rows));
    if (!s)
        reportReadFailure(s);
}

void SwipePage::prepareForScan()
{
    m_cardNumber->setFocus();
    m_queryType->setCurrentIndex(0);
}

void SwipePage::showSetting(ShownOn on, const ShowSetting &show)
{
    if (on == ShownOn::SwipePage) {
        for (QWidget *control : std::as_const(m_swipeColoured))
            show(control);
    } else if (on == ShownOn::AutomaticSwipe) {
        show(m_automatic);
    }
}

// --- card swipe ------------------------------------------------------------------------------

void SwipePage::enterCardNumber()
{
    const quint64 droppedBefore = ui::droppedKeys();
    if (m_automatic->isChecked())
        swipeAutomatically();
    else
        lookUpCard();
    tellDroppedScan(droppedBefore);
}

void SwipePage::takeScannedCard(const QString &card)
{
    // As if scanned into the card box.
    m_cardNumber->setText(card);
    m_cardNumber->setFocus();
    enterCardNumber();
}

void SwipePage::markUnitsBox()
{
    // Every automatic swipe takes what the box holds; anything but 1 is easily overlooked.
    const bool marked =
        m_automatic->isChecked() && texts::parseWhole(m_units->text()) != std::optional<qint64>(1);
    if (marked) {
        QPalette palette = m_units->palette();
        palette.setColor(QPalette::Base, kMarkedBox);
        m_units->setPalette(palette);
        m_units->setToolTip(kUnitsInAutomaticMode.arg(m_units->text()));
    } else {
        m_units->setPalette(QPalette()); // the box's own look again
        m_units->setToolTip(QString());
    }
}

void SwipePage::swipeAutomatically()
{
    if (!openMemberDatabase())
        return;
    emptySwipeList();
    // A record that no longer holds the card when it is written (another desk removed or moved
    // it) is looked up once more; the card found then is the one swiped.
    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
        const QString card = m_cardNumber->text();
        const int found = findAndShowFirstMember();
        if (found == 0)
            return;
        if (m_cardType->text() != memberdb::kCountCard) {
            handOverToManualSwipe(found);
            return;
        }
        if (deductCount(false, found, card))
            return;
    }
}

void SwipePage::handOverToManualSwipe(int recordNumber)
{
    // A money card needs an amount: hand over to the manual swipe. The stored mode stays as it is.
    m_amount->setEnabled(true);
    m_automatic->setChecked(false);
    m_amount->setFocus();
    const std::optional<SwipeRows> row = currentMemberRow(recordNumber);
    ui::showMessage(window(), kUseManual, MessageKind::OkQuestion);
    if (row)
        m_model->appendRows(*row);
}

void SwipePage::lookUpCard()
{
    if (!openMemberDatabase())
        return;
    // The card's last operation lost its answer: what became of it is told before anything else.
    const QString card = m_cardNumber->text();
    if (const memberbook::Settlement settled =
            ui::offUiThread([&card] { return memberbook::settle(card); });
        settled.pending) {
        ui::showMessage(window(), settled.text,
                        settled.known ? MessageKind::Ok : MessageKind::OkError);
        if (!settled.known) {
            m_cardNumber->selectAll(); // the next scan replaces it
            return;
        }
    }
    emptySwipeList();
    const Expected<QList<int>> found =
        ui::offUiThread([&card] { return records().findAll(memberdb::kCardNumber, card); });
    if (!found) {
        reportReadFailure(found.status());
        return;
    }
    if (found->isEmpty()) {
        tellCardNotFound(card);
        return;
    }
    for (const int recordNumber : found.value()) {
        if (Status s = ui::offUiThread([recordNumber] { return records().goTo(recordNumber); });
            !s) {
            reportReadFailure(s);
            return;
        }
        if (!showCurrentMember())
            return;
        if (m_cardType->text() == memberdb::kCountCard) {
            m_amount->setEnabled(false);
        } else {
            m_amount->setEnabled(true);
            m_amount->setFocus();
        }
        appendCurrentMember(recordNumber);
    }
    // Old files may hold one card number twice; the swipes take the first of them.
    if (found->size() > 1)
        ui::showMessage(window(), swipetexts::kSharedCard.arg(found->size()),
                        MessageKind::OkExclamation);
}

void SwipePage::swipeManually()
{
    const quint64 droppedBefore = ui::droppedKeys();
    swipeManuallyOnce();
    tellDroppedScan(droppedBefore);
}

void SwipePage::swipeManuallyOnce()
{
    if (!openMemberDatabase())
        return;
    if (m_automatic->isChecked())
        return;
    // Lines picked for the member shown, and the card box now names another: that card is shown,
    // and swiped only once the operator has seen it (its own lines or amount).
    if (m_picked && m_picked->card != m_cardNumber->text()) {
        lookUpCard();
        return;
    }
    emptySwipeList();
    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
        const QString card = m_cardNumber->text();
        const int found = findAndShowFirstMember();
        if (found == 0)
            return;
        const bool settled = m_cardType->text() == memberdb::kCountCard
                                 ? deductCount(true, found, card)
                                 : deductMoney(found, card);
        if (settled)
            return;
    }
}

bool SwipePage::deductCount(bool manual, int recordNumber, const QString &card)
{
    const QString units = m_units->text();
    const std::optional<QList<memberbook::ItemLine>> lines =
        pickedFor(card, true, units) ? std::optional(m_picked->lines) : std::nullopt;
    const memberbook::Actor who = actor();
    // The member's row for the list is read in the same trip, right after the write.
    QStringList row;
    Status rowRead = Status::success();
    Result r = ui::offUiThread([&] {
        Result swiped =
            lines ? memberbook::swipeWithLines(recordNumber, card, true, units, units, *lines, who)
                  : memberbook::swipeVisits(recordNumber, card, units, who);
        if (swiped.ok())
            rowRead = readListFields(row);
        return swiped;
    });
    if (r.outcome == Outcome::CardChanged)
        return false;
    // A card with nothing left says so first, whatever the count box holds.
    if (r.outcome == Outcome::BadCount && currentVisits() <= 0)
        r.outcome = Outcome::UsedUp;
    if (r.outcome == Outcome::UsedUp) {
        ui::showMessage(window(), kUsedUp, MessageKind::Ok);
        clearFourBoxes();
        if (manual)
            m_cardNumber->setFocus();
        return true;
    }
    m_amount->setEnabled(false);
    if (r.ok()) {
        ReceiptQueue::instance().afterOperation(window(), card);
        finishSwipe(recordNumber, false, *texts::parseWhole(units), r.after.visits, rowRead, row);
        return true;
    }
    tellRefusal(refusalText(
        r, {.notEnoughVisits = swipetexts::kNotEnoughVisits, .badCount = countRefusal(units)}));
    if (r.outcome == Outcome::NotEnoughVisits) {
        // Refused as a money card beyond its balance is, and handled like a used-up card.
        clearFourBoxes();
        if (manual)
            m_cardNumber->setFocus();
    } else if (r.outcome == Outcome::Unsettled) {
        // Not known whether it was kept: never shown as a failure to be tried again.
        clearFourBoxes();
        m_cardNumber->setFocus();
    }
    return true;
}

bool SwipePage::deductMoney(int recordNumber, const QString &card)
{
    const QString amount = m_amount->text();
    const QString units = m_units->text();
    const std::optional<QList<memberbook::ItemLine>> lines =
        pickedFor(card, false, amount) ? std::optional(m_picked->lines) : std::nullopt;
    const memberbook::Actor who = actor();
    QStringList row;
    Status rowRead = Status::success();
    Result r = ui::offUiThread([&] {
        Result swiped = lines ? memberbook::swipeWithLines(recordNumber, card, false, amount, units,
                                                           *lines, who)
                              : memberbook::swipeMoney(recordNumber, card, amount, units, who);
        if (swiped.ok())
            rowRead = readListFields(row);
        return swiped;
    });
    if (r.outcome == Outcome::CardChanged)
        return false;
    // The balance is told first, with the amount read as a number as it always was ("abc" and an
    // empty box read 0), so an empty amount on an overdrawn card reports the balance.
    if ((r.outcome == Outcome::BadAmount || r.outcome == Outcome::BadCount) &&
        currentCents() < texts::toHundredths(amount))
        r.outcome = Outcome::NotEnoughMoney;
    if (r.outcome == Outcome::NotEnoughMoney) {
        ui::showMessage(window(), kBalanceLow, MessageKind::Ok);
        clearFiveBoxes();
        m_cardNumber->setFocus();
        return true;
    }
    if (r.outcome == Outcome::BadAmount && amount.isEmpty()) {
        ui::showMessage(window(), kAmountMissing, MessageKind::Ok);
        return true;
    }
    m_amount->setEnabled(true);
    if (r.ok()) {
        ReceiptQueue::instance().afterOperation(window(), card);
        finishSwipe(recordNumber, true, *texts::parseAmount(amount), r.after.cents, rowRead, row);
        return true;
    }
    tellRefusal(
        refusalText(r, {.badCount = countRefusal(units), .badAmount = amountRefusal(amount)}));
    if (r.outcome == Outcome::Unsettled) {
        // Not known whether it was kept: never shown as a failure to be tried again.
        clearFiveBoxes();
        m_cardNumber->setFocus();
    }
    return true;
}

void SwipePage::finishSwipe(int recordNumber, bool moneyCard, qint64 taken, qint64 left,
                            const Status &rowRead, const QStringList &rowValues)
{
    dropPicked(); // written
    // Read before the message box (with the write): its event loop must not decide what the row
    // shows.
    std::optional<SwipeRows> row;
    if (rowRead) {
        row.emplace();
        row->append(recordNumber, rowValues);
    } else {
        reportReadFailure(rowRead);
    }
    const QString name = m_memberName->text();
    const QString card = m_cardNumber->text();
    setResultLine(
        moneyCard
            ? kTookMoney.arg(name, card, texts::fromHundredths(taken), texts::fromHundredths(left))
            : kTookVisits.arg(name, card, QString::number(taken), QString::number(left)));
    if (!m_birthdayCard.isEmpty() && m_birthdayCard == card)
        addToResultLine(swipetexts::kBirthdayToday);
    if (m_booking && m_booking->card == card)
        markBookingDone(card, QStringLiteral("swipe"));
    ui::showMessage(window(), kSwipeDone, MessageKind::Ok);
    if (moneyCard)
        clearFiveBoxes();
    else
        clearFourBoxes();
    m_cardNumber->setFocus();
    if (row)
        m_model->appendRows(*row);
}

void SwipePage::takeBooking(const bookings::Booking &booking)
{
    m_booking = booking;
    if (booking.walkIn()) {
        sellToWalkIn();
        return;
    }
    if (!openMemberDatabase())
        return;
    m_cardNumber->setText(booking.card);
    emptySwipeList();
    if (findAndShowFirstMember() == 0)
        return;
    openPicker();
}

void SwipePage::markBookingDone(const QString &card, const QString &kind)
{
    const qint64 id = m_booking->id;
    m_booking.reset();
    const memberbook::Actor who = actor();
    // The row just written: this desk's and operator's last of its kind for the card.
    const Expected<bookings::Outcome> marked =
        ui::offUiThread([&]() -> Expected<bookings::Outcome> {
            qint64 seq = 0;
            const Status s = records().query(
                QStringLiteral("SELECT max(seq) FROM ledger WHERE kind = ? AND card = ? AND desk "
                               "= ? AND operator = ?"),
                {kind, card, who.desk, who.operatorName}, [&seq](const QVariantList &row) {
                    seq = row.value(0).toLongLong();
                    return false;
                });
            if (!s)
                return s;
            return bookings::Book{who}.setState(id, bookings::State::Done, seq);
        });
    if (marked && marked->ok())
        addToResultLine(QStringLiteral("预约已完成"));
    else
        addToResultLine(QStringLiteral("预约未能标记完成：") +
                        (marked ? bookings::refusalText(*marked) : marked.error()));
}

memberbook::Actor SwipePage::actor() const
{
    return memberbook::actor(m_context.operatorName());
}

void SwipePage::toggleAutomaticMode(bool checked)
{
    if (Status s = config::writeLogical(config::keys::kAutoSwipe, checked); !s)
        reportWriteFailure(s.error());
    m_cardNumber->setFocus();
}

void SwipePage::openHistory()
{
    if (!m_shownCard)
        return;
    const QString card = *m_shownCard;
    Q_EMIT historyRequested(card);
    showMemberHistory(this, card);
}

bool SwipePage::pickedFor(const QString &card, bool countCard, const QString &taken) const
{
    return m_picked && m_picked->card == card && m_picked->countCard == countCard &&
           m_picked->taken == taken;
}

void SwipePage::dropPicked(bool memberChanged)
{
    if (!m_picked)
        return;
    // The count box gets back what the operator had in it, unless they typed another count.
    if (m_picked->countCard && m_units->text() == m_picked->taken)
        m_units->setText(m_picked->unitsBefore);
    if (memberChanged) {
        // The total they put into the amount box goes with them: never another member's charge.
        if (!m_picked->countCard && m_amount->text() == m_picked->taken)
            m_amount->clear();
        addToResultLine(swipetexts::kPickedDropped.arg(m_picked->card));
    }
    m_picked.reset();
}

namespace {
// The price list when it has something to sell (the member file open); told otherwise.
std::optional<catalogue::Catalogue> priceListToSell(QWidget *parent)
{
    const Expected<catalogue::Catalogue> loaded = catalogue::load();
    if (!loaded) {
        ui::showMessage(
            parent,
            memberdb::failureText(memberDatabasePath(),
                                  memberdb::kFileDamaged + QStringLiteral("\r\n") + loaded.error()),
            MessageKind::OkError);
        return std::nullopt;
    }
    const bool anyService =
        std::any_of(loaded->services.cbegin(), loaded->services.cend(),
                    [](const catalogue::Service &service) { return service.active; });
    if (!anyService) {
        ui::showMessage(
            parent, QStringLiteral("价目表中还没有服务项目\r\n\r\n请在软件设置的价目设置中添加"),
            MessageKind::OkExclamation);
        return std::nullopt;
    }
    return loaded.value();
}
} // namespace

void SwipePage::sellToWalkIn()
{
    if (!openMemberDatabase())
        return;
    const std::optional<catalogue::Catalogue> prices = priceListToSell(window());
    if (!prices)
        return;
    auto *picker = new ItemPicker(*prices, QStringLiteral("散客"), this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->askForMethod(prices->activeMethods().isEmpty() ? catalogue::defaultMethods()
                                                           : prices->activeMethods());
    if (m_booking && m_booking->walkIn())
        picker->preset(m_booking->services, m_booking->stylist);
    connect(picker, &QDialog::accepted, this, [this, picker] {
        const QString cash = texts::fromHundredths(picker->totalAmount());
        const QString method = picker->method();
        const QString received = method.isEmpty() || method == memberbook::kCashMethod
                                     ? QStringLiteral("现金")
                                     : method + QStringLiteral("付款");
        if (ui::showMessage(
                window(),
                QStringLiteral("散客消费 %1 元\r\n\r\n收取%2后点【确定】").arg(cash, received),
                MessageKind::OkCancelQuestion) != ui::kAnswerOk)
            return;
        if (!openMemberDatabase())
            return;
        const QList<memberbook::ItemLine> lines = picker->lines();
        const memberbook::Actor who = actor();
        const Result r = ui::offUiThread([&] { return memberbook::sale(lines, who, method); });
        if (r.outcome == Outcome::Unsettled) {
            // Not known whether it was kept: never shown as a failed save to be tried again.
            ui::showMessage(window(), r.error, MessageKind::OkError);
            return;
        }
        if (!r.ok()) {
            reportWriteFailure(r.error);
            return;
        }
        rememberMethod(method);
        ReceiptQueue::instance().afterSale(window(), who);
        setResultLine(QStringLiteral("散客  本次消费 %1 元（%2）")
                          .arg(cash, method.isEmpty() ? memberbook::kCashMethod : method));
        if (m_booking && m_booking->walkIn())
            markBookingDone(QString(), QStringLiteral("sale"));
        ui::showMessage(window(), QStringLiteral("收款成功"), MessageKind::Ok);
        m_cardNumber->setFocus();
    });
    picker->open();
}

void SwipePage::openPicker()
{
    if (!m_shownCard || !openMemberDatabase())
        return;
    const std::optional<catalogue::Catalogue> loaded = priceListToSell(window());
    if (!loaded)
        return;
    const QString card = *m_shownCard;
    auto *picker = new ItemPicker(*loaded, m_cardType->text(), this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    if (m_booking && m_booking->card == card)
        picker->preset(m_booking->services, m_booking->stylist);
    connect(picker, &QDialog::accepted, this, [this, picker, card] {
        // The member shown may have changed while the picker was open.
        if (!m_shownCard || *m_shownCard != card)
            return;
        dropPicked(); // a pick made again replaces the last one
        Picked picked{card, picker->countCard(), picker->lines(), picker->totalText(),
                      m_units->text()};
        if (picked.countCard) {
            m_units->setText(picked.taken);
            m_manualSwipe->setFocus();
        } else {
            m_amount->setText(picked.taken);
            m_amount->setFocus();
        }
        m_picked = picked;
    });
    picker->open();
}

// --- shared steps ----------------------------------------------------------------------------

bool SwipePage::openMemberDatabase()
{
    const QString path = memberDatabasePath();
    // The shop's key may come from the keyring, whose answers reach the UI thread only: asked
    // here (once a process) before anything runs off it.
    (void)databaseKey();
    const memberdb::OpenResult opened = ui::offUiThread([&path] { return memberdb::open(path); });
    if (opened.ok())
        return true;
    ui::showMessage(window(), opened.message(), MessageKind::Ok);
    m_cardNumber->selectAll(); // the next scan replaces the number
    return false;
}

int SwipePage::findAndShowFirstMember()
{
    // Exact and untrimmed; with two members on one card number the first in record order wins.
    const QString card = m_cardNumber->text();
    ShownFields fields;
    const Expected<int> found = ui::offUiThread([&card, &fields]() -> Expected<int> {
        const Expected<int> first = records().findFirst(memberdb::kCardNumber, card);
        if (!first || first.value() == 0)
            return first;
        if (Status s = records().goTo(first.value()); !s)
            return s;
        fields = readShownFields();
        return first;
    });
    if (!found) {
        reportReadFailure(found.status());
        return 0;
    }
    if (found.value() == 0) {
        tellCardNotFound(card);
        return 0;
    }
    if (!showMember(fields))
        return 0;
    return found.value();
}

bool SwipePage::showCurrentMember()
{
    return showMember(ui::offUiThread(readShownFields));
}

bool SwipePage::showMember(const ShownFields &fields)
{
    if (!fields.status) {
        reportReadFailure(fields.status);
        return false;
    }
    m_memberName->setText(fields.name);
    m_phone->setText(fields.phone);
    m_cardType->setText(fields.type);
    // Shown after a find by the card box's text, which is the member's card number.
    m_shownCard = m_cardNumber->text();
    setMemberShown(true);
    const QString card = *m_shownCard;
    const QDate today = ledger::today();
    const bool birthday = ui::offUiThread([&card, &today] {
        const Expected<std::optional<birthdays::Birthday>> b = birthdays::of(card);
        return b && b->has_value() && birthdays::daysUntil(b->value(), today) == 0;
    });
    m_birthdayCard = birthday ? card : QString();
    if (birthday)
        addToResultLine(swipetexts::kBirthdayToday);
    return true;
}

void SwipePage::setMemberShown(bool shown)
{
    if (!shown)
        m_shownCard.reset();
    if (m_picked && (!m_shownCard || *m_shownCard != m_picked->card))
        dropPicked(true);
    m_pick->setEnabled(shown);
    m_pickKey->setEnabled(shown);
    m_history->setEnabled(shown);
    m_historyKey->setEnabled(shown);
}

std::optional<SwipeRows> SwipePage::currentMemberRow(int id)
{
    QStringList values;
    const Status read = ui::offUiThread([&values] { return readListFields(values); });
    if (!read) {
        reportReadFailure(read);
        return std::nullopt;
    }
    SwipeRows row;
    row.append(id, values);
    return row;
}

void SwipePage::appendCurrentMember(int id)
{
    if (const std::optional<SwipeRows> row = currentMemberRow(id))
        m_model->appendRows(*row);
}

void SwipePage::emptySwipeList()
{
    ++m_listGeneration;
    // Rows of a query still on their way are no longer wanted; its end still comes, after
    // whatever empties the list now has read the query box.
    m_pendingRows.clear();
    m_feed->stop();
    m_lastLayoutNs = 0;
    if (m_heldFinish) {
        QMetaObject::invokeMethod(
            this, [this, outcome = *m_heldFinish] { finishQuery(outcome); }, Qt::QueuedConnection);
        m_heldFinish.reset();
    }
    m_model->clear();
    // Whatever comes next is about another member or none.
    setResultLine(QString());
}

void SwipePage::clearFourBoxes()
{
    for (QLineEdit *box : {m_cardNumber, m_memberName, m_phone, m_cardType})
        box->clear();
    setMemberShown(false);
}

void SwipePage::clearFiveBoxes()
{
    clearFourBoxes();
    m_amount->clear();
}

void SwipePage::setResultLine(const QString &text)
{
    m_swipeResult->setText(text);
    m_swipeResult->setToolTip(QString());
}

void SwipePage::addToResultLine(const QString &text)
{
    const QString before = m_swipeResult->text();
    setResultLine(before.isEmpty() ? text : before + QStringLiteral("；") + text);
}

void SwipePage::tellCardNotFound(const QString &card)
{
    // The last member's name beside an unknown number would pass for its holder.
    for (QLineEdit *box : {m_memberName, m_phone, m_cardType})
        box->clear();
    setMemberShown(false);
    if (!texts::isBlank(card)) {
        const QString to = ui::offUiThread([&card] { return movedTo(card); });
        addToResultLine(to.isEmpty() ? swipetexts::kCardNotFound.arg(card)
                                     : swipetexts::kCardMovedAway.arg(card, to));
    }
    // Selected, so that the next scan replaces the number instead of adding to it.
    m_cardNumber->setFocus();
    m_cardNumber->selectAll();
}

void SwipePage::tellDroppedScan(quint64 droppedBefore)
{
    if (ui::droppedKeys() == droppedBefore)
        return;
    // Told instead of what the line said; that stays in its tooltip.
    const QString before = m_swipeResult->text();
    m_swipeResult->setText(swipetexts::kScanNotTaken);
    m_swipeResult->setToolTip(before);
}

void SwipePage::reportReadFailure(const Status &status)
{
    ui::showMessage(window(), memberdb::readFailureText(memberDatabasePath(), status.error()),
                    MessageKind::OkError);
    m_cardNumber->selectAll(); // the next scan replaces the number
}

void SwipePage::reportWriteFailure(const QString &error)
{
    ui::showMessage(window(), saveFailureText(error), MessageKind::OkError);
}

void SwipePage::tellRefusal(const Refusal &refusal)
{
    QLineEdit *box = nullptr;
    if (refusal.entry == RefusedEntry::Count)
        box = m_units;
    else if (refusal.entry == RefusedEntry::Amount)
        box = m_amount;
    ui::showMessage(window(), refusal.text, refusal.kind);
    // The cursor goes where the entry is corrected; the card number is kept selected, so that a
    // scan replaces it.
    m_cardNumber->selectAll();
    if (box) {
        box->setFocus();
        box->selectAll();
    }
}

// --- member query ----------------------------------------------------------------------------

void SwipePage::startQuery()
{
    static const QString fieldsByItem[] = {memberdb::kCardNumber, memberdb::kName,
                                           memberdb::kPhone};
    const int item = m_queryType->currentIndex();
    if (item >= 0 && item < 3)
        m_searchField = fieldsByItem[item];

    // The query reads the file on its own connection; opening it here reports a missing or
    // damaged file instead of finding nothing.
    if (!m_searchField.isEmpty() && openMemberDatabase()) {
        emptySwipeList();
        // Text and mode are taken once, when the query starts: typing on, or a second query
        // clearing the box, does not change a query already running.
        MemberQuery query{memberDatabasePath(), databaseKey(), m_searchField, m_queryText->text(),
                          m_exact->isChecked() ? QueryMode::Exact : QueryMode::Fuzzy};
        const quint64 generation = m_listGeneration;
        QThread *worker = QThread::create([this, query, generation, closing = m_closing] {
            const QueryOutcome outcome =
                runMemberQuery(query, *closing, [this, generation](SwipeRows &&batch) {
                    QMetaObject::invokeMethod(
                        this,
                        [this, generation, rows = std::move(batch)]() mutable {
                            receiveQueryRows(generation, std::move(rows));
                        },
                        Qt::QueuedConnection);
                });
            QMetaObject::invokeMethod(
                this, [this, generation, outcome] { queryWorkerDone(generation, outcome); },
                Qt::QueuedConnection);
        });
        worker->setParent(this);
        m_workers.append(worker);
        connect(worker, &QThread::finished, this, [this, worker] {
            m_workers.removeOne(worker);
            worker->deleteLater();
        });
        worker->start();
    }
    m_cardNumber->setFocus();
}

void SwipePage::receiveQueryRows(quint64 generation, SwipeRows rows)
{
    if (generation != m_listGeneration)
        return; // the list has been emptied for something newer
    m_pendingRows.push_back(std::move(rows));
    if (!m_feed->isActive())
        m_feed->start();
}

void SwipePage::feedQueryRows()
{
    // The view lays out every row of the list again after an insertion, so a turn that takes a
    // burst of batches, or many turns back to back, would hold the window for longer than a
    // frame at 100,000 matches. Each turn takes the batches that fit beside one layout, which
    // costs about what the last one did, and lays them out itself to know that cost.
    QElapsedTimer turn;
    turn.start();
    const qint64 appendNs = std::max<qint64>(kFeedTurnNs - m_lastLayoutNs, 0);
    bool took = false;
    while (!m_pendingRows.empty() && (!took || turn.nsecsElapsed() < appendNs)) {
        m_model->appendRows(m_pendingRows.front());
        m_pendingRows.pop_front();
        took = true;
    }
    if (took) {
        m_queryResult->setText(QStringLiteral("查询到: %1  条信息").arg(m_model->rowCount()));
        QElapsedTimer layout;
        layout.start();
        m_list->doItemsLayout();
        m_lastLayoutNs = layout.nsecsElapsed();
    }
    if (!m_pendingRows.empty())
        return;
    m_feed->stop();
    if (m_heldFinish) {
        const QueryOutcome outcome = *m_heldFinish;
        m_heldFinish.reset();
        finishQuery(outcome);
    }
}

void SwipePage::queryWorkerDone(quint64 generation, const QueryOutcome &outcome)
{
    // A query is done when its matches are in the list.
    if (generation == m_listGeneration && !m_pendingRows.empty())
        m_heldFinish = outcome;
    else
        finishQuery(outcome);
}

void SwipePage::finishQuery(const QueryOutcome &outcome)
{
    // Every query that has read the records empties the search text, as the operator expects.
    if (outcome.visitedAny)
        m_queryText->clear();
    if (!outcome.status) {
        const QString path = memberDatabasePath();
        const bool missing = !ui::offUiThread([&path] { return records().taken(path); });
        ui::showMessage(window(),
                        memberdb::failureText(memberDatabasePath(), missing
                                                                        ? memberdb::kFileMissing
                                                                        : memberdb::kFileDamaged),
                        MessageKind::Ok);
    }
    Q_EMIT queryFinished(outcome.matches);
}

} // namespace md::desk
