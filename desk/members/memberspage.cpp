#include "desk/members/memberspage.h"

#include "core/runpaths.h"
#include "core/texts.h"
#include "desk/bookings/birthdaybox.h"
#include "desk/ledger/memberhistory.h"
#include "desk/ledger/receipt.h"
#include "desk/members/importwizard.h"
#include "desk/members/memberlistmodel.h"
#include "desk/shared/deskcontext.h"
#include "desk/shared/inputfilters.h"
#include "desk/shared/operatorrights.h"
#include "desk/shared/paymentmethods.h"
#include "desk/shared/refusaltext.h"
#include "desk/shared/scrollingpage.h"
#include "desk/swipe/scandetector.h"
#include "shop/admindb.h"
#include "shop/catalogue.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/offthread.h"
#include "ui/textroom.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QTableView>

#include <optional>
#include <utility>

namespace md::desk {

// The operator's answer to the bonus a payment earns.
struct BonusChoice
{
    bool cancelled = false;
    std::optional<catalogue::BonusRule> rule;
};

namespace {

using memberbook::Outcome;
using store::RecordStore;
using ui::MessageKind;
using ui::showMessage;

RecordStore &rs()
{
    return RecordStore::instance();
}

const QString kAddCaption = QStringLiteral("添加会员");
const QString kTopUpCaption = QStringLiteral("会员充值");
const QString kMismatchPrompt = QStringLiteral("存在不正当操作\r\n\r\n将更改为添加新顾客");
const QString kExchanged = QStringLiteral("兑换成功");
const QString kExchangeMismatch = QStringLiteral("操作不当 兑换失败");
const QString kNotEnoughPoints = QStringLiteral("积分不足 兑换失败");

// Refusals of entries the number texts cannot hold, and of a card number already held.
const QString kCardHeld = QStringLiteral("卡号已被会员“%1”使用\r\n\r\n请更换卡号");
const QString kBadAmount = QStringLiteral("充值金额有误或超出范围");
const QString kBadCount = QStringLiteral("充值次数有误或超出范围");
const QString kBadPoints = QStringLiteral("兑换积分有误 兑换失败");
// A file from before card numbers were kept apart may hold one number more than once.
const QString kCardShared =
    QStringLiteral("此卡号有%1条会员记录\r\n\r\n充值、兑换、修改与注销只作用于最后一条");

// A lost card: the member moved to a new card number.
const QString kNewCardEmpty = QStringLiteral("新卡号不能为空！");
const QString kNewCardSame = QStringLiteral("新卡号与原卡号相同\r\n\r\n请输入新卡号");
const QString kNewCardBad = QStringLiteral("新卡号有误\r\n\r\n卡号只能由数字组成，最多30位");
const QString kMoveMismatch = QStringLiteral("存在不正当操作\r\n\r\n换卡失败");
const QString kMoved = QStringLiteral("会员换卡成功\r\n\r\n原卡号：%1\r\n新卡号：%2");

const QString kHistoryCaption = QStringLiteral("历史记录");
const QString kRefunded = QStringLiteral("退款成功\r\n\r\n退还 %1 元（%2）");
const QString kRefundedAndWrittenOff =
    QStringLiteral("退款成功\r\n\r\n退还 %1 元（%2），赠送部分已冲销");
const QString kRefundNote =
    QStringLiteral("卡内余额 %1 元：实付 %2 元，赠送 %3 元\n只退实付部分，赠送部分同时冲销");
const QString kRefundBeyondPaid =
    QStringLiteral("退款金额超过卡内实付余额 %1 元\r\n\r\n赠送部分不退");
const QString kRefundBadAmount = QStringLiteral("退款金额需要填写大于0的数字   最多两位小数");
const QString kRefundNoReason = QStringLiteral("请填写退款原因");
const QString kRefundCountCard = QStringLiteral("次数卡不能退款");
const QString kRefundMismatch = QStringLiteral("存在不正当操作\r\n\r\n退款失败");

// The form's words for what the member book refused; a failed read tells of a damaged file, as a
// failed lookup does.
RefusalWords formRefusals()
{
    return {.cardHeld = kCardHeld,
            .notEnoughPoints = kNotEnoughPoints,
            .badCount = kBadCount,
            .badAmount = kBadAmount,
            .badPoints = kBadPoints,
            .readFailure = RefusalWords::ReadFailure::DamagedFile};
}

// Positions of the member fields in the texts of a record.
constexpr int kCardNumberPos = 2;
constexpr int kNamePos = 3;
constexpr int kSexPos = 4;
constexpr int kPhonePos = 5;
constexpr int kCardTypePos = 6;
constexpr int kVisitsPos = 7;
constexpr int kMoneyPos = 8;
constexpr int kPointsPos = 10;

// Index into the twelve texts of a record (position - 1).
constexpr int at(int position)
{
    return position - 1;
}

// Every field of the current record, in schema order.
Expected<QStringList> readCurrentMember()
{
    QStringList values;
    for (const QString &name : memberdb::fieldNames()) {
        Expected<QString> text = rs().readText(name);
        if (!text)
            return text.status();
        values.append(text.value());
    }
    return values;
}

Expected<QStringList> readMember(int recordNumber)
{
    if (Status s = rs().goTo(recordNumber); !s)
        return s;
    return readCurrentMember();
}

// Whether the looked-up record still holds the card number in the box: the changed-card check,
// made before anything is asked. A record that is gone holds nothing.
Expected<bool> recordHoldsCard(int recordNumber, const QString &card)
{
    if (recordNumber < 1)
        return false;
    if (!RecordStore::usingServer()) {
        const Expected<int> count = rs().recordCount();
        if (!count)
            return count.status();
        if (recordNumber > count.value())
            return false;
    }
    if (Status s = rs().goTo(recordNumber); !s) {
        if (RecordStore::usingServer() && s.error() == store::kOutOfRange)
            return false;
        return s;
    }
    const Expected<bool> deleted = rs().isDeleted();
    if (!deleted)
        return deleted.status();
    if (deleted.value())
        return false;
    const Expected<QString> held = rs().readText(memberdb::kCardNumber);
    if (!held)
        return held.status();
    return held.value() == card;
}

memberbook::Actor who(const DeskContext &context)
{
    return memberbook::actor(context.operatorName());
}

// The top-up bonus a payment earns, told before anything is written. No rule, or no price list:
// nothing to tell, and the enrolment or top-up goes on as it always did.
BonusChoice chooseBonus(QWidget *parent, const QString &cardType, const QString &amount)
{
    BonusChoice choice;
    const std::optional<qint64> paid = texts::parseAmount(amount);
    if (!paid || *paid <= 0)
        return choice;
    const Expected<catalogue::Catalogue> loaded = ui::offUiThread([] { return catalogue::load(); });
    if (!loaded) {
        showMessage(parent, memberdb::kFileDamaged + QStringLiteral("\r\n") + loaded.error(),
                    MessageKind::OkError);
        choice.cancelled = true;
        return choice;
    }
    choice.rule = catalogue::bonusFor(loaded->bonuses, cardType, *paid);
    if (!choice.rule)
        return choice;
    QStringList given;
    if (choice.rule->bonusCents > 0)
        given.append(texts::fromHundredths(choice.rule->bonusCents) + QStringLiteral(" 元"));
    if (choice.rule->bonusVisits > 0)
        given.append(QString::number(choice.rule->bonusVisits) + QStringLiteral(" 次"));
    const QString text =
        QStringLiteral("本次充值 %1 元，赠送 %2\r\n\r\n积分按实付金额累计，确定充值？")
            .arg(texts::fromHundredths(*paid), given.join(QStringLiteral("和 ")));
    choice.cancelled = showMessage(parent, text, MessageKind::OkCancelQuestion) != ui::kAnswerOk;
    return choice;
}

QString sum(const QString &stored, const QString &added)
{
    return texts::fromNumber(texts::toNumber(stored) + texts::toNumber(added));
}

// The shop's key may come from the keyring, whose answers reach the UI thread only: asked here
// (once a process) before the file is opened off it.
memberdb::OpenResult openMemberFile()
{
    const QString path = memberDatabasePath();
    (void)databaseKey();
    return ui::offUiThread([&path] { return memberdb::open(path); });
}

// The birthdays' table is made before an enrolment that brings a birthday (not inside the
// enrolment's transaction); why it could not be, as the enrolment's failure.
std::optional<memberbook::Result> birthdayTableFor(const memberbook::NewMember &member)
{
    if (!member.alongside)
        return std::nullopt;
    const Status made = birthdays::ensureTable();
    if (made)
        return std::nullopt;
    memberbook::Result r;
    r.outcome = memberbook::Outcome::Failed;
    r.error = made.error();
    return r;
}
} // namespace

MembersPage::MembersPage(DeskContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    buildForm();
    buildList();
    setToday(texts::dateText(QDate::currentDate()));
}

MembersPage::~MembersPage() = default;

void MembersPage::buildForm()
{
    // On a window shorter than the design the page scrolls rather than cutting the form.
    m_box = new QGroupBox(QStringLiteral("会员管理"), addScrollingContent(this));
    m_box->setObjectName(QStringLiteral("分组框_添加会员"));
    m_box->setGeometry(1, 1, 205, 440);

    // Labels first, so that the boxes beside them are drawn on top where a wide font overlaps.
    auto label = [this](const QString &text, const QRect &geometry) {
        auto *l = new QLabel(text, m_box);
        l->setGeometry(geometry);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return l;
    };
    label(QStringLiteral("卡号输入支持扫码枪扫码"), QRect(6, 21, 192, 24));
    label(QStringLiteral("会员卡号："), QRect(6, 50, 64, 24));
    label(QStringLiteral("会员名称："), QRect(6, 82, 64, 24));
    label(QStringLiteral("会员性别："), QRect(6, 114, 64, 20));
    label(QStringLiteral("手机号码："), QRect(6, 142, 64, 24));
    label(QStringLiteral("会员类型："), QRect(6, 174, 64, 20));
    label(QStringLiteral("充值次数："), QRect(6, 202, 64, 24));
    label(QStringLiteral("充值金额："), QRect(6, 234, 64, 24));
    label(QStringLiteral("注册时间："), QRect(6, 269, 64, 24));
    label(QStringLiteral("累计积分："), QRect(6, 298, 64, 24));
    label(QStringLiteral("刷积分："), QRect(6, 371, 52, 24));
    label(QStringLiteral("用积分兑换相应的奖励"), QRect(5, 398, 192, 24));

    auto *digitsOnly =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    auto edit = [this, digitsOnly](const char *name, const QRect &geometry, bool digits) {
        auto *e = new QLineEdit(m_box);
        e->setObjectName(QString::fromUtf8(name));
        e->setGeometry(geometry);
        if (digits)
            e->setValidator(digitsOnly);
        return e;
    };
    auto combo = [this](const char *name, const QRect &geometry, const QStringList &items) {
        auto *c = new QComboBox(m_box);
        c->setObjectName(QString::fromUtf8(name));
        c->setGeometry(geometry);
        c->addItems(items);
        return c;
    };
    auto button = [this](const char *name, const QString &caption, const QRect &geometry) {
        auto *b = new QPushButton(caption, m_box);
        b->setObjectName(QString::fromUtf8(name));
        b->setGeometry(geometry);
        b->setEnabled(false);
        return b;
    };

    m_cardNumber = edit("编辑框_入会卡号", QRect(65, 50, 128, 24), true);
    m_name = edit("编辑框_入名称", QRect(65, 82, 128, 24), false);
    m_sex = combo("组合框_入性别", QRect(65, 114, 50, 20),
                  {QStringLiteral("男"), QStringLiteral("女")});
    m_sex->setCurrentIndex(0);
    m_phone = edit("编辑框_入手机号", QRect(65, 142, 128, 24), true);
    m_cardType = combo("组合框_入类型", QRect(65, 174, 66, 20),
                       {memberdb::kCountCard, memberdb::kStoredValueCard, memberdb::kVipCard});
    m_cardType->setCurrentIndex(-1);
    // Counts, amounts and points take any text, judged when the button is pressed: a box that
    // dropped a point or a stray key would change the number without a word.
    m_count = edit("编辑框_充值次数", QRect(65, 202, 128, 24), false);
    m_count->setEnabled(false);
    m_amount = edit("编辑框_入金额", QRect(65, 234, 128, 24), false);
    // Beside the card type, the form's one free place near the amount: how the money is paid.
    m_method = makeMethodBox(m_box);
    m_method->setGeometry(135, 174, 58, 20);
    addMethodKeys(this, m_method);
    m_date = edit("编辑框_入时间", QRect(65, 269, 128, 24), false);
    m_date->setReadOnly(true);

    m_points = new QLabel(m_box);
    m_points->setObjectName(QStringLiteral("透明标签_积分"));
    m_points->setGeometry(59, 298, 64, 24);
    m_points->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_addButton = button("按钮_添加会员", kAddCaption, QRect(128, 301, 70, 24));
    m_modifyButton =
        button("按钮_会员信息修改", QStringLiteral("会员信息修改"), QRect(5, 333, 94, 24));
    m_cancelButton = button("按钮_注销会员", QStringLiteral("注销 会员"), QRect(107, 333, 88, 24));
    m_exchangePoints = edit("编辑框_刷积分", QRect(51, 371, 72, 24), false);
    m_exchangePoints->setEnabled(false);
    m_exchangeButton = button("按钮_刷积分", QStringLiteral("确 认"), QRect(131, 371, 64, 24));
    // Beside the sex list, the one place in the form with room for a button: the history of the
    // member the form shows.
    m_historyButton = button("按钮_会员历史", kHistoryCaption, QRect(123, 112, 70, 24));
    m_historyButton->setToolTip(QStringLiteral("F3"));
    // Right of the scanner hint's text at the top (the card type's right holds the payment
    // method): the member's birthday, in a window of its own.
    m_birthdayButton =
        addBirthdayButton(m_box, QRect(147, 21, 48, 22), [this] { chooseBirthday(); });
    // Under 确 认, right of the short text of the last label: members from another system's
    // spreadsheet, for super administrators only.
    addImportButton(m_box, m_context, QRect(131, 398, 64, 24), [this] { reloadMemberList(); });
    holdWhole(m_box);

    // Installed after the page itself, the guard is asked first, before the page looks for Enter.
    auto *guard = new PasteGuard(this, PasteGuard::Swallowed::Accepted);
    for (QLineEdit *box : {m_cardNumber, m_name, m_phone, m_count, m_amount, m_exchangePoints}) {
        box->installEventFilter(this);
        box->installEventFilter(guard);
    }
    m_sex->installEventFilter(this);
    // Installed last, asked first: a card scanned into the card box replaces what it held (a
    // number that found nothing), never adds to it.
    auto *scans = new ScanDetector(this);
    scans->watch(m_cardNumber);
    connect(scans, &ScanDetector::scanned, this, &MembersPage::takeScannedCard);

    connect(m_cardType, &QComboBox::activated, this, &MembersPage::chooseCardType);
    connect(m_addButton, &QPushButton::clicked, this, &MembersPage::addOrTopUp);
    connect(m_exchangeButton, &QPushButton::clicked, this, &MembersPage::confirmExchange);
    connect(m_modifyButton, &QPushButton::clicked, this,
            [this] { openConfirmWindow(MemberConfirmWindow::Action::Modify); });
    connect(m_cancelButton, &QPushButton::clicked, this,
            [this] { openConfirmWindow(MemberConfirmWindow::Action::CancelMember); });
    connect(m_historyButton, &QPushButton::clicked, this, &MembersPage::showHistory);
    // Active only while the page is shown in the active window.
    auto *historyKey = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(historyKey, &QShortcut::activated, this, &MembersPage::showHistory);
}

void MembersPage::buildList()
{
    m_model = new MemberListModel(this);
    m_list = new QTableView(m_box->parentWidget());
    m_list->setObjectName(QStringLiteral("超级列表框_添加"));
    m_list->setModel(m_model);
    m_list->setGeometry(m_box->width(), 0, 600, 440);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->setCornerButtonEnabled(false);
    // A report list: no row headers, and rows of one fixed height so that 100,000 rows cost no
    // measuring.
    QHeaderView *rowsHeader = m_list->verticalHeader();
    rowsHeader->hide();
    rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowsHeader->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView *header = m_list->horizontalHeader();
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < MemberListModel::kColumns; ++i)
        header->resizeSection(i, MemberListModel::columnWidth(i, m_list->fontMetrics()));
    ui::showCardNumbers(m_list, 1);
}

