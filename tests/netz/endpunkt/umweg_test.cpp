// Endpoints whose directory or relay is reached the long way: relays over TCP and TLS, a
// directory that cannot be reached (no offer can come in, so the endpoint is not online), and
// the directory's proxy that takes over then.
#include "co_pruefen.hpp"
#include "laufwerk.hpp"

#include <tandolin/netz/netz.hpp>
#include <tandolin/testnetz/testnetz.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <sodium.h>

namespace tandolin::netz {
namespace {

using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr auto tupel = asio::experimental::as_tuple(asio::use_awaitable);

class UmwegTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { netz_ = std::make_unique<testnetz::LokalesNetz>(); }
    static void TearDownTestSuite() { netz_.reset(); }

    // The test network with a directory node that never answers, as behind a firewall that
    // drops UDP; `proxy`: the directory's proxy as the fallback.
    // (Another port gives a directory node of its own: endpoints of one configuration share one.)
    static Einstellungen ohne_verzeichnis(bool proxy, int port = 9) {
        auto e = netz_->einstellungen();
        e.dht_knoten = {"127.0.0.1:" + std::to_string(port)};
        if (!proxy) e.dht_proxy.clear();
        return e;
    }
    static asio::awaitable<Endpunkt> binden(Einstellungen e, bool mit_schluessel = false) {
        std::optional<Schluessel> s;
        if (mit_schluessel) {
            s.emplace();
            randombytes_buf(s->data(), s->size());
        }
        EndpunktKonfiguration k{s, {"tandolin/1"}, std::move(e)};
        auto ep = co_await Endpunkt::binden(k);
        EXPECT_TRUE(ep) << (ep ? "" : ep.fehler().kette());
        co_return std::move(*ep);
    }
    // Until link i has left "verbindet" (bounded); its status then.
    static asio::awaitable<Linkstatus> link_abwarten(Endpunkt e, std::size_t i) {
        asio::steady_timer t(co_await asio::this_coro::executor);
        for (int n = 0; n < 1000; ++n) {
            const auto l = e.links();
            if (i < l.size() && l[i] != Linkstatus::verbindet) co_return l[i];
            t.expires_after(milliseconds(10));
            co_await t.async_wait(tupel);
        }
        co_return Linkstatus::verbindet;
    }
    static asio::awaitable<bool> online_binnen(Endpunkt e, milliseconds frist) {
        asio::steady_timer t(co_await asio::this_coro::executor, frist);
        auto r = co_await (e.online_warten() || t.async_wait(tupel));
        co_return r.index() == 0;
    }

    static asio::awaitable<Ergebnis<Verbindung>> annehmen(Endpunkt gast) {
        auto v = co_await gast.annehmen();
        if (!v) co_return Fehler("kein Versuch");
        co_return co_await v->abschliessen();
    }
    static asio::awaitable<Ergebnis<Verbindung>> waehlen(Endpunkt helfer, Kennung ziel) {
        asio::steady_timer t(co_await asio::this_coro::executor, seconds(30));
        auto r = co_await (helfer.verbinden(ziel, "tandolin/1") || t.async_wait(tupel));
        if (r.index() == 1) co_return Fehler("Zeit um");
        co_return std::get<0>(std::move(r));
    }
    static asio::awaitable<std::pair<Ergebnis<Verbindung>, Ergebnis<Verbindung>>> paar(
        Endpunkt helfer, Endpunkt gast) {
        auto wahl = waehlen(helfer, gast.kennung());
        auto annahme = annehmen(gast);
        auto [h, g] = co_await (std::move(wahl) && std::move(annahme));
        co_return std::pair{std::move(h), std::move(g)};
    }

    // One message from the helper to the guest on a new stream.
    static asio::awaitable<bool> uebertragen(Verbindung helfer, Verbindung gast) {
        const std::string text = "über den Proxy";
        auto s = co_await helfer.bidi_oeffnen();
        if (!s) co_return false;
        auto [e1, n1] = co_await asio::async_write(s->senden, asio::buffer(text), tupel);
        auto r = co_await gast.bidi_annehmen();
        if (e1 || !r) co_return false;
        std::string gelesen(text.size(), '\0');
        auto [e2, n2] = co_await asio::async_read(r->empfangen, asio::buffer(gelesen), tupel);
        co_return !e2 && gelesen == text;
    }

    test::Laufwerk lauf;
    static inline std::unique_ptr<testnetz::LokalesNetz> netz_;
};

TEST_F(UmwegTest, RelaisUeberTcpUndTlsGebenZuteilungen) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto e = netz_->einstellungen();
        e.relais = {netz_->relais(Relaisweg::tcp), netz_->relais(Relaisweg::tls)};
        auto gast = co_await binden(e);
        const auto tcp = co_await link_abwarten(gast, 1);
        const auto tls = co_await link_abwarten(gast, 2);
        EXPECT_EQ(tcp, Linkstatus::verbunden);
        EXPECT_EQ(tls, Linkstatus::verbunden);
        co_await gast.schliessen();
    }());
}

TEST_F(UmwegTest, EineZuteilungOhneVerzeichnisIstNichtOnline) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto gast = co_await binden(ohne_verzeichnis(false));
        const auto relais = co_await link_abwarten(gast, 1);
        EXPECT_EQ(relais, Linkstatus::verbunden);
        // No offer can reach it: the wait goes on.
        const bool online = co_await online_binnen(gast, milliseconds(300));
        EXPECT_FALSE(online);
        EXPECT_EQ(gast.links()[0], Linkstatus::verbindet);
        co_await gast.schliessen();
    }());
}

TEST_F(UmwegTest, UeberDenProxyOnlineUndErreichbar) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto gast = co_await binden(ohne_verzeichnis(true), true);
        const bool online = co_await online_binnen(gast, seconds(15));
        EXPECT_TRUE(online);
        // The helper's offer is put before its node turns to the proxy: it must arrive all the
        // same.
        auto helfer = co_await binden(ohne_verzeichnis(true, 7));
        auto [h, g] = co_await paar(helfer, gast);
        CO_PRUEFEN(h, h.fehler().kette());
        CO_PRUEFEN(g, g.fehler().kette());
        const bool ok = co_await uebertragen(*h, *g);
        EXPECT_TRUE(ok);
        co_await gast.schliessen();
    }());
}

}  // namespace
}  // namespace tandolin::netz
