#pragma once

#include "core/result.h"
#include "shop/memberbook.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The counter's price list in the member file: services, stylists, a discount per money card
// type, top-up bonus rules and the shop's payment methods, with the rules that price a line and
// pick a bonus. Changes are written to the member file (the current file of the record store) and
// journaled in the account file's audit.
namespace md::catalogue {

inline constexpr qint64 kNoDiscount = 10000; // hundredths of a percent: the whole price
inline constexpr qint64 kMaxQuantity = 999;

enum class Commission { Rate, Fixed };

struct Service
{
    qint64 id = 0;
    QString name;
    qint64 price = 0;  // hundredths
    qint64 visits = 0; // taken from a count card per unit
    Commission commissionKind = Commission::Rate;
    qint64 commission = 0; // Rate: hundredths of a percent of the amount; Fixed: hundredths a unit
    bool active = true;
    bool operator==(const Service &) const = default;
};

struct Stylist
{
    qint64 id = 0;
    QString name;
    bool active = true;
    bool operator==(const Stylist &) const = default;
};

struct BonusRule
{
    qint64 id = 0;
    QString cardType;
    qint64 minPaid = 0;    // hundredths
    qint64 bonusCents = 0; // money given
    qint64 bonusVisits = 0;
    bool operator==(const BonusRule &) const = default;
};

// A way money changes hands at the counter. One in use by a ledger row is hidden, never deleted.
struct PaymentMethod
{
    qint64 id = 0;
    QString name;
    bool active = true;
    bool operator==(const PaymentMethod &) const = default;
};
// The shop's list before anybody edits it, in its order.
QStringList defaultMethods(); // 现金, 微信, 支付宝, 银行卡, 其他

struct Catalogue
{
    QList<PaymentMethod> methods;     // in the shop's order (the defaults in a file without any)
    QList<Service> services;          // by name
    QList<Stylist> stylists;          // by name
    QHash<QString, qint64> discounts; // card type: hundredths of a percent paid
    QList<BonusRule> bonuses;         // by card type, then the least paid
    // The rate a card type pays: a count card pays in visits, so always the whole price.
    qint64 discountFor(const QString &cardType) const;
    // The names the counter offers, in order.
    QStringList activeMethods() const;
};

// --- the rules -------------------------------------------------------------------------------

// What quantity units of a service at price cost at the discount: rounded half up to the
// hundredth once per line, so that a line is what the slip shows and a row is the sum of its
// lines.
qint64 lineAmount(qint64 price, qint64 quantity, qint64 discount);
// The stylist's commission on a line: a rate of the line's amount, rounded half up to the
// hundredth like the amount; or a fixed amount a unit, exact.
qint64 lineCommission(const Service &service, qint64 amount, qint64 quantity);
// The line as a swipe of a card of cardType writes it. A count card pays in visits: its line
// keeps the whole price as its amount (what the commission is reckoned on) and takes the
// service's visits; a money card pays the discounted amount.
memberbook::ItemLine priceLine(const Service &service, const QString &stylist, qint64 quantity,
                               const QString &cardType, const Catalogue &catalogue);
// The rule a payment of paid hundredths onto a card of cardType earns: of the card type's rules
// that paid reaches, the one asking the most (rules do not add up). None when nothing matches or
// nothing is paid.
std::optional<BonusRule> bonusFor(const QList<BonusRule> &rules, const QString &cardType,
                                  qint64 paid);

// --- storage (the current file of the record store must be the member file) ------------------

// The tables of the price list and of the swipes' lines, made when missing (with the ledger's
// bonus column), in one transaction.
Status ensureTables();
// The price list; empty when the file has none yet.
Expected<Catalogue> load();
// Whether the file has the price list's tables.
Expected<bool> hasTables();

// Why a change was refused; nothing was written then.
enum class Refusal {
    None,
    NameEmpty,
    NameTaken,
    BadPrice,
    BadVisits,
    BadCommission,
    BadRate,
    BadBonus,
    UnknownCardType,
    NotFound,
};
QString refusalText(Refusal refusal);

// What the operator typed for a service.
struct ServiceEntry
{
    QString name;
    QString price;
    QString visits; // empty: 0
    Commission commissionKind = Commission::Rate;
    QString commission; // a percentage ("12.5") or an amount a unit; empty: 0
    bool active = true;
};
// What a change did, for the page's message.
enum class Done { Added, Changed, Removed, Deactivated };
struct Outcome
{
    Refusal refusal = Refusal::None;
    Done done = Done::Added;
    qint64 id = 0;
    bool ok() const { return refusal == Refusal::None; }
};

// Each change checks its entries and the names in one transaction on the member file, then
// journals itself in the audit of the account file at accountPath (the member file is made
// current again afterwards). A failed audit write is reported; the change stays.
struct Writer
{
    QString memberPath;
    QString accountPath;
    QString key;
    memberbook::Actor who;

    // id 0 adds.
    Expected<Outcome> saveService(qint64 id, const ServiceEntry &entry) const;
    // Deletes a service no line names yet; one in use is made inactive.
    Expected<Outcome> removeService(qint64 id) const;
    Expected<Outcome> saveStylist(qint64 id, const QString &name, bool active) const;
    Expected<Outcome> removeStylist(qint64 id) const;
    // rate: the percentage paid ("88" for 12% off; "100" or empty: no discount).
    Expected<Outcome> setDiscount(const QString &cardType, const QString &rate) const;
    Expected<Outcome> saveBonus(qint64 id, const QString &cardType, const QString &minPaid,
                                const QString &bonusMoney, const QString &bonusVisits) const;
    Expected<Outcome> removeBonus(qint64 id) const;
    // id 0 adds (at the end of the list).
    Expected<Outcome> saveMethod(qint64 id, const QString &name, bool active) const;
    // Deletes a method no ledger row names; one in use is hidden (made inactive).
    Expected<Outcome> removeMethod(qint64 id) const;

private:
    Status journal(const QString &subject, const QString &note) const;
};

// --- the period's splits (read as one snapshot of the file at path) ---------------------------

// Per stylist: lines, their amounts and commissions, of the ledger rows of the days from..to
// (both whole days). Every stylist of the price list is listed, active or not, with nothing too;
// lines naming no stylist come under the empty name. By name.
struct StylistFigures
{
    QString stylist;
    qint64 lines = 0;
    qint64 amount = 0;
    qint64 commission = 0;
    bool operator==(const StylistFigures &) const = default;
};
Expected<QList<StylistFigures>> byStylist(const QString &path, const QString &key,
                                          const QDate &from, const QDate &to);
// Per service named by the period's lines (a service since made inactive or renamed is still
// reported under the name the lines carry): units sold and their amounts. By name.
struct ServiceFigures
{
    QString service;
    qint64 units = 0;
    qint64 amount = 0;
    bool operator==(const ServiceFigures &) const = default;
};
Expected<QList<ServiceFigures>> byService(const QString &path, const QString &key,
                                          const QDate &from, const QDate &to);

// Texts of the values as the page shows them.
QString rateText(qint64 hundredthsOfPercent);   // 1250 -> "12.5"
QString commissionText(const Service &service); // "12.5%" or "8元/次"

} // namespace md::catalogue
