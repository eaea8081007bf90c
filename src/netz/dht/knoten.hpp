#pragma once
// Internal: an endpoint's DHT node. It takes an id right next to the endpoint's meeting point: the
// nodes of the directory then find it first for that key, and it always keeps what is put there
// (a node refuses values for keys it counts too many closer nodes for). So every listening
// endpoint has a node of its own; endpoints of one key and one directory configuration share it,
// and it goes with the last of them. Callbacks run on the DHT's own thread: they must not block
// and must not hold anything whose release could stop the node. With a proxy set, the node turns
// to it when the directory cannot be reached within a short while (UDP blocked).

#include "dht/rendezvous.hpp"

#include <tandolin/netz/netz.hpp>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace dht {
class DhtRunner;
}

namespace tandolin::netz::detail {

class DhtKnoten {
  public:
    // The node for the endpoints whose meeting point is `platz`.
    static std::shared_ptr<DhtKnoten> fuer(const Einstellungen& e, const DhtSchluessel& platz);
    DhtKnoten(const DhtKnoten&) = delete;
    DhtKnoten& operator=(const DhtKnoten&) = delete;
    ~DhtKnoten();

    using Empfang = std::function<void(std::span<const std::uint8_t> daten, std::uint64_t id)>;
    struct Lauschen {
        DhtSchluessel schluessel{};
        std::shared_future<std::size_t> token;
    };
    Lauschen lauschen(const DhtSchluessel& s, Empfang empfang);
    void lauschen_beenden(const Lauschen& l);
    // Asks the nodes for the values at the key once; each value found reaches `empfang`.
    void holen(const DhtSchluessel& s, Empfang empfang);
    // `dauerhaft`: re-announced until setzen_beenden.
    void setzen(const DhtSchluessel& s, std::vector<std::uint8_t> daten, std::uint64_t id,
                bool dauerhaft);
    void setzen_beenden(const DhtSchluessel& s, std::uint64_t id);

    DhtSchluessel id() const;

    // At least one good node.
    bool verbunden() const;
    // Observers of that status (called on the DHT thread); remove them with the number given.
    std::uint64_t beobachten(std::function<void(bool)> f);
    void nicht_beobachten(std::uint64_t nr);

  private:
    DhtKnoten(const Einstellungen& e, const DhtSchluessel& platz);
    void status(bool verbunden);

    std::unique_ptr<dht::DhtRunner> runner_;
    mutable std::mutex mutex_;
    bool verbunden_ = false;
    std::uint64_t naechste_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void(bool)>>> beobachter_;
    std::condition_variable geweckt_;
    bool ende_ = false;
    std::thread waechter_;  // switches to the proxy
};

}  // namespace tandolin::netz::detail
