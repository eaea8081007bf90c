#pragma once
// Internal: an endpoint's DHT nodes. A listening endpoint's node takes an id right next to its
// meeting point: the nodes of the directory then find it first for that key, and it always keeps
// what is put there (a node refuses values for keys it counts too many closer nodes for). A dial
// goes through a node of its own next to the listener's meeting point too, one step farther out,
// so the listener's node stays the nearest and meets the dial's node as soon as the dial's search
// asks it. That takes a directory node that hands the listener's node out: one whose routing
// table near the key is full of nodes that left without a word (they count as alive for minutes)
// only caches a node that arrives later. The two sides then meet at the live nodes nearest the
// key that both searches reach, once the departed ones have timed out; a directory of a single
// node offers no such place (it refuses values for keys it counts too many nearer nodes for,
// departed ones included). Endpoints of one key, one role and one directory configuration share a
// node, and it goes with the last of them. Callbacks run on the DHT's own thread: they must not
// block and must not hold anything whose release could stop the node. With a proxy set, the node
// turns to it when the directory cannot be reached within a short while (UDP blocked).

#include "dht/rendezvous.hpp"

#include <tandolin/netz/netz.hpp>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace dht {
class DhtRunner;
}

namespace tandolin::netz::detail {

// Whether a node listens at its meeting point or dials the endpoint listening there.
enum class Rolle { lauschen, waehlen };

// A node's id at a meeting point, by XOR distance: a listening node's differs in the last 4 bytes
// alone (drawn at random: the same program started twice must not share an id), so it is nearer
// than any dialling node's. A dialling node's differs in the 8 bytes before them too, by a figure
// that shrinks as `zeit_ms` grows: the latest dial's node is the nearest after the listener's.
// The listener's node keeps listening only at the few nodes nearest its key, and the nodes of
// earlier dials, gone by now, still count as alive in the directory for minutes.
DhtSchluessel knoten_id(const DhtSchluessel& platz, Rolle rolle, std::int64_t zeit_ms);

class DhtKnoten {
  public:
    // The node for the endpoints of this role at the meeting point `platz`.
    static std::shared_ptr<DhtKnoten> fuer(const Einstellungen& e, const DhtSchluessel& platz,
                                           Rolle rolle);
    DhtKnoten(const DhtKnoten&) = delete;
    DhtKnoten& operator=(const DhtKnoten&) = delete;
    ~DhtKnoten();

    using Empfang = std::function<void(std::span<const std::uint8_t> daten, std::uint64_t id)>;
    struct Lauschen {
        DhtSchluessel schluessel{};
        std::uint64_t nr = 0;                   // ours
        std::shared_future<std::size_t> token;  // the DHT's
    };
    // Hears what the nodes it listens at report and what other nodes put into this node's store.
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
    DhtKnoten(const Einstellungen& e, const DhtSchluessel& id);
    void status(bool verbunden);
    void abgelegt(const DhtSchluessel& s, const std::vector<std::uint8_t>& daten, std::uint64_t id);

    std::unique_ptr<dht::DhtRunner> runner_;
    mutable std::mutex mutex_;
    bool verbunden_ = false;
    std::uint64_t naechste_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void(bool)>>> beobachter_;
    std::map<std::uint64_t, std::pair<DhtSchluessel, Empfang>> lauscher_;
    std::condition_variable geweckt_;
    bool ende_ = false;
    std::thread waechter_;  // switches to the proxy
};

}  // namespace tandolin::netz::detail
