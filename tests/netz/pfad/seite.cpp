// One side of a path-matrix session, run inside a network namespace by the path matrix and its
// benchmark.
//   netz_pfad_seite gast EINSTELLUNGEN BILD
//     prints "code=NNNNNN" once it can be reached, at the end "eingaben=N ende=GRUND".
//   netz_pfad_seite helfer EINSTELLUNGEN CODE SEKUNDEN BILD
//     watches for SEKUNDEN, types, ends the session and prints its figures as "name=value"
//     pairs on one line (see `Zahlen`), then "ende=GRUND" on a line of its own.
// BILD "voll": a 1920x1080 screen that changes everywhere in every capture; "tippen": a still
// screen where every key press from the helper changes one tile (the typed character).
#include "attrappen.hpp"
#include "einstellungen.hpp"

#include <tandolin/code/code.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tandolin;
using namespace tandolin::test;
using Uhr = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t breite = 1920, hoehe = 1080;

double ms_zwischen(Uhr::time_point a, Uhr::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The guest's screen, shared by its capture and its input device.
class Schirm {
  public:
    explicit Schirm(bool voll) : voll_(voll) {
        bild_.breite = breite;
        bild_.hoehe = hoehe;
        bild_.pixel.resize(std::size_t{breite} * hoehe * 4);
        malen(0);
    }
    Aufnahme aufnehmen() {
        std::lock_guard l(m_);
        if (voll_) malen(++n_ * 3);
        return bild_;
    }
    // A typed character: one tile's worth of ink at the next cursor place.
    void tippen() {
        std::lock_guard l(m_);
        const std::uint32_t x0 = 64 * (1 + tasten_ % 28), y0 = 64 * (2 + tasten_ / 28 % 14);
        ++tasten_;
        for (std::uint32_t y = y0 + 8; y < y0 + 56; ++y)
            for (std::uint32_t x = x0 + 16; x < x0 + 48; ++x) {
                std::uint8_t* p = &bild_.pixel[(std::size_t{y} * breite + x) * 4];
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>((x ^ y) & 1 ? 10 : 240);
            }
    }

  private:
    // Gradients with text-like stripes, moved by `versatz` pixels.
    void malen(unsigned versatz) {
        for (std::uint32_t y = 0; y < hoehe; ++y)
            for (std::uint32_t x = 0; x < breite; ++x) {
                std::uint8_t* p = &bild_.pixel[(std::size_t{y} * breite + x) * 4];
                const unsigned u = x + versatz;
                const bool schrift = (y % 18 < 11) && ((u * 7 + y * 3) % 13 < 5) && (u % 300 < 240);
                p[0] = schrift ? 20 : static_cast<std::uint8_t>(u / 8);
                p[1] = schrift ? 20 : static_cast<std::uint8_t>(y / 5);
                p[2] = schrift ? 30 : static_cast<std::uint8_t>((u + y) / 12);
                p[3] = 255;
            }
    }
    std::mutex m_;
    bool voll_;
    Aufnahme bild_;
    unsigned n_ = 0, tasten_ = 0;
};

class Quelle : public Bildquelle {
  public:
    explicit Quelle(std::shared_ptr<Schirm> s) : s_(std::move(s)) {}
    Ergebnis<Aufnahme> bildschirm_aufnehmen() override { return s_->aufnehmen(); }

  private:
    std::shared_ptr<Schirm> s_;
};

class Tastatur : public Eingabegeraet {
  public:
    Tastatur(std::shared_ptr<Schirm> s, std::shared_ptr<std::atomic<int>> n)
        : s_(std::move(s)), n_(std::move(n)) {}
    Ergebnis<void> eingabe_ausfuehren(const Eingabe& e, std::uint32_t, std::uint32_t) override {
        ++*n_;
        if (auto* t = std::get_if<Taste>(&e); t != nullptr && t->unten) s_->tippen();
        return {};
    }

  private:
    std::shared_ptr<Schirm> s_;
    std::shared_ptr<std::atomic<int>> n_;
};

netz::Einstellungen einstellungen_lesen(const char* datei) {
    std::ifstream f(datei);
    std::stringstream s;
    s << f.rdbuf();
    auto e = netz::detail::lokal_lesen(s.str());
    if (!e) std::exit(3);
    return *e;
}

int gast_seite(const netz::Einstellungen& einstellungen, bool voll) {
    const std::string code = code_ziehen();
    Laufwerk lauf;
    auto ui = std::make_shared<GastUI>();
    auto schirm = std::make_shared<Schirm>(voll);
    auto eingaben = std::make_shared<std::atomic<int>>(0);
    auto e = lauf.ausfuehren(endpunkt_bauen(schluessel_ableiten(code), einstellungen));
    if (!e) {
        std::fprintf(stderr, "gast: %s\n", e.fehler().kette().c_str());
        return 10;
    }
    lauf.ausfuehren(online_abwarten(*e, std::chrono::seconds(15)));
    auto starten = [&]() -> asio::awaitable<std::shared_ptr<Hilferuf>> {
        co_return gast_starten(*e, ui, std::make_unique<Quelle>(schirm),
                               std::make_unique<Tastatur>(schirm, eingaben), lauf.laufzeit());
    };
    auto ruf = lauf.ausfuehren(starten());
    std::printf("code=%s\n", code.c_str());
    std::fflush(stdout);
    // Remote control is allowed as soon as a helper is admitted.
    auto erreicht = [&](auto art) {
        return ui->warte(
            [&] {
                for (auto& ereignis : ui->ereignisse)
                    if (std::holds_alternative<decltype(art)>(ereignis)) return true;
                return false;
            },
            std::chrono::minutes(5));
    };
    if (!erreicht(gast::Verbunden{})) return 11;
    lauf.ausfuehren(steuern_setzen(ruf, true));
    if (!erreicht(gast::Beendet{})) return 12;
    std::printf("eingaben=%d ende=%s\n", eingaben->load(), ui->beendet().front().c_str());
    gast_schliessen(ruf);
    return 0;
}

// What the helper sees, counted as the frames arrive (nothing is kept).
class Zuschauer : public HelferOberflaeche, public Protokoll {
  public:
    void helfer_melden(HelferEreignis e) override {
        aendern([&] {
            if (auto* s = std::get_if<helfer::Steuern>(&e)) steuern = s->erlaubt;
            if (auto* b = std::get_if<helfer::Beendet>(&e)) ende.push_back(b->grund);
        });
    }
    void bild_melden(Bildnachricht n) override {
        aendern([&] {
            const auto t = Uhr::now();
            if (auto* b = std::get_if<Beginn>(&n)) {
                kacheln_im_bild = 0;
                if (b->b != stufenbreite) {
                    if (stufenbreite != 0) ++stufenwechsel;
                    stufenbreite = b->b;
                }
            } else if (auto* k = std::get_if<Kachel>(&n)) {
                ++kacheln_im_bild;
                bytes += 13 + k->jpeg.size();
            } else {
                if (ganze_bilder++ == 0) erstes = t;
                letztes = t;
                if (kacheln_im_bild > 0) letzte_aenderung = t;
            }
        });
    }

    bool steuern = false;
    std::vector<std::string> ende;
    std::size_t ganze_bilder = 0, kacheln_im_bild = 0, bytes = 0;
    std::uint16_t stufenbreite = 0;  // 1920 Klar, 1280 Sparsam, 960 Notfall
    int stufenwechsel = 0;
    Uhr::time_point erstes{}, letztes{}, letzte_aenderung{};
};

const char* stufenname(std::uint16_t b) {
    return b == 1920 ? "Klar" : b == 1280 ? "Sparsam" : b == 960 ? "Notfall" : "-";
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int helfer_seite(const netz::Einstellungen& einstellungen, const std::string& code,
                 std::chrono::seconds dauer, bool voll) {
    Laufwerk lauf;
    auto ui = std::make_shared<Zuschauer>();
    const auto start = Uhr::now();
    auto s = lauf.ausfuehren(helfer_verbinden(code, "Pfad", ui, {}, einstellungen));
    if (!s) {
        std::fprintf(stderr, "helfer: %s\n", s.fehler().kette().c_str());
        return 20;
    }
    const auto verbunden = Uhr::now();
    const auto schluss = verbunden + dauer;
    // Keys: one press and release as soon as control is allowed, then, on the still screen,
    // one press at a time, each waiting for its tile to show.
    std::vector<double> tippzeiten;
    if (ui->warte([&] { return ui->steuern; },
                  std::chrono::duration_cast<std::chrono::milliseconds>(schluss - Uhr::now()))) {
        do {
            const auto t = Uhr::now();
            auto senden = [&](bool unten) {
                return lauf.ausfuehren(helfer_senden(**s, EingabeNachricht{Taste{"a", unten}}));
            };
            if (!senden(true) || !senden(false)) break;
            if (!voll) {
                const bool gesehen = ui->warte(
                    [&] { return ui->letzte_aenderung > t; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(schluss - Uhr::now()));
                if (gesehen)
                    tippzeiten.push_back(
                        ms_zwischen(t, ui->lesen([&] { return ui->letzte_aenderung; })));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        } while (!voll && Uhr::now() < schluss);
    }
    std::this_thread::sleep_until(schluss);
    ui->lesen([&] {
        const double sekunden = std::chrono::duration<double>(Uhr::now() - verbunden).count();
        std::printf(
            "bilder=%zu bilder_s=%.2f stufe=%s stufenwechsel=%d bytes_s=%.0f erstes_ms=%.0f "
            "tippen=%zu tippen_median_ms=%.0f tippen_max_ms=%.0f\n",
            ui->ganze_bilder, ui->ganze_bilder / sekunden, stufenname(ui->stufenbreite),
            ui->stufenwechsel, ui->bytes / sekunden,
            ui->ganze_bilder ? ms_zwischen(start, ui->erstes) : -1.0, tippzeiten.size(),
            median(tippzeiten),
            tippzeiten.empty() ? -1.0 : *std::max_element(tippzeiten.begin(), tippzeiten.end()));
        return 0;
    });
    lauf.ausfuehren(helfer_trennen(*s));
    if (!ui->warte([&] { return !ui->ende.empty(); }, std::chrono::seconds(30))) return 21;
    std::printf("ende=%s\n", ui->ende.front().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string rolle = argc > 1 ? argv[1] : "";
    if (rolle == "gast" && argc == 4) {
        return gast_seite(einstellungen_lesen(argv[2]), std::string(argv[3]) == "voll");
    }
    if (rolle == "helfer" && argc == 6) {
        return helfer_seite(einstellungen_lesen(argv[2]), argv[3],
                            std::chrono::seconds(std::atoi(argv[4])),
                            std::string(argv[5]) == "voll");
    }
    std::fprintf(stderr, "usage: netz_pfad_seite gast|helfer ...\n");
    return 2;
}
