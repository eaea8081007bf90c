// Two endpoints on the local test network: dialling by key alone, the online watch, the end of
// accepting after a close, junk and replays at a guest's key, a dial nobody answers; and the
// long ways: relays over TCP and TLS, a directory that cannot be reached (no offer can come in,
// so the endpoint is not online) and the directory's proxy that takes over then.
#include "co_pruefen.hpp"
#include "dht/knoten.hpp"
#include "endpunkt_kern.hpp"
#include "laufwerk.hpp"
#include "quic/tls.hpp"

#include <tandolin/netz/netz.hpp>
#include <tandolin/testnetz/testnetz.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>
#include <sodium.h>

#include <iterator>
#include <mutex>
#include <sstream>

namespace tandolin::netz {
namespace {

using namespace asio::experimental::awaitable_operators;
using std::chrono::seconds;
constexpr auto tupel = asio::experimental::as_tuple(asio::use_awaitable);
const std::string alpn = "tandolin/1";

asio::awaitable<void> schlafen(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(tupel);
}

class EndpunktTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { netz_ = std::make_unique<testnetz::LokalesNetz>(); }
    static void TearDownTestSuite() { netz_.reset(); }

    static EndpunktKonfiguration konfiguration(std::optional<Schluessel> s = std::nullopt) {
        return EndpunktKonfiguration{s, {alpn}, netz_->einstellungen()};
    }
    static Schluessel zufall() {
        Schluessel s;
        randombytes_buf(s.data(), s.size());
        return s;
    }
    static asio::awaitable<Endpunkt> binden(std::optional<Schluessel> s = std::nullopt) {
        auto e = co_await Endpunkt::binden(konfiguration(s));
        EXPECT_TRUE(e) << (e ? "" : e.fehler().kette());
        co_return std::move(*e);
    }
    // The test network with a directory node that never answers, as behind a firewall that
    // drops UDP; `proxy`: the directory's proxy as the fallback.
    static Einstellungen ohne_verzeichnis(bool proxy) {
        auto e = netz_->einstellungen();
        e.dht_knoten = {"127.0.0.1:9"};
        if (!proxy) e.dht_proxy.clear();
        return e;
    }
    static asio::awaitable<Endpunkt> binden_in(Einstellungen e,
                                               std::optional<Schluessel> s = std::nullopt) {
        EndpunktKonfiguration k{s, {alpn}, std::move(e)};
        auto ep = co_await Endpunkt::binden(k);
        EXPECT_TRUE(ep) << (ep ? "" : ep.fehler().kette());
        co_return std::move(*ep);
    }
    // Until link i has left "verbindet" (bounded); its status then.
    static asio::awaitable<Linkstatus> link_abwarten(Endpunkt e, std::size_t i) {
        for (int n = 0; n < 1000; ++n) {
            const auto l = e.links();
            if (i < l.size() && l[i] != Linkstatus::verbindet) co_return l[i];
            co_await schlafen(std::chrono::milliseconds(10));
        }
        co_return Linkstatus::verbindet;
    }
    static asio::awaitable<bool> online_binnen(Endpunkt e, std::chrono::milliseconds frist) {
        asio::steady_timer t(co_await asio::this_coro::executor, frist);
        auto r = co_await (e.online_warten() || t.async_wait(tupel));
        co_return r.index() == 0;
    }
    // The guest's side: the next attempt, completed.
    static asio::awaitable<Ergebnis<Verbindung>> annehmen(Endpunkt gast) {
        auto v = co_await gast.annehmen();
        if (!v) co_return Fehler("kein Versuch");
        co_return co_await v->aufbauen();
    }
    // Dial and accept together, the dial bounded like the helper's.
    static asio::awaitable<std::pair<Ergebnis<Verbindung>, Ergebnis<Verbindung>>> paar(
        Endpunkt helfer, Endpunkt gast) {
        asio::steady_timer t(co_await asio::this_coro::executor, seconds(30));
        auto [h, g] = co_await ((helfer.verbinden(gast.kennung(), alpn) || t.async_wait(tupel)) &&
                                annehmen(gast));
        if (h.index() == 1) co_return std::pair{Ergebnis<Verbindung>(Fehler("Zeit um")), g};
        co_return std::pair{std::get<0>(h), g};
    }
    // One message each way on a new control stream.
    static asio::awaitable<bool> hin_und_zurueck(Verbindung helfer, Verbindung gast,
                                                 std::string text) {
        auto h = co_await helfer.bidi_oeffnen();
        if (!h) co_return false;
        auto [e1, n1] = co_await asio::async_write(h->senden, asio::buffer(text), tupel);
        auto g = co_await gast.bidi_annehmen();
        if (e1 || !g) co_return false;
        std::string gelesen(text.size(), '\0');
        auto [e2, n2] = co_await asio::async_read(g->empfangen, asio::buffer(gelesen), tupel);
        auto [e3, n3] = co_await asio::async_write(g->senden, asio::buffer(gelesen), tupel);
        std::string zurueck(text.size(), '\0');
        auto [e4, n4] = co_await asio::async_read(h->empfangen, asio::buffer(zurueck), tupel);
        co_return !e2 && !e3 && !e4 && gelesen == text && zurueck == text;
    }

