// A guest and a helper in two processes on the local test network: frames per second at Klar,
// bytes per frame, the guest's CPU time per frame and the time from the helper's connect to its
// first tile. Two screens: one that changes fully every frame, one that changes one tile.
//
// The guest's CPU time is taken per thread over the helper's measuring window, and divided by
// the frames the guest captured in that same window. The anchor is capture and encoding of the
// same pictures alone, on one thread of the same process after the session: once at the
// session's pace (a frame every twelfth of a second, the thread asleep between them, as the
// session's workers are), and once frame after frame on a busy core, which on this machine runs
// the same work up to a third faster. Beside them stands what the session's workers spent on
// the same work in the window. The screens are painted
// before the session; a capture takes the rows of one of them into the session's picture that
// the real capture would read (those its server reports drawn into, or all), comparing each row
// and writing what differs, as the real capture does with the screen's image.
// bench/sitzung/abwechselnd runs two builds in turn and prints min and median of each.

#include "attrappen.hpp"

#include <tandolin/code/code.hpp>
#include <tandolin/testnetz/testnetz.hpp>

#include <tandolin/kacheln/kacheln.hpp>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <thread>

using namespace tandolin;
using namespace tandolin::test;
using Uhr = std::chrono::steady_clock;

namespace {

constexpr auto messdauer = std::chrono::seconds(6);

// A desktop-sized screen that changes everywhere, or in one tile, on every capture: gradients
// with text-like stripes, moved by a few pixels from one frame to the next.
class Wechselbild : public Bildquelle {
  public:
    explicit Wechselbild(bool voll) : bilder_(voll ? 4 : 1) {
        for (std::size_t i = 0; i < bilder_.size(); ++i) bilder_[i] = gemalt(unsigned(i) * 3);
    }
    // As the X11 capture reads: the rows drawn into since its last picture, and all of them in a
    // picture it did not write last and every ganz_lesen_nach captures.
    Ergebnis<void> bildschirm_aufnehmen(Aufnahme& ziel) override {
        const unsigned n = ++aufnahmen_;
        const auto herkunft = reinterpret_cast<std::uintptr_t>(this);
        Bild& bild = bilder_[n % bilder_.size()];
        constexpr std::size_t zeile = 500;
        const std::size_t abstand = std::size_t{bild.breite} * 4;
        if (bilder_.size() == 1) bild.pixel[zeile * abstand + 900 * 4] = std::uint8_t(n);
        if (bilder_.size() == 1 && ziel.herkunft() == herkunft && n % ganz_lesen_nach != 0) {
            ziel.beginnen(bild.breite, bild.hoehe);
            ziel.zeile(zeile, bild.pixel.data() + zeile * abstand);
        } else {
            ziel.uebernehmen(bild);
        }
        ziel.herkunft_setzen(herkunft);
        return {};
    }
    unsigned aufnahmen() const { return aufnahmen_; }

    static Bild gemalt(unsigned versatz) {
        Bild bild{1920, 1080, std::vector<std::uint8_t>(std::size_t{1920} * 1080 * 4)};
        schreibtisch_malen(bild, versatz);
        return bild;
    }

  private:
    std::vector<Bild> bilder_;
    std::atomic<unsigned> aufnahmen_ = 0;
};

// CPU time of each thread of this process (nanoseconds, from the scheduler) with its name, and
// how often it went to sleep of its own accord: each such sleep ends in a wake-up.
struct Faden {
    std::string name;
    std::uint64_t ns = 0;
    std::uint64_t schlaefe = 0;
};
std::map<int, Faden> faeden_lesen() {
    std::map<int, Faden> aus;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm"), stat(e.path() / "schedstat"),
            status(e.path() / "status");
        Faden f;
        if (!std::getline(comm, f.name) || !(stat >> f.ns)) continue;
        for (std::string zeile; std::getline(status, zeile);)
            if (zeile.starts_with("voluntary_ctxt_switches:"))
                f.schlaefe = std::stoull(zeile.substr(zeile.find(':') + 1));
        aus[std::stoi(e.path().filename().string())] = f;
    }
    return aus;
}