bool MembersPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_sex && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            m_phone->setFocus();
            return true;
        }
    }
    auto *box = qobject_cast<QLineEdit *>(watched);
    if (box && box->parent() == m_box && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Accepted as well as filtered, so that the parents never see it either.
            event->accept();
            handleEnter(box);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MembersPage::handleEnter(QLineEdit *box)
{
    if (box == m_cardNumber)
        lookUpCardNumber();
    else if (box == m_name)
        m_sex->setFocus(); // the arrows change it, Enter goes on to the phone
    else if (box == m_phone && m_cardType->isEnabled()) {
        // An enrolment needs its card type before the amount: the list opens for arrows and Enter.
        m_cardType->setFocus();
        m_cardType->showPopup();
        // Lit where the arrows start: the type chosen, or the first while none is.
        QAbstractItemView *list = m_cardType->view();
        list->setCurrentIndex(m_cardType->model()->index(qMax(m_cardType->currentIndex(), 0), 0));
    } else if (box == m_phone || box == m_count)
        m_amount->setFocus();
    else if (box == m_amount)
        addOrTopUp();
    else if (box == m_exchangePoints)
        confirmExchange();
}

void MembersPage::takeScannedCard(const QString &scanned)
{
    // As the box takes typed keys: digits only.
    QString card;
    for (const QChar c : scanned)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            card.append(c);
    m_cardNumber->setText(card);
    m_cardNumber->setFocus();
    lookUpCardNumber();
}

void MembersPage::focusCardNumber()
{
    m_cardNumber->setFocus();
}

void MembersPage::showSetting(ShownOn on, const ShowSetting &show)
{
    if (on == ShownOn::MemberPage)
        show(m_box);
}

void MembersPage::setToday(const QString &dateText)
{
    m_date->setText(dateText);
}

bool MembersPage::isTopUpMode() const
{
    return m_addButton->text() == kTopUpCaption;
}

// The caption is the mode; the history belongs to the member a lookup loaded, so it is offered in
// top-up mode only.
void MembersPage::setMode(const QString &caption)
{
    m_addButton->setText(caption);
    m_historyButton->setEnabled(caption == kTopUpCaption);
    // A member looked up has a birthday of its own; one being enrolled keeps the one typed.
    if (caption == kTopUpCaption && m_newBirthday) {
        m_newBirthday.reset();
        showNewBirthday();
    }
    m_birthdayButton->setEnabled(true);
}

void MembersPage::chooseBirthday()
{
    if (isTopUpMode()) {
        editBirthday(window(), m_lookedUpCard);
        return;
    }
    askBirthday(
        window(), m_newBirthday,
        [page = QPointer<MembersPage>(this)](const std::optional<birthdays::Birthday> &birthday) {
            if (!page)
                return;
            page->m_newBirthday = birthday;
            page->showNewBirthday();
        });
}

void MembersPage::showNewBirthday()
{
    // The button says that a birthday waits for the enrolment.
    m_birthdayButton->setText(m_newBirthday ? QStringLiteral("生日✓") : QStringLiteral("生日"));
    m_birthdayButton->setToolTip(m_newBirthday ? QStringLiteral("添加会员时一并保存：") +
                                                     birthdays::text(*m_newBirthday)
                                               : QString());
}

bool MembersPage::openMemberDatabase(QWidget *messageParent)
{
    const memberdb::OpenResult opened = openMemberFile();
    if (!opened.ok())
        showMessage(messageParent, opened.message(), MessageKind::Ok);
    return opened.ok();
}

// Why the member book wrote nothing; the box to correct gets the focus.
void MembersPage::reportRefusal(QWidget *messageParent, const memberbook::Result &result)
{
    const Refusal refusal = refusalText(result, formRefusals());
    QLineEdit *correct = nullptr;
    switch (refusal.entry) {
    case RefusedEntry::CardNumber:
        correct = m_cardNumber;
        break;
    case RefusedEntry::Count:
        correct = m_count;
        break;
    case RefusedEntry::Amount:
        correct = m_amount;
        break;
    case RefusedEntry::Points:
        correct = m_exchangePoints;
        break;
    case RefusedEntry::None:
        break;
    }
    if (correct && correct->isEnabled())
        correct->setFocus();
    showMessage(messageParent, refusal.text, refusal.kind);
}

// The required boxes in the order the operator is told about them; the amount only for a top-up
// or an enrolment.
bool MembersPage::formIsComplete(QWidget *messageParent, bool amountRequired)
{
    const std::pair<QString, const char *> required[] = {
        {m_cardNumber->text(), "卡号不能为空！"}, {m_name->text(), "名称不能为空！"},
        {m_phone->text(), "电话号不能为空！"},    {m_cardType->currentText(), "卡类型不能为空！"},
        {m_amount->text(), "充值金额不能为空！"},
    };
    const int checked = amountRequired ? 5 : 4;
    for (int i = 0; i < checked; ++i) {
        if (texts::isBlank(required[i].first)) {
            showMessage(messageParent, QString::fromUtf8(required[i].second), MessageKind::OkError);
            return false;
        }
    }
    return true;
}

void MembersPage::reloadMemberList()
{
    if (!openMemberDatabase(this))
        return;
    m_model->clear();
    // Sized after the last full reload, so the buffer rarely grows while it fills.
    MemberListModel::Batch batch(m_listChars + m_listChars / 8);
    const Status read = ui::offUiThread([&batch] {
        return rs().readAll(MemberListModel::shownFields(),
                            [&batch](int, const QStringList &values) { batch.append(values); });
    });
    if (!read) {
        showMessage(this, memberdb::failureText(memberDatabasePath(), memberdb::kFileDamaged),
                    MessageKind::Ok);
        return;
    }
    m_model->replaceAll(std::move(batch));
    m_listChars = m_model->textSize();
    offerMethods(m_method, shopMethods());
}

void MembersPage::lookUpCardNumber()
{
    // A number that found nothing, or a lookup refused: kept selected, so the next scan replaces
    // it.
    m_cardNumber->selectAll();
    m_model->clear();
    if (!openMemberDatabase(this))
        return;
    // The card's last operation lost its answer: what became of it is told before anything else.
    const QString card = m_cardNumber->text();
    if (const memberbook::Settlement settled =
            ui::offUiThread([&card] { return memberbook::settle(card); });
        settled.pending) {
        showMessage(this, settled.text, settled.known ? MessageKind::Ok : MessageKind::OkError);
        if (!settled.known)
            return;
    }
    m_points->clear();
    m_name->setFocus();
    m_addButton->setEnabled(true);

    const auto [count, matches] = ui::offUiThread([&card] {
        Expected<int> count = rs().recordCount();
        Expected<QList<int>> matches =
            count ? rs().findAll(memberdb::kCardNumber, card) : count.status();
        return std::pair{std::move(count), std::move(matches)};
    });
    if (!matches) {
        showMessage(this, memberdb::failureText(memberDatabasePath(), memberdb::kFileDamaged),
                    MessageKind::Ok);
        return;
    }
    // Walking the records in order resets the form at every record before the first match.
    if (count.value() > 0 && (matches->isEmpty() || matches->first() > 1))
        resetToAddMode();
    if (matches->isEmpty())
        m_cardNumber->selectAll();
    // Read whole before the form shows them: up to the first that cannot be read.
    QList<QStringList> read;
    const Status readAll = ui::offUiThread([&read, &matches] {
        for (int n : matches.value()) {
            Expected<QStringList> values = readMember(n);
            if (!values)
                return values.status();
            read.append(values.value());
        }
        return Status::success();
    });
    for (qsizetype i = 0; i < read.size(); ++i)
        applyRecord(matches->at(i), read.at(i));
    if (!readAll) {
        showMessage(this, memberdb::failureText(memberDatabasePath(), memberdb::kFileDamaged),
                    MessageKind::Ok);
        return;
    }
    if (matches->size() > 1)
        showMessage(this, kCardShared.arg(matches->size()), MessageKind::OkExclamation);
}

void MembersPage::resetToAddMode()
{
    setMode(kAddCaption);
    m_newBirthday.reset();
    showNewBirthday();
    m_name->clear();
    m_phone->clear();
    m_cardType->setCurrentIndex(-1);
    m_amount->clear();
    m_count->clear();
    m_addButton->setEnabled(true);
    m_cardType->setEnabled(true);
    m_modifyButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
}

void MembersPage::applyRecord(int recordNumber, const QStringList &values)
{
    using namespace memberdb;
    m_modifyButton->setEnabled(true);
    m_cancelButton->setEnabled(true);
    m_lookedUpMoney = values.at(at(kMoneyPos));
    m_lookedUpVisits = values.at(at(kVisitsPos));
    m_name->setText(values.at(at(kNamePos)));
    m_phone->setText(values.at(at(kPhonePos)));
    m_currentRecord = recordNumber;
    m_lookedUpCard = values.at(at(kCardNumberPos));
    m_exchangeButton->setEnabled(true);
    m_exchangePoints->setEnabled(true);

    const QString type = values.at(at(kCardTypePos));
    const int typeIndex = m_cardType->findText(type, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (typeIndex >= 0) {
        m_cardType->setCurrentIndex(typeIndex);
        m_count->setEnabled(type == kCountCard);
    }
    setMode(kTopUpCaption);
    m_sex->setCurrentIndex(values.at(at(kSexPos)) == QStringLiteral("男") ? 0 : 1);

    m_model->appendRow(values.mid(1, MemberListModel::kStoredColumns));
    m_points->setText(sum(m_points->text(), values.at(at(kPointsPos))));

    // A card without counts continues in the amount box.
    if (m_count->isEnabled())
        m_count->setFocus();
    else
        m_amount->setFocus();
    m_cardType->setEnabled(false);
}

void MembersPage::chooseCardType()
{
    if (m_cardType->currentText() == memberdb::kCountCard) {
        m_count->setEnabled(true);
        m_count->setFocus();
    } else {
        m_count->setEnabled(false);
        m_amount->setFocus();
    }
}

void MembersPage::addOrTopUp()
{
    // Business administrators only while the setting allows it, asked at each enrolment.
    const QString operatorName = m_context.operatorName();
    (void)databaseKey(); // the keyring answers on the UI thread only
    if (!ui::offUiThread([&operatorName] { return mayEnrolAndTopUp(operatorName); })) {
        refuseWithoutPermission(this);
        return;
    }
    if (!formIsComplete(this, true))
        return;
    if (!openMemberDatabase(this))
        return;
    if (!isTopUpMode()) {
        enrolFromForm(this);
        return;
    }
    // In top-up mode the type list is disabled already; it stays so whatever the outcome.
    m_cardType->setEnabled(false);
    const bool countCard = m_cardType->currentText() == memberdb::kCountCard;
    const int record = m_currentRecord;
    const QString card = m_cardNumber->text();
    // The card number first: a number changed since the lookup is never topped up, and the bonus
    // is offered once, for the operation that is really written.
    const Expected<bool> holds =
        ui::offUiThread([record, &card] { return recordHoldsCard(record, card); });
    if (!holds) {
        memberbook::Result unread;
        unread.error = holds.error();
        unread.readFailed = true;
        reportRefusal(this, unread);
        return;
    }
    if (!holds.value()) {
        offerEnrolmentInstead(nullptr);
        return;
    }
    const BonusChoice bonus = chooseBonus(this, m_cardType->currentText(), m_amount->text());
    if (bonus.cancelled)
        return; // the form keeps what was typed
    const QString visits = m_count->text();
    const QString amount = m_amount->text();
    const QString method = chosenMethod(m_method);
    const memberbook::Actor actor = who(m_context);
    const memberbook::Result topUp = ui::offUiThread([&] {
        return bonus.rule
                   ? memberbook::topUpWithBonus(record, card, countCard, visits, amount,
                                                bonus.rule->bonusCents, bonus.rule->bonusVisits,
                                                actor, method)
                   : memberbook::topUp(record, card, countCard, visits, amount, actor, method);
    });
    if (topUp.ok()) {
        rememberMethod(method);
        ReceiptQueue::instance().afterOperation(window(), card);
        endInAddMode();
        m_cardNumber->setFocus();
        showMessage(this, QStringLiteral("充值成功"), MessageKind::Ok);
        reloadMemberList();
        return;
    }
    if (topUp.outcome != Outcome::CardChanged) {
        // The form keeps what was typed, for another try.
        reportRefusal(this, topUp);
        return;
    }
    // Changed at the write after all (another desk): the bonus asked stands for the enrolment.
    offerEnrolmentInstead(&bonus);
}

// The card number was changed after the lookup: never top up a member under another number.
void MembersPage::offerEnrolmentInstead(const BonusChoice *asked)
{
    const bool enrol =
        showMessage(this, kMismatchPrompt, MessageKind::OkCancelError) == ui::kAnswerOk;
    setMode(kAddCaption);
    m_cardType->setEnabled(enrol);
    if (enrol)
        enrolFromForm(this, asked);
}

memberbook::NewMember MembersPage::newMember() const
{
    // Texts as they stand, untrimmed; the member book refuses a card number already held.
    memberbook::NewMember member{
        m_cardNumber->text(),      m_name->text(),  m_sex->currentText(), m_phone->text(),
        m_cardType->currentText(), m_count->text(), m_amount->text(),     m_date->text()};
    if (m_newBirthday)
        member.alongside = [card = member.cardNumber, birthday = *m_newBirthday] {
            return birthdays::store(card, birthday);
        };
    return member;
}

memberbook::Result MembersPage::storeAsNewMember()
{
    const memberbook::NewMember member = newMember();
    const memberbook::Actor actor = who(m_context);
    const QString method = chosenMethod(m_method);
    const memberbook::Result added = ui::offUiThread([&member, &actor, &method] {
        if (std::optional<memberbook::Result> noTable = birthdayTableFor(member))
            return *noTable;
        return memberbook::enrol(member, actor, method);
    });
    if (added.ok()) {
        rememberMethod(method);
        ReceiptQueue::instance().afterOperation(window(), member.cardNumber);
    }
    return added;
}

void MembersPage::enrolFromForm(QWidget *messageParent, const BonusChoice *asked)
{
    const BonusChoice bonus =
        asked ? *asked : chooseBonus(messageParent, m_cardType->currentText(), m_amount->text());
    if (bonus.cancelled)
        return;
    const auto enrolWithTheBonus = [&] {
        const memberbook::NewMember member = newMember();
        const memberbook::Actor actor = who(m_context);
        const QString method = chosenMethod(m_method);
        const memberbook::Result added = ui::offUiThread([&] {
            if (std::optional<memberbook::Result> noTable = birthdayTableFor(member))
                return *noTable;
            return memberbook::enrolWithBonus(member, bonus.rule->bonusCents,
                                              bonus.rule->bonusVisits, actor, method);
        });
        if (added.ok())
            rememberMethod(method);
        return added;
    };
    const memberbook::Result added = bonus.rule ? enrolWithTheBonus() : storeAsNewMember();
    if (!added.ok()) {
        // Nothing was written; the form stays for a correction.
        reportRefusal(messageParent, added);
        return;
    }
    clearMemberForm();
    m_cardNumber->setFocus();
    reloadMemberList();
}

void MembersPage::clearMemberForm()
{
    m_newBirthday.reset();
    showNewBirthday();
    m_cardNumber->clear();
    m_name->clear();
    m_phone->clear();
    m_cardType->setCurrentIndex(-1);
    m_amount->clear();
    m_count->clear();
}

void MembersPage::endInAddMode()
{
    clearMemberForm();
    setMode(kAddCaption);
    m_points->clear();
}

void MembersPage::confirmExchange()
{
    if (!isTopUpMode())
        return;
    if (!allowSuperAdministratorAction(m_context, this))
        return;
    if (!openMemberDatabase(this))
        return;
    const int record = m_currentRecord;
    const QString card = m_cardNumber->text();
    const QString points = m_exchangePoints->text();
    const memberbook::Actor actor = who(m_context);
    const memberbook::Result exchanged =
        ui::offUiThread([&] { return memberbook::exchangePoints(record, card, points, actor); });
    if (exchanged.ok()) {
        ReceiptQueue::instance().afterOperation(window(), card);
        endInAddMode();
        reloadMemberList();
        showMessage(this, kExchanged, MessageKind::Ok);
    } else if (exchanged.outcome == Outcome::CardChanged) {
        showMessage(this, kExchangeMismatch, MessageKind::Ok);
    } else {
        reportRefusal(this, exchanged);
        // Points the store cannot take, or a failed read or write: kept for another try.
        if (exchanged.outcome != Outcome::NotEnoughPoints)
            return;
    }
    m_exchangePoints->clear();
}

void MembersPage::showHistory()
{
    if (!m_historyButton->isEnabled())
        return;
    Q_EMIT memberHistoryRequested(m_lookedUpCard);
    showMemberHistory(this, m_lookedUpCard);
}

MemberConfirmWindow *MembersPage::openConfirmWindow(MemberConfirmWindow::Action action)
{
    auto *window = new MemberConfirmWindow(action, this);
    window->setWindowModality(Qt::ApplicationModal);
    connect(window, &MemberConfirmWindow::confirmRequested, this,
            [this, window] { confirmMemberAction(window); });
    connect(window, &MemberConfirmWindow::moveRequested, this,
            [this, window] { moveMemberCard(window); });
    // The cancellation window's 退款: the refund's own window, before the member is cancelled.
    connect(window, &MemberConfirmWindow::refundRequested, this, [this, window] {
        window->close();
        openRefundWindow();
    });
    // Back to the page's window once it closes: its own activation may have been taken while the
    // store was waited for, and not every window system hands it back by itself.
    connect(window, &QDialog::finished, this, [this] {
        if (QWidget *pageWindow = this->window(); pageWindow->isVisible())
            pageWindow->activateWindow();
    });
    window->show();
    window->passwordBox()->setFocus();
    return window;
}

void MembersPage::confirmMemberAction(MemberConfirmWindow *window)
{
    if (window->action() == MemberConfirmWindow::Action::Refund) {
        refundMember(window);
        return;
    }
    if (passwordConfirmed(window))
        carryOutMemberAction(window);
}

// A refund is the owner's: refused at once for anybody else, before its window opens.
void MembersPage::openRefundWindow()
{
    if (!m_cancelButton->isEnabled())
        return;
    if (!allowSuperAdministratorAction(m_context, this))
        return;
    if (!openMemberDatabase(this))
        return;
    const QString card = m_lookedUpCard;
    const memberbook::Balances held{texts::toWhole(m_lookedUpVisits),
                                    texts::toHundredths(m_lookedUpMoney), 0, 0};
    const Expected<memberbook::GivenPart> given =
        ui::offUiThread([&card, &held] { return memberbook::givenPart(card, held); });
    if (!given) {
        showMessage(this, memberdb::failureText(memberDatabasePath(), memberdb::kFileDamaged),
                    MessageKind::Ok);
        return;
    }
    const QStringList methods = shopMethods();
    MemberConfirmWindow *window = openConfirmWindow(MemberConfirmWindow::Action::Refund);
    const qint64 paid = held.cents - given->cents;
    window->refundNote()->setText(kRefundNote.arg(texts::fromHundredths(held.cents),
                                                  texts::fromHundredths(paid),
                                                  texts::fromHundredths(given->cents)));
    window->refundAmountBox()->setText(texts::fromHundredths(std::max<qint64>(paid, 0)));
    offerMethods(window->refundMethodBox(), methods);
    window->refundReasonBox()->setFocus();
}

// After the password: the paid money given back by the method chosen, the given part written
// off; the member stays, and may be cancelled as before.
void MembersPage::refundMember(MemberConfirmWindow *window)
{
    if (!allowSuperAdministratorAction(m_context, window)) {
        window->close();
        return;
    }
    if (!passwordConfirmed(window))
        return;
    const memberdb::OpenResult opened = openMemberFile();
    if (!opened.ok()) {
        showMessage(window, opened.message(), MessageKind::Ok);
        if (opened.error == memberdb::OpenError::Missing)
            window->close();
        return;
    }
    const int record = m_currentRecord;
    const QString card = m_cardNumber->text();
    const memberbook::RefundRequest request{
        window->refundAmountBox()->text(), chosenMethod(window->refundMethodBox()),
        window->refundReasonBox()->text(), adminDatabasePath(), databaseKey()};
    const memberbook::Actor actor = who(m_context);
    const memberbook::Result refunded =
        ui::offUiThread([&] { return memberbook::refund(record, card, request, actor); });
    QWidget *correct = nullptr;
    QString text;
    switch (refunded.outcome) {
    case Outcome::Done: {
        const qint64 paidOut = texts::toHundredths(request.amount);
        const bool writtenOff =
            refunded.after.cents != texts::toHundredths(m_lookedUpMoney) - paidOut ||
            refunded.after.visits != texts::toWhole(m_lookedUpVisits);
        ReceiptQueue::instance().afterOperation(this->window(), card);
        endInAddMode();
        m_cardNumber->setFocus();
        m_modifyButton->setEnabled(false);
        m_cancelButton->setEnabled(false);
        reloadMemberList();
        showMessage(window,
                    (writtenOff ? kRefundedAndWrittenOff : kRefunded)
                        .arg(texts::fromHundredths(paidOut), request.method),
                    MessageKind::Ok);
        window->close();
        return;
    }
    case Outcome::CardChanged:
        setMode(kAddCaption);
        showMessage(window, kRefundMismatch, MessageKind::OkError);
        window->close();
        return;
    case Outcome::NotPermitted:
        showMessage(window, QStringLiteral("没有权限执行此操作"), MessageKind::OkError);
        window->close();
        return;
    case Outcome::BeyondPaid: {
        const memberbook::Balances held{texts::toWhole(m_lookedUpVisits),
                                        texts::toHundredths(m_lookedUpMoney), 0, 0};
        const Expected<memberbook::GivenPart> given =
            ui::offUiThread([&card, &held] { return memberbook::givenPart(card, held); });
        text =
            kRefundBeyondPaid.arg(texts::fromHundredths(held.cents - (given ? given->cents : 0)));
        correct = window->refundAmountBox();
        break;
    }
    case Outcome::BadAmount:
        text = kRefundBadAmount;
        correct = window->refundAmountBox();
        break;
    case Outcome::NoReason:
        text = kRefundNoReason;
        correct = window->refundReasonBox();
        break;
    case Outcome::NotRefundable:
        text = kRefundCountCard;
        break;
    default:
        // Nothing was written; the window stays for another try.
        reportRefusal(window, refunded);
        return;
    }
    if (correct)
        correct->setFocus();
    showMessage(window, text, MessageKind::OkError);
}

// The account file, the typed password and the operator's permission, in the order the
// operator is told about them; false when the action must not go on (told already).
bool MembersPage::passwordConfirmed(MemberConfirmWindow *window)
{
    const QString adminPath = adminDatabasePath();
    (void)databaseKey(); // the keyring answers on the UI thread only
    if (Status reached = ui::offUiThread([&adminPath] { return rs().reach(adminPath); });
        !reached) {
        showMessage(window, reached.error(), MessageKind::OkError);
        return false;
    }
    const store::Presence there = ui::offUiThread([&adminPath] { return rs().exists(adminPath); });
    if (there.isUnknown()) {
        showMessage(window, there.error(), MessageKind::OkError);
        return false;
    }
    if (there.isAbsent()) {
        showMessage(window, memberdb::kFileMissing, MessageKind::Ok);
        return false;
    }
    if (!ui::offUiThread([&adminPath] { return admindb::open(adminPath); })) {
        showMessage(window, memberdb::failureText(adminDatabasePath(), memberdb::kFileDamaged),
                    MessageKind::Ok);
        return false;
    }
    QLineEdit *password = window->passwordBox();
    if (password->text().isEmpty()) {
        password->setFocus();
        showMessage(window, QStringLiteral("请输入密码"), MessageKind::OkError);
        return false;
    }
    return checkOperatorPassword(window) == PasswordCheck::Permitted;
}

// The operator's own account record decides: a wrong password is told at once; an account
// without the permission flag gets its own message once no later record grants the action.
MembersPage::PasswordCheck MembersPage::checkOperatorPassword(MemberConfirmWindow *window)
{
    const QString operatorName = m_context.operatorName();
    QLineEdit *password = window->passwordBox();
    const QString typed = password->text();
    // The accounts are read and the password checked off the UI thread; told below.
    using admindb::SuperCheck;
    const SuperCheck verdict = ui::offUiThread(
        [&operatorName, &typed] { return admindb::checkSuperPassword(operatorName, typed); });
    switch (verdict) {
    case SuperCheck::Unreadable:
        showMessage(window, memberdb::failureText(adminDatabasePath(), memberdb::kFileDamaged),
                    MessageKind::Ok);
        return PasswordCheck::Stop;
    case SuperCheck::NoAccounts:
        return PasswordCheck::Stop;
    case SuperCheck::WrongPassword:
        showMessage(window, QStringLiteral("密码不正确"), MessageKind::OkError);
        password->clear();
        password->setFocus();
        return PasswordCheck::Stop;
    case SuperCheck::Permitted:
        return PasswordCheck::Permitted;
    case SuperCheck::NotPermitted:
    case SuperCheck::NameNotFound:
        break;
    }
    const bool matchedWithoutPermission = verdict == SuperCheck::NotPermitted;
    if (matchedWithoutPermission)
        showMessage(window, QStringLiteral("没有权限执行此操作"), MessageKind::OkError);
    else
        showMessage(window,
                    QStringLiteral("管理员名称与密码错误\r\n\r\n     请重新输入！！！\r\n\r\n"
                                   "或者联系超级管理员添加新管理员"),
                    MessageKind::OkError);
    window->close();
    return PasswordCheck::CloseWindow;
}

void MembersPage::carryOutMemberAction(MemberConfirmWindow *window)
{
    if (!formIsComplete(window, false))
        return;
    const memberdb::OpenResult opened = openMemberFile();
    if (!opened.ok()) {
        showMessage(window, opened.message(), MessageKind::Ok);
        if (opened.error == memberdb::OpenError::Missing)
            window->close();
        return;
    }
    const bool modify = window->action() == MemberConfirmWindow::Action::Modify;
    // Disabled whatever the outcome: the prompt below decides again when the number was changed.
    m_cardType->setEnabled(false);
    const int record = m_currentRecord;
    const QString card = m_cardNumber->text();
    const memberbook::MemberDetails details{m_name->text(), m_sex->currentText(), m_phone->text(),
                                            m_date->text()};
    const memberbook::Actor actor = who(m_context);
    const memberbook::Result done = ui::offUiThread([&] {
        return modify ? memberbook::modify(record, card, details, actor)
                      : memberbook::cancel(record, card, actor);
    });
    if (done.ok()) {
        endInAddMode();
        m_cardNumber->setFocus();
        m_modifyButton->setEnabled(false);
        m_cancelButton->setEnabled(false);
        showMessage(window,
                    modify ? QStringLiteral("会员信息修改成功") : QStringLiteral("会员注销成功"),
                    MessageKind::Ok);
        window->close();
    } else if (done.outcome != Outcome::CardChanged) {
        // The member stays as it was; the window stays open for another try.
        reportRefusal(window, done);
        return;
    } else if (showMessage(window, kMismatchPrompt, MessageKind::OkCancelError) == ui::kAnswerOk) {
        // Enrols the form as a new member; the window stays open and nothing is modified.
        setMode(kAddCaption);
        m_cardType->setEnabled(true);
        if (const memberbook::Result added = storeAsNewMember(); !added.ok()) {
            reportRefusal(window, added);
        } else {
            clearMemberForm();
            m_cardNumber->setFocus();
        }
    } else {
        setMode(kAddCaption);
        m_cardType->setEnabled(false);
        window->close();
    }
    reloadMemberList();
}

// A lost card: after the password, the member at the looked-up record moves to the new card
// number with everything it holds. The rights are read again here, where it runs.
void MembersPage::moveMemberCard(MemberConfirmWindow *window)
{
    QLineEdit *newCard = window->newCardBox();
    if (!newCard)
        return;
    if (!allowSuperAdministratorAction(m_context, window)) {
        window->close();
        return;
    }
    if (!passwordConfirmed(window))
        return;
    const QString target = newCard->text();
    const QString card = m_cardNumber->text();
    QString refusal;
    if (texts::isBlank(target))
        refusal = kNewCardEmpty;
    else if (target == card)
        refusal = kNewCardSame;
    if (!refusal.isEmpty()) {
        newCard->setFocus();
        showMessage(window, refusal, MessageKind::OkError);
        return;
    }
    const memberdb::OpenResult opened = openMemberFile();
    if (!opened.ok()) {
        showMessage(window, opened.message(), MessageKind::Ok);
        if (opened.error == memberdb::OpenError::Missing)
            window->close();
        return;
    }
    const int record = m_currentRecord;
    const memberbook::Actor actor = who(m_context);
    const memberbook::Result moved =
        ui::offUiThread([&] { return memberbook::moveCard(record, card, target, actor); });
    switch (moved.outcome) {
    case Outcome::Done:
        endInAddMode();
        m_cardNumber->setFocus();
        m_modifyButton->setEnabled(false);
        m_cancelButton->setEnabled(false);
        showMessage(window, kMoved.arg(card, target), MessageKind::Ok);
        window->close();
        break;
    case Outcome::CardChanged:
        // The card box was changed after the lookup: nobody is moved, and the form no longer
        // stands for the member looked up.
        setMode(kAddCaption);
        showMessage(window, kMoveMismatch, MessageKind::OkError);
        window->close();
        break;
    case Outcome::BadCardNumber:
    case Outcome::CardHeld: {
        // The new card number is refused: it is corrected in its own box.
        RefusalWords words = formRefusals();
        words.badCardNumber = kNewCardBad;
        const Refusal refusal = refusalText(moved, words);
        newCard->setFocus();
        showMessage(window, refusal.text, refusal.kind);
        return;
    }
    default:
        // The member stays on its card; the window stays open for another try.
        reportRefusal(window, moved);
        return;
    }
    reloadMemberList();
}

} // namespace md::desk