    test::Laufwerk lauf;
    static inline std::unique_ptr<testnetz::LokalesNetz> netz_;
};

TEST_F(EndpunktTest, VerbindenNurMitDerKennungUndWeiterOhneEndpunktDesHelfers) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto gast = co_await binden(zufall());
        std::optional<Endpunkt> helfer = co_await binden();
        asio::steady_timer t(co_await asio::this_coro::executor, seconds(15));
        auto online = co_await (gast.online_warten() || t.async_wait(tupel));
        EXPECT_EQ(online.index(), 0u) << "not online within 15 s";
        const auto links = gast.links();
        CO_PRUEFEN(links.size() == 2u, links.size());  // the directory and one relay
        EXPECT_NE(std::find(links.begin(), links.end(), Linkstatus::verbunden), links.end());

        auto [h, g] = co_await paar(*helfer, gast);
        CO_PRUEFEN(h, h.fehler().kette());
        CO_PRUEFEN(g, g.fehler().kette());
        EXPECT_EQ(h->gegenseite(), gast.kennung());
        EXPECT_EQ(g->gegenseite(), helfer->kennung());
        EXPECT_NE(h->pfadart(), Pfadart::unbekannt);
        helfer.reset();  // the helper's program keeps only the connection
        EXPECT_TRUE(co_await hin_und_zurueck(*h, *g, "nach dem Loslassen"));

        // Closing the guest's endpoint ends its connection: the helper's pending read fails.
        auto s = co_await h->bidi_oeffnen();
        CO_PRUEFEN(s, s.fehler().kette());
        const std::string x = "x";
        co_await asio::async_write(s->senden, asio::buffer(x), tupel);
        auto lesen = [](Empfangshaelfte e) -> asio::awaitable<bool> {
            char c;
            auto [ec, n] = co_await asio::async_read(e, asio::buffer(&c, 1), tupel);
            co_return static_cast<bool>(ec);
        };
        auto schliessen = [](Endpunkt e) -> asio::awaitable<void> {
            co_await schlafen(std::chrono::milliseconds(50));
            co_await e.schliessen();
        };
        EXPECT_TRUE(co_await (lesen(s->empfangen) && schliessen(gast)));
    }());
}

TEST_F(EndpunktTest, AnnehmenMeldetNachDemSchliessenDasEnde) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto gast = co_await binden();
        auto warten = [](Endpunkt e) -> asio::awaitable<bool> {
            co_return !(co_await e.annehmen()).has_value();
        };
        auto schliessen = [](Endpunkt e) -> asio::awaitable<void> {
            co_await schlafen(std::chrono::milliseconds(50));
            co_await e.schliessen();
        };
        const bool ende = co_await (warten(gast) && schliessen(gast));
        EXPECT_TRUE(ende);
        EXPECT_FALSE((co_await gast.annehmen()).has_value());
        EXPECT_FALSE(gast.wartender_versuch().has_value());
        co_await gast.schliessen();  // again: no further effect
        auto v = co_await gast.verbinden(gast.kennung(), alpn);
        EXPECT_FALSE(v);
    }());
}

