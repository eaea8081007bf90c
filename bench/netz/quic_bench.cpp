// Throughput of one unidirectional QUIC stream on loopback, against its anchor: a plain TCP
// socket pair moving the same bytes in the same run.
#include "laufwerk.hpp"
#include "quic/quic.hpp"
#include "udp_pfad.hpp"

#include <benchmark/benchmark.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/write.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

using namespace tandolin;
using namespace tandolin::netz;
using namespace asio::experimental::awaitable_operators;

// Decimal megabytes, matching the division by 1e6 in durchsatz. It is not a multiple of stueck:
// 381 full pieces make 99,876,864 bytes, so the last QUIC write carries 123,136.
constexpr std::size_t menge = 100'000'000;
constexpr std::size_t stueck = 256 * 1024;
// Errors arrive as the first tuple element instead of being thrown, which lets empfangen treat the
// end of the stream as an ordinary loop exit.
constexpr auto tupel = asio::experimental::as_tuple(asio::use_awaitable);

// Filled by durchsatz and printed by main; zero means that benchmark has not run.
double quic_mb_s = 0, tcp_mb_s = 0;      // best run
double quic_mittel = 0, tcp_mittel = 0;  // mean over the runs

asio::awaitable<void> senden(Sendehaelfte s) {
    std::vector<std::uint8_t> puffer(stueck, 0x5a);
    for (std::size_t pos = 0; pos < menge;) {
        const std::size_t n = std::min(stueck, menge - pos);
        auto [ec, m] = co_await asio::async_write(s, asio::buffer(puffer.data(), n), tupel);
        if (ec) throw std::runtime_error(ec.message());
        pos += m;
    }
    // The reader leaves its loop only on an error or end of stream, so the stream must be finished
    // explicitly after the last byte.
    auto fin = co_await s.beenden();
    if (!fin) throw std::runtime_error(fin.fehler().nachricht());
}

asio::awaitable<std::size_t> empfangen(Verbindung v) {
    auto e = co_await v.uni_annehmen();
    if (!e) throw std::runtime_error(e.fehler().nachricht());
    std::vector<std::uint8_t> puffer(stueck);
    std::size_t gesamt = 0;
    for (;;) {
        auto [ec, n] = co_await e->async_read_some(asio::buffer(puffer), tupel);
        // Count before looking at ec, so bytes delivered together with an error are kept. Any
        // error ends the loop, and quic_einmal tells a full transfer from a broken one by the
        // total.
        gesamt += n;
        if (ec) co_return gesamt;
    }
}

// One transfer; returns the seconds from the first write to the reader's end of stream.
asio::awaitable<double> quic_einmal() {
    auto [a, b] = netz::detail::UdpPfad::paar();
    Schluessel sc, ss;
    sc.fill(1);
    ss.fill(2);
    auto ic = *netz::detail::Identitaet::aus_schluessel(sc);
    auto is = *netz::detail::Identitaet::aus_schluessel(ss);
    const netz::detail::QuicParameter p;
    const std::string alpn = "tandolin/1";
    const std::vector<std::string> alpns{alpn};
    std::shared_ptr<netz::detail::Pfad> pa = a, pb = b;
    // Both handshake sides run concurrently, since each needs the other's packets to finish.
    auto [client, server] =
        co_await (netz::detail::quic_verbinden(pa, ic, is->kennung(), alpn, p) &&
                  netz::detail::quic_annehmen(pb, is, alpns, p));
    if (!client || !server) throw std::runtime_error("no connection");
    auto uni = co_await client->uni_oeffnen();
    // The clock starts after the handshake and the opening of the stream, so neither counts
    // towards throughput.
    const auto anfang = std::chrono::steady_clock::now();
    // Reader and writer must overlap, or flow control could stall the writer. senden yields void,
    // so the combined result is just the reader's byte count.
    auto gelesen = co_await (senden(*uni) && empfangen(*server));
    const std::chrono::duration<double> dauer = std::chrono::steady_clock::now() - anfang;
    if (gelesen != menge) throw std::runtime_error("short read");
    co_return dauer.count();
}

