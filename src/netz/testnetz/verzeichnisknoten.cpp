// The local test network's long-lived directory nodes, one process for all of them:
//   tandolin_verzeichnisknoten NETZ PORT
// joins 16 nodes on loopback to the directory node at 127.0.0.1:PORT on network NETZ, the first
// 4 bits of their ids 0 to 15 (the rest drawn at random), prints "bereit" once every one of them
// is connected, and ends them on SIGTERM or SIGINT.
//
// Why: a node keeps the nodes it met first in a full routing-table bucket (a later one is only
// cached, never handed out), those that once answered it count as alive for minutes after they
// have gone without a word (only a failed request of its own drops one), and it refuses a value
// when its 14 nearest nodes to the key are all nearer than itself. A directory of one node plus
// the short-lived nodes of programs that come and go therefore fills with departed nodes: it
// hands a new dial only those, never the listener that joined after them, and refuses the offer
// itself. With these nodes in place before any program, every region of the id space has live
// nodes that joined first, near any key a live one learns of every new node there, and an offer
// and the listen for it meet at it, as they do on the public directory.
#include <opendht/dhtrunner.h>

#include <signal.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int anzahl = 16;
constexpr auto frist = std::chrono::seconds(10);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || sodium_init() < 0) {
        std::fprintf(stderr, "Aufruf: %s NETZ PORT\n", argv[0]);
        return 2;
    }
    // Before the nodes' threads start: the signals end the wait below, nothing else.
    sigset_t ende;
    sigemptyset(&ende);
    sigaddset(&ende, SIGTERM);
    sigaddset(&ende, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ende, nullptr);

    const auto netz = static_cast<dht::NetId>(std::strtoul(argv[1], nullptr, 10));
    const std::string port = argv[2];
    std::atomic<int> verbunden{0};
    std::vector<std::unique_ptr<dht::DhtRunner>> knoten;
    for (int i = 0; i < anzahl; ++i) {
        dht::InfoHash id;
        randombytes_buf(id.data(), id.size());
        id[0] = static_cast<std::uint8_t>((i << 4) | (id[0] & 0x0f));
        dht::DhtRunner::Config cfg;
        cfg.dht_config.node_config.network = netz;
        cfg.dht_config.node_config.node_id = id;
        cfg.threaded = true;
        dht::DhtRunner::Context ctx;
        ctx.statusChangedCallback = [&verbunden, gezaehlt = false](dht::NodeStatus v4,
                                                                   dht::NodeStatus) mutable {
            if (v4 == dht::NodeStatus::Connected && !gezaehlt) {
                gezaehlt = true;
                ++verbunden;
            }
        };
        auto k = std::make_unique<dht::DhtRunner>();
        k->run("127.0.0.1", "", "0", cfg, std::move(ctx));
        k->bootstrap("127.0.0.1", port);
        knoten.push_back(std::move(k));
    }
    const auto bis = std::chrono::steady_clock::now() + frist;
    while (verbunden.load() < anzahl) {
        if (std::chrono::steady_clock::now() > bis) {
            std::fprintf(stderr, "nur %d von %d Knoten verbunden\n", verbunden.load(), anzahl);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("bereit\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&ende, &signal);
    for (auto& k : knoten) k->join();
    return 0;
}

// The DHT library closes its sockets on its receive thread while its other threads may still
// send on them; under TSan that race inside the library is suppressed (as for the test programs).
extern "C" const char* __tsan_default_suppressions() {
    return "race:libopendht.so\n";
}
