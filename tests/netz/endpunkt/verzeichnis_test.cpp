// The local directory after programs have come and gone without a word: their nodes lived long
// enough to count as good, and they fill the regions of the id space around a guest's meeting
// point before the guest starts listening. A dial must still reach that guest.
#include "co_pruefen.hpp"
#include "dht/rendezvous.hpp"
#include "einstellungen.hpp"
#include "laufwerk.hpp"
#include "quic/tls.hpp"

#include <tandolin/netz/netz.hpp>
#include <tandolin/testnetz/testnetz.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <opendht/dhtrunner.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tandolin::netz {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
constexpr auto tupel = asio::experimental::as_tuple(asio::use_awaitable);
const std::string alpn = "tandolin/1";

bool bit(const std::uint8_t* id, int i) {
    return (id[i / 8] >> (7 - i % 8)) & 1;
}

// A node of the directory's network on loopback, as a program's is, bootstrapped at its entry
// node or at the node at `eintritt`.
std::unique_ptr<dht::DhtRunner> knoten(const Einstellungen& e, const dht::InfoHash& id,
                                       const std::string& eintritt = {}) {
    auto k = std::make_unique<dht::DhtRunner>();
    dht::DhtRunner::Config cfg;
    cfg.dht_config.node_config.network = e.dht_netz;
    cfg.dht_config.node_config.node_id = id;
    cfg.threaded = true;
    k->run("127.0.0.1", "", "0", cfg);
    const auto hp = detail::host_port(eintritt.empty() ? e.dht_knoten.front() : eintritt);
    k->bootstrap(hp->first, std::to_string(hp->second));
    return k;
}

using Knoten = std::vector<std::unique_ptr<dht::DhtRunner>>;

bool alle_verbunden(const Knoten& k) {
    const auto bis = std::chrono::steady_clock::now() + 10s;
    for (const auto& n : k) {
        while (n->getNodesStats(AF_INET).good_nodes == 0) {
            if (std::chrono::steady_clock::now() > bis) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    return true;
}

// The id of the node at the address `adresse` ("host:port"), as the node `k` that was bootstrapped
// there learnt it (the first node a node meets keeps its place in its table).
std::optional<dht::InfoHash> id_bei(const std::string& adresse, const dht::DhtRunner& k) {
    const auto port = detail::host_port(adresse)->second;
    for (const auto& n : k.exportNodes()) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&n.ss);
        if (a->sin_family == AF_INET && ntohs(a->sin_port) == port) return n.id;
    }
    return std::nullopt;
}

// A random id whose first `bits` bits are those of `muster`.
dht::InfoHash mit_anfang(const dht::InfoHash& muster, int bits) {
    auto id = dht::InfoHash::getRandom();
    for (int b = 0; b < bits; ++b) {
        const std::uint8_t maske = 0x80 >> (b % 8);
        id[b / 8] = static_cast<std::uint8_t>((id[b / 8] & ~maske) | (muster[b / 8] & maske));
    }
    return id;
}

// Has the entry node ask every node something that it answers, as it does a program's node that
// lives a while, so it counts them as good nodes: each listens at the entry's own id, where the
// entry keeps every value and tells its listeners of each new one. Returns once every node has
// been told of a value put after all of them had heard everyone's.
bool bekannt_machen(const Knoten& k, const dht::InfoHash& eingang) {
    struct Gehoert {
        std::mutex m;
        std::condition_variable neu;
        std::vector<std::set<dht::Value::Id>> je;
    };
    auto g = std::make_shared<Gehoert>();
    g->je.resize(k.size());
    const auto setzen = [&](std::size_t von, dht::Value::Id id) {
        dht::Value v(std::vector<std::uint8_t>{1});
        v.id = id;
        k[von]->put(eingang, std::move(v));
    };
    const auto alle_haben = [&](dht::Value::Id bis) {
        std::unique_lock sperre(g->m);
        return g->neu.wait_for(sperre, 10s, [&] {
            for (const auto& j : g->je)
                for (dht::Value::Id id = 1; id <= bis; ++id)
                    if (!j.contains(id)) return false;
            return true;
        });
    };
    for (std::size_t i = 0; i < k.size(); ++i) {
        k[i]->listen(eingang, [g, i](const std::vector<std::shared_ptr<dht::Value>>& werte,
                                     bool abgelaufen) {
            if (abgelaufen) return true;
            std::lock_guard sperre(g->m);
            for (const auto& w : werte) g->je[i].insert(w->id);
            g->neu.notify_all();
            return true;
        });
        setzen(i, i + 1);
    }
    if (!alle_haben(k.size())) return false;
    setzen(0, k.size() + 1);
    return alle_haben(k.size() + 1);
}

