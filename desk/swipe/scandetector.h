#pragma once

#include "ui/offthread.h"

#include <QHash>
#include <QObject>
#include <QString>

class QKeyEvent;
class QLineEdit;

namespace md::desk {

// Tells a bar-code scanner from a person by the timing of the keys in an entry box. The scanner
// is a keyboard to the system: it sends a whole card number within a few milliseconds and ends it
// with Enter. When such a burst ends in Enter, the Enter never reaches the box, the burst's
// characters are taken back out of it and scanned() carries them instead. Keys typed at a
// person's speed pass unchanged.
//
// The clock is the key events' own timestamps (milliseconds), so tests send events with chosen
// times instead of waiting. An event without a timestamp (0: made up by a program, not by a
// keyboard) counts as typed by a person.
class ScanDetector final : public QObject
{
    Q_OBJECT

public:
    // Keys at most this far apart belong to one burst. A scanner sends each key within a few
    // milliseconds (slow wireless ones within about 15); a person's keys are rarely under 30 ms
    // apart, and never four in a row.
    static constexpr quint64 kMaxGapMs = ui::kScannerKeyGapMs;
    // Keys a burst needs to be a scan, its Enter included when that is quick too: "888" and a
    // quick Enter are four keys. A burst of four characters followed by an Enter at any speed is a
    // scan as well (a scanner set up to send no Enter of its own, the operator pressing it).
    static constexpr int kMinKeys = 4;

    explicit ScanDetector(QObject *parent = nullptr);

    // Watches the box's keys from now on.
    void watch(QLineEdit *box);

Q_SIGNALS:
    // A card number arrived at scanner speed in the box; the box holds again what it held before.
    void scanned(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Burst
    {
        QString before; // the box's text before the burst's first key
        QString text;   // the characters of the burst
        quint64 last = 0;
    };
    bool keyPressed(QLineEdit *box, const QKeyEvent *key);

    QHash<QLineEdit *, Burst> m_bursts;
};

} // namespace md::desk
