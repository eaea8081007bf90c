// The session commands through the dispatcher, with real sessions on the local test network. One
// program is guest and helper at once: its page hears both sides.

#include "bruecke.hpp"

#include <tandolin/testnetz/testnetz.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

namespace tandolin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class BefehleImNetz : public testing::Test {
  protected:
    static void SetUpTestSuite() { netz_ = std::make_unique<testnetz::LokalesNetz>(); }
    static void TearDownTestSuite() { netz_.reset(); }

    BefehleImNetz() {
        b.umgebung->netz = [] { return netz_->einstellungen(); };
        b.umgebung->zeiten.frage = 300ms;
        b.umgebung->zeiten.ablehnung_pause = 50ms;
        b.umgebung->zeiten.trennen_pause = 50ms;
    }
    ~BefehleImNetz() override {
        b.rufen("helfer_beenden");
        b.rufen("gast_beenden");
    }

    // The payloads of the page's events of one name, in order.
    std::vector<json> ereignisse(std::string_view name) {
        return b.aufzeichnung->lesen([&] {
            std::vector<json> r;
            for (auto& [e, n] : b.aufzeichnung->ereignisse)
                if (e == name) r.push_back(json::parse(n));
            return r;
        });
    }
    std::vector<std::string> arten(std::string_view name) {
        std::vector<std::string> r;
        for (auto& e : ereignisse(name)) r.push_back(e["art"]);
        return r;
    }
    bool warte_auf(std::string_view name, std::string_view art, std::size_t anzahl = 1) {
        return b.aufzeichnung->warte([&] {
            std::size_t n = 0;
            for (auto& [e, nutz] : b.aufzeichnung->ereignisse)
                n += e == name && json::parse(nutz)["art"] == art;
            return n >= anzahl;
        });
    }
    std::string code_holen() {
        auto aus = b.rufen("hilfe_holen");
        EXPECT_TRUE(aus.ok) << aus.text;
        return json::parse(aus.text);
    }
    std::future<Bruecke::Ausgang> helfen(const std::string& code, const std::string& name) {
        return b.spaeter("helfen", json{{"eingabe", code}, {"name", name}}.dump());
    }
    // A session: a request, this program's helper admitted to it.
    void sitzung() {
        const std::string code = code_holen();
        auto verbinden = helfen(code, "Ana");
        ASSERT_TRUE(warte_auf("gast", "anfrage"));
        EXPECT_EQ(b.rufen("antworten", R"({"ja":true})").text, "null");
        auto aus = verbinden.get();
        ASSERT_TRUE(aus.ok) << aus.text;
        ASSERT_TRUE(warte_auf("gast", "verbunden"));
        ASSERT_TRUE(warte_auf("bild", "ende"));
    }

    static inline std::unique_ptr<testnetz::LokalesNetz> netz_;
    Bruecke b;
};

// The guest ends a request while its question is open and asks again at once: the old request,
// whose question would run out later, never touches the new one, whose question is answered.
TEST_F(BefehleImNetz, EinSpaetesEndeVerdecktDieNeueAnfrageNicht) {
    const std::string erster = code_holen();
    auto abgewiesen = helfen(erster, "Ana");
    ASSERT_TRUE(warte_auf("gast", "anfrage"));
    b.umgebung->zeiten.frage = 60s;  // the new request's question waits for the answer below
    const std::string zweiter = code_holen();
    EXPECT_FALSE(abgewiesen.get().ok);

    auto zugelassen = helfen(zweiter, "Bo");
    ASSERT_TRUE(warte_auf("gast", "anfrage", 2));
    // Longer than the old question had, with its refusal's pause.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(arten("gast"), (std::vector<std::string>{"wartet", "anfrage", "wartet", "anfrage"}));
    EXPECT_EQ(ereignisse("gast").back()["helfer"], "Bo");
    EXPECT_EQ(b.rufen("antworten", R"({"ja":true})").text, "null");
    EXPECT_TRUE(zugelassen.get().ok);
    ASSERT_TRUE(warte_auf("gast", "verbunden"));
}

// A new request while a session runs ends the session (the helper hears of it), and only the new
// request speaks to the page.
TEST_F(BefehleImNetz, NeueAnfrageWaehrendDerSitzung) {
    ASSERT_NO_FATAL_FAILURE(sitzung());
    const std::string neuer = code_holen();
    ASSERT_TRUE(warte_auf("helfer", "beendet"));
    EXPECT_EQ(ereignisse("helfer").back()["grund"], "Verbindung beendet.");
    EXPECT_EQ(arten("gast"),
              (std::vector<std::string>{"wartet", "anfrage", "verbunden", "wartet"}));
    EXPECT_EQ(neuer.size(), 7u);
}

// Whole frames among the page's picture events (320 x 200 at every level: 20 tiles); call it
// under the recording's lock.
std::size_t ganze_bilder(const std::vector<std::pair<std::string, std::string>>& ereignisse) {
    std::size_t ganz = 0, kacheln = 0;
    for (auto& [name, nutzlast] : ereignisse) {
        if (name != "bild") continue;
        const auto art = json::parse(nutzlast)["art"];
        if (art == "kachel") ++kacheln;
        if (art == "ende") {
            ganz += kacheln == 20;
            kacheln = 0;
        }
    }
    return ganz;
}

// modus sends Modus and then Vollbild: a mode that keeps the level still gets a whole frame.
// eingabe reaches the guest while the session lasts and finds none once helfer_beenden took it.
TEST_F(BefehleImNetz, ModusUndEingabe) {
    ASSERT_NO_FATAL_FAILURE(sitzung());
    auto& a = *b.aufzeichnung;
    const auto ganze = [&] { return ganze_bilder(a.ereignisse); };
    const std::size_t anfang = a.lesen(ganze);
    EXPECT_EQ(b.rufen("modus", R"({"modus":"klar"})").text, "null");
    ASSERT_TRUE(a.warte([&] { return ganze() > anfang; }));
    // Klar again keeps the level and the screen stands still: only the Vollbild behind the Modus
    // can make a frame whole.
    const std::size_t vorher = a.lesen(ganze);
    EXPECT_EQ(b.rufen("modus", R"({"modus":"klar"})").text, "null");
    ASSERT_TRUE(a.warte([&] { return ganze() > vorher; }));

    EXPECT_EQ(b.rufen("steuern", R"({"erlaubt":true})").text, "null");
    const char* maus = R"({"e":{"art":"maus","x":0.5,"y":0.5}})";
    EXPECT_EQ(b.rufen("eingabe", maus).text, "null");
    ASSERT_TRUE(b.eingaben->warte([&] { return b.eingaben->liste.size() == 1; }));
    EXPECT_EQ(b.rufen("helfer_beenden").text, "null");
    EXPECT_TRUE(b.umgebung->zustand->helfer_sitzung.leer());
    EXPECT_EQ(b.rufen("eingabe", maus).text, "null");
    ASSERT_TRUE(warte_auf("gast", "beendet"));
    EXPECT_EQ(b.eingaben->lesen([&] { return b.eingaben->liste.size(); }), 1u);
}

}  // namespace
}  // namespace tandolin
