#pragma once
// An operation raced against a timer: whichever ends first wins, and the other is cancelled.

#include <tandolin/fehler.hpp>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tandolin {

// The operation's result, or nothing when the time ran out first.
template <class T>
asio::awaitable<std::optional<T>> mit_frist(asio::awaitable<T> op,
                                            std::chrono::steady_clock::duration frist) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer t(co_await asio::this_coro::executor, frist);
    auto ablauf = t.async_wait(asio::use_awaitable);
    auto erstes = std::move(op) || std::move(ablauf);
    auto r = co_await std::move(erstes);
    if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
    co_return std::nullopt;
}

namespace detail {
inline asio::awaitable<bool> zu_ende(asio::awaitable<void> op) {
    co_await std::move(op);
    co_return true;
}
}  // namespace detail

// True when the operation ended in time.
inline asio::awaitable<bool> mit_frist(asio::awaitable<void> op,
                                       std::chrono::steady_clock::duration frist) {
    auto rennen = mit_frist(detail::zu_ende(std::move(op)), frist);
    auto r = co_await std::move(rennen);
    co_return r.has_value();
}

// An operation that can fail: running out of time is one more failure, the error `abgelaufen`.
template <class T>
asio::awaitable<Ergebnis<T>> mit_frist(asio::awaitable<Ergebnis<T>> op,
                                       std::chrono::steady_clock::duration frist,
                                       std::string_view abgelaufen) {
    auto bis_dahin = mit_frist(std::move(op), frist);
    auto r = co_await std::move(bis_dahin);
    if (!r) co_return Fehler(std::string(abgelaufen));
    co_return std::move(*r);
}

}  // namespace tandolin
