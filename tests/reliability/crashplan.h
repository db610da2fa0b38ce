#pragma once

// The member work of the crash-safety child, fixed in advance: from the lines a killed child
// reported, the test knows what the member file must hold.
#include "core/texts.h"
#include "shop/memberdb.h"

#include <QString>
#include <QStringList>

#include <array>

namespace reliability {

enum class Operation { Enrol, TopUp, Swipe };

// Every card goes through these steps, one after the other, before the next card starts.
inline constexpr std::array<Operation, 7> kCardSteps{
    Operation::Enrol, Operation::Swipe, Operation::TopUp, Operation::Swipe,
    Operation::Swipe, Operation::TopUp, Operation::Swipe};
inline constexpr int kStepsPerCard = int(kCardSteps.size());

// What the child types.
inline const QString kEnrolCount = QStringLiteral("10");
inline const QString kEnrolAmount = QStringLiteral("100");
inline const QString kTopUpCount = QStringLiteral("5");
inline const QString kTopUpAmount = QStringLiteral("20");
inline const QString kSwipeAmount = QStringLiteral("7");
inline const QString kDate = QStringLiteral("2024年1月2日");
inline const QString kOperator = QStringLiteral("QMX7软件");

// Even cards count visits, odd cards hold money.
inline bool isCountCard(int card)
{
    return card % 2 == 0;
}

// Digits only, as the entry box takes them; unique over runs.
inline QString cardNumber(int run, int card)
{
    return QStringLiteral("%1%2").arg(run + 100).arg(card, 3, 10, QLatin1Char('0'));
}

inline QString memberName(const QString &card)
{
    return QStringLiteral("会员") + card;
}

inline QString memberPhone(const QString &card)
{
    return QStringLiteral("139") + card;
}

// The twelve stored fields of a card after its first `steps` steps (steps >= 1).
inline QStringList memberAfter(int run, int card, int steps)
{
    using md::texts::fromNumber;
    using md::texts::toNumber;
    const QString number = cardNumber(run, card);
    const bool counts = isCountCard(card);
    QString count = counts ? kEnrolCount : QString();
    QString money = kEnrolAmount;
    QString points = kEnrolAmount;
    QString swipes;
    for (int step = 1; step < steps; ++step) {
        switch (kCardSteps.at(step)) {
        case Operation::Enrol:
            break;
        case Operation::TopUp:
            if (counts)
                count = fromNumber(toNumber(count) + toNumber(kTopUpCount));
            money = fromNumber(toNumber(money) + toNumber(kTopUpAmount));
            points = fromNumber(toNumber(points) + toNumber(kTopUpAmount));
            break;
        case Operation::Swipe:
            swipes = fromNumber(toNumber(swipes) + 1);
            if (counts)
                count = fromNumber(toNumber(count) - 1);
            else
                money = fromNumber(toNumber(money) - toNumber(kSwipeAmount));
            break;
        }
    }
    return {QStringLiteral("0"),
            number,
            memberName(number),
            QStringLiteral("男"),
            memberPhone(number),
            counts ? md::memberdb::kCountCard : md::memberdb::kStoredValueCard,
            count,
            money,
            kOperator,
            points,
            kDate,
            swipes};
}

// The account work of the crash-safety child: account i (from 1) and its password.
inline QString accountName(int i)
{
    return QStringLiteral("店员%1").arg(i);
}

inline QString accountPassword(int i)
{
    return QStringLiteral("密%1").arg(i);
}

} // namespace reliability
