// Tile encoder and scaling on a desktop-like picture, against libjpeg encoding the same
// whole picture once (same quality, no subsampling) as the anchor. The change test of a frame
// with few changed tiles is bound by memory bandwidth; its anchor is memcmp over the same
// buffers, warm and cold alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "schreibtisch.hpp"
#include "tandolin/kacheln/kacheln.hpp"
#include "tandolin/kacheln/skalieren.hpp"

namespace tandolin::bench {
namespace {

const Bild& hd() {
    static const Bild b = schreibtisch(1920, 1080);
    return b;
}
const Bild& qhd() {
    static const Bild b = schreibtisch(2560, 1440);
    return b;
}
// What Notfall tiles: the desktop scaled to 960 wide.
const Bild& notfall_bild() {
    static const Bild b = [] {
        Skalierer sk;
        return sk.skalieren(hd(), skalierte_groesse(1920, 1080, 960));
    }();
    return b;
}

// In a session capture and sending run between two encodings and take the caches: writing
// twice the last-level cache between two frames leaves neither picture in any cache.
void caches_raeumen() {
    static std::vector<std::uint8_t> fremd(64u << 20);
    static std::uint8_t wert = 0;
    std::memset(fremd.data(), ++wert, fremd.size());
    benchmark::ClobberMemory();
}

// `anteil` of the tiles (every n-th in grid order) changed by a small mark; the rest equal.
Bild mit_geaenderten_kacheln(const Bild& basis, double anteil) {
    Bild b = basis;
    const std::uint32_t spalten = (b.breite + 63) / 64, zeilen = (b.hoehe + 63) / 64;
    const std::uint32_t n = spalten * zeilen;
    const auto anzahl = std::max<std::uint32_t>(1, std::uint32_t(n * anteil));
    for (std::uint32_t i = 0; i < anzahl; ++i) {
        const std::uint32_t k = anzahl == 1 ? n / 2 + spalten / 2 : i * n / anzahl;
        const std::uint32_t x = k % spalten * 64 + 10, y = k / spalten * 64 + 10;
        for (std::uint32_t j = 0; j < 20 && y + j < b.hoehe; ++j)
            for (std::uint32_t c = 0; c < 30 && x + c < b.breite; ++c)
                b.pixel[((y + j) * b.breite + x + c) * 4] ^= 0x5A;
    }
    return b;
}

std::size_t bytes_auf_dem_draht(const std::vector<Bildnachricht>& n) {
    std::size_t summe = 6;  // Beginn and Ende
    for (const auto& m : n)
        if (const auto* k = std::get_if<Kachel>(&m)) summe += 13 + k->jpeg.size();
    return summe;
}

void zaehler(benchmark::State& s, const Bild& eingang, std::size_t bytes) {
    s.counters["MP/s"] =
        benchmark::Counter(double(eingang.breite) * eingang.hoehe / 1e6 * double(s.iterations()),
                           benchmark::Counter::kIsRate);
    s.counters["MP"] = double(eingang.breite) * eingang.hoehe / 1e6;
    s.counters["bytes"] = double(bytes);
}

// Full frames: every call is asked for a whole frame.
void vollbild(benchmark::State& s, const Bild& eingang, Stufe stufe) {
    Kachelzustand z;
    std::size_t bytes = 0;
    for (auto _ : s) {
        s.PauseTiming();
        z.leinwand.uebernehmen(eingang);  // stands for the capture, outside the encoder's cost
        s.ResumeTiming();
        auto n = kacheln_kodieren(z, stufenzeile(stufe).werte, true);
        bytes = bytes_auf_dem_draht(n);
        benchmark::DoNotOptimize(n);
    }
    zaehler(s, eingang, bytes);
}

// Partial frames alternating between two pictures that differ in some tiles; `kalt`: with
// the caches taken by other work before each frame.
void teilbild(benchmark::State& s, double anteil, bool kalt) {
    const Bild a = hd();
    const Bild b = mit_geaenderten_kacheln(a, anteil);
    Kachelzustand z;
    kacheln_kodieren(z, a, stufenzeile(Stufe::Klar).werte, true);
    std::size_t bytes = 0, kacheln = 0;
    bool zu_b = true;
    for (auto _ : s) {
        s.PauseTiming();
        Bild kopie = zu_b ? b : a;
        zu_b = !zu_b;
        if (kalt) caches_raeumen();
        s.ResumeTiming();
        auto n = kacheln_kodieren(z, std::move(kopie), stufenzeile(Stufe::Klar).werte, false);
        bytes = bytes_auf_dem_draht(n);
        kacheln = n.size() - 2;
        benchmark::DoNotOptimize(n);
    }
    zaehler(s, a, bytes);
    s.counters["tiles"] = double(kacheln);
}

// The floor of the change test: comparing two equal 1920 x 1080 pictures as a whole.
void vergleich_memcmp(benchmark::State& s, bool kalt) {
    const Bild a = hd();
    const Bild b = hd();
    for (auto _ : s) {
        if (kalt) {
            s.PauseTiming();
            caches_raeumen();
            s.ResumeTiming();
        }
        benchmark::DoNotOptimize(std::memcmp(a.pixel.data(), b.pixel.data(), a.pixel.size()));
    }
    zaehler(s, a, 0);
}

void skalieren(benchmark::State& s, std::uint32_t max_breite) {
    const Bild& q = qhd();
    const Bildgroesse ziel = skalierte_groesse(q.breite, q.hoehe, max_breite);
    Skalierer sk;
    for (auto _ : s) {
        Bild aus = sk.skalieren(q, ziel);
        benchmark::DoNotOptimize(aus.pixel.data());
    }
    zaehler(s, q, 0);
}

// The anchor: the whole picture as one JPEG, same quality, 4:4:4 or grey, the same input.
void anker(benchmark::State& s, const Bild& q, Stufe stufe) {
    const Stufenwerte werte = stufenzeile(stufe).werte;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr fehler{};
    cinfo.err = jpeg_std_error(&fehler);
    jpeg_create_compress(&cinfo);
    unsigned char* puffer = nullptr;
    unsigned long laenge = 0;
    std::vector<JSAMPROW> zeilen(q.hoehe);
    for (std::uint32_t y = 0; y < q.hoehe; ++y)
        zeilen[y] = const_cast<JSAMPLE*>(q.pixel.data() + std::size_t{y} * q.breite * 4);
    for (auto _ : s) {
        jpeg_mem_dest(&cinfo, &puffer, &laenge);
        cinfo.image_width = q.breite;
        cinfo.image_height = q.hoehe;
        cinfo.in_color_space = JCS_EXT_RGBA;
        cinfo.input_components = 4;
        jpeg_set_defaults(&cinfo);
        if (werte.grau) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
        jpeg_set_quality(&cinfo, werte.jpeg_qualitaet, TRUE);
        for (int i = 0; i < cinfo.num_components; ++i)
            cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
        cinfo.dct_method = JDCT_ISLOW;
        jpeg_start_compress(&cinfo, TRUE);
        jpeg_write_scanlines(&cinfo, zeilen.data(), q.hoehe);
        jpeg_finish_compress(&cinfo);
        benchmark::DoNotOptimize(puffer);
    }
    jpeg_destroy_compress(&cinfo);
    zaehler(s, q, laenge);
    std::free(puffer);
}

// Collects the results so the summary can relate them to each other.
class Sammler : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& laeufe) override {
        for (const Run& r : laeufe) {
            if (r.error_occurred) continue;
            // With repetitions the fastest run counts: this machine is shared, and the
            // slower runs measure the neighbours.
            const bool minimum = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
            if (r.run_type == Run::RT_Aggregate && !minimum) continue;
            const std::string name = r.run_name.function_name;
            if (!minimum && mit_minimum.count(name)) continue;
            if (minimum) mit_minimum.insert(name);
            Ergebnis& e = ergebnisse[name];
            e.ms = r.GetAdjustedRealTime();  // the unit is ms for all
            if (auto it = r.counters.find("bytes"); it != r.counters.end()) e.bytes = it->second;
            if (auto it = r.counters.find("MP"); it != r.counters.end())
                e.mps = it->second / (e.ms / 1000);
        }
        ConsoleReporter::ReportRuns(laeufe);
    }
    struct Ergebnis {
        double ms = 0, bytes = 0, mps = 0;
    };
    std::map<std::string, Ergebnis> ergebnisse;
    std::set<std::string> mit_minimum;
};

