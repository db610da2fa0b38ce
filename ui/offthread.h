#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace md::ui {

// Runs work (store calls, never widgets) on a worker thread while the UI thread waits for it. A
// quick answer is simply waited for. A slow one (a server that takes its time, a card another
// desk holds) is waited for in an event loop that keeps every window painting and its timers
// running, but drops the operator's input (keys, clicks, closing a window): a second scan or a
// second click is not taken while the first is unanswered. Off the UI thread, work runs where it
// is called. work's thread-local state (an operation's identity) stays on one thread throughout.
void runOffUiThread(const std::function<void()> &work);

template <class F> auto offUiThread(F &&work) -> std::invoke_result_t<F &>
{
    using R = std::invoke_result_t<F &>;
    if constexpr (std::is_void_v<R>) {
        runOffUiThread(work);
    } else {
        std::optional<R> result;
        runOffUiThread([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

// Threads for long store work started in the background (a session's chores, the account list at
// start): never Qt's global pool, whose threads Qt's own drawing waits for when it fills large
// areas in parallel; a long task there holds up the paint of a window.
QThreadPool &backgroundWork();

// True while the UI thread waits in runOffUiThread's event loop (input is being dropped).
bool waitingOffUiThread();

// A bar-code scanner is a keyboard that sends a card number's keys at most this far apart
// (milliseconds, by the key events' own timestamps) and ends it with Enter.
inline constexpr quint64 kScannerKeyGapMs = 30;

// Key presses that carried text (or Enter) and were dropped: while an answer was awaited, and the
// rest of a scanner's burst that began then, up to its Enter. A burst is dropped whole, never its
// tail taken as a shorter number. Counted from the program's start, so that a window can compare
// the count before and after an action and tell the operator that a scan was not taken.
quint64 droppedKeys();

} // namespace md::ui