// The helper's dial and the guest's accept of it, together.
asio::awaitable<std::pair<Ergebnis<Verbindung>, Ergebnis<Verbindung>>> verbinden(Endpunkt helfer,
                                                                                 Endpunkt gast) {
    auto annehmen = [](Endpunkt g) -> asio::awaitable<Ergebnis<Verbindung>> {
        auto v = co_await g.annehmen();
        if (!v) co_return Fehler("kein Versuch");
        co_return co_await v->aufbauen();
    };
    auto [h, g] = co_await (helfer.verbinden(gast.kennung(), alpn) && annehmen(gast));
    co_return std::pair{std::move(h), std::move(g)};
}

TEST(VerzeichnisNachAbgaengen, EineWahlErreichtDenGastDerDanachKam) {
    // A network whose entry node and proxy node share a half of the id space: the other half
    // holds only what programs bring there (and what the network keeps there for good).
    std::optional<testnetz::LokalesNetz> netz;
    Knoten alle;
    dht::InfoHash eingang;
    for (int versuch = 0;; ++versuch) {
        ASSERT_LT(versuch, 30);
        alle.clear();
        netz.reset();
        netz.emplace();
        const auto& einstellungen = netz->einstellungen();
        for (const auto& eintritt : {einstellungen.dht_knoten.front(), einstellungen.dht_proxy})
            alle.push_back(knoten(einstellungen, dht::InfoHash::getRandom(), eintritt));
        ASSERT_TRUE(alle_verbunden(alle));
        const auto e = id_bei(einstellungen.dht_knoten.front(), *alle[0]);
        const auto p = id_bei(einstellungen.dht_proxy, *alle[1]);
        ASSERT_TRUE(e && p);
        eingang = *e;
        if (bit(e->data(), 0) == bit(p->data(), 0)) break;
    }
    const auto e = netz->einstellungen();

    // A guest whose meeting point lies in that other half. Programs have been there and gone;
    // others still run in the quarter of the entry's own half that is nearer that point than the
    // entry itself, the helper's among them. So the entry counts too many nodes nearer the point
    // to keep an offer itself, and near the point it knows only departed ones to hand out.
    const auto geheim_mit = [&](auto bedingung) {
        Schluessel s{};
        do randombytes_buf(s.data(), s.size());
        while (!bedingung(detail::treffpunkt(*detail::kennung_aus_schluessel(s))));
        return s;
    };
    const Schluessel geheim = geheim_mit([&](const detail::DhtSchluessel& p) {
        return bit(p.data(), 0) != bit(eingang.data(), 0) &&
               bit(p.data(), 1) != bit(eingang.data(), 1);
    });
    const auto punkt = detail::treffpunkt(*detail::kennung_aus_schluessel(geheim));
    const Schluessel helfer_geheim = geheim_mit([&](const detail::DhtSchluessel& p) {
        return bit(p.data(), 0) == bit(eingang.data(), 0) &&
               bit(p.data(), 1) == bit(punkt.data(), 1);
    });
    const dht::InfoHash ferne(punkt.data(), punkt.size());
    auto viertel = eingang;
    viertel[0] = static_cast<std::uint8_t>((viertel[0] & 0xbf) | (punkt[0] & 0x40));
    for (int i = 0; i < 10; ++i) alle.push_back(knoten(e, mit_anfang(ferne, 1)));
    for (int i = 0; i < 14; ++i) alle.push_back(knoten(e, mit_anfang(viertel, 2)));
    ASSERT_TRUE(alle_verbunden(alle));
    ASSERT_TRUE(bekannt_machen(alle, eingang));
    // The far ones go without a word.
    for (auto& k : alle)
        if (bit(k->getNodeId().data(), 0) == bit(ferne.data(), 0)) k->join();

    test::Laufwerk lauf;
    lauf.ausfuehren(
        [](Einstellungen e, Schluessel geheim, Schluessel helfer_geheim) -> asio::awaitable<void> {
            const EndpunktKonfiguration g{geheim, {alpn}, e}, h{helfer_geheim, {alpn}, e};
            auto gast = co_await Endpunkt::binden(g);
            CO_PRUEFEN(gast, gast.fehler().kette());
            auto helfer = co_await Endpunkt::binden(h);
            CO_PRUEFEN(helfer, helfer.fehler().kette());
            asio::steady_timer t(co_await asio::this_coro::executor, 15s);
            auto online = co_await (gast->online_warten() || t.async_wait(tupel));
            CO_PRUEFEN(online.index() == 0u, "guest not online within 15 s");

            t.expires_after(30s);
            auto r = co_await (verbinden(*helfer, *gast) || t.async_wait(tupel));
            CO_PRUEFEN(r.index() == 0u, "no connection within the helper's 30 s");
            auto& [wahl, annahme] = std::get<0>(r);
            CO_PRUEFEN(wahl, wahl.fehler().kette());
            CO_PRUEFEN(annahme, annahme.fehler().kette());
            co_await helfer->schliessen();
            co_await gast->schliessen();
        }(e, geheim, helfer_geheim));
}

}  // namespace
}  // namespace tandolin::netz
