// The helper's side against guests written by hand on real endpoints, and the guest's
// reception against hand-written helpers.

#include "attrappen.hpp"
#include "netz_fixture.hpp"

#include <tandolin/code/code.hpp>
#include <tandolin/proto/bildstrom.hpp>
#include <tandolin/proto/rahmen.hpp>

#include <gtest/gtest.h>
#include <asio/write.hpp>

namespace tandolin::test {
namespace {

constexpr std::string_view nicht_gefunden =
    "Der Rechner wurde nicht gefunden. Stimmt der Code, und ist Tandolin dort offen?";

// A guest written by hand: takes one helper, reads its Hallo and hands over the streams.
struct Handgast {
    netz::Verbindung verbindung;
    netz::Bidistrom strom;
    Hallo hallo;
};

class HelferTest : public NetzTest {
  protected:
    void SetUp() override {
        NetzTest::SetUp();
        code = code_ziehen();
        auto e = lauf.ausfuehren(endpunkt_bauen(schluessel_ableiten(code), einstellungen()));
        ASSERT_TRUE(e.ok()) << e.fehler().kette();
        gast = *e;
        lauf.ausfuehren(online(gast));
    }
    void TearDown() override {
        lauf.ausfuehren(gast.schliessen());
        NetzTest::TearDown();
    }

    // Starts the helper's connect in the background and serves it with `gast_tut`.
    template <class F>
    Ergebnis<std::shared_ptr<HelferSitzung>> gegen_handgast(F gast_tut) {
        auto helfer = lauf.starten(helfer_verbinden(code, "Hanna", ui, zeiten, einstellungen()));
        lauf.ausfuehren(handgast_bedienen(std::move(gast_tut)));
        EXPECT_EQ(helfer.wait_for(60s), std::future_status::ready);
        return std::move(*helfer.get());
    }
    template <class F>
    asio::awaitable<void> handgast_bedienen(F gast_tut) {
        auto versuch = co_await gast.annehmen();
        EXPECT_TRUE(versuch.has_value());
        if (!versuch) co_return;
        auto v = co_await versuch->aufbauen();
        EXPECT_TRUE(v.ok());
        if (!v) co_return;
        auto s = co_await v->bidi_annehmen();
        EXPECT_TRUE(s.ok());
        if (!s) co_return;
        auto hallo = co_await nachricht_lesen(s->empfangen);
        EXPECT_TRUE(hallo.ok());
        if (!hallo) co_return;
        EXPECT_EQ(std::get<Hallo>(*hallo), (Hallo{1, "Hanna"}));
        handgast.emplace(Handgast{*v, std::move(*s), std::get<Hallo>(*hallo)});
        co_await gast_tut(*handgast);
    }

