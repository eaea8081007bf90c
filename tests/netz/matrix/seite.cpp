// One side of a NAT-matrix case, run inside a network namespace by the matrix test.
//   netz_matrix_seite gast EINSTELLUNGEN SEED_HEX
//   netz_matrix_seite helfer EINSTELLUNGEN KENNUNG_HEX
// Both move 10 MB each way on one bidirectional stream. The helper prints
// "pfadart=N verbinden_ms=T" (N: 0 direct, 1 server-reflexive, 2 relayed, 3 unknown).
#include "einstellungen.hpp"
#include "laufwerk.hpp"

#include <tandolin/netz/netz.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tandolin;
using namespace asio::experimental::awaitable_operators;
constexpr auto tupel = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t menge = 10u << 20;

namespace {

std::array<std::uint8_t, 32> aus_hex(const std::string& h) {
    std::array<std::uint8_t, 32> a{};
    for (std::size_t i = 0; i < a.size() && 2 * i + 1 < h.size(); ++i)
        a[i] = static_cast<std::uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
    return a;
}

// `bestaetigt`: wait until the peer has everything (the side that closes needs that).
asio::awaitable<bool> senden(netz::Sendehaelfte s, bool bestaetigt) {
    std::vector<std::uint8_t> block(64 * 1024, 0x5a);
    for (std::size_t gesendet = 0; gesendet < menge; gesendet += block.size()) {
        auto [ec, n] = co_await asio::async_write(s, asio::buffer(block), tupel);
        if (ec) co_return false;
    }
    // Otherwise the receiver checks that the end arrived; it may close right after that.
    auto fertig = co_await s.beenden();
    co_return fertig.ok() || !bestaetigt;
}

asio::awaitable<bool> empfangen(netz::Empfangshaelfte e) {
    std::vector<std::uint8_t> block(64 * 1024);
    std::size_t summe = 0;
    for (;;) {
        auto [ec, n] = co_await e.async_read_some(asio::buffer(block), tupel);
        summe += n;
        if (ec) co_return ec == asio::error::eof&& summe == menge;
    }
}

asio::awaitable<int> gast(netz::EndpunktKonfiguration k) {
    auto e = co_await netz::Endpunkt::binden(k);
    if (!e) co_return 10;
    for (;;) {
        auto v = co_await e->annehmen();
        if (!v) co_return 11;
        auto c = co_await v->aufbauen();
        if (!c) {
            std::fprintf(stderr, "gast: %s\n", c.fehler().kette().c_str());
            continue;
        }
        auto s = co_await c->bidi_annehmen();
        if (!s) co_return 12;
        auto [hin, her] = co_await (senden(s->senden, true) && empfangen(s->empfangen));
        if (!hin || !her) co_return 13;
        // The helper reports on a stream of its own that it has read everything; then the guest
        // ends the session, as its program would (a close discards what is not read yet).
        auto u = co_await c->uni_annehmen();
        if (!u) co_return 14;
        char b;
        auto [ec, n] = co_await asio::async_read(*u, asio::buffer(&b, 1), tupel);
        if (ec) co_return 15;
        c->schliessen(0, "ende");
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
        co_await t.async_wait(tupel);  // lets the close go out before the process ends
        co_return 0;
    }
}

asio::awaitable<int> helfer(netz::EndpunktKonfiguration k, netz::Kennung ziel) {
    auto e = co_await netz::Endpunkt::binden(k);
    if (!e) co_return 20;
    const auto t0 = std::chrono::steady_clock::now();
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(30));
    auto r = co_await (e->verbinden(ziel, "tandolin/1") || t.async_wait(tupel));
    if (r.index() == 1) co_return 21;
    auto c = std::get<0>(std::move(r));
    if (!c) {
        std::fprintf(stderr, "helfer: %s\n", c.fehler().kette().c_str());
        co_return 22;
    }
    const auto t1 = std::chrono::steady_clock::now();
    auto s = co_await c->bidi_oeffnen();
    if (!s) co_return 23;
    auto [hin, her] = co_await (senden(s->senden, false) && empfangen(s->empfangen));
    if (!her) std::fprintf(stderr, "helfer: Empfang unvollständig\n");
    if (!hin) std::fprintf(stderr, "helfer: Senden gescheitert\n");
    const bool ok = hin && her;
    std::printf("pfadart=%d verbinden_ms=%.1f\n", static_cast<int>(c->pfadart()),
                std::chrono::duration<double, std::milli>(t1 - t0).count());
    std::fflush(stdout);
    if (!ok) co_return 24;
    auto u = co_await c->uni_oeffnen();
    if (!u) co_return 25;
    const char fertig = 'f';
    co_await asio::async_write(*u, asio::buffer(&fertig, 1), tupel);
    // The guest closes; a lost close packet must not hold the side up.
    asio::steady_timer w(co_await asio::this_coro::executor, std::chrono::seconds(5));
    co_await (c->uni_annehmen() || w.async_wait(tupel));
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::ifstream datei(argv[2]);
    std::stringstream inhalt;
    inhalt << datei.rdbuf();
    auto e = netz::detail::lokal_lesen(inhalt.str());
    if (!e) return 3;
    const std::string rolle = argv[1];
    netz::EndpunktKonfiguration k;
    k.alpn = {"tandolin/1"};
    k.netz = *e;
    test::Laufwerk lauf(3);
    // The matrix test bounds each side's run itself.
    const auto grenze = std::chrono::minutes(10);
    if (rolle == "gast") {
        k.schluessel = aus_hex(argv[3]);
        return lauf.ausfuehren(gast(k), grenze);
    }
    return lauf.ausfuehren(helfer(k, aus_hex(argv[3])), grenze);
}
