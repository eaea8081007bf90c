#pragma once
// Internal helpers of the session code: close codes, sleeping, blocking workers.

#include <tandolin/aufgabe.hpp>
#include <tandolin/fehler.hpp>
#include <tandolin/frist.hpp>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tandolin::intern {

// The application closes this program puts on its connections. No side reads them.
inline constexpr std::uint64_t code_normal = 0;
inline constexpr std::uint64_t code_abgelehnt = 1;
inline constexpr std::string_view grund_abgelehnt = "abgelehnt";
inline constexpr std::string_view grund_ende = "ende";
inline constexpr std::string_view grund_bild = "bild";
inline constexpr std::string_view grund_beendet = "beendet";

inline constexpr std::string_view arbeiter_fehlgeschlagen = "Hintergrundarbeit fehlgeschlagen";

// An async sleep; returns early (false) when the task is cancelled.
inline asio::awaitable<void> schlafen(std::chrono::steady_clock::duration dauer) {
    asio::steady_timer t(co_await asio::this_coro::executor, dauer);
    co_await t.async_wait(asio::use_awaitable);
}

template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::optional<R>> arbeit(F f) {
    co_return std::optional<R>(f());  // optional: co_spawn needs a default-constructible result
}

// Runs f on the blocking workers and resumes on the caller's executor. A worker that throws
// becomes a Fehler.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<Ergebnis<R>> auf_arbeiter(asio::any_io_executor arbeiter, F f) {
    auto gestartet = asio::co_spawn(arbeiter, arbeit(std::move(f)), asio::use_awaitable);
    try {
        std::optional<R> r = co_await std::move(gestartet);
        co_return Ergebnis<R>(std::move(*r));
    } catch (const asio::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;  // the task itself is cancelled
        co_return Ergebnis<R>(Fehler(std::string(arbeiter_fehlgeschlagen)));
    } catch (const std::exception&) {
        co_return Ergebnis<R>(Fehler(std::string(arbeiter_fehlgeschlagen)));
    }
}

}  // namespace tandolin::intern
