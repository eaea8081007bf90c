// The path matrix at full length, as one table: per case a session with a screen that changes
// everywhere (frames per second from the first whole frame on, the level reached, how far the
// helper's picture lags the guest's screen once 10 s have passed), a session where the helper
// types on a still screen (input to picture), and the same bytes from the guest to the helper
// on one QUIC stream and over TCP with BBR in the same namespaces (the anchor).
//   bench_netz_pfad [SEKUNDEN [FALL...]]   (root; SEKUNDEN of the moving screen, default 30)
#include "pfad.hpp"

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
    for (const Fall& fall : faelle) {
        bool gewaehlt = argc <= 2;
        for (int i = 2; i < argc; ++i) gewaehlt |= std::strcmp(argv[i], fall.name) == 0;
        if (gewaehlt) fall_messen(fall, sekunden);
    }
}
