// The path matrix at full length, as one table: per case a session with a screen that changes
// everywhere (frames per second from the first whole frame on, the level reached, how far the
// helper's picture lags the guest's screen once 10 s have passed), a session where the helper
// types on a still screen (input to picture), and the same bytes from the guest to the helper
// on one QUIC stream and over TCP with BBR in the same namespaces (the anchor). Then the relay
// detours of the NAT matrix, where a firewall lets a side only reach the relay over TCP or TLS:
// five sessions each (frames per second, connect time), against the relay over UDP (the anchor).
//   bench_netz_pfad [SEKUNDEN [FALL...]]   (root; SEKUNDEN of the moving screen, default 30;
//                                           FALL: path cases and detours by name)
#include "pfad.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace tandolin::test::pfad;

namespace {

double zahl(std::map<std::string, std::string>& m, const char* name) {
    auto it = m.find(name);
    return it == m.end() ? -1 : std::atof(it->second.c_str());
}

void fall_messen(const Fall& fall, int sekunden) {
    Aufbau aufbau;
    if (!aufbau.auf(fall)) {
        std::printf("%-18s link set-up failed\n", fall.name);
        return;
    }
    const std::uint64_t bytes = std::uint64_t(fall.anker_mb) << 20;
    auto voll = aufbau.sitzung(sekunden, "voll");
    auto tippen = aufbau.sitzung(std::max(10, sekunden / 2), "tippen");
    auto tcp = aufbau.tcp(bytes);
    auto quic = aufbau.quic(bytes);
    for (auto* a : {&tcp, &quic, &voll, &tippen})
        if (!a->fehler.empty()) std::fprintf(stderr, "%s: %s\n", fall.name, a->fehler.c_str());
    auto t = paare(tcp.helfer), q = paare(quic.helfer), v = paare(voll.helfer),
         e = paare(tippen.helfer);
    const double anker = zahl(t, "bytes_s"), strom = zahl(q, "bytes_s");
    std::printf("%-18s %6.1f  %-8s %8.0f %8.0f %5.2f  %5.0f/%5.0f  %6.0f  %6.0f  %6.0f\n",
                fall.name, zahl(v, "bilder_s"), v["stufe"].c_str(), strom / 1000, anker / 1000,
                anker > 0 ? strom / anker : 0, zahl(e, "tippen_median_ms"),
                zahl(e, "tippen_max_ms"), zahl(v, "erstes_ms"), zahl(v, "verbinden_ms"),
                zahl(v, "rueckstand_max_ab_10s_ms"));
    std::fflush(stdout);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One row of the detour table; gives its frames per second (the median of its sessions), which
// for the first row is the anchor of the others.
double umweg_messen(const Umweg& umweg, int sekunden, int runden, double anker_fps) {
    Aufbau aufbau;
    if (!aufbau.auf(umweg)) {
        std::printf("%-16s set-up failed\n", umweg.name);
        return -1;
    }
    std::vector<double> fps, verbinden, erstes;
    std::string stufe = "-";
    for (int i = 0; i < runden; ++i) {
        auto a = aufbau.sitzung(sekunden, "voll");
        if (!a.fehler.empty()) {
            std::fprintf(stderr, "%s: %s\n", umweg.name, a.fehler.c_str());
            continue;
        }
        auto h = paare(a.helfer);
        fps.push_back(zahl(h, "bilder_s"));
        verbinden.push_back(zahl(h, "verbinden_ms"));
        erstes.push_back(zahl(h, "erstes_ms"));
        stufe = h["stufe"];
    }
    const std::uint64_t bytes = 10u << 20;
    auto q = aufbau.quic(bytes);
    if (!q.fehler.empty()) std::fprintf(stderr, "%s: %s\n", umweg.name, q.fehler.c_str());
    auto strom = paare(q.helfer);
    const double f = median(fps);
    std::printf("%-16s %3zu/%d %6.1f %5.2f  %-8s %7.0f %7.0f %7.0f  %8.0f\n", umweg.name,
                fps.size(), runden, f, anker_fps > 0 ? f / anker_fps : 1.0, stufe.c_str(),
                median(verbinden),
                verbinden.empty() ? -1 : *std::max_element(verbinden.begin(), verbinden.end()),
                median(erstes), zahl(strom, "bytes_s") / 1000);
    std::fflush(stdout);
    return f;
}

bool gewaehlt(int argc, char** argv, const char* name) {
    bool ja = argc <= 2;
    for (int i = 2; i < argc; ++i) ja |= std::strcmp(argv[i], name) == 0;
    return ja;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::printf("bench_netz_pfad: needs root for network namespaces; skipped\n");
        return 0;
    }
    const int sekunden = argc > 1 ? std::atoi(argv[1]) : 30;
    std::printf(
        "Path matrix, %d s moving screen per case. QUIC and TCP (BBR, the anchor): the same bytes "
        "guest to helper, kB/s; ratio QUIC/TCP (goal >= 1 on lossy cases). Input to picture: "
        "median/max ms on a still screen (goal at 200 ms / 5 %%: median <= RTT + 250). First "
        "frame and connect: ms from the helper's start. Lag: max ms the picture is behind the "
        "screen from 10 s after the first frame (goal on the uplinks <= 2000).\n",
        sekunden);
    std::printf("%-18s %6s  %-8s %8s %8s %5s  %11s  %6s  %6s  %6s\n", "case", "fps", "level",
                "QUIC", "TCP", "ratio", "input ms", "first", "conn", "lag");
    for (const Fall& fall : faelle)
        if (gewaehlt(argc, argv, fall.name)) fall_messen(fall, sekunden);

    if (std::none_of(std::begin(umwege) + 1, std::end(umwege),
                     [&](const Umweg& u) { return gewaehlt(argc, argv, u.name); }))
        return 0;
    const int runden = 5, kurz = 10;
    std::printf(
        "\nRelay detours: %d sessions of %d s per row, the moving screen. fps: median of the "
        "sessions, ratio to %s (relayed over UDP, the anchor, this run). Connect: ms from the "
        "helper's start until the session stands, median/max; first frame: median ms. QUIC: "
        "10 MB guest to helper on one stream, kB/s.\n",
        runden, kurz, umwege[0].name);
    std::printf("%-16s %5s %6s %5s  %-8s %7s %7s %7s  %8s\n", "row", "ok", "fps", "ratio", "level",
                "conn", "max", "first", "QUIC");
    double anker = -1;
    for (const Umweg& umweg : umwege) {
        const bool ist_anker = &umweg == &umwege[0];  // measured whenever the table is
        if (!ist_anker && !gewaehlt(argc, argv, umweg.name)) continue;
        const double f = umweg_messen(umweg, kurz, runden, ist_anker ? -1 : anker);
        if (ist_anker) anker = f;
    }
}