void zusammenfassen(const Sammler& s) {
    auto ms = [&](const std::string& n) {
        auto it = s.ergebnisse.find(n);
        return it == s.ergebnisse.end() ? 0.0 : it->second.ms;
    };
    const double a = ms("anker_ganzes_bild_klar");
    std::printf("\n%-34s %10s %10s %12s %10s\n", "", "ms/frame", "MP/s", "bytes/frame", "x anchor");
    for (const auto& [name, e] : s.ergebnisse)
        std::printf("%-34s %10.3f %10.1f %12.0f %10.3f\n", name.c_str(), e.ms, e.mps, e.bytes,
                    a > 0 ? e.ms / a : 0.0);
    auto ziel = [](const char* was, double wert, double grenze) {
        std::printf("%-52s %7.3f (goal <= %.3f) %s\n", was, wert, grenze,
                    wert <= grenze ? "ok" : "MISSED");
    };
    auto verhaeltnis = [](const char* was, double wert) {
        std::printf("%-52s %7.3f\n", was, wert);
    };
    const double voll = ms("vollbild_klar_1920");
    const double grau = ms("anker_grau_notfall_960");
    std::printf("\n");
    if (a > 0) ziel("full frame Klar / anchor", voll / a, 1.25);
    if (grau > 0) ziel("Notfall tiles at 960 / grey anchor", ms("kacheln_notfall_960") / grau, 1.5);
    if (voll > 0) {
        ziel("one changed tile, warm / full frame Klar", ms("eine_kachel_klar") / voll, 0.03);
        verhaeltnis("one changed tile, cold / full frame Klar", ms("eine_kachel_klar_kalt") / voll);
        ziel("scaling 2560x1440 -> 1920x1080 / full frame Klar",
             ms("skalieren_2560_zu_1920") / voll, 0.5);
    }
    if (const double m = ms("memcmp_1920_warm"); m > 0)
        verhaeltnis("one changed tile, warm / memcmp warm", ms("eine_kachel_klar") / m);
    if (const double m = ms("memcmp_1920_kalt"); m > 0)
        verhaeltnis("one changed tile, cold / memcmp cold", ms("eine_kachel_klar_kalt") / m);
}

}  // namespace
}  // namespace tandolin::bench

