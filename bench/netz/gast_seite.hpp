#pragma once
// The guest's side of one dial in the network benchmarks: takes the next attempt, runs the
// handshake, accepts the helper's stream, reads its one byte and closes the connection.

#include <tandolin/netz/netz.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>

namespace tandolin::bench {

inline constexpr auto tupel = asio::experimental::as_tuple(asio::use_awaitable);

inline asio::awaitable<bool> gast_seite(netz::Endpunkt gast) {
    auto v = co_await gast.annehmen();
    if (!v) co_return false;
    auto c = co_await v->aufbauen();
    if (!c) co_return false;
    auto s = co_await c->bidi_annehmen();
    if (!s) co_return false;
    char b;
    auto [ec, n] = co_await asio::async_read(s->empfangen, asio::buffer(&b, 1), tupel);
    c->schliessen(0, "ende");
    co_return !ec;
}

}  // namespace tandolin::bench
