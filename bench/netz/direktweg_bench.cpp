// What sending one full-change frame costs the sending thread: 1100 datagrams of 1200 bytes on
// loopback through the selected pair's socket, in runs of one segmented send each, against its
// anchor from the same run: the same datagrams one a send in batches of system calls, as the
// ICE agent sends them. On loopback the sender's CPU also carries the receiving socket's part.
#include "ice/direktweg.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using tandolin::netz::detail::Direktweg;

constexpr std::size_t datagramme = 1100;
constexpr std::size_t groesse = 1200;

// A receiving socket on loopback, emptied by a thread of its own.
struct Empfaenger {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in adresse{};
    std::atomic<bool> ende = false;
    std::thread leser;
    Empfaenger() {
        adresse.sin_family = AF_INET;
        adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int puffer = 32 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &puffer, sizeof puffer);
        ::bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse);
        socklen_t l = sizeof adresse;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&adresse), &l);
        leser = std::thread([this] {
            std::vector<std::uint8_t> b(65536);
            while (!ende) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) == 1) (void)::recv(fd, b.data(), b.size(), 0);
            }
        });
    }
    ~Empfaenger() {
        ende = true;
        leser.join();
        ::close(fd);
    }
};

void bild_senden(benchmark::State& state, bool segmentiert) {
    Empfaenger empfaenger;
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Without UDP checksums the kernel refuses to segment: the way sends one datagram a send.
    const int aus = 1;
    if (!segmentiert) ::setsockopt(sender, SOL_SOCKET, SO_NO_CHECK, &aus, sizeof aus);
    auto weg = Direktweg::oeffnen(sender, reinterpret_cast<const sockaddr*>(&empfaenger.adresse),
                                  sizeof empfaenger.adresse);
    ::close(sender);
    std::vector<std::uint8_t> bytes(datagramme * groesse, 0x5a);
    std::vector<std::span<const std::uint8_t>> stuecke;
    for (std::size_t i = 0; i < datagramme; ++i)
        stuecke.emplace_back(bytes.data() + i * groesse, groesse);
    for (auto _ : state) {
        weg->senden_alle(stuecke);
        // The receiver keeps up between frames, as it does at twelve frames a second.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
    }
    state.counters["segmentiert"] = weg->segmentiert();
}

void BM_BildSegmentiert(benchmark::State& state) {
    bild_senden(state, true);
}
void BM_BildEinzeln_Anker(benchmark::State& state) {
    bild_senden(state, false);
}
BENCHMARK(BM_BildEinzeln_Anker)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_BildSegmentiert)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
