// A guest and a helper in two processes on the local test network: frames per second at Klar,
// bytes per frame, the guest's CPU time per frame and the time from the helper's connect to its
// first tile. Two screens: one that changes fully every frame, one that changes one tile.

#include "attrappen.hpp"

#include <tandolin/code/code.hpp>
#include <tandolin/testnetz/testnetz.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

using namespace tandolin;
using namespace tandolin::test;
using Uhr = std::chrono::steady_clock;

namespace {

constexpr auto messdauer = std::chrono::seconds(6);

// A desktop-sized screen that changes everywhere, or in one tile, on every capture: gradients
// with text-like stripes, moved by a few pixels each frame.
class Wechselbild : public Bildquelle {
  public:
    explicit Wechselbild(bool voll) : voll_(voll) {
        bild_.breite = 1920;
        bild_.hoehe = 1080;
        bild_.pixel.resize(std::size_t{1920} * 1080 * 4);
        malen(0);
    }
    Ergebnis<Aufnahme> bildschirm_aufnehmen() override {
        ++n_;
        if (voll_)
            malen(n_ * 3);
        else
            bild_.pixel[(std::size_t{500} * 1920 + 900) * 4] = static_cast<std::uint8_t>(n_);
        return bild_;
    }

  private:
    void malen(unsigned versatz) {
        for (std::uint32_t y = 0; y < bild_.hoehe; ++y)
            for (std::uint32_t x = 0; x < bild_.breite; ++x) {
                std::uint8_t* p = &bild_.pixel[(std::size_t{y} * bild_.breite + x) * 4];
                const unsigned u = x + versatz;
                const bool schrift = (y % 18 < 11) && ((u * 7 + y * 3) % 13 < 5) && (u % 300 < 240);
                p[0] = schrift ? 20 : static_cast<std::uint8_t>(u / 8);
                p[1] = schrift ? 20 : static_cast<std::uint8_t>(y / 5);
                p[2] = schrift ? 30 : static_cast<std::uint8_t>((u + y) / 12);
                p[3] = 255;
            }
    }
    bool voll_;
    Aufnahme bild_;
    unsigned n_ = 0;
};

struct Messung {
    double erste_kachel_ms = 0;
    double bilder_pro_sekunde = 0;
    double bytes_pro_bild = 0;
};

// The helper's process: connect, ask for Klar, count what arrives.
Messung helfer(const std::string& code, const netz::Einstellungen& e) {
    Laufwerk lauf;
    auto ui = std::make_shared<HelferUI>();
    const auto start = Uhr::now();
    auto s = lauf.ausfuehren(helfer_verbinden(code, "Messung", ui, {}, e));
    if (!s) {
        std::fprintf(stderr, "helfer: %s\n", s.fehler().kette().c_str());
        std::exit(1);
    }
    Messung m;
    ui->warte([&] { return !ui->bilder.empty() && ui->bilder[0].size() > 1; });
    m.erste_kachel_ms = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
    (void)lauf.ausfuehren(helfer_senden(**s, Steuer{Modus{Qualitaet::Klar}}));
    ui->warte([&] { return ui->ganze_bilder() >= 3; });
    const auto [b0, t0] = ui->lesen([&] { return std::pair{ui->ganze_bilder(), Uhr::now()}; });
    std::this_thread::sleep_for(messdauer);
    ui->lesen([&] {
        const std::size_t n = ui->ganze_bilder() - b0;
        std::size_t bytes = 0;
        for (std::size_t i = b0; i < b0 + n; ++i)
            for (auto& nachricht : ui->bilder[i])
                bytes += std::holds_alternative<Kachel>(nachricht)
                             ? 13 + std::get<Kachel>(nachricht).jpeg.size()
                         : std::holds_alternative<Beginn>(nachricht) ? 5
                                                                     : 1;
        const double sekunden = std::chrono::duration<double>(Uhr::now() - t0).count();
        m.bilder_pro_sekunde = n / sekunden;
        m.bytes_pro_bild = n ? double(bytes) / n : 0;
        return 0;
    });
    lauf.ausfuehren(helfer_trennen(*s));
    return m;
}

double cpu_sekunden() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// A helper process, forked before the guest starts any thread: it waits for the code, then
// measures and writes its figures back.
struct Helferprozess {
    pid_t pid;
    int code_an;
    int ergebnis_von;
};

Helferprozess helfer_starten(const testnetz::LokalesNetz& netz) {
    int code[2], ergebnis[2];
    if (pipe(code) != 0 || pipe(ergebnis) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        char c[7] = {};
        if (read(code[0], c, 6) != 6) _exit(1);
        Messung m = helfer(c, netz.einstellungen());
        if (write(ergebnis[1], &m, sizeof m) != sizeof m) _exit(1);
        _exit(0);
    }
    return {pid, code[1], ergebnis[0]};
}

void szenario(const char* name, bool voll, const testnetz::LokalesNetz& netz,
              Helferprozess helfer) {
    const std::string code = code_ziehen();
    Laufwerk lauf;
    auto gast_ui = std::make_shared<GastUI>();
    auto e = lauf.ausfuehren(endpunkt_bauen(schluessel_ableiten(code), netz.einstellungen()));
    if (!e) std::exit(1);
    lauf.ausfuehren(e->online_warten());
    const double cpu0 = cpu_sekunden();
    auto starten = [&]() -> asio::awaitable<std::shared_ptr<Hilferuf>> {
        co_return gast_starten(*e, gast_ui, std::make_unique<Wechselbild>(voll),
                               std::make_unique<Geraet_>(std::make_shared<Eingaben>()),
                               lauf.laufzeit());
    };
    auto ruf = lauf.ausfuehren(starten());
    if (write(helfer.code_an, code.data(), 6) != 6) std::exit(1);
    Messung m{};
    if (read(helfer.ergebnis_von, &m, sizeof m) != sizeof m) std::exit(1);
    gast_ui->warte_auf_ende();
    const double cpu = cpu_sekunden() - cpu0;
    waitpid(helfer.pid, nullptr, 0);
    const double bilder = m.bilder_pro_sekunde * std::chrono::duration<double>(messdauer).count();
    std::printf(
        "%-20s %5.1f Bilder/s (Ziel 12)  %8.0f Bytes/Bild  Gast-CPU %5.1f ms/Bild"
        "  erste Kachel nach %5.0f ms (Ziel <= 1500)\n",
        name, m.bilder_pro_sekunde, m.bytes_pro_bild, bilder > 0 ? 1000 * cpu / (bilder + 3) : 0,
        m.erste_kachel_ms);
    std::fflush(stdout);
}

}  // namespace

int main() {
    testnetz::LokalesNetz netz;
    // Both helpers are forked before this process starts any thread of its own.
    const Helferprozess erster = helfer_starten(netz), zweiter = helfer_starten(netz);
    szenario("ganzer Wechsel", true, netz, erster);
    szenario("eine Kachel je Bild", false, netz, zweiter);
}
