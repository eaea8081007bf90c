// Capture of the whole primary monitor per call, through shared memory and through the plain
// image request (the anchor), at two screen sizes, into one picture as a session captures: once
// with the whole screen painted anew before each capture, once with one pixel. The painting is
// not timed. Prints real and CPU time of each and the ratio of the whole-screen figures.
#include <benchmark/benchmark.h>

#include "bildschirm_x11.hpp"
#include "x11_umgebung.hpp"

#include <tandolin/main/plattform.hpp>

#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using tandolin::Bildquelle;

// Both values are in milliseconds, the unit set at registration. The zeros stand in the table for
// a run that gave no result.
struct Zeiten {
    double real = 0, cpu = 0;
};

// Keeps each result beyond its own run, because the two screen sizes run as separate batches and
// the closing table needs both.
class Sammler : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& laeufe) override {
        for (const Run& l : laeufe) {
            // Aggregate rows and failed runs are passed over, so they never overwrite a measured
            // value; they still reach the console below.
            if (l.run_type == Run::RT_Iteration && !l.error_occurred) {
                // The key is the bare registered name, without suffixes such as the minimum time,
                // so main can rebuild it for its lookup. With repetitions the last one stays.
                ms_[l.run_name.function_name] = {l.GetAdjustedRealTime(), l.GetAdjustedCPUTime()};
            }
        }
        ConsoleReporter::ReportRuns(laeufe);
    }
    std::map<std::string, Zeiten> ms_;
};

// A window over the whole screen and two full-screen pictures to paint into it in turn.
class Maler {
  public:
    Maler(unsigned breite, unsigned hoehe)
        : fenster_(ExposureMask), breite_(breite), hoehe_(hoehe) {
        Display* dpy = fenster_.dpy();
        const int nr = DefaultScreen(dpy);
        for (unsigned i = 0; i < 2; ++i) {
            // Must come from malloc, because XDestroyImage releases the pixels with free.
            auto* daten = static_cast<char*>(std::malloc(std::size_t{breite} * hoehe * 4));
            bilder_[i] = XCreateImage(dpy, DefaultVisual(dpy, nr), 24, ZPixmap, 0, daten, breite,
                                      hoehe, 32, 0);
            // The second picture is the first one shifted by three columns. The multiplier is odd,
            // so three times it is never zero in the low 24 bits, and every pixel differs between
            // the two.
            for (unsigned y = 0; y < hoehe; ++y)
                for (unsigned x = 0; x < breite; ++x)
                    XPutPixel(bilder_[i], x, y,
                              ((x + 3 * i) * 2654435761u ^ y * 40503u) & 0xFFFFFF);
        }
        gc_ = XCreateGC(dpy, fenster_.fenster(), 0, nullptr);
    }
    ~Maler() {
        XFreeGC(fenster_.dpy(), gc_);
        for (XImage* b : bilder_) XDestroyImage(b);
    }
    void ganz() {
        // The counter alternates the pictures, so two successive calls never paint the same
        // content.
        XPutImage(fenster_.dpy(), fenster_.fenster(), gc_, bilder_[n_++ % 2], 0, 0, 0, 0, breite_,
                  hoehe_);
        // Waits until the server has drawn; otherwise the painting could still be running inside
        // the timed capture.
        XSync(fenster_.dpy(), False);
    }
    void punkt() {
        // The counter serves as the colour, so successive calls change the pixel. The point at
        // 900, 500 lies inside both screen sizes.
        XSetForeground(fenster_.dpy(), gc_, n_++ & 0xFFFFFF);
        XFillRectangle(fenster_.dpy(), fenster_.fenster(), gc_, 900, 500, 1, 1);
        XSync(fenster_.dpy(), False);
    }

  private:
    tandolin::test::Testfenster fenster_;
    unsigned breite_, hoehe_;
    XImage* bilder_[2] = {};
    GC gc_{};
    unsigned n_ = 0;
};

void aufnehmen(benchmark::State& state, Bildquelle* quelle, Maler* maler, bool ganz) {
    tandolin::Leinwand leinwand;
    // One canvas serves all iterations of a run; only the capture and the two lines after it are
    // timed.
    for (auto _ : state) {
        state.PauseTiming();
        ganz ? maler->ganz() : maler->punkt();
        state.ResumeTiming();
        auto aufnahme = quelle->bildschirm_aufnehmen(leinwand);
        // A failed capture ends the run at once and marks it as failed, so the collector stores
        // nothing for it.
        if (!aufnahme) {
            state.SkipWithError(aufnahme.fehler().kette().c_str());
            return;
        }
        leinwand.genommen();
        benchmark::DoNotOptimize(leinwand.bild().pixel.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    tandolin::plattform_vorbereiten();
    benchmark::Initialize(&argc, argv);
    Sammler sammler;
    const std::pair<unsigned, unsigned> groessen[] = {{1920, 1080}, {2560, 1440}};
    for (const auto& [breite, hoehe] : groessen) {
        // The order of declaration matters: the server must stand before the painter and the
        // sources connect, and destruction in reverse closes them before it goes.
        tandolin::test::Xvfb xvfb(breite, hoehe);
        Maler maler(breite, hoehe);
        auto shm = tandolin::x11::bildquelle_erzeugen(true);
        auto einfach = tandolin::x11::bildquelle_erzeugen(false);
        const std::string g = std::to_string(breite) + "x" + std::to_string(hoehe);
        // The sources are borrowed here and stay owned by the two pointers above. The name
        // prefixes must match those looked up for the table.
        const struct {
            std::string name;
            Bildquelle* quelle;
            bool ganz;
        } laeufe[] = {{"anker_xgetimage_ganz_", einfach.get(), true},
                      {"xshm_ganz_", shm.get(), true},
                      {"xshm_ein_pixel_", shm.get(), false}};
        for (const auto& l : laeufe) {
            benchmark::RegisterBenchmark((l.name + g).c_str(), aufnehmen, l.quelle, &maler, l.ganz)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
        // Runs inside the loop because the registered benchmarks hold plain pointers to this
        // round's painter and sources.
        benchmark::RunSpecifiedBenchmarks(&sammler);
        // Without this the second round would run the first size again, with pointers to destroyed
        // objects.
        benchmark::ClearRegisteredBenchmarks();
    }
    std::printf(
        "\ncapture per frame (ms, real / CPU)  XShm whole     XGetImage whole  "
        "XGetImage/XShm   XShm one pixel\n");
    for (const auto& [breite, hoehe] : groessen) {
        const std::string g = std::to_string(breite) + "x" + std::to_string(hoehe);
        // A name without a result, for instance one filtered out on the command line, gets a zero
        // entry here instead of failing.
        const Zeiten s = sammler.ms_["xshm_ganz_" + g];
        const Zeiten a = sammler.ms_["anker_xgetimage_ganz_" + g];
        const Zeiten p = sammler.ms_["xshm_ein_pixel_" + g];
        // The ratio uses real time: 6 ms against 2 ms prints 3.00, above 1 meaning shared memory
        // is faster. A missing divisor prints 0.
        std::printf("%-33s %6.2f / %5.2f  %6.2f / %5.2f  %14.2f   %6.2f / %5.2f\n", g.c_str(),
                    s.real, s.cpu, a.real, a.cpu, s.real > 0 ? a.real / s.real : 0.0, p.real,
                    p.cpu);
    }
    benchmark::Shutdown();
    return 0;
}
