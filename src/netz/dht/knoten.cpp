#include "dht/knoten.hpp"

#include "einstellungen.hpp"

#include <tandolin/spur.hpp>

#include <opendht/dhtrunner.h>
#include <opendht/thread_pool.h>
#include <sodium.h>

#include <deque>
#include <map>
#include <tuple>

namespace tandolin::netz::detail {
namespace {

// How long the directory may stay unreachable before the proxy takes over. A reachable directory
// answers within a round trip or two.
constexpr std::chrono::seconds proxy_frist{2};

dht::InfoHash hash_von(const DhtSchluessel& s) {
    return dht::InfoHash(s.data(), s.size());
}

std::string konfig_name(const Einstellungen& e) {
    std::string n = std::to_string(e.dht_netz) + "|" + e.dht_proxy;
    for (const auto& k : e.dht_knoten) n += "|" + k;
    return n;
}

bool nur_loopback(const Einstellungen& e) {
    if (e.dht_knoten.empty()) return false;
    for (const auto& k : e.dht_knoten) {
        auto hp = host_port(k);
        if (!hp || (hp->first != "127.0.0.1" && hp->first != "localhost")) return false;
    }
    return true;
}

void abbau_anhalten();

// Ends the nodes let go of on a thread of its own: a node's end waits up to 2 s for its last
// store maintenance, and the thread that let go of it (a runtime thread, mostly) must not.
class Abbau {
  public:
    ~Abbau() { anhalten(); }
    void uebernehmen(DhtKnoten* k) {
        {
            std::lock_guard sperre(mutex_);
            if (!ende_) {
                reihe_.push_back(k);
                if (!faden_.joinable()) faden_ = std::thread([this] { laufen(); });
                geweckt_.notify_one();
                return;
            }
        }
        delete k;  // the program is ending and so is the thread
    }
    // Ends the nodes still waiting, then the thread.
    void anhalten() {
        {
            std::lock_guard sperre(mutex_);
            ende_ = true;
        }
        geweckt_.notify_one();
        if (faden_.joinable()) faden_.join();
    }

