#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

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

// True while the UI thread waits in runOffUiThread's event loop (input is being dropped).
bool waitingOffUiThread();

} // namespace md::ui