// Names the n threads behind an executor: each takes one job, and all wait until every job
// has been taken, so no thread takes two.
void benennen(const asio::any_io_executor& ex, int n, const char* name) {
    auto alle = std::make_shared<std::latch>(n + 1);
    for (int i = 0; i < n; ++i)
        asio::post(ex, [alle, i, name] {
            char s[16];
            std::snprintf(s, sizeof s, "%s-%d", name, i);
            pthread_setname_np(pthread_self(), s);
            alle->arrive_and_wait();
        });
    alle->arrive_and_wait();
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Capture and encoding alone on this thread, ms per frame over the same pictures: at the
// session's pace, and frame after frame.
struct Allein {
    double im_takt = 0;
    double am_stueck = 0;
};
Allein allein_ms(bool voll) {
    Wechselbild quelle(voll);
    Kachelzustand z;
    const Stufenwerte klar = stufenzeile(Stufe::Klar).werte;
    constexpr int bilder = 40;
    const auto bild = [&] {
        (void)quelle.bildschirm_aufnehmen(z.leinwand);
        kacheln_kodieren(z, klar, false);
    };
    for (int i = 0; i < 3; ++i) bild();
    Allein a;
    const auto intervall = std::chrono::milliseconds(1000 / klar.bilder_pro_sekunde);
    auto naechstes = Uhr::now();
    for (int i = 0; i < bilder / 2; ++i) {
        std::this_thread::sleep_until(naechstes += intervall);
        const double t0 = thread_cpu_ms();
        bild();
        a.im_takt += thread_cpu_ms() - t0;
    }
    a.im_takt /= bilder / 2;
    const double t0 = thread_cpu_ms();
    for (int i = 0; i < bilder; ++i) bild();
    a.am_stueck = (thread_cpu_ms() - t0) / bilder;
    return a;
}

struct Messung {
    double erste_kachel_ms = 0;
    double bilder_pro_sekunde = 0;
    double bytes_pro_bild = 0;
};

// The helper's process: connect, ask for Klar, count what arrives. A byte on `takt` marks the
// start and the end of the measuring window.
Messung helfer(const std::string& code, const netz::Einstellungen& e, int takt) {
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
    if (write(takt, "a", 1) != 1) std::exit(1);
    std::this_thread::sleep_for(messdauer);
    ui->lesen([&] {
        if (write(takt, "e", 1) != 1) std::exit(1);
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

// A helper process, forked before the guest starts any thread: it waits for the code, then
// measures and writes its figures back.
struct Helferprozess {
    pid_t pid;
    int code_an;
    int takt_von;
    int ergebnis_von;
};

Helferprozess helfer_starten(const testnetz::LokalesNetz& netz) {
    int code[2], takt[2], ergebnis[2];
    if (pipe(code) != 0 || pipe(takt) != 0 || pipe(ergebnis) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        char c[7] = {};
        if (read(code[0], c, 6) != 6) _exit(1);
        Messung m = helfer(c, netz.einstellungen(), takt[1]);
        if (write(ergebnis[1], &m, sizeof m) != sizeof m) _exit(1);
        _exit(0);
    }
    return {pid, code[1], takt[0], ergebnis[0]};
}

// What each thread used in the window, per frame, largest first; threads of one name together.
void faeden_drucken(const std::map<int, Faden>& vorher, const std::map<int, Faden>& nachher,
                    unsigned bilder) {
    struct Summe {
        double ms = 0, wecker = 0;
        int faeden = 0;
    };
    std::map<std::string, Summe> je_name;
    Summe alle;
    for (const auto& [tid, f] : nachher) {
        const auto it = vorher.find(tid);
        const Faden null{};
        const Faden& v = it == vorher.end() ? null : it->second;
        auto& s = je_name[f.name];
        s.ms += (f.ns - v.ns) / 1e6 / bilder;
        s.wecker += double(f.schlaefe - v.schlaefe) / bilder;
        ++s.faeden;
        alle.wecker += double(f.schlaefe - v.schlaefe) / bilder;
    }
    std::vector<std::pair<std::string, Summe>> liste(je_name.begin(), je_name.end());
    std::sort(liste.begin(), liste.end(),
              [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
    for (const auto& [name, s] : liste)
        std::printf("    %-16s %2d Faeden %7.2f ms/Bild %6.1f Weckrufe/Bild\n", name.c_str(),
                    s.faeden, s.ms, s.wecker);
    std::printf("    Weckrufe zusammen %.1f je Bild\n", alle.wecker);
}

void szenario(const char* name, bool voll, const testnetz::LokalesNetz& netz,
              Helferprozess helfer) {
    const std::string code = code_ziehen();
    Laufwerk lauf;
    auto gast_ui = std::make_shared<GastUI>();
    auto e = lauf.ausfuehren(endpunkt_bauen(schluessel_ableiten(code), netz.einstellungen()));
    if (!e) std::exit(1);
    lauf.ausfuehren(e->online_warten());
    // Named only now: threads take their creator's name, and the endpoint's own have started.
    benennen(laufzeit_von(lauf).aufgaben, 4, "aufgaben");
    benennen(laufzeit_von(lauf).arbeiter, 2, "arbeiter");
    auto bild = std::make_unique<Wechselbild>(voll);
    const Wechselbild& quelle = *bild;
    auto starten = [&]() -> asio::awaitable<std::shared_ptr<Hilferuf>> {
        co_return gast_starten(*e, gast_ui, std::move(bild),
                               std::make_unique<Geraet_>(std::make_shared<Eingaben>()),
                               laufzeit_von(lauf));
    };
    auto ruf = lauf.ausfuehren(starten());
    if (write(helfer.code_an, code.data(), 6) != 6) std::exit(1);
    char c;
    if (read(helfer.takt_von, &c, 1) != 1) std::exit(1);
    const auto faeden0 = faeden_lesen();
    const unsigned aufnahmen0 = quelle.aufnahmen();
    if (read(helfer.takt_von, &c, 1) != 1) std::exit(1);
    const auto faeden1 = faeden_lesen();
    const unsigned bilder = quelle.aufnahmen() - aufnahmen0;
    Messung m{};
    if (read(helfer.ergebnis_von, &m, sizeof m) != sizeof m) std::exit(1);
    gast_ui->warte_auf_ende();
    waitpid(helfer.pid, nullptr, 0);

    // The whole process, and its workers alone: they capture, encode and lay out each frame
    // and do nothing else in the window, so theirs is the session's own capture and encoding.
    double gesamt = 0, arbeit = 0;
    for (const auto& [tid, f] : faeden1) {
        const auto it = faeden0.find(tid);
        const double ms = (f.ns - (it == faeden0.end() ? 0 : it->second.ns)) / 1e6;
        gesamt += ms;
        if (f.name.starts_with("arbeiter")) arbeit += ms;
    }
    gesamt = bilder ? gesamt / bilder : 0;
    arbeit = bilder ? arbeit / bilder : 0;
    const Allein a = allein_ms(voll);
    const double allein = a.im_takt;
    std::printf(
        "%-20s %5.1f Bilder/s (Ziel 12)  %8.0f Bytes/Bild  erste Kachel nach %5.0f ms"
        " (Ziel <= 1500)\n",
        name, m.bilder_pro_sekunde, m.bytes_pro_bild, m.erste_kachel_ms);
    std::printf(
        "  Gast-CPU %6.2f ms/Bild ueber %u Bilder; Aufnahme und Kodierung allein im Takt"
        " %6.2f ms/Bild; Verhaeltnis %5.2f (Ziel <= %s)\n",
        gesamt, bilder, allein, allein > 0 ? gesamt / allein : 0,
        voll ? "1.5" : "2 ms/Bild insgesamt");
    std::printf(
        "  Aufnahme und Kodierung allein Bild an Bild %6.2f ms/Bild; Gast-CPU dazu im"
        " Verhaeltnis %5.2f\n",
        a.am_stueck, a.am_stueck > 0 ? gesamt / a.am_stueck : 0);
    // The same work inside the session runs slower than alone (the helper's process and the
    // transport busy the other cores): both ratios, so contention and overhead show apart.
    std::printf(
        "  In der Sitzung: Aufnahme und Kodierung %6.2f ms/Bild = %5.2f x allein im Takt;"
        " Gast-CPU dazu im Verhaeltnis %5.2f\n",
        arbeit, allein > 0 ? arbeit / allein : 0, arbeit > 0 ? gesamt / arbeit : 0);
    faeden_drucken(faeden0, faeden1, bilder ? bilder : 1);
    std::fflush(stdout);
}

}  // namespace

int main() {
    // Threads take their creator's name: those left unnamed are reported as one, in every build.
    pthread_setname_np(pthread_self(), "haupt");
    testnetz::LokalesNetz netz;
    // Both helpers are forked before this process starts any thread of its own.
    const Helferprozess erster = helfer_starten(netz), zweiter = helfer_starten(netz);
    szenario("ganzer Wechsel", true, netz, erster);
    szenario("eine Kachel je Bild", false, netz, zweiter);
}
