// How connections and streams end: explicit close, released handles, idle time-out.
#include "hilfen.hpp"

namespace tandolin::netz::test {
namespace {

using namespace asio::experimental::awaitable_operators;
using detail::QuicFehler;

constexpr std::string_view grund_tschuess = "tschüss", grund_nochmal = "nochmal";

std::string text(QuicFehler f) {
    return make_error_code(f).message();
}

// Reads until something fails; the error it ended with.
asio::awaitable<asio::error_code> lesen_bis_fehler(Empfangshaelfte e) {
    auto g = co_await muster_lesen(e);
    co_return g.fehler;
}

// Writes until a write fails (flow control makes it wait once the peer stops reading).
asio::awaitable<asio::error_code> schreiben_bis_fehler(Sendehaelfte s) {
    std::vector<std::uint8_t> puffer(8192);
    for (;;) {
        auto [ec, n] = co_await s.async_write_some(asio::buffer(puffer), tupel);
        if (ec) co_return ec;
    }
}

TEST(QuicEnde, SchliessenErreichtDieGegenseiteUndBeendetAlles) {
    Aufbau a;
    a.param.fenster_strom = 16 * 1024;
    mit_paar(a, [](Paar& paar) -> asio::awaitable<void> {
        Verbindung client = *paar.client, server = *paar.server;
        std::array<std::uint8_t, 4> puffer_klein{};
        auto c = co_await client.bidi_oeffnen();
        co_await asio::async_write(c->senden, asio::buffer(grund_nochmal), tupel);
        auto s = co_await server.bidi_annehmen();

        auto schliessen = [&]() -> asio::awaitable<int> {
            co_await warten(100ms);  // lets the four operations below start waiting
            client.schliessen(7, grund_tschuess);
            client.schliessen(9, grund_nochmal);  // changes nothing
            co_return 0;
        };
        auto [c_lesen, c_schreiben, s_lesen, s_schreiben, _] = co_await (
            lesen_bis_fehler(c->empfangen) && schreiben_bis_fehler(c->senden) &&
            lesen_bis_fehler(s->empfangen) && schreiben_bis_fehler(s->senden) && schliessen());
        EXPECT_EQ(c_lesen.message(), text(QuicFehler::geschlossen));
        EXPECT_EQ(c_schreiben.message(), text(QuicFehler::geschlossen));
        EXPECT_EQ(s_lesen.message(), text(QuicFehler::gegenseite_geschlossen));
        EXPECT_EQ(s_schreiben.message(), text(QuicFehler::gegenseite_geschlossen));

        auto gesehen = server.kern()->abschluss();
        EXPECT_TRUE(gesehen && gesehen->von_gegenseite && gesehen->anwendung);
        if (gesehen) {
            EXPECT_EQ(gesehen->code, 7u);
            EXPECT_EQ(gesehen->grund, grund_tschuess);
        }
        // Later operations fail on every copy, on both sides.
        Verbindung kopie = client;
        auto neu = co_await kopie.uni_oeffnen();
        EXPECT_FALSE(neu.ok());
        if (!neu.ok()) {
            EXPECT_EQ(neu.fehler().nachricht(), text(QuicFehler::geschlossen));
        }
        auto dort = co_await server.bidi_oeffnen();
        EXPECT_FALSE(dort.ok());
        auto angenommen = co_await server.uni_annehmen();
        EXPECT_FALSE(angenommen.ok());
        // Also once the closing period is long over.
        co_await warten(500ms);
        auto spaet = co_await asio::async_read(c->empfangen, asio::buffer(puffer_klein), tupel);
        EXPECT_EQ(std::get<0>(spaet).message(), text(QuicFehler::geschlossen));
        auto spaet_dort = co_await server.bidi_annehmen();
        EXPECT_FALSE(spaet_dort.ok());
    });
}

// What arrived before the peer's close is still read (and a stream it opened still accepted)
// by a reader that comes only after the close, even after the draining period is over.
TEST(QuicEnde, WasVorDemSchliessenDerGegenseiteKamWirdNochGelesen) {
    mit_paar(Aufbau{}, [](Paar& paar) -> asio::awaitable<void> {
        Verbindung client = *paar.client, server = *paar.server;
        // One packet each: once the server knows the bidirectional stream, both have arrived.
        constexpr std::uint64_t menge = 500;
        auto uni = co_await client.uni_oeffnen();
        EXPECT_FALSE(co_await muster_schreiben(*uni, menge, false));
        auto bidi = co_await client.bidi_oeffnen();
        EXPECT_FALSE(co_await muster_schreiben(bidi->senden, menge, false));
        auto s = co_await server.bidi_annehmen();
        EXPECT_TRUE(s.ok());
        if (!s.ok()) co_return;

        client.schliessen(7, grund_tschuess);
        for (int i = 0; i < 1000 && !server.kern()->abschluss(); ++i) co_await warten(5ms);
        EXPECT_TRUE(server.kern()->abschluss());
        co_await warten(300ms);

        auto g = co_await muster_lesen(s->empfangen);
        EXPECT_EQ(g.anzahl, menge);
        EXPECT_TRUE(g.muster_stimmt);
        EXPECT_EQ(g.fehler.message(), text(QuicFehler::gegenseite_geschlossen));
        auto u = co_await server.uni_annehmen();
        EXPECT_TRUE(u.ok());
        if (u.ok()) {
            auto gu = co_await muster_lesen(*u);
            EXPECT_EQ(gu.anzahl, menge);
            EXPECT_EQ(gu.fehler.message(), text(QuicFehler::gegenseite_geschlossen));
        }
        // Nothing more was sent: the next accept fails.
        EXPECT_FALSE((co_await server.uni_annehmen()).ok());
    });
}

TEST(QuicEnde, VerbindungLebtOhneIhrHandleUndEndetMitDemLetzten) {
    mit_paar(Aufbau{}, [](Paar& paar) -> asio::awaitable<void> {
        std::optional<Verbindung> client = *paar.client;
        paar.client = Fehler("weg");
        auto c = co_await client->bidi_oeffnen();
        client.reset();  // only the stream halves hold the connection now
        std::optional<Bidistrom> strom = *c;
        c = Fehler("weg");

        auto s = [&]() -> asio::awaitable<Gelesen> {
            auto an = co_await paar.server->bidi_annehmen();
            auto [geschrieben, g] =
                co_await (muster_schreiben(an->senden, 200'000) && muster_lesen(an->empfangen));
            EXPECT_FALSE(geschrieben);
            co_return g;
        };
        auto [geschrieben, g_client, g_server] = co_await (
            muster_schreiben(strom->senden, 200'000) && muster_lesen(strom->empfangen) && s());
        EXPECT_FALSE(geschrieben);
        EXPECT_EQ(g_client.anzahl, 200'000u);
        EXPECT_EQ(g_server.anzahl, 200'000u);
        EXPECT_EQ(g_server.fehler, asio::error::eof);

        // The last handle goes: the connection closes by itself and the peer learns of it.
        strom.reset();
        auto weiter = co_await paar.server->bidi_annehmen();
        EXPECT_FALSE(weiter.ok());
        if (!weiter.ok()) {
            EXPECT_EQ(weiter.fehler().nachricht(), text(QuicFehler::gegenseite_geschlossen));
        }
        auto gesehen = paar.server->kern()->abschluss();
        EXPECT_TRUE(gesehen && gesehen->von_gegenseite && gesehen->anwendung && gesehen->code == 0);
    });
}

TEST(QuicEnde, LosgelasseneHaelftenBeendenIhrenStrom) {
    mit_paar(Aufbau{}, [](Paar& paar) -> asio::awaitable<void> {
        {
            // A send half released before its end resets the stream: the reader sees a failure.
            auto uni = co_await paar.client->uni_oeffnen();
            auto geschrieben = co_await muster_schreiben(*uni, 5000, false);
            EXPECT_FALSE(geschrieben);
            uni = Fehler("weg");
            auto an = co_await paar.server->uni_annehmen();
            auto g = co_await muster_lesen(*an);
            EXPECT_NE(g.fehler, asio::error::eof);
            EXPECT_EQ(g.fehler.message(), text(QuicFehler::strom_abgebrochen));
        }
        {
            // A receive half released stops the sender: its writes fail.
            auto bidi = co_await paar.client->bidi_oeffnen();
            auto geschrieben = co_await muster_schreiben(bidi->senden, 10, false);
            EXPECT_FALSE(geschrieben);
            auto an = co_await paar.server->bidi_annehmen();
            Sendehaelfte behalten = an->senden;
            an = Fehler("weg");
            auto ec = co_await schreiben_bis_fehler(bidi->senden);
            EXPECT_EQ(ec.message(), text(QuicFehler::strom_abgebrochen));
        }
        // The connection itself is unharmed.
        auto noch = co_await paar.client->bidi_oeffnen();
        EXPECT_TRUE(noch.ok());
    });
}

// How each side saw a dead path: the error its reader ended with, and after how long.
struct Tod {
    asio::error_code fehler;
    std::chrono::milliseconds nach{};
};

// Connects, stays idle for `ruhe` (the pings alone must keep the connection), checks that bytes
// still cross, then cuts the path in both directions and waits for both readers to fail.
asio::awaitable<std::pair<Tod, Tod>> ruhen_und_trennen(Aufbau a, std::chrono::milliseconds ruhe) {
    auto paar = co_await verbinden(a);
    if (!verbunden(paar)) co_return std::pair<Tod, Tod>{};
    auto c = co_await paar.client->bidi_oeffnen();
    co_await asio::async_write(c->senden, asio::buffer(grund_nochmal), tupel);
    auto s = co_await paar.server->bidi_annehmen();

    co_await warten(ruhe);
    EXPECT_FALSE(paar.client->kern()->abschluss());
    EXPECT_FALSE(paar.server->kern()->abschluss());
    auto geschrieben = co_await muster_schreiben(c->senden, 1000, false);
    EXPECT_FALSE(geschrieben);
    std::vector<std::uint8_t> puffer(grund_nochmal.size() + 1000);
    auto [ec, n] = co_await asio::async_read(s->empfangen, asio::buffer(puffer), tupel);
    EXPECT_FALSE(ec);

    paar.client_pfad->trennen();
    paar.server_pfad->trennen();
    const auto t0 = std::chrono::steady_clock::now();
    auto bis_fehler = [t0](Empfangshaelfte e) -> asio::awaitable<Tod> {
        auto f = co_await lesen_bis_fehler(e);
        co_return Tod{f, std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - t0)};
    };
    auto [tod_c, tod_s] = co_await (bis_fehler(c->empfangen) && bis_fehler(s->empfangen));
    co_return std::pair{tod_c, tod_s};
}

TEST(QuicEnde, KeepAliveHaeltUndLeerlaufBeendetBeideSeiten) {
    ausfuehren([]() -> asio::awaitable<void> {
        Aufbau a;
        a.param.leerlauf = 600ms;
        a.param.keep_alive = 100ms;
        a.stoerung = detail::Stoerung{};  // no loss; only to cut the path later
        auto [c, s] = co_await ruhen_und_trennen(a, 1500ms);
        EXPECT_EQ(c.fehler.message(), text(QuicFehler::zeitueberschreitung));
        EXPECT_EQ(s.fehler.message(), text(QuicFehler::zeitueberschreitung));
    });
}

// The transport's own values on a slow, lossy path: an idle connection lives on for several
// idle time-outs, and once the path dies both sides know it within 10 s.
TEST(QuicEnde, VorgabenHaltenEinenSchlechtenWegUndBemerkenEinenToten) {
    ausfuehren([]() -> asio::awaitable<void> {
        Aufbau a;
        a.param = QuicParameter::aus(Einstellungen{});
        a.stoerung = detail::Stoerung{0.10, 0, 7, 200ms};  // 400 ms round trip, 10 % loss
        auto [c, s] = co_await ruhen_und_trennen(a, 3 * a.param.leerlauf);
        EXPECT_EQ(c.fehler.message(), text(QuicFehler::zeitueberschreitung));
        EXPECT_EQ(s.fehler.message(), text(QuicFehler::zeitueberschreitung));
        EXPECT_LT(c.nach, 10s);
        EXPECT_LT(s.nach, 10s);
    });
}

}  // namespace
}  // namespace tandolin::netz::test
