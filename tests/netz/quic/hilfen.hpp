#pragma once
// Shared pieces of the QUIC tests: fixed identities and a connected pair of connections over a
// loopback path.

#include "laufwerk.hpp"
#include "quic/quic.hpp"
#include "udp_pfad.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <future>
#include <thread>

namespace tandolin::netz::test {

using namespace std::chrono_literals;
using detail::Identitaet;
using detail::QuicParameter;
inline constexpr auto tupel = asio::experimental::as_tuple(asio::use_awaitable);

using tandolin::test::ausfuehren;

inline Schluessel saat(std::uint8_t wert) {
    Schluessel s;
    s.fill(wert);
    return s;
}

inline std::shared_ptr<const Identitaet> identitaet(std::uint8_t wert) {
    auto id = Identitaet::aus_schluessel(saat(wert));
    EXPECT_TRUE(id.ok());
    return *id;
}

inline QuicParameter schnell() {
    QuicParameter p;
    p.leerlauf = 5s;
    p.keep_alive = 1s;
    return p;
}

struct Aufbau {
    std::shared_ptr<const Identitaet> client = identitaet(1);
    std::shared_ptr<const Identitaet> server = identitaet(2);
    std::optional<Kennung> erwartet;  // default: the server's key
    std::string alpn = "tandolin/1";
    std::vector<std::string> server_alpn{"tandolin/1"};
    QuicParameter param = schnell();
    std::optional<detail::Stoerung> stoerung;  // applied in both directions
};

struct Paar {
    Ergebnis<Verbindung> client = Fehler("");
    Ergebnis<Verbindung> server = Fehler("");
    std::shared_ptr<detail::GestoerterPfad> client_pfad, server_pfad;  // with a Stoerung
};

// Two loopback paths that delay, lose and reorder as `s` says, each direction with a seed of
// its own.
inline std::pair<std::shared_ptr<detail::GestoerterPfad>, std::shared_ptr<detail::GestoerterPfad>>
gestoerte_pfade(detail::Stoerung s) {
    auto [pc, ps] = detail::UdpPfad::paar();
    auto gegen = s;
    gegen.saat += 1000;
    return {std::make_shared<detail::GestoerterPfad>(pc, s),
            std::make_shared<detail::GestoerterPfad>(ps, gegen)};
}

// Connects a client over `c` to a server over `s`, as `a` says (its Stoerung aside).
inline asio::awaitable<Paar> verbinden(Aufbau a, std::shared_ptr<detail::Pfad> c,
                                       std::shared_ptr<detail::Pfad> s) {
    using namespace asio::experimental::awaitable_operators;
    Kennung ziel = a.erwartet.value_or(a.server->kennung());
    auto [client, server] = co_await (detail::quic_verbinden(c, a.client, ziel, a.alpn, a.param) &&
                                      detail::quic_annehmen(s, a.server, a.server_alpn, a.param));
    Paar paar;
    paar.client = std::move(client);
    paar.server = std::move(server);
    co_return paar;
}

inline asio::awaitable<Paar> verbinden(Aufbau a) {
    if (!a.stoerung) {
        auto [pc, ps] = detail::UdpPfad::paar();
        co_return co_await verbinden(a, pc, ps);
    }
    auto [pc, ps] = gestoerte_pfade(*a.stoerung);
    auto paar = co_await verbinden(a, pc, ps);
    paar.client_pfad = pc;
    paar.server_pfad = ps;
    co_return paar;
}

// Both connections are up; otherwise records a test failure that names the errors.
inline bool verbunden(const Paar& paar) {
    if (paar.client.ok() && paar.server.ok()) return true;
    ADD_FAILURE() << "not connected: client "
                  << (paar.client.ok() ? "ok" : paar.client.fehler().kette()) << ", server "
                  << (paar.server.ok() ? "ok" : paar.server.fehler().kette());
    return false;
}

// Connects a pair as `a` says and runs `rumpf(paar)` on a runtime of its own; a pair that does
// not connect fails the test.
template <class Rumpf>
void mit_paar(const Aufbau& a, Rumpf rumpf, int faeden = 4) {
    ausfuehren(
        [&]() -> asio::awaitable<void> {
            auto paar = co_await verbinden(a);
            if (verbunden(paar)) co_await rumpf(paar);
        },
        faeden);
}

// The byte at stream offset `i`: position-dependent, so lost, doubled or swapped bytes show.
inline std::uint8_t muster(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 2654435761u) >> 11 ^ (i >> 7));
}

}  // namespace tandolin::netz::test

namespace tandolin::netz::test {

// Writes `n` pattern bytes with asio::async_write, then finishes the stream when `beenden`.
inline asio::awaitable<asio::error_code> muster_schreiben(Sendehaelfte s, std::uint64_t n,
                                                          bool beenden = true) {
    std::vector<std::uint8_t> stueck(100'000);
    for (std::uint64_t pos = 0; pos < n;) {
        const std::size_t laenge =
            static_cast<std::size_t>(std::min<std::uint64_t>(stueck.size(), n - pos));
        for (std::size_t i = 0; i < laenge; ++i) stueck[i] = muster(pos + i);
        auto [ec, geschrieben] =
            co_await asio::async_write(s, asio::buffer(stueck.data(), laenge), tupel);
        if (ec) co_return ec;
        pos += geschrieben;
    }
    if (beenden) {
        auto fin = co_await s.beenden();
        if (!fin) co_return make_error_code(detail::QuicFehler::intern);
    }
    co_return asio::error_code{};
}

struct Gelesen {
    asio::error_code fehler;  // eof at a clean end
    std::uint64_t anzahl = 0;
    bool muster_stimmt = true;
};

// Reads until the end or an error and checks every byte against the pattern.
inline asio::awaitable<Gelesen> muster_lesen(Empfangshaelfte e) {
    Gelesen g;
    std::vector<std::uint8_t> puffer(70'000);
    for (;;) {
        auto [ec, n] = co_await e.async_read_some(asio::buffer(puffer), tupel);
        for (std::size_t i = 0; i < n; ++i) {
            if (puffer[i] != muster(g.anzahl + i)) g.muster_stimmt = false;
        }
        g.anzahl += n;
        if (ec) {
            g.fehler = ec;
            co_return g;
        }
    }
}

inline asio::awaitable<void> warten(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

}  // namespace tandolin::netz::test