// Times `einmal()` (seconds for the whole amount) per iteration; the best run's and the mean
// MB/s go to `bestes` and `mittel`.
template <class F>
void durchsatz(benchmark::State& state, F einmal, double& bestes, double& mittel) {
    double beste = 1e9, summe = 0;
    for (auto _ : state) {
        const double s = einmal();
        state.SetIterationTime(s);
        beste = std::min(beste, s);
        summe += s;
    }
    // Total bytes over total time, not the average of the rates: runs of 0.5 s and 1 s give 200 /
    // 1.5 = 133 MB/s, while the best is 200.
    mittel = menge * static_cast<double>(state.iterations()) / summe / 1e6;
    bestes = menge / beste / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * menge));
    state.counters["MB/s"] = bestes;
}

void BM_quic_uni_100mb(benchmark::State& state) {
    test::Laufwerk lauf;
    durchsatz(
        state, [&] { return lauf.ausfuehren(quic_einmal()); }, quic_mb_s, quic_mittel);
}

double tcp_einmal() {
    int lauscher = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one; getsockname writes it back into adr for
    // the connect below.
    sockaddr_in adr{};
    adr.sin_family = AF_INET;
    adr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof adr;
    ::bind(lauscher, reinterpret_cast<sockaddr*>(&adr), sizeof adr);
    ::getsockname(lauscher, reinterpret_cast<sockaddr*>(&adr), &laenge);
    ::listen(lauscher, 1);
    int sender = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(sender, reinterpret_cast<sockaddr*>(&adr), sizeof adr);
    // One thread can do connect and then accept, because the kernel completes the handshake
    // through the listen queue.
    int empfaenger = ::accept(lauscher, nullptr, nullptr);
    ::close(lauscher);
    const auto anfang = std::chrono::steady_clock::now();
    // Writing needs its own thread: a blocking send stops once the socket buffers are full, until
    // the loop below drains them.
    std::thread schreiber([&] {
        std::vector<std::uint8_t> puffer(stueck, 0x5a);
        for (std::size_t pos = 0; pos < menge;) {
            // send may take fewer bytes than offered. Every byte of the buffer is equal, so each
            // call can start at its beginning again.
            ssize_t n = ::send(sender, puffer.data(), std::min(stueck, menge - pos), 0);
            if (n <= 0) break;
            pos += static_cast<std::size_t>(n);
        }
        ::shutdown(sender, SHUT_WR);
    });
    std::vector<std::uint8_t> puffer(stueck);
    std::size_t gesamt = 0;
    for (;;) {
        ssize_t n = ::recv(empfaenger, puffer.data(), puffer.size(), 0);
        // Zero is the writer's shutdown, negative an error; the comparison with menge below
        // catches a transfer cut short by either.
        if (n <= 0) break;
        gesamt += static_cast<std::size_t>(n);
    }
    const std::chrono::duration<double> dauer = std::chrono::steady_clock::now() - anfang;
    // Join before closing, as the thread still uses sender by reference.
    schreiber.join();
    ::close(sender);
    ::close(empfaenger);
    if (gesamt != menge) throw std::runtime_error("short TCP read");
    return dauer.count();
}

void BM_tcp_anker_100mb(benchmark::State& state) {
    durchsatz(state, tcp_einmal, tcp_mb_s, tcp_mittel);
}

// UseManualTime makes the library report the seconds given to SetIterationTime, leaving connection
// setup out.
BENCHMARK(BM_quic_uni_100mb)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tcp_anker_100mb)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A command-line filter can skip either benchmark; the ratio needs both, and the check also
    // avoids dividing by zero.
    if (quic_mb_s > 0 && tcp_mb_s > 0) {
        std::printf(
            "100 MB one stream, best run: QUIC %.0f MB/s, TCP anchor %.0f MB/s, ratio %.3f; "
            "mean: QUIC %.0f MB/s, TCP %.0f MB/s (goal: QUIC >= 150 MB/s)\n",
            quic_mb_s, tcp_mb_s, quic_mb_s / tcp_mb_s, quic_mittel, tcp_mittel);
    }
    return 0;
}
