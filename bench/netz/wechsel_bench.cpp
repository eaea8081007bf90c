// The directory's round trip on a local network with churn: a long-lived guest endpoint in this
// process, and for every dial a helper in a process of its own (as a helper's program is), which
// leaves a departed node behind when it ends. The case "nach_wechsel" first lets 30 directory
// nodes join and leave. Per case the median and maximum of the offer-to-answer round trip and of
// the whole connect; the anchor is 500 ms for the round trip's median.
//   bench_netz_wechsel [RUNDEN]
#include "einstellungen.hpp"
#include "gast_seite.hpp"
#include "laufwerk.hpp"

#include <tandolin/netz/netz.hpp>
#include <tandolin/testnetz/testnetz.hpp>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tandolin;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using bench::gast_seite;
using bench::tupel;

namespace {

constexpr int wechselknoten = 30;
constexpr auto frist = 30s;  // the dial's bound, as the helper's command has it

std::string hex(const netz::Kennung& k) {
    std::string s;
    char b[3];
    for (auto c : k) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// The helper's process: dials, sends one byte, prints the time of the connect, and stays until
// the guest closes the connection.
asio::awaitable<int> helfer(netz::Kennung ziel) {
    netz::EndpunktKonfiguration k{std::nullopt, {"tandolin/1"}, netz::Einstellungen::standard()};
    auto e = co_await netz::Endpunkt::binden(k);
    if (!e) co_return 1;
    const auto t0 = std::chrono::steady_clock::now();
    auto c = co_await e->verbinden(ziel, "tandolin/1");
    if (!c) co_return 1;
    auto s = co_await c->bidi_oeffnen();
    if (!s) co_return 1;
    const char b = 'x';
    co_await asio::async_write(s->senden, asio::buffer(&b, 1), tupel);
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0);
    std::printf("verbinden_ms=%.1f\n", ms.count());
    std::fflush(stdout);
    char rest;
    co_await asio::async_read(s->empfangen, asio::buffer(&rest, 1), tupel);
    co_return 0;
}

struct Kind {
    pid_t pid = -1;
    FILE* aus = nullptr;   // its stdout
    FILE* spur = nullptr;  // its stderr: the transport's trace
};

// Into files, not pipes: they are read once the helper has ended, and a trace longer than a
// pipe holds would stop the helper in the middle of its dial.
Kind helfer_starten(const netz::Kennung& ziel, const std::string& datei) {
    Kind k{-1, std::tmpfile(), std::tmpfile()};
    if (k.aus == nullptr || k.spur == nullptr) std::abort();
    k.pid = ::fork();
    if (k.pid == 0) {
        ::dup2(::fileno(k.aus), 1);
        ::dup2(::fileno(k.spur), 2);
        ::setenv("TANDOLIN_NETZ", "lokal", 1);
        ::setenv("TANDOLIN_NETZ_DATEI", datei.c_str(), 1);
        ::setenv("TANDOLIN_SPUR", "1", 1);
        const std::string h = hex(ziel);
        ::execl("/proc/self/exe", "bench_netz_wechsel", "--helfer", h.c_str(), nullptr);
        ::_exit(127);
    }
    return k;
}

struct Runde {
    bool ok = false;
    double rundreise_ms = 0, verbinden_ms = 0;
};

// Reads what the helper printed once it has ended.
Runde auswerten(Kind& k) {
    Runde r;
    std::rewind(k.aus);
    std::rewind(k.spur);
    char zeile[512];
    while (std::fgets(zeile, sizeof zeile, k.aus) != nullptr)
        if (std::sscanf(zeile, "verbinden_ms=%lf", &r.verbinden_ms) == 1) r.ok = true;
    long gesetzt = -1, zurueck = -1, ms = 0;
    std::string spur;  // shown for a failed round
    while (std::fgets(zeile, sizeof zeile, k.spur) != nullptr) {
        if (std::strstr(zeile, "ngtcp2") == nullptr) spur += zeile;
        char was[256];
        if (std::sscanf(zeile, "[tandolin %ld] %255[^\n]", &ms, was) != 2) continue;
        const std::string w = was;
        if (w.starts_with("waehlen: Angebot gesetzt")) gesetzt = ms;
        if (w.starts_with("waehlen: Antwort erhalten")) zurueck = ms;
    }
    std::fclose(k.aus);
    std::fclose(k.spur);
    if (gesetzt < 0 || zurueck < 0) r.ok = false;
    if (!r.ok) std::fprintf(stderr, "gescheiterte Runde, Spur des Helfers:\n%s", spur.c_str());
    r.rundreise_ms = static_cast<double>(zurueck - gesetzt);
    return r;
}

asio::awaitable<void> mit_frist(netz::Endpunkt gast) {
    asio::steady_timer t(co_await asio::this_coro::executor, frist + 5s);
    co_await (gast_seite(gast) || t.async_wait(tupel));
}

// Directory nodes that join the network, stay a moment and vanish without a word.
void wechseln(const netz::Einstellungen& e) {
    std::vector<pid_t> knoten;
    for (int i = 0; i < wechselknoten; ++i) {
        const pid_t p = ::fork();
        if (p == 0) {
            const std::string netz = std::to_string(e.dht_netz);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execlp("dhtnode", "dhtnode", "-s", "-n", netz.c_str(), "-b",
                     e.dht_knoten.front().c_str(), nullptr);
            ::_exit(127);
        }
        knoten.push_back(p);
    }
    std::this_thread::sleep_for(5s);
    for (pid_t p : knoten) ::kill(p, SIGKILL);
    for (pid_t p : knoten) ::waitpid(p, nullptr, 0);
}

void fall(const char* name, const std::vector<Runde>& runden) {
    std::vector<double> rr, vb;
    for (const auto& r : runden) {
        if (!r.ok) continue;
        rr.push_back(r.rundreise_ms);
        vb.push_back(r.verbinden_ms);
    }
    std::sort(rr.begin(), rr.end());
    std::sort(vb.begin(), vb.end());
    const auto median = [](const std::vector<double>& v) {
        return v.empty() ? 0 : v[v.size() / 2];
    };
    const auto maximum = [](const std::vector<double>& v) { return v.empty() ? 0 : v.back(); };
    const double anker = 500;
    std::printf(
        "wechsel_%s  n=%zu  gescheitert=%zu  rundreise_median=%.0f ms  rundreise_maximum=%.0f ms  "
        "verbinden_median=%.0f ms  verbinden_maximum=%.0f ms  anker=%.0f ms  "
        "verhaeltnis_median=%.3f\n",
        name, rr.size(), runden.size() - rr.size(), median(rr), maximum(rr), median(vb),
        maximum(vb), anker, median(rr) / anker);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    if (argc == 3 && std::string(argv[1]) == "--helfer") {
        netz::Kennung ziel{};
        for (std::size_t i = 0; i < ziel.size(); ++i)
            ziel[i] =
                static_cast<std::uint8_t>(std::stoul(std::string(argv[2] + 2 * i, 2), nullptr, 16));
        test::Laufwerk lauf(1);
        auto f = lauf.starten(helfer(ziel));
        const bool fertig = f.wait_for(frist) == std::future_status::ready;
        // Vanishes like a program that ends: no goodbye to the directory.
        std::_Exit(fertig ? f.get().value_or(1) : 1);
    }
    const int runden = argc >= 2 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 10;
    testnetz::LokalesNetz netz;
    const auto e = netz.einstellungen();
    char vorlage[] = "/tmp/tandolin-wechsel-XXXXXX";
    const int fd = ::mkstemp(vorlage);
    if (fd < 0) return 1;
    ::close(fd);
    const std::string datei = vorlage;
    std::ofstream(datei) << netz::detail::lokal_schreiben(e);

    test::Laufwerk lauf;
    netz::Schluessel s{};
    randombytes_buf(s.data(), s.size());
    netz::EndpunktKonfiguration k{s, {"tandolin/1"}, e};
    auto binden = [k]() -> asio::awaitable<std::optional<netz::Endpunkt>> {
        auto e = co_await netz::Endpunkt::binden(k);
        if (!e) co_return std::nullopt;
        co_await e->online_warten();
        co_return std::move(*e);
    };
    auto gast = lauf.ausfuehren(binden());
    if (!gast) return 1;

    auto messen = [&] {
        std::vector<Runde> ergebnis;
        for (int i = 0; i < runden; ++i) {
            auto kind = helfer_starten(gast->kennung(), datei);
            lauf.ausfuehren(mit_frist(*gast));
            ::waitpid(kind.pid, nullptr, 0);
            ergebnis.push_back(auswerten(kind));
        }
        return ergebnis;
    };
    fall("frisch", messen());
    wechseln(e);
    fall("nach_wechsel", messen());

    lauf.ausfuehren(gast->schliessen());
    std::remove(datei.c_str());
    return 0;
}