TEST_F(EndpunktTest, EinWahlOhneGastWartetBisDerAufruferAufgibt) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto helfer = co_await binden();
        const auto niemand = *detail::kennung_aus_schluessel(zufall());
        asio::steady_timer t(co_await asio::this_coro::executor, seconds(3));
        auto r = co_await (helfer.verbinden(niemand, alpn) || t.async_wait(tupel));
        EXPECT_EQ(r.index(), 1u) << "the dial ended by itself";
    }());
}

TEST_F(EndpunktTest, KennungKommtAusDemSchluesselUndSchliessenBeendetEineWahl) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        const auto s = zufall();
        auto a = co_await binden(s);
        auto b = co_await binden(s);
        auto c = co_await binden();
        auto d = co_await binden();
        EXPECT_EQ(a.kennung(), b.kennung());
        EXPECT_EQ(a.kennung(), *detail::kennung_aus_schluessel(s));
        EXPECT_NE(c.kennung(), d.kennung());
        // A dial that waits for an answer fails once its own endpoint closes.
        const auto niemand = *detail::kennung_aus_schluessel(zufall());
        auto waehlen = [](Endpunkt e, Kennung z) -> asio::awaitable<bool> {
            co_return !(co_await e.verbinden(z, alpn));
        };
        auto schliessen = [](Endpunkt e) -> asio::awaitable<void> {
            co_await schlafen(std::chrono::milliseconds(200));
            co_await e.schliessen();
        };
        asio::steady_timer t(co_await asio::this_coro::executor, seconds(10));
        auto r = co_await ((waehlen(c, niemand) && schliessen(c)) || t.async_wait(tupel));
        CO_PRUEFEN(r.index() == 0, "the dial outlived its endpoint");
        EXPECT_TRUE(std::get<0>(r));
        for (auto* e : {&a, &b, &d}) co_await e->schliessen();
    }());
}

// Each endpoint listens with a node right next to its own meeting point, which the directory
// finds first for that key and which keeps every offer put there: a guest bound after an earlier
// one has gone (a second request in one program run), and a helper bound beside it.
TEST_F(EndpunktTest, JederEndpunktLauschtNebenSeinemTreffpunkt) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto neben = [](const Endpunkt& e) {
            const auto platz = detail::treffpunkt(e.kennung());
            const auto id = e.kern()->dht->id();
            return std::equal(platz.begin(), platz.end() - 4, id.begin());
        };
        std::optional<Endpunkt> erster = co_await binden(zufall());
        EXPECT_TRUE(neben(*erster));
        co_await erster->schliessen();
        erster.reset();
        auto zweiter = co_await binden(zufall());
        auto helfer = co_await binden();
        EXPECT_TRUE(neben(zweiter));
        EXPECT_TRUE(neben(helfer));
        co_await helfer.schliessen();
        co_await zweiter.schliessen();
    }());
}

// Desktop clocks are often minutes off: a helper whose clock differs by a quarter of an hour
// either way gets in; one far beyond that does not reach the guest at all.
TEST_F(EndpunktTest, UhrenDuerfenEineViertelstundeAbweichen) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        using std::chrono::minutes;
        auto gast = co_await binden(zufall());
        auto helfer_mit = [](minutes versatz) -> asio::awaitable<Endpunkt> {
            auto konf = konfiguration();
            konf.netz.uhr_versatz = versatz;
            auto e = co_await Endpunkt::binden(konf);
            EXPECT_TRUE(e) << (e ? "" : e.fehler().kette());
            co_return std::move(*e);
        };
        for (const minutes versatz : {minutes(15), minutes(-15)}) {
            auto helfer = co_await helfer_mit(versatz);
            auto [h, g] = co_await paar(helfer, gast);
            CO_PRUEFEN(h, h.fehler().kette());
            CO_PRUEFEN(g, g.fehler().kette());
            EXPECT_TRUE(co_await hin_und_zurueck(*h, *g, "trotz falscher Uhr"));
            co_await helfer.schliessen();
        }
        auto zu_weit = co_await helfer_mit(minutes(17));
        asio::steady_timer t(co_await asio::this_coro::executor, seconds(3));
        auto r = co_await (zu_weit.verbinden(gast.kennung(), alpn) || t.async_wait(tupel));
        EXPECT_EQ(r.index(), 1u);
        EXPECT_FALSE(gast.wartender_versuch().has_value());
        co_await zu_weit.schliessen();
        co_await gast.schliessen();
    }());
}