namespace {
benchmark::internal::Benchmark* einstellen(benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}
}  // namespace

int main(int argc, char** argv) {
    using namespace tandolin;
    using namespace tandolin::bench;
    einstellen(benchmark::RegisterBenchmark("anker_ganzes_bild_klar", anker, hd(), Stufe::Klar));
    einstellen(benchmark::RegisterBenchmark("anker_grau_notfall_960", anker, notfall_bild(),
                                            Stufe::Notfall));
    einstellen(benchmark::RegisterBenchmark("vollbild_klar_1920", vollbild, hd(), Stufe::Klar));
    einstellen(benchmark::RegisterBenchmark("vollbild_sparsam_2560_zu_1280", vollbild, qhd(),
                                            Stufe::Sparsam));
    einstellen(benchmark::RegisterBenchmark("vollbild_notfall_1920_zu_960", vollbild, hd(),
                                            Stufe::Notfall));
    einstellen(benchmark::RegisterBenchmark("kacheln_notfall_960", vollbild, notfall_bild(),
                                            Stufe::Notfall));
    einstellen(benchmark::RegisterBenchmark("eine_kachel_klar", teilbild, 0.0, false));
    einstellen(benchmark::RegisterBenchmark("zehn_prozent_klar", teilbild, 0.10, false));
    // Clearing the caches takes a few ms outside the timing: a fixed count keeps the run short.
    einstellen(benchmark::RegisterBenchmark("eine_kachel_klar_kalt", teilbild, 0.0, true))
        ->Iterations(200);
    einstellen(benchmark::RegisterBenchmark("memcmp_1920_warm", vergleich_memcmp, false));
    einstellen(benchmark::RegisterBenchmark("memcmp_1920_kalt", vergleich_memcmp, true))
        ->Iterations(200);
    einstellen(benchmark::RegisterBenchmark("skalieren_2560_zu_1920", skalieren, 1920u));
    einstellen(benchmark::RegisterBenchmark("skalieren_2560_zu_1280", skalieren, 1280u));
    // The machine is shared: by default each figure is the fastest of several runs, taken in
    // mixed order so that a busy spell does not fall on one figure alone. Flags given on the
    // command line come later and win.
    std::vector<char*> argumente(argv, argv + argc);
    char wiederholungen[] = "--benchmark_repetitions=7";
    char gemischt[] = "--benchmark_enable_random_interleaving=true";
    char nur_zusammenfassung[] = "--benchmark_report_aggregates_only=true";
    argumente.insert(argumente.begin() + 1, {wiederholungen, gemischt, nur_zusammenfassung});
    int anzahl = static_cast<int>(argumente.size());
    benchmark::Initialize(&anzahl, argumente.data());
    Sammler sammler;
    benchmark::RunSpecifiedBenchmarks(&sammler);
    zusammenfassen(sammler);
    benchmark::Shutdown();
    return 0;
}
