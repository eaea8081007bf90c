// Connect time on the local test network: from the start of a dial by key alone until the first
// byte of a stream has arrived at the guest. Median and maximum of 20 dials, each with a new
// helper endpoint; the anchor is the goal of one second.
#include "gast_seite.hpp"
#include "laufwerk.hpp"

#include <tandolin/netz/netz.hpp>
#include <tandolin/testnetz/testnetz.hpp>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/write.hpp>

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace tandolin;
using bench::gast_seite;
using bench::tupel;
using namespace asio::experimental::awaitable_operators;
using Uhr = std::chrono::steady_clock;

namespace {

// Gives the stream back: the helper's connection must live until the guest has read.
asio::awaitable<std::optional<netz::Bidistrom>> helfer_seite(netz::Endpunkt helfer,
                                                             const netz::Kennung& ziel) {
    auto c = co_await helfer.verbinden(ziel, "tandolin/1");
    if (!c) co_return std::nullopt;
    auto s = co_await c->bidi_oeffnen();
    if (!s) co_return std::nullopt;
    const char b = 'x';
    auto [ec, n] = co_await asio::async_write(s->senden, asio::buffer(&b, 1), tupel);
    if (ec) co_return std::nullopt;
    co_return std::move(*s);
}

asio::awaitable<std::vector<double>> messen(netz::Einstellungen e, int runden) {
    netz::Schluessel s{};
    randombytes_buf(s.data(), s.size());
    netz::EndpunktKonfiguration k{s, {"tandolin/1"}, e};  // named: the co_await rule in the README
    auto gast = co_await netz::Endpunkt::binden(k);
    std::vector<double> ms;
    if (!gast) co_return ms;
    co_await gast->online_warten();
    for (int i = 0; i < runden; ++i) {
        k.schluessel.reset();
        auto helfer = co_await netz::Endpunkt::binden(k);
        if (!helfer) break;
        const auto t0 = Uhr::now();
        auto [g, h] = co_await (gast_seite(*gast) && helfer_seite(*helfer, gast->kennung()));
        const auto t1 = Uhr::now();
        if (!g || !h) {
            std::fprintf(stderr, "Runde %d gescheitert\n", i);
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    co_await gast->schliessen();
    co_return ms;
}

}  // namespace

// Connect time per NAT-matrix case (root only): runs the matrix test `runden` times and reads
// the connect time it prints for each case.
int matrix(int runden) {
#ifdef TANDOLIN_MATRIX_TEST
    std::map<std::string, std::vector<double>> zeiten;
    for (int r = 0; r < runden; ++r) {
        FILE* aus = ::popen(TANDOLIN_MATRIX_TEST " 2>/dev/null", "r");
        if (aus == nullptr) return 1;
        char zeile[512];
        while (std::fgets(zeile, sizeof zeile, aus) != nullptr) {
            char fall[64];
            int art = 0;
            double ms = 0;
            if (std::sscanf(zeile, "matrix %63[^:]: pfadart=%d verbinden_ms=%lf", fall, &art,
                            &ms) == 3)
                zeiten[fall].push_back(ms);
        }
        ::pclose(aus);
    }
    for (auto& [fall, ms] : zeiten) {
        std::sort(ms.begin(), ms.end());
        std::printf(
            "verbinden_matrix_%s  n=%zu  median=%.1f ms  maximum=%.1f ms  anker=1000 ms  "
            "verhaeltnis_median=%.3f\n",
            fall.c_str(), ms.size(), ms[ms.size() / 2], ms.back(), ms[ms.size() / 2] / 1000);
    }
    return zeiten.empty() ? 1 : 0;
#else
    (void)runden;
    std::fprintf(stderr, "built without the matrix test\n");
    return 1;
#endif
}

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    if (argc >= 2 && std::string(argv[1]) == "--matrix")
        return matrix(argc >= 3 ? std::atoi(argv[2]) : 5);
    testnetz::LokalesNetz netz;
    test::Laufwerk lauf;
    auto ms = lauf.ausfuehren(messen(netz.einstellungen(), 20));
    if (ms.empty()) return 1;
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2], maximum = ms.back();
    const double anker = 1000.0;  // the goal: connected within one second
    std::printf(
        "verbinden_lokal  n=%zu  median=%.1f ms  maximum=%.1f ms  anker=%.0f ms  "
        "verhaeltnis_median=%.3f  verhaeltnis_maximum=%.3f\n",
        ms.size(), median, maximum, anker, median / anker, maximum / anker);
    return 0;
}