// Sealed offers whose candidates all name a port that drops everything: each holds an attempt
// until its checks give up. A reachable helper behind a queue full of them still gets in within
// its usual bound.
TEST_F(EndpunktTest, ToteAngeboteHaltenEinenErreichbarenHelferNichtAuf) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto gast = co_await binden(zufall());
        asio::ip::udp::socket loch(ex, {asio::ip::address_v4::loopback(), 0});
        const std::string loch_port = std::to_string(loch.local_endpoint().port());
        // A real description, every candidate turned to the hole.
        detail::IceAufbau aufbau;
        aufbau.steuernd = true;
        aufbau.loopback = true;
        auto vorlage = detail::IcePfad::erzeugen(aufbau, ex);
        auto echt = co_await vorlage->sammeln();
        vorlage->schliessen();
        CO_PRUEFEN(echt, echt.fehler().kette());
        std::istringstream zeilen(*echt);
        std::string tot, zeile;
        while (std::getline(zeilen, zeile)) {
            if (zeile.rfind("a=candidate:", 0) == 0) {
                std::istringstream teile(zeile);
                std::vector<std::string> t{std::istream_iterator<std::string>(teile), {}};
                CO_PRUEFEN(t.size() >= 8, zeile);
                t[4] = "127.0.0.1";
                t[5] = loch_port;
                zeile.clear();
                for (const auto& x : t) zeile += (zeile.empty() ? "" : " ") + x;
            }
            tot += zeile + "\n";
        }
        auto knoten = gast.kern()->dht;
        constexpr std::size_t tote = detail::max_wartend;
        for (std::size_t i = 0; i < tote; ++i) {
            const detail::Angebot a{detail::nonce_ziehen(), detail::jetzt_ms(),
                                    *detail::kennung_aus_schluessel(zufall()), tot};
            knoten->setzen(detail::treffpunkt(gast.kennung()),
                           *detail::versiegeln(a, gast.kennung()), detail::wert_id_ziehen(), false);
        }
        // All of them are in their checks before the helper dials.
        for (int i = 0; i < 1000 && gast.kern()->vorlauf->laufend < tote; ++i)
            co_await schlafen(std::chrono::milliseconds(10));
        CO_PRUEFEN(gast.kern()->vorlauf->laufend >= tote, gast.kern()->vorlauf->laufend.load());

        auto helfer = co_await binden();
        auto [h, g] = co_await paar(helfer, gast);
        CO_PRUEFEN(h, h.fehler().kette());
        CO_PRUEFEN(g, g.fehler().kette());
        EXPECT_EQ(g->gegenseite(), helfer.kennung());
        EXPECT_TRUE(co_await hin_und_zurueck(*h, *g, "an der Flut vorbei"));
        // The dead offers were still in their checks all along.
        EXPECT_GE(gast.kern()->vorlauf->laufend, tote);
        co_await gast.schliessen();
    }());
}

// Values at the guest's meeting point: random junk (some beyond the size limit) and replays of
// a real offer. None may become an attempt: the next attempt is the next real helper's.
TEST_F(EndpunktTest, MuellUndWiederholungenAendernNichts) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto gast = co_await binden(zufall());
        auto knoten = gast.kern()->dht;
        const auto punkt = detail::treffpunkt(gast.kennung());
        auto erster = co_await binden();
        auto [h1, g1] = co_await paar(erster, gast);
        CO_PRUEFEN(h1 && g1, "first helper");
        // What the first dial left at the guest's key (its offer, the answer), read back from the
        // directory. Its callbacks may come after this test: what they fill outlives it.
        struct Mitschnitt {
            std::mutex m;
            std::vector<std::vector<std::uint8_t>> gesehen;
        };
        auto mit = std::make_shared<Mitschnitt>();
        std::vector<std::vector<std::uint8_t>> angebote;
        for (int i = 0; i < 100 && angebote.empty(); ++i) {
            knoten->holen(punkt, [mit](std::span<const std::uint8_t> d, std::uint64_t) {
                std::lock_guard s(mit->m);
                mit->gesehen.emplace_back(d.begin(), d.end());
            });
            co_await schlafen(std::chrono::milliseconds(50));
            std::lock_guard s(mit->m);
            angebote = mit->gesehen;
        }
        CO_PRUEFEN(!angebote.empty(), "no offer seen");

        for (int i = 0; i < 1000; ++i) {
            std::vector<std::uint8_t> muell(i % 10 == 0 ? 20'000 : 1 + randombytes_uniform(2000));
            randombytes_buf(muell.data(), muell.size());
            knoten->setzen(punkt, std::move(muell), detail::wert_id_ziehen(), false);
        }
        for (int i = 0; i < 100; ++i)
            knoten->setzen(punkt, angebote[i % angebote.size()], detail::wert_id_ziehen(), false);

        auto zweiter = co_await binden();
        auto [h2, g2] = co_await paar(zweiter, gast);
        CO_PRUEFEN(h2, h2.fehler().kette());
        CO_PRUEFEN(g2, g2.fehler().kette());
        EXPECT_EQ(g2->gegenseite(), zweiter.kennung());
        EXPECT_TRUE(co_await hin_und_zurueck(*h2, *g2, "trotz Flut"));
        EXPECT_FALSE(gast.wartender_versuch().has_value());
        co_await gast.schliessen();
    }());
}

