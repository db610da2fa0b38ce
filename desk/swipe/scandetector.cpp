#include "desk/swipe/scandetector.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <utility>

namespace md::desk {
namespace {

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
           key == Qt::Key_Meta || key == Qt::Key_AltGr;
}

// A key that puts text into the box: printable, without Ctrl or Alt (Shift is how a scanner types
// capitals).
bool isCharacter(const QKeyEvent *key)
{
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QString text = key->text();
    return mods == Qt::NoModifier && !text.isEmpty() && text.at(0).isPrint();
}

} // namespace

ScanDetector::ScanDetector(QObject *parent) : QObject(parent) {}

void ScanDetector::watch(QLineEdit *box)
{
    box->installEventFilter(this);
    m_bursts.insert(box, Burst{});
    connect(box, &QObject::destroyed, this,
            [this, box] { m_bursts.remove(box); }); // only the pointer, never dereferenced
}

bool ScanDetector::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *box = static_cast<QLineEdit *>(watched);
        if (m_bursts.contains(box) && keyPressed(box, static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool ScanDetector::keyPressed(QLineEdit *box, const QKeyEvent *key)
{
    Burst &burst = m_bursts[box];
    if (isModifierKey(key->key()))
        return false; // a scanner's Shift for a capital belongs to the burst
    const quint64 at = key->timestamp();
    const bool quick = at != 0 && burst.last != 0 && at >= burst.last &&
                       at - burst.last <= kMaxGapMs && !burst.text.isEmpty();
    // Held keys repeat by themselves, about as fast as a slow scanner: never a scan.
    const bool timed = at != 0 && !key->isAutoRepeat();

    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        const qsizetype keys = burst.text.size() + (quick ? 1 : 0);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const bool scan = timed && plain && keys >= kMinKeys;
        const Burst taken = std::exchange(burst, Burst{});
        if (!scan)
            return false;
        box->setText(taken.before);
        Q_EMIT scanned(taken.text);
        return true;
    }
    if (!timed || !isCharacter(key)) {
        burst = Burst{};
        return false;
    }
    if (!quick)
        burst = Burst{box->text(), QString(), 0};
    burst.text += key->text();
    burst.last = at;
    return false;
}

} // namespace md::desk
