// Capture of the whole primary monitor per call, through shared memory and through the plain
// image request (the anchor), at two screen sizes. Prints each time and the ratio.
#include <benchmark/benchmark.h>

#include "bildschirm_x11.hpp"
#include "x11_umgebung.hpp"

#include <tandolin/main/plattform.hpp>

#include <cstdio>
#include <map>
#include <string>

namespace {

using tandolin::Bildquelle;

class Sammler : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& laeufe) override {
        for (const Run& l : laeufe) {
            if (l.run_type == Run::RT_Iteration && !l.error_occurred) {
                ms_[l.run_name.function_name] = l.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(laeufe);
    }
    std::map<std::string, double> ms_;
};

// Into one picture, as a session captures: each capture brings the previous one up to date.
void aufnehmen(benchmark::State& state, Bildquelle* quelle) {
    tandolin::Leinwand leinwand;
    for (auto _ : state) {
        auto aufnahme = quelle->bildschirm_aufnehmen(leinwand);
        if (!aufnahme) {
            state.SkipWithError(aufnahme.fehler().kette().c_str());
            return;
        }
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
        tandolin::test::Xvfb xvfb(breite, hoehe);
        auto shm = tandolin::x11::bildquelle_erzeugen(true);
        auto einfach = tandolin::x11::bildquelle_erzeugen(false);
        const std::string g = std::to_string(breite) + "x" + std::to_string(hoehe);
        const std::pair<std::string, Bildquelle*> laeufe[] = {{"anker_xgetimage_", einfach.get()},
                                                              {"xshm_", shm.get()}};
        for (const auto& [name, quelle] : laeufe) {
            benchmark::RegisterBenchmark((name + g).c_str(), aufnehmen, quelle)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
        benchmark::RunSpecifiedBenchmarks(&sammler);
        benchmark::ClearRegisteredBenchmarks();
    }
    std::printf("\ncapture per frame (ms)     XShm   XGetImage   XGetImage/XShm\n");
    for (const auto& [breite, hoehe] : groessen) {
        const std::string g = std::to_string(breite) + "x" + std::to_string(hoehe);
        const double s = sammler.ms_["xshm_" + g];
        const double a = sammler.ms_["anker_xgetimage_" + g];
        std::printf("%-22s %8.2f %11.2f %16.2f\n", g.c_str(), s, a, s > 0 ? a / s : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