TEST_F(EndpunktTest, RelaisUeberTcpUndTlsGebenZuteilungen) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto e = netz_->einstellungen();
        e.relais = {netz_->relais(Relaisweg::tcp), netz_->relais(Relaisweg::tls)};
        auto gast = co_await binden_in(e);
        const auto tcp = co_await link_abwarten(gast, 1);
        const auto tls = co_await link_abwarten(gast, 2);
        EXPECT_EQ(tcp, Linkstatus::verbunden);
        EXPECT_EQ(tls, Linkstatus::verbunden);
        co_await gast.schliessen();
    }());
}

// The relay's TLS port is reached in TLS: a certificate that does not verify gives no
// allocation, where the same relay with its CA and name does (above).
TEST_F(EndpunktTest, TlsRelaisNurMitGeprueftemZertifikat) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        struct Fall {
            const char* was;
            bool mit_ca;
            std::string host;
        };
        for (const auto& f : {Fall{"unbekannte CA", false, "127.0.0.1"},
                              Fall{"falscher Name", true, "localhost"}}) {
            auto e = netz_->einstellungen();
            if (!f.mit_ca) e.relais_ca.clear();
            e.relais = {netz_->relais(Relaisweg::tls)};
            e.relais.front().host = f.host;
            auto gast = co_await binden_in(e);
            const auto n = gast.links().size();
            EXPECT_GE(n, 2u) << f.was;
            for (std::size_t i = 1; i < n; ++i) {
                const auto l = co_await link_abwarten(gast, i);
                EXPECT_EQ(l, Linkstatus::getrennt) << f.was;
            }
            co_await gast.schliessen();
        }
    }());
}

TEST_F(EndpunktTest, EineZuteilungOhneVerzeichnisIstNichtOnline) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto gast = co_await binden_in(ohne_verzeichnis(false));
        const auto relais = co_await link_abwarten(gast, 1);
        EXPECT_EQ(relais, Linkstatus::verbunden);
        // No offer can reach it: the wait goes on.
        const bool online = co_await online_binnen(gast, std::chrono::milliseconds(300));
        EXPECT_FALSE(online);
        EXPECT_EQ(gast.links()[0], Linkstatus::verbindet);
        co_await gast.schliessen();
    }());
}

TEST_F(EndpunktTest, UeberDenProxyOnlineUndErreichbar) {
    lauf.ausfuehren([]() -> asio::awaitable<void> {
        auto gast = co_await binden_in(ohne_verzeichnis(true), zufall());
        const bool online = co_await online_binnen(gast, seconds(15));
        EXPECT_TRUE(online);
        // The helper's offer is put before its node turns to the proxy: it must arrive all the
        // same.
        auto helfer = co_await binden_in(ohne_verzeichnis(true));
        auto [h, g] = co_await paar(helfer, gast);
        CO_PRUEFEN(h, h.fehler().kette());
        CO_PRUEFEN(g, g.fehler().kette());
        const bool ok = co_await hin_und_zurueck(*h, *g, "über den Proxy");
        EXPECT_TRUE(ok);
        co_await gast.schliessen();
    }());
}

}  // namespace
}  // namespace tandolin::netz
