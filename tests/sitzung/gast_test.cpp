// Whole help sessions between two real endpoints on the local test network.

#include "attrappen.hpp"
#include "netz_fixture.hpp"

#include <tandolin/aufgabe.hpp>
#include <tandolin/code/code.hpp>
#include <tandolin/frist.hpp>
#include <tandolin/proto/rahmen.hpp>

#include <gtest/gtest.h>
#include <asio/write.hpp>

namespace tandolin::test {
namespace {

class GastTest : public GastNetzTest {
  protected:
    // The guest ends the request: from then on its page hears nothing of it.
    void beenden_und_nichts_melden() {
        const std::size_t vorher = gast_ui->lesen([&] { return gast_ui->ereignisse.size(); });
        gast_schliessen(ruf);
        ASSERT_TRUE(empfang_vorbei(ruf));
        EXPECT_EQ(gast_ui->lesen([&] { return gast_ui->ereignisse.size(); }), vorher);
    }

    Ergebnis<std::shared_ptr<HelferSitzung>> helfen(std::string name,
                                                    std::shared_ptr<HelferUI> ui = nullptr) {
        if (!ui) ui = helfer_ui;
        return lauf.ausfuehren(helfer_verbinden(code.substr(0, 3) + " " + code.substr(3), name, ui,
                                                zeiten, einstellungen()));
    }
    bool senden(const HelferSitzung& s, Steuer n) {
        return lauf.ausfuehren(helfer_senden(s, std::move(n))).ok();
    }
    // The tiles of the helper's frame i.
    std::size_t kacheln(std::size_t i) {
        return helfer_ui->lesen([&] {
            std::size_t n = 0;
            for (auto& m : helfer_ui->bilder.at(i)) n += std::holds_alternative<Kachel>(m);
            return n;
        });
    }
    // The guest's session is in its control loop once its first frame has arrived: the sender
    // runs only after the session's start-up (ending it earlier fails the start-up instead).
    static bool sitzung_laeuft(HelferUI& ui) {
        return ui.warte([&] { return ui.ganze_bilder() >= 1; });
    }
    // Everything sent before has been read (and every input applied) by the guest: a Vollbild
    // behind it makes a whole frame. Needs a fixed level (`Modus` sent), so that no level change
    // makes a frame whole.
    void alles_gelesen(const HelferSitzung& s, std::size_t kacheln_je_bild) {
        const std::size_t ab = helfer_ui->lesen([&] { return helfer_ui->bilder.size(); });
        ASSERT_TRUE(senden(s, Vollbild{}));
        ASSERT_TRUE(helfer_ui->warte([&] {
            for (std::size_t i = ab; i < helfer_ui->bilder.size(); ++i)
                if (helfer_ui->bilder[i].size() == 2 + kacheln_je_bild) return true;
            return false;
        }));
    }
    // The width of every frame the helper has begun, and whether it was whole.
    struct Bild {
        std::uint32_t breite;
        bool ganz;
    };
    std::vector<Bild> bilder(std::size_t kacheln_klar) {
        return helfer_ui->lesen([&] {
            std::vector<Bild> r;
            for (auto& b : helfer_ui->bilder) {
                const auto breite = std::get<Beginn>(b[0]).b;
                r.push_back({breite, b.size() - 2 == kacheln_klar * breite / 1920});
            }
            return r;
        });
    }
    std::vector<Eingabe> angewandt() {
        return eingaben->lesen([&] {
            std::vector<Eingabe> r;
            for (auto& e : eingaben->liste) r.push_back(e.eingabe);
            return r;
        });
    }
    template <class T>
    T helfer_ereignis(std::size_t i) {
        return helfer_ui->lesen([&] { return std::get<T>(helfer_ui->ereignisse.at(i)); });
    }