    std::string code;
    netz::Endpunkt gast{nullptr};
    std::optional<Handgast> handgast;
    std::shared_ptr<HelferUI> ui = std::make_shared<HelferUI>();
};

TEST(HelferOhneNetz, CodeOhneSechsZiffern) {
    Laufwerk lauf;
    auto ui = std::make_shared<HelferUI>();
    for (std::string eingabe : {"12345", "1234567", "１２３４５６", "abc"}) {
        auto r = lauf.ausfuehren(helfer_verbinden(eingabe, "x", ui, {}, netz::Einstellungen{}));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.fehler().nachricht(), "CODE") << eingabe;
    }
}

TEST_F(HelferTest, KeinGastHinterDemCode) {
    zeiten.verbinden = 1s;
    auto r = lauf.ausfuehren(helfer_verbinden("999-999", "x", ui, zeiten, einstellungen()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().nachricht(), nicht_gefunden);
}

TEST_F(HelferTest, AntwortenDesGastes) {
    const struct {
        Steuer antwort;
        std::string fehler;
    } faelle[] = {
        {Abgelehnt{"Nicht jetzt \xE2\x80\x93 sp\xC3\xA4ter!"},
         "Nicht jetzt \xE2\x80\x93 sp\xC3\xA4ter!"},
        {Steuern{true}, "Unerwartete Antwort"},
        {Hallo{1, "Gast"}, "Unerwartete Antwort"},
    };
    for (const auto& f : faelle) {
        auto r = gegen_handgast([&](Handgast& g) -> asio::awaitable<void> {
            (void)co_await nachricht_schreiben(g.strom.senden, f.antwort);
        });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.fehler().nachricht(), f.fehler);
    }
}

TEST_F(HelferTest, GastSchweigt) {
    zeiten.antwort = 400ms;
    auto r = gegen_handgast([](Handgast&) -> asio::awaitable<void> { co_return; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().nachricht(), "Keine Antwort");
}

// After a broken picture stream the control reader still reports permissions.
TEST_F(HelferTest, KaputterBildstromEndetStill) {
    const std::vector<std::vector<std::uint8_t>> faelle = {
        {0x02, 0, 0, 0, 0, 0, 64, 0, 64, 0x00, 0x40, 0x00, 0x01},  // 4194305 bytes announced
        {0x07},                                                    // unknown type
    };
    for (const auto& bytes : faelle) {
        ui = std::make_shared<HelferUI>();
        auto r = gegen_handgast([&](Handgast& g) -> asio::awaitable<void> {
            const Steuer willkommen{Willkommen{640, 480}}, steuern{Steuern{true}};
            const Bildnachricht beginn{Beginn{640, 480}};
            (void)co_await nachricht_schreiben(g.strom.senden, willkommen);
            auto bild = co_await g.verbindung.uni_oeffnen();
            EXPECT_TRUE(bild.ok());
            (void)co_await bildnachricht_schreiben(*bild, beginn);
            co_await asio::async_write(*bild, asio::buffer(bytes), asio::use_awaitable);
            (void)co_await nachricht_schreiben(g.strom.senden, steuern);
            (void)co_await nachricht_schreiben(g.strom.senden, steuern);
        });
        ASSERT_TRUE(r.ok()) << r.fehler().kette();
        ASSERT_TRUE(ui->warte([&] { return ui->ereignisse.size() == 3; }));
        ui->lesen([&] {
            EXPECT_TRUE(std::get<helfer::Steuern>(ui->ereignisse[1]).erlaubt);
            EXPECT_TRUE(std::get<helfer::Steuern>(ui->ereignisse[2]).erlaubt);
            EXPECT_LE(ui->bilder.size(), 1u);
            return 0;
        });
        lauf.ausfuehren(helfer_trennen(*r, zeiten));
    }
}

TEST_F(HelferTest, TrennenSchicktTschuessUndSchliesst) {
    auto r = gegen_handgast([](Handgast& g) -> asio::awaitable<void> {
        const Steuer willkommen{Willkommen{8, 8}};
        (void)co_await nachricht_schreiben(g.strom.senden, willkommen);
    });
    ASSERT_TRUE(r.ok()) << r.fehler().kette();
    // The guest reads while the helper ends: Tschuess comes before the close.
    auto gelesen = lauf.starten(nachricht_lesen(handgast->strom.empfangen));
    lauf.ausfuehren(helfer_trennen(*r, zeiten));
    ASSERT_EQ(gelesen.wait_for(20s), std::future_status::ready);
    auto tschuess = std::move(*gelesen.get());
    ASSERT_TRUE(tschuess.ok()) << tschuess.fehler().kette();
    EXPECT_TRUE(std::holds_alternative<Tschuess>(*tschuess));
    EXPECT_FALSE(lauf.ausfuehren(nachricht_lesen(handgast->strom.empfangen)).ok());
    ASSERT_TRUE(ui->warte([&] { return ui->ereignisse.size() == 2; }));
    EXPECT_EQ(ui->lesen([&] { return std::get<helfer::Beendet>(ui->ereignisse[1]).grund; }),
              "Verbindung beendet.");
}

}  // namespace
}  // namespace tandolin::test
