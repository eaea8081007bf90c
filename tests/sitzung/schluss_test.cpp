// The close codes of the guest as the helper's side of a real connection sees them.

#include "attrappen.hpp"
#include "netz_fixture.hpp"

#include <tandolin/code/code.hpp>
#include <tandolin/proto/rahmen.hpp>

#include <gtest/gtest.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tandolin::test {
namespace {

using Uhr = std::chrono::steady_clock;

// What the hand-written helper does once the guest has answered its Hallo.
enum class Danach {
    nichts,              // the guest refuses; the helper only watches
    gast_beendet,        // the guest's user ends the help
    bildstrom_loslassen  // the helper stops the picture stream, so the guest's next write fails
};

struct Gesehen {
    std::optional<Steuer> antwort;  // the guest's answer to Hallo
    std::optional<testnetz::Schluss> schluss;
    Uhr::duration nach_hallo{};  // from sending Hallo to seeing the close
};

asio::awaitable<void> schlafen(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

class SchlussTest : public GastNetzTest {
  protected:
    // Dials the guest as a helper does, then does `danach` and waits for the guest's close.
    asio::awaitable<Ergebnis<Gesehen>> helfer(Danach danach) {
        auto ep = co_await endpunkt_bauen(std::nullopt, einstellungen());
        if (!ep) co_return ep.fehler();
        auto v = co_await ep->verbinden(kennung_berechnen(schluessel_ableiten(code)), alpn_name);
        if (!v) co_return v.fehler();
        auto s = co_await v->bidi_oeffnen();
        if (!s) co_return s.fehler();
        Gesehen gesehen;
        const auto hallo_zeit = Uhr::now();
        const Steuer hallo{Hallo{1, "Tom"}};
        if (auto r = co_await nachricht_schreiben(s->senden, hallo); !r) co_return r.fehler();
        auto antwort = co_await nachricht_lesen(s->empfangen);
        if (antwort) gesehen.antwort = *antwort;

        if (danach == Danach::gast_beendet) gast_schliessen(ruf);
        std::optional<netz::Empfangshaelfte> bild;
        if (danach == Danach::bildstrom_loslassen) {
            auto b = co_await v->uni_annehmen();
            if (!b) co_return b.fehler();
            bild = std::move(*b);
            std::array<std::uint8_t, 64> puffer{};
            auto [ec, n] = co_await bild->async_read_some(
                asio::buffer(puffer), asio::experimental::as_tuple(asio::use_awaitable));
            if (ec || n == 0) co_return Fehler("kein Bild");
            bild.reset();  // stops the guest's sending
        }
        for (int i = 0; i < 2000 && !gesehen.schluss; ++i) {
            co_await schlafen(5ms);
            gesehen.schluss = testnetz::schluss_der_gegenseite(*v);
        }
        gesehen.nach_hallo = Uhr::now() - hallo_zeit;
        co_return gesehen;
    }
};

TEST_F(SchlussTest, SchliesscodesDesGastes) {
    zeiten.ablehnung_pause = 300ms;
    const struct {
        const char* name;
        Antwort antwort;
        Danach danach;
        SteuerArt erste;
        testnetz::Schluss schluss;
    } faelle[] = {
        // The refusal is read first, and the close follows it after the pause.
        {"abgelehnt", Antwort::nein, Danach::nichts, SteuerArt::Abgelehnt, {1, "abgelehnt"}},
        // The user's end is what the helper sees, not the session's own "ende" after it.
        {"beendet", Antwort::ja, Danach::gast_beendet, SteuerArt::Willkommen, {0, "beendet"}},
        {"bild", Antwort::ja, Danach::bildstrom_loslassen, SteuerArt::Willkommen, {0, "bild"}},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        gast_ui = std::make_shared<GastUI>();
        eingaben = std::make_shared<Eingaben>();
        gast_ui->antworten = {fall.antwort};
        gast_starten_(64, 64);
        auto gesehen = lauf.ausfuehren(helfer(fall.danach));
        ASSERT_TRUE(gesehen.ok()) << gesehen.fehler().kette();
        ASSERT_TRUE(gesehen->antwort);
        EXPECT_EQ(static_cast<SteuerArt>(gesehen->antwort->index()), fall.erste);
        ASSERT_TRUE(gesehen->schluss);
        EXPECT_EQ(gesehen->schluss->code, fall.schluss.code);
        EXPECT_EQ(gesehen->schluss->grund, fall.schluss.grund);
        if (fall.danach == Danach::nichts) {
            EXPECT_GE(gesehen->nach_hallo, zeiten.ablehnung_pause);
        }
        gast_schliessen(ruf);
        ASSERT_TRUE(empfang_vorbei(ruf));
        ruf.reset();
    }
}

}  // namespace
}  // namespace tandolin::test