    std::shared_ptr<HelferUI> helfer_ui = std::make_shared<HelferUI>();
};

TEST_F(GastTest, GanzeSitzung) {
    gast_starten_(1280, 720);
    auto sitzung = helfen(" Be\ta ");
    ASSERT_TRUE(sitzung.ok()) << sitzung.fehler().kette();

    // The name as the guest cleaned it; Wartet before Verbunden.
    EXPECT_EQ(gast_ui->lesen([&] { return gast_ui->fragen; }), std::vector<std::string>{"Bea"});
    ASSERT_TRUE(gast_ui->warte([&] { return gast_ui->ereignisse.size() >= 2; }));
    gast_ui->lesen([&] {
        EXPECT_TRUE(std::holds_alternative<gast::Wartet>(gast_ui->ereignisse[0]));
        EXPECT_EQ(std::get<gast::Verbunden>(gast_ui->ereignisse[1]).helfer, "Bea");
        return 0;
    });

    // Verbunden with the screen size first, then the guest's first permission.
    ASSERT_TRUE(helfer_ui->warte([&] { return helfer_ui->ereignisse.size() >= 2; }));
    auto v = helfer_ereignis<helfer::Verbunden>(0);
    EXPECT_EQ(v.breite, 1280u);
    EXPECT_EQ(v.hoehe, 720u);
    EXPECT_FALSE(helfer_ereignis<helfer::Steuern>(1).erlaubt);

    // A whole first frame at Klar (1280 x 720: 20 x 12 tiles).
    ASSERT_TRUE(helfer_ui->warte([&] { return helfer_ui->ganze_bilder() >= 1; }));
    EXPECT_EQ(helfer_ui->lesen([&] { return std::get<Beginn>(helfer_ui->bilder[0][0]); }),
              (Beginn{1280, 720}));
    EXPECT_EQ(kacheln(0), 240u);

    // At a fixed level (the automatic one may step down on a slow machine) unchanged frames
    // are empty, and one changed pixel sends exactly its tile.
    ASSERT_TRUE(senden(**sitzung, Modus{Qualitaet::Klar}));
    ASSERT_TRUE(helfer_ui->warte([&] {
        auto& b = helfer_ui->bilder;
        return b.size() >= 2 && b[b.size() - 2].size() == 2 &&
               std::get<Beginn>(b[b.size() - 2][0]) == Beginn{1280, 720};
    }));
    const std::size_t ruhig = helfer_ui->lesen([&] { return helfer_ui->bilder.size(); });
    bildschirm->pixel_setzen(700, 300, 7);
    ASSERT_TRUE(helfer_ui->warte([&] {
        for (std::size_t i = ruhig; i < helfer_ui->bilder.size(); ++i) {
            auto& b = helfer_ui->bilder[i];
            if (b.size() == 3)
                if (auto* k = std::get_if<Kachel>(&b[1])) return k->x == 640 && k->y == 256;
        }
        return false;
    }));

    // Modus + Vollbild: the next frame is whole, grey and at most 960 wide.
    const std::size_t vorher = helfer_ui->lesen([&] { return helfer_ui->bilder.size(); });
    ASSERT_TRUE(senden(**sitzung, Modus{Qualitaet::Notfall}));
    ASSERT_TRUE(senden(**sitzung, Vollbild{}));
    ASSERT_TRUE(helfer_ui->warte([&] {
        for (std::size_t i = vorher; i < helfer_ui->bilder.size(); ++i)
            if (std::get<Beginn>(helfer_ui->bilder[i][0]) == Beginn{960, 540} &&
                helfer_ui->bilder[i].size() == 2 + 15 * 9)
                return true;
        return false;
    }));

    // Inputs only while control is allowed, in order, with the unscaled size.
    ASSERT_TRUE(senden(**sitzung, EingabeNachricht{Maus{0.1f, 0.2f}}));
    const std::size_t bis = helfer_ui->lesen([&] { return helfer_ui->ganze_bilder(); });
    ASSERT_TRUE(senden(**sitzung, Vollbild{}));  // read after the input above
    ASSERT_TRUE(helfer_ui->warte([&] {
        for (std::size_t i = bis; i < helfer_ui->bilder.size(); ++i)
            if (helfer_ui->bilder[i].size() == 2 + 15 * 9) return true;
        return false;
    }));
    lauf.ausfuehren(steuern_setzen(ruf, true));
    ASSERT_TRUE(helfer_ui->warte([&] { return helfer_ui->ereignisse.size() >= 3; }));
    EXPECT_TRUE(helfer_ereignis<helfer::Steuern>(2).erlaubt);
    ASSERT_TRUE(senden(**sitzung, EingabeNachricht{Taste{"a", true}}));
    ASSERT_TRUE(senden(**sitzung, EingabeNachricht{Taste{"a", false}}));
    ASSERT_TRUE(eingaben->warte([&] { return eingaben->liste.size() >= 2; }));
    eingaben->lesen([&] {
        EXPECT_EQ(eingaben->liste[0].eingabe, (Eingabe{Taste{"a", true}}));
        EXPECT_EQ(eingaben->liste[1].eingabe, (Eingabe{Taste{"a", false}}));
        EXPECT_EQ(eingaben->liste[0].breite, 1280u);
        EXPECT_EQ(eingaben->liste[0].hoehe, 720u);
        return 0;
    });

    // The helper ends: the guest's reason names the helper; the helper's page hears one end.
    lauf.ausfuehren(helfer_trennen(*sitzung, zeiten));
    ASSERT_TRUE(gast_ui->warte_auf_ende());
    EXPECT_EQ(gast_ui->beendet(), std::vector<std::string>{"Bea hat die Hilfe beendet."});
    ASSERT_TRUE(helfer_ui->warte(
        [&] { return std::holds_alternative<helfer::Beendet>(helfer_ui->ereignisse.back()); }));
    helfer_ui->lesen([&] {
        std::size_t enden = 0;
        for (auto& e : helfer_ui->ereignisse) enden += std::holds_alternative<helfer::Beendet>(e);
        EXPECT_EQ(enden, 1u);
        EXPECT_EQ(std::get<helfer::Beendet>(helfer_ui->ereignisse.back()).grund,
                  "Verbindung beendet.");
        return 0;
    });
    EXPECT_EQ(eingaben->lesen([&] { return eingaben->liste.size(); }), 2u);
}

// The helper's goodbye arrives while the guest still applies a slow input, and the close follows
// before the guest reads on: the guest still reads the goodbye, every time.
TEST_F(GastTest, TschuessVorDemSchliessenKommtAuchBeiLangsamerEingabeAn) {
    eingaben->verzoegerung = 600ms;
    gast_starten_();
    lauf.ausfuehren(steuern_setzen(ruf, true));
    auto sitzung = helfen("Lena");
    ASSERT_TRUE(sitzung.ok()) << sitzung.fehler().kette();
    ASSERT_TRUE(sitzung_laeuft(*helfer_ui));
    ASSERT_TRUE(senden(**sitzung, EingabeNachricht{Taste{"a", true}}));
    lauf.ausfuehren(helfer_trennen(*sitzung, zeiten));
    ASSERT_TRUE(gast_ui->warte_auf_ende());
    EXPECT_EQ(gast_ui->beendet(), std::vector<std::string>{"Lena hat die Hilfe beendet."});
    // The key, and its release by the session's end.
    EXPECT_EQ(angewandt(), (std::vector<Eingabe>{Taste{"a", true}, Taste{"a", false}}));
}

TEST_F(GastTest, AblehnungUndAusbleibendeAntwortLassenDenCodeGueltig) {
    zeiten.frage = 300ms;
    gast_starten_();
    gast_ui->antworten = {Antwort::nein, Antwort::nie, Antwort::verwerfen};
    for (int i = 0; i < 3; ++i) {
        auto r = helfen("Hans");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.fehler().nachricht(), "Nicht zugelassen.");
    }
    auto r = helfen("Hans");
    ASSERT_TRUE(r.ok()) << r.fehler().kette();
    EXPECT_EQ(gast_ui->lesen([&] { return gast_ui->fragen.size(); }), 4u);
    EXPECT_TRUE(gast_ui->beendet().empty());
    ASSERT_TRUE(sitzung_laeuft(*helfer_ui));
    beenden_und_nichts_melden();
    // The helper learns of the end.
    EXPECT_TRUE(helfer_ui->warte(
        [&] { return std::holds_alternative<helfer::Beendet>(helfer_ui->ereignisse.back()); }));
}

TEST_F(GastTest, CodeLaeuftAb) {
    zeiten.gueltigkeit = 400ms;
    gast_starten_();
    ASSERT_TRUE(gast_ui->warte_auf_ende());
    EXPECT_EQ(gast_ui->beendet(), std::vector<std::string>{"Der Code ist abgelaufen."});
}

TEST_F(GastTest, GastSchliessenWaehrendDesWartens) {
    gast_starten_();
    beenden_und_nichts_melden();
    zeiten.verbinden = 1500ms;
    auto r = helfen("Spaet");
    ASSERT_FALSE(r.ok());
}

// Ending the request while its question is open declines the helper at once, not when the
// question's time runs out, and the ended request reports nothing more to the page.
TEST_F(GastTest, EndeWaehrendDerFrageLehntSofortAb) {
    zeiten.frage = 60s;
    gast_starten_();
    gast_ui->standard = Antwort::nie;
    const auto start = std::chrono::steady_clock::now();
    auto versuch = lauf.starten(helfer_verbinden(code, "Ana", helfer_ui, zeiten, einstellungen()));
    ASSERT_TRUE(gast_ui->warte([&] { return !gast_ui->fragen.empty(); }));
    beenden_und_nichts_melden();
    ASSERT_EQ(versuch.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(versuch.get()->ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, zeiten.frage / 2);
}

TEST_F(GastTest, ErsteBildaufnahmeScheitert) {
    gast_starten_();
    bildschirm->fehler_ab_setzen(0);
    auto r = helfen("Ina");
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(gast_ui->warte_auf_ende());
    EXPECT_EQ(gast_ui->beendet(), std::vector<std::string>{"Get RGBA data failed"});
}

TEST_F(GastTest, AufnahmefehlerImZweitenBildLaesstEingabenWeiterlaufen) {
    gast_starten_();
    bildschirm->fehler_ab_setzen(2);  // the session's first capture and the first frame work
    lauf.ausfuehren(steuern_setzen(ruf, true));
    auto sitzung = helfen("Ina");
    ASSERT_TRUE(sitzung.ok()) << sitzung.fehler().kette();
    ASSERT_TRUE(helfer_ui->warte([&] { return helfer_ui->ganze_bilder() >= 1; }));
    ASSERT_TRUE(senden(**sitzung, EingabeNachricht{Rad{0, 1}}));
    ASSERT_TRUE(eingaben->warte([&] { return eingaben->liste.size() == 1; }));
    EXPECT_EQ(helfer_ui->lesen([&] { return helfer_ui->ganze_bilder(); }), 1u);
}

// Withdrawing control releases at once what the helper holds pressed, in the order of the
// presses, and drops the helper's own late releases; on again, inputs apply again; the end of the
// session releases what is held then.
TEST_F(GastTest, SteuernAusLaesstLosUndNimmtNichtsMehrAn) {
    gast_starten_();
    lauf.ausfuehren(steuern_setzen(ruf, true));
    auto sitzung = helfen("Ina");
    ASSERT_TRUE(sitzung.ok()) << sitzung.fehler().kette();
    const HelferSitzung& s = **sitzung;
    ASSERT_TRUE(senden(s, Modus{Qualitaet::Klar}));
    ASSERT_TRUE(helfer_ui->warte([&] {
        auto& b = helfer_ui->bilder;
        return b.size() >= 2 && b[b.size() - 2].size() == 2;  // an unchanged frame at Klar
    }));

    for (Eingabe e : {Eingabe{Taste{"Control", true}}, Eingabe{Knopf{"LINKS", true}},
                      Eingabe{Taste{"a", true}}, Eingabe{Taste{"a", false}}})
        ASSERT_TRUE(senden(s, EingabeNachricht{e}));
    alles_gelesen(s, 20);
    lauf.ausfuehren(steuern_setzen(ruf, false));
    EXPECT_EQ(angewandt(), (std::vector<Eingabe>{Taste{"Control", true}, Knopf{"LINKS", true},
                                                 Taste{"a", true}, Taste{"a", false},
                                                 Taste{"Control", false}, Knopf{"links", false}}));

    for (Eingabe e : {Eingabe{Taste{"Control", false}}, Eingabe{Knopf{"links", false}},
                      Eingabe{Maus{0.5f, 0.5f}}})
        ASSERT_TRUE(senden(s, EingabeNachricht{e}));
    alles_gelesen(s, 20);
    EXPECT_EQ(angewandt().size(), 6u);

    lauf.ausfuehren(steuern_setzen(ruf, true));
    ASSERT_TRUE(senden(s, EingabeNachricht{Knopf{"rechts", true}}));
    ASSERT_TRUE(eingaben->warte([&] { return eingaben->liste.size() == 7; }));
    lauf.ausfuehren(helfer_trennen(*sitzung, zeiten));
    ASSERT_TRUE(gast_ui->warte_auf_ende());
    ASSERT_TRUE(eingaben->warte([&] { return eingaben->liste.size() == 8; }));
    EXPECT_EQ(angewandt().back(), (Eingabe{Knopf{"rechts", false}}));
}

// The automatic level follows how long a frame took to write: a slow write steps down and makes
// the next frame whole, more fast frames than the level's count step up again. A slow capture is
// no slow write. The sender's clock is the test's (frames 1 to 3 at Klar, 4 to 94 at Sparsam).
TEST_F(GastTest, AutomatikFolgtDerSchreibzeit) {
    uhr = std::make_shared<Testuhr>();
    uhr->aufnahme = [](std::size_t) { return 200ms; };
    uhr->schreiben = [](std::size_t nr) { return nr == 2 ? 166ms : nr == 3 ? 167ms : 0ms; };
    gast_starten_(1920, 64);  // one row of 30 tiles at Klar, 20 at Sparsam
    auto sitzung = helfen("Auto");
    ASSERT_TRUE(sitzung.ok()) << sitzung.fehler().kette();
    ASSERT_TRUE(helfer_ui->warte([&] { return helfer_ui->ganze_bilder() >= 100; }));
    const auto b = bilder(30);
    for (std::size_t i = 0; i < 100; ++i) {
        const std::uint32_t breite = i < 3 || i >= 94 ? 1920 : 1280;
        EXPECT_EQ(b[i].breite, breite) << "frame " << i + 1;
        EXPECT_EQ(b[i].ganz, i == 0 || i == 3 || i == 94) << "frame " << i + 1;
    }
}

// A fixed mode leaves the automatic level as it was for a later Auto; a Modus to the level in
// use makes no frame whole.
TEST_F(GastTest, FesterModusBehaeltDieAutomatik) {
    uhr = std::make_shared<Testuhr>();
    // Frame 1 is slow, so Auto goes to Sparsam; then neither slow nor fast there.
    uhr->schreiben = [](std::size_t nr) { return nr == 1 ? 200ms : 100ms; };
    gast_starten_(1920, 64);
    lauf.ausfuehren(steuern_setzen(ruf, true));
    auto sitzung = helfen("Fest");
    ASSERT_TRUE(sitzung.ok()) << sitzung.fehler().kette();
    const HelferSitzung& s = **sitzung;
    const auto bis_breite = [&](std::size_t ab, std::uint32_t breite) {
        return helfer_ui->warte([&] {
            auto& b = helfer_ui->bilder;
            return b.size() > ab + 1 && std::get<Beginn>(b.back()[0]).b == breite;
        });
    };
    ASSERT_TRUE(bis_breite(0, 1280));
    const auto anzahl = [&] { return helfer_ui->lesen([&] { return helfer_ui->bilder.size(); }); };

    ASSERT_TRUE(senden(s, Modus{Qualitaet::Klar}));
    const std::size_t klar = anzahl();
    ASSERT_TRUE(bis_breite(klar, 1920));
    ASSERT_TRUE(senden(s, Modus{Qualitaet::Auto}));
    const std::size_t wieder_auto = anzahl();
    ASSERT_TRUE(bis_breite(wieder_auto, 1280));

    // The same level by name: an input behind the Modus shows it has been read.
    const std::size_t gleich = anzahl();
    ASSERT_TRUE(senden(s, Modus{Qualitaet::Sparsam}));
    ASSERT_TRUE(senden(s, EingabeNachricht{Maus{0.5f, 0.5f}}));
    ASSERT_TRUE(eingaben->warte([&] { return eingaben->liste.size() == 1; }));
    const std::size_t danach = anzahl() + 5;
    ASSERT_TRUE(helfer_ui->warte([&] { return helfer_ui->ganze_bilder() > danach; }));

    const auto b = bilder(30);
    for (std::size_t i = 1; i < danach; ++i) {
        // The screen stands still: whole only where the level changed.
        EXPECT_EQ(b[i].ganz, b[i].breite != b[i - 1].breite) << "frame " << i + 1;
        if (i >= gleich) {
            EXPECT_EQ(b[i].breite, 1280u) << "frame " << i + 1;
        }
    }
}

// On the sender's clock: a frame shorter than the interval starts the next one an interval after
// its own start; a longer one is followed at once.
TEST_F(GastTest, TaktNachDerUhrDesSenders) {
    uhr = std::make_shared<Testuhr>();
    uhr->aufnahme = [](std::size_t nr) { return nr <= 6 ? 20ms : 200ms; };
    uhr->schreiben = [](std::size_t nr) { return nr % 2 ? 10ms : 0ms; };
    gast_starten_(8, 8);
    auto sitzung = helfen("Takt");
    ASSERT_TRUE(sitzung.ok()) << sitzung.fehler().kette();
    ASSERT_TRUE(senden(**sitzung, Modus{Qualitaet::Klar}));
    ASSERT_TRUE(uhr->warte([&] { return uhr->bildstarts.size() >= 12; }));
    const auto starts = uhr->lesen([&] { return uhr->bildstarts; });
    // Frame nr i took 20 or 30 ms (then the interval of 83 ms counts), or 200 or 210 ms.
    for (std::size_t i = 1; i < 12; ++i) {
        const auto dauer = uhr->aufnahme(i) + uhr->schreiben(i);
        EXPECT_EQ(starts[i] - starts[i - 1], std::max(dauer, 83ms)) << "frame " << i + 1;
    }
}

// Frames start one interval apart at Klar (83 ms), or at once after a frame that took longer.
TEST_F(GastTest, TaktDerBilder) {
    gast_starten_(8, 8);
    auto sitzung = helfen("Takt");
    ASSERT_TRUE(sitzung.ok()) << sitzung.fehler().kette();
    ASSERT_TRUE(senden(**sitzung, Modus{Qualitaet::Klar}));
    // The mean over eight intervals: a single gap also carries the jitter of when a worker picks
    // the capture up, which the pacing does not see.
    const auto mittlerer_abstand = [&](std::size_t ab) {
        EXPECT_TRUE(bildschirm->warte([&] { return bildschirm->zeitpunkte.size() >= ab + 9; }));
        return bildschirm->lesen([&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                (bildschirm->zeitpunkte[ab + 8] - bildschirm->zeitpunkte[ab]) / 8);
        });
    };
    bildschirm->verzoegerung_setzen(20ms);
    const std::size_t a = bildschirm->lesen([&] { return bildschirm->zeitpunkte.size(); });
    EXPECT_GE(mittlerer_abstand(a + 1).count(), 80);
    bildschirm->verzoegerung_setzen(200ms);
    const std::size_t b = bildschirm->lesen([&] { return bildschirm->zeitpunkte.size(); });
    const auto lang = mittlerer_abstand(b + 1);
    EXPECT_GE(lang.count(), 200);
    EXPECT_LT(lang.count(), 200 + 60);  // no interval slept on top
}

// The dial of the peers written by hand, bounded as the helper's is: a dial that never meets the
// guest ends too, so a test that fails still ends its tasks before its runtime goes.
asio::awaitable<Ergebnis<netz::Verbindung>> waehlen(netz::Endpunkt ep, std::string code) {
    const netz::Kennung gast = kennung_berechnen(schluessel_ableiten(code));
    co_return co_await mit_frist(ep.verbinden(gast, alpn_name), Zeiten{}.verbinden,
                                 "nicht gefunden");
}

// A helper written by hand: dials the guest, sends `erste` (if any) and gives the first answer.
asio::awaitable<std::optional<Ergebnis<Steuer>>> handhelfer(std::string code,
                                                            std::optional<Steuer> erste,
                                                            netz::Einstellungen einstellungen,
                                                            bool strom_oeffnen = true) {
    auto ep = co_await endpunkt_bauen(std::nullopt, einstellungen);
    if (!ep) co_return Ergebnis<Steuer>(ep.fehler());
    auto v = co_await waehlen(*ep, code);
    if (!v) co_return Ergebnis<Steuer>(v.fehler());
    if (!strom_oeffnen) {
        // Holds the connection without a stream until the guest gives up on it.
        auto s = co_await v->uni_annehmen();
        co_return std::nullopt;
    }
    auto s = co_await v->bidi_oeffnen();
    if (!s) co_return Ergebnis<Steuer>(s.fehler());
    if (erste) (void)co_await nachricht_schreiben(s->senden, *erste);
    co_return co_await nachricht_lesen(s->empfangen);
}

TEST_F(GastTest, AndereVersionUndFalscheErsteNachrichtWerdenNichtGefragt) {
    gast_starten_();
    auto v2 = lauf.ausfuehren(handhelfer(code, Steuer{Hallo{2, "Alt"}}, einstellungen()));
    ASSERT_TRUE(v2.has_value());
    // The refusal was written before the connection went: the helper reads it even when the
    // close is there before its read.
    ASSERT_TRUE(v2->ok()) << v2->fehler().kette();
    EXPECT_EQ(std::get<Abgelehnt>(**v2).grund,
              "Andere Tandolin-Version \xE2\x80\x93 bitte beide aktualisieren.");
    auto tschuess = lauf.ausfuehren(handhelfer(code, Steuer{Tschuess{}}, einstellungen()));
    ASSERT_TRUE(tschuess.has_value());
    EXPECT_FALSE(tschuess->ok());
    EXPECT_TRUE(gast_ui->lesen([&] { return gast_ui->fragen.empty(); }));

    auto r = helfen("Neu");
    ASSERT_TRUE(r.ok()) << r.fehler().kette();
    EXPECT_EQ(gast_ui->lesen([&] { return gast_ui->fragen; }), std::vector<std::string>{"Neu"});
}

// A peer with the code that starts its Hallo and never finishes it: a length of 65536 and 12 of
// its bytes, then nothing, while the connection stays up.
asio::awaitable<void> stockender_helfer(std::string code, netz::Einstellungen einstellungen,
                                        std::shared_ptr<std::promise<void>> geschrieben) {
    auto ep = co_await endpunkt_bauen(std::nullopt, einstellungen);
    if (!ep) co_return;
    auto v = co_await waehlen(*ep, code);
    if (!v) co_return;
    auto s = co_await v->bidi_oeffnen();
    if (!s) co_return;
    std::vector<std::uint8_t> anfang{0, 1, 0, 0};
    anfang.resize(16, '{');
    co_await asio::async_write(s->senden, asio::buffer(anfang), asio::use_awaitable);
    geschrieben->set_value();
    (void)co_await v->uni_annehmen();
}

// A peer that starts its Hallo and never finishes it is dropped after the stream wait; the
// next helper gets in with the same code.
TEST_F(GastTest, HalbesHalloHaeltDenCodeNicht) {
    zeiten.strom_warten = 500ms;
    gast_starten_();
    auto geschrieben = std::make_shared<std::promise<void>>();
    auto angefangen = geschrieben->get_future();
    asio::co_spawn(asio::make_strand(lauf.io),
                   stockender_helfer(code, einstellungen(), geschrieben),
                   AufgabeEnde("stockender_helfer"));
    ASSERT_EQ(angefangen.wait_for(30s), std::future_status::ready);
    zeiten.verbinden = 10s;
    auto r = helfen("Echt");
    ASSERT_TRUE(r.ok()) << r.fehler().kette();
    EXPECT_EQ(gast_ui->lesen([&] { return gast_ui->fragen; }), std::vector<std::string>{"Echt"});
}

TEST_F(GastTest, OhneSteuerstromEndetDieAnfrage) {
    zeiten.strom_warten = 500ms;
    gast_starten_();
    asio::co_spawn(asio::make_strand(lauf.io),
                   handhelfer(code, std::nullopt, einstellungen(), false),
                   AufgabeEnde("handhelfer"));
    ASSERT_TRUE(gast_ui->warte_auf_ende());
    EXPECT_EQ(gast_ui->beendet(), std::vector<std::string>{"keine Antwort"});
    zeiten.verbinden = 1500ms;
    auto r = helfen("Zu spaet");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().nachricht(),
              "Der Rechner wurde nicht gefunden. Stimmt der Code, und ist Tandolin dort offen?");
}

TEST_F(GastTest, ZweiHelferNacheinander) {
    gast_starten_();
    gast_ui->antworten = {Antwort::nein, Antwort::ja};
    auto zweiter = std::make_shared<HelferUI>();
    auto a = lauf.starten(helfer_verbinden(code, "Eins", helfer_ui, zeiten, einstellungen()));
    auto b = lauf.starten(helfer_verbinden(code, "Zwei", zweiter, zeiten, einstellungen()));
    ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
    auto ra = std::move(*a.get());
    auto rb = std::move(*b.get());
    EXPECT_NE(ra.ok(), rb.ok());
    const auto& abgelehnt = ra.ok() ? rb : ra;
    EXPECT_EQ(abgelehnt.fehler().nachricht(), "Nicht zugelassen.");
    EXPECT_EQ(gast_ui->lesen([&] { return gast_ui->fragen.size(); }), 2u);
    ASSERT_TRUE(sitzung_laeuft(ra.ok() ? *helfer_ui : *zweiter));
    beenden_und_nichts_melden();
}

}  // namespace
}  // namespace tandolin::test