  private:
    void laufen() {
        std::unique_lock sperre(mutex_);
        for (;;) {
            geweckt_.wait(sperre, [this] { return ende_ || !reihe_.empty(); });
            if (reihe_.empty()) return;
            auto* k = reihe_.front();
            reihe_.pop_front();
            sperre.unlock();
            delete k;
            // The directory library makes some of its statics when first used, by a node's
            // work or its end, and a program's exit destroys them before this object. So the
            // thread is ended at exit before them: registered after the first end, the stop
            // runs before the destructors of everything made until then.
            if (!am_ende_angemeldet_) {
                am_ende_angemeldet_ = true;
                std::atexit(abbau_anhalten);
            }
            sperre.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable geweckt_;
    std::deque<DhtKnoten*> reihe_;
    bool ende_ = false;
    bool am_ende_angemeldet_ = false;  // the thread's own
    std::thread faden_;
};

struct Verzeichnis {
    Abbau abbau;  // the last member to go: the process waits at its end for the nodes to end
    std::mutex mutex;
    // By configuration, meeting point and role: a node goes with the last endpoint that uses it.
    std::map<std::tuple<std::string, DhtSchluessel, Rolle>, std::weak_ptr<DhtKnoten>> knoten;
};

Verzeichnis& verzeichnis() {
    // The DHT's own pools are process statics too: made before the first node, they outlive it.
    dht::ThreadPool::computation();
    dht::ThreadPool::io();
    static Verzeichnis v;
    return v;
}

void abbau_anhalten() {
    verzeichnis().abbau.anhalten();
}

}  // namespace

DhtSchluessel knoten_id(const DhtSchluessel& platz, Rolle rolle, std::int64_t zeit_ms) {
    auto id = platz;
    std::array<std::uint8_t, 4> zufall{};
    randombytes_buf(zufall.data(), zufall.size());
    for (std::size_t i = 0; i < 4; ++i) id[16 + i] ^= zufall[i];
    if (rolle == Rolle::waehlen) {
        // Not zero for any time from 1970 on: never the listener's bytes alone.
        const std::uint64_t abstand =
            (std::uint64_t{1} << 63) - static_cast<std::uint64_t>(zeit_ms);
        for (std::size_t i = 0; i < 8; ++i)
            id[8 + i] ^= static_cast<std::uint8_t>(abstand >> (8 * (7 - i)));
    }
    return id;
}

std::shared_ptr<DhtKnoten> DhtKnoten::fuer(const Einstellungen& e, const DhtSchluessel& platz,
                                           Rolle rolle) {
    auto& v = verzeichnis();
    std::lock_guard sperre(v.mutex);
    auto& eintrag = v.knoten[{konfig_name(e), platz, rolle}];
    if (auto k = eintrag.lock()) return k;
    auto k = std::shared_ptr<DhtKnoten>(new DhtKnoten(e, knoten_id(platz, rolle, jetzt_ms())),
                                        [&v](DhtKnoten* n) { v.abbau.uebernehmen(n); });
    eintrag = k;
    for (auto i = v.knoten.begin(); i != v.knoten.end();)
        i = i->second.expired() ? v.knoten.erase(i) : std::next(i);
    return k;
}

DhtKnoten::DhtKnoten(const Einstellungen& e, const DhtSchluessel& id)
    : runner_(std::make_unique<dht::DhtRunner>()) {
    dht::DhtRunner::Config cfg;
    cfg.dht_config.node_config.network = e.dht_netz;
    cfg.dht_config.node_config.node_id = hash_von(id);
    cfg.threaded = true;
    dht::DhtRunner::Context ctx;
    ctx.statusChangedCallback = [this](dht::NodeStatus v4, dht::NodeStatus v6) {
        status(v4 == dht::NodeStatus::Connected || v6 == dht::NodeStatus::Connected);
    };
    // A directory on loopback gets a node bound to loopback alone.
    if (nur_loopback(e))
        runner_->run("127.0.0.1", "", "0", cfg, std::move(ctx));
    else
        runner_->run(static_cast<in_port_t>(0), cfg, std::move(ctx));
    // The DHT drops a listen's local part on a node that runs one address family only (bound to
    // loopback, or on a host without IPv6): what other nodes put into this node's store would
    // reach a listen here only once a node it listens at reports it, if ever. So the node tells
    // its listens itself of every value stored at it from outside.
    const auto& art = dht::ValueType::USER_DATA;
    runner_->registerType(dht::ValueType(
        art.id, art.name, art.expiration,
        [this](dht::InfoHash schluessel, std::shared_ptr<dht::Value>& wert,
               const dht::InfoHash& von, const dht::SockAddr& adresse) {
            if (!dht::ValueType::DEFAULT_STORE_POLICY(schluessel, wert, von, adresse)) return false;
            DhtSchluessel s{};
            std::copy(schluessel.begin(), schluessel.end(), s.begin());
            abgelegt(s, wert->data, wert->id);
            return true;
        },
        art.editPolicy));
    for (const auto& k : e.dht_knoten) {
        if (auto hp = host_port(k)) runner_->bootstrap(hp->first, std::to_string(hp->second));
    }
    if (e.dht_proxy.empty()) return;
    // The operations the node holds back while unconnected (the listens, the offers) run once
    // the proxy is connected.
    waechter_ = std::thread([this, proxy = e.dht_proxy] {
        std::unique_lock sperre(mutex_);
        if (geweckt_.wait_for(sperre, proxy_frist, [this] { return ende_ || verbunden_; })) return;
        sperre.unlock();
        spur("DHT: nicht erreichbar, weiter über den Proxy");
        runner_->setProxyServer(proxy);
        runner_->enableProxy(true);
    });
}

DhtKnoten::~DhtKnoten() {
    {
        std::lock_guard sperre(mutex_);
        beobachter_.clear();
        ende_ = true;
    }
    geweckt_.notify_all();
    if (waechter_.joinable()) waechter_.join();
    // Stops the node's sending before its sockets close; join alone lets the two race.
    auto fertig = std::make_shared<std::promise<void>>();
    auto gestoppt = fertig->get_future();
    runner_->shutdown([fertig] { fertig->set_value(); }, true);
    gestoppt.wait_for(std::chrono::seconds(2));
    runner_->join();
}

DhtSchluessel DhtKnoten::id() const {
    auto h = runner_->getNodeId();
    DhtSchluessel s{};
    std::copy(h.begin(), h.end(), s.begin());
    return s;
}

void DhtKnoten::status(bool verbunden) {
    std::vector<std::function<void(bool)>> an;
    {
        std::lock_guard sperre(mutex_);
        if (verbunden_ == verbunden) return;
        verbunden_ = verbunden;
        for (auto& [nr, f] : beobachter_) an.push_back(f);
    }
    geweckt_.notify_all();
    for (auto& f : an) f(verbunden);
}

bool DhtKnoten::verbunden() const {
    std::lock_guard sperre(mutex_);
    return verbunden_;
}

std::uint64_t DhtKnoten::beobachten(std::function<void(bool)> f) {
    std::lock_guard sperre(mutex_);
    beobachter_.emplace_back(++naechste_, std::move(f));
    return naechste_;
}

void DhtKnoten::nicht_beobachten(std::uint64_t nr) {
    std::lock_guard sperre(mutex_);
    std::erase_if(beobachter_, [nr](const auto& b) { return b.first == nr; });
}

void DhtKnoten::abgelegt(const DhtSchluessel& s, const std::vector<std::uint8_t>& daten,
                         std::uint64_t id) {
    std::vector<Empfang> an;
    {
        std::lock_guard sperre(mutex_);
        for (const auto& [nr, l] : lauscher_)
            if (l.first == s) an.push_back(l.second);
    }
    for (const auto& f : an) f(daten, id);
}

DhtKnoten::Lauschen DhtKnoten::lauschen(const DhtSchluessel& s, Empfang empfang) {
    std::uint64_t nr = 0;
    {
        std::lock_guard sperre(mutex_);
        nr = ++naechste_;
        lauscher_.emplace(nr, std::pair{s, empfang});
    }
    auto token = runner_->listen(
        hash_von(s), [empfang = std::move(empfang)](
                         const std::vector<std::shared_ptr<dht::Value>>& werte, bool abgelaufen) {
            if (abgelaufen) return true;
            for (const auto& w : werte) {
                if (w) empfang(std::span<const std::uint8_t>(w->data), w->id);
            }
            return true;
        });
    return Lauschen{s, nr, token.share()};
}

void DhtKnoten::lauschen_beenden(const Lauschen& l) {
    {
        std::lock_guard sperre(mutex_);
        lauscher_.erase(l.nr);
    }
    runner_->cancelListen(hash_von(l.schluessel), l.token);
}

void DhtKnoten::holen(const DhtSchluessel& s, Empfang empfang) {
    runner_->get(
        hash_von(s),
        [empfang = std::move(empfang)](const std::vector<std::shared_ptr<dht::Value>>& werte) {
            for (const auto& w : werte) {
                if (w) empfang(std::span<const std::uint8_t>(w->data), w->id);
            }
            return true;
        },
        dht::DoneCallbackSimple{});
}

void DhtKnoten::setzen(const DhtSchluessel& s, std::vector<std::uint8_t> daten, std::uint64_t id,
                       bool dauerhaft) {
    auto wert = std::make_shared<dht::Value>(std::move(daten));
    wert->id = id;
    runner_->put(hash_von(s), wert, dht::DoneCallback{}, dht::time_point::max(), dauerhaft);
}

void DhtKnoten::setzen_beenden(const DhtSchluessel& s, std::uint64_t id) {
    runner_->cancelPut(hash_von(s), id);
}

}  // namespace tandolin::netz::detail
