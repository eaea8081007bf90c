// The endpoint: binding, the rendezvous links and their watch, accepting, closing.
#include "endpunkt_kern.hpp"

#include "quic/quic.hpp"
#include "quic/tls.hpp"

#include <tandolin/aufgabe.hpp>
#include <tandolin/frist.hpp>
#include <tandolin/spur.hpp>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <sodium.h>

namespace tandolin::netz {
namespace detail {
namespace {

// Makes an endpoint reachable through the directory and takes it down again. Endpunkt::binden()
// resolves the servers, builds the EndpunktKern and starts its listen, its repeated reads and one
// probe per relay. Incoming values pass through Eingang::wert() into a queue; the Vorlauf sets up
// their paths, and annehmen() or wartender_versuch() takes those that came up. Links has its own
// mutex for the link status, and the kern's mutex_ guards what a close must end. The directory's
// callbacks hold weak pointers, so a late call does not keep the endpoint alive. Closing sets zu_
// first, then wakes the waiters and closes the queues.
constexpr auto mit_tupel = asio::experimental::as_tuple(asio::use_awaitable);

// Both address families: an IPv6 server serves IPv6 candidates, an IPv4 one the others.
asio::awaitable<std::vector<IceServer>> aufloesen(const std::string& host, std::uint16_t port) {
    asio::ip::udp::resolver r(co_await asio::this_coro::executor);
    auto [ec, treffer] = co_await r.async_resolve(host, std::to_string(port), mit_tupel);
    std::vector<IceServer> ergebnis;
    // A name that does not resolve gives an empty list, not an error, so binden() simply goes on
    // without that server.
    if (ec) co_return ergebnis;
    bool v4 = false, v6 = false;
    for (const auto& t : treffer) {
        const auto a = t.endpoint().address();
        // A reference to the flag of this address's family: the first address of each family is
        // taken and later ones are skipped. IPv4-mapped IPv6 addresses are left out as well.
        bool& gesehen = a.is_v4() ? v4 : v6;
        if (gesehen || (a.is_v6() && a.to_v6().is_v4_mapped())) continue;
        gesehen = true;
        IceServer s;
        s.ip = a.to_string();
        s.port = port;
        ergebnis.push_back(std::move(s));
    }
    co_return ergebnis;
}

// Reads the node's key every couple of seconds while the endpoint is open. While the node's listen
// has not settled (nodes it listens at that have gone and not yet timed out, after many have
// left), a read asks the nodes near the key themselves and brings in an offer the listen was not
// told of; once it has settled, a read is answered from what the listen holds, without a word
// on the network. The filters drop what came in before.
constexpr std::chrono::seconds nachlese_pause{2};

asio::awaitable<void> nachlesen(std::weak_ptr<DhtKnoten> schwach, DhtSchluessel punkt,
                                DhtKnoten::Empfang empfang, std::shared_ptr<Signal> ende) {
    for (;;) {
        // The wait doubles as the pause: the signal ends the loop, and running into the bound
        // leads to the next read. as_tuple makes a closed channel a plain result instead of an
        // exception.
        if (co_await mit_frist(ende->async_receive(mit_tupel), nachlese_pause)) co_return;
        // The node is locked just for the one read, so this loop does not keep it alive during the
        // pause.
        auto dht = schwach.lock();
        if (!dht) co_return;
        dht->holen(punkt, empfang);
    }
}

// The listen counts as in place once the DHT has registered it.
asio::awaitable<void> lauschen_abwarten(std::shared_future<std::size_t> token,
                                        std::shared_ptr<Links> links) {
    // Polls the future, since waiting on it would block the executor's thread. The pause doubles
    // from 1 ms: 1, 2, 4, 8, 16, 32, then 50 ms from there on.
    asio::steady_timer t(co_await asio::this_coro::executor);
    auto pause = std::chrono::milliseconds(1);
    while (token.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        {
            // The lock ends with this block, before the coroutine suspends; it must not be held
            // across a co_await.
            std::lock_guard sperre(links->mutex);
            if (links->zu) co_return;
        }
        t.expires_after(pause);
        co_await t.async_wait(mit_tupel);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    spur("DHT: Lauschen steht");
    std::lock_guard sperre(links->mutex);
    links->dht_lauschen = true;
    // Passes on the node state known by now. If the node is not connected yet, the link becomes
    // "verbunden" later, through the observer set in starten().
    links->dht(links->dht_knoten, true);
}

// Gathers candidates once for a single relay and notes the result. Gathering may succeed without
// an allocation, which still counts as "getrennt". The index is the one in Links::status, where 0
// is the DHT.
asio::awaitable<void> relais_pruefen(std::shared_ptr<IcePfad> pfad, std::shared_ptr<Links> links,
                                     std::size_t i) {
    auto ok = co_await pfad->sammeln();
    spur("Relais %zu: %s", i, ok && pfad->hat_relais() ? "Zuteilung" : "keine Zuteilung");
    links->setzen(i, ok && pfad->hat_relais() ? Linkstatus::verbunden : Linkstatus::getrennt);
}

}  // namespace

// Called by the directory for the listen and for the repeated reads, so the same value can come in
// many times. The cheap checks go first: the size before the lock, the id before the decryption.
void Eingang::wert(std::span<const std::uint8_t> daten, std::uint64_t id) {
    if (daten.size() > max_wert) return;
    std::lock_guard sperre(mutex);
    if (!filter.neu(id)) return;
    auto a = oeffner->angebot(daten);
    // The nonce and time stamp catch what the id cannot, such as an old offer put under another
    // id. Both times are wall clock, ours shifted by the configured offset.
    if (!a || !schutz.annehmen(a->nonce, a->zeit_ms, jetzt_ms() + uhr_versatz.count())) return;
    spur("Angebot angekommen");
    // A full queue drops it.
    warteschlange.try_send(asio::error_code{},
                           Eingegangen{std::move(*a), std::chrono::steady_clock::now()});
}

// Returns a copy made under the lock, so the caller's list does not change under it.
std::vector<Linkstatus> Links::abfragen() {
    std::lock_guard sperre(mutex);
    return status;
}

void Links::setzen(std::size_t i, Linkstatus s) {
    std::lock_guard sperre(mutex);
    if (i >= status.size()) return;
    status[i] = s;
}

// Called with the mutex held.
void Links::dht(bool knoten, bool lauschen) {
    // Derives the link status from the two flags. Before the first connection a missing node means
    // "verbindet"; after it, the same flags mean "getrennt". A connected node whose listen is not
    // in place is still "verbindet".
    dht_knoten = knoten;
    dht_lauschen = lauschen;
    if (knoten) dht_war_verbunden = true;
    Linkstatus s = Linkstatus::verbindet;
    if (knoten && lauschen)
        s = Linkstatus::verbunden;
    else if (!knoten && dht_war_verbunden)
        s = Linkstatus::getrennt;
    status[0] = s;
    if (s == Linkstatus::verbunden) {
        // Each waiter is woken once and then forgotten; a later loss of the link does not concern
        // it.
        for (auto& w : warter_) w->try_send(asio::error_code{}, true);
        warter_.clear();
    }
}

// Also returns nullptr once the endpoint is closed. Check and registration share one lock, so a
// change of status cannot slip between them. The status list must have been sized by starten().
std::shared_ptr<Signal> Links::warter(const asio::any_io_executor& ex) {
    std::lock_guard sperre(mutex);
    if (zu || status[0] == Linkstatus::verbunden) return nullptr;
    // The one-slot buffer keeps a signal that is sent before the waiter begins to receive.
    auto w = std::make_shared<Signal>(ex, 1);
    warter_.push_back(w);
    return w;
}

// Setting `zu` under the lock keeps new waiters out, so the swapped list is complete. The signals
// go out after the lock is released.
void Links::aufgeben() {
    std::vector<std::shared_ptr<Signal>> wecken;
    {
        std::lock_guard sperre(mutex);
        zu = true;
        wecken.swap(warter_);
        if (ende) wecken.push_back(ende);
    }
    for (auto& w : wecken) w->try_send(asio::error_code{}, true);
}

// Members are initialised in the order the class declares them: `ex` and `netz` must come before
// `eingang`, which is built from both.
EndpunktKern::EndpunktKern(asio::any_io_executor e, const Schluessel& s, const Kennung& k,
                           EndpunktKonfiguration konf)
    : ex(std::move(e)),
      schluessel(s),
      kennung(k),
      alpn(std::move(konf.alpn)),
      netz(std::move(konf.netz)),
      eingang(std::make_shared<Eingang>(s, ex, netz.uhr_versatz)) {}

// The background loops hold the kern weakly or not at all, which is what lets this run. A dial or
// a path set-up in flight holds it strongly and so delays it.
EndpunktKern::~EndpunktKern() {
    // The last handle went without a close: the connections made here keep running.
    std::vector<std::shared_ptr<IcePfad>> agenten;
    {
        std::lock_guard sperre(mutex_);
        zu_ = true;
        agenten.swap(link_agenten_);
    }
    abbauen(agenten);
    for (auto& a : agenten) a->schliessen();
}

void EndpunktKern::starten(std::vector<IceServer> relais, std::optional<IceServer> stun) {
    relais_ = std::move(relais);
    stun_ = std::move(stun);
    {
        // The status list needs its entries before the observer is registered, as its callback
        // writes entry 0. `ende` must exist before nachlesen() gets it.
        std::lock_guard sperre(links->mutex);
        links->status.assign(1 + relais_.size(), Linkstatus::verbindet);
        links->ende = std::make_shared<Signal>(ex, 1);
    }
    dht = DhtKnoten::fuer(netz, treffpunkt(kennung), Rolle::lauschen);
    std::weak_ptr<Links> schwach = links;
    beobachter_ = dht->beobachten([schwach](bool verbunden) {
        if (auto l = schwach.lock()) {
            std::lock_guard sperre(l->mutex);
            l->dht(verbunden, l->dht_lauschen);
        }
    });
    {
        // The state is read after the observer is registered and with the links' mutex held, so a
        // report arriving meanwhile is applied either before this or after it, not lost.
        std::lock_guard sperre(links->mutex);
        links->dht(dht->verbunden(), false);
    }
    std::weak_ptr<Eingang> fach = eingang;
    DhtKnoten::Empfang empfang = [fach](std::span<const std::uint8_t> d, std::uint64_t id) {
        if (auto e = fach.lock()) e->wert(d, id);
    };
    // Passes a copy of the callback; the repeated reads below take the original. Both share the
    // same Eingang and thereby its filters.
    lauschen_ = dht->lauschen(treffpunkt(kennung), empfang);
    asio::co_spawn(ex, lauschen_abwarten(lauschen_.token, links), AufgabeEnde("lauschen_abwarten"));
    asio::co_spawn(ex, nachlesen(dht, treffpunkt(kennung), std::move(empfang), links->ende),
                   AufgabeEnde("nachlesen"));
    for (std::size_t i = 0; i < relais_.size(); ++i) {
        IceAufbau a;
        a.relais = {relais_[i]};
        a.loopback = netz.loopback;
        auto pfad = IcePfad::erzeugen(a, ex);
        // Kept until the close, so that the agent and its allocation outlive the probe.
        link_agenten_.push_back(pfad);
        asio::co_spawn(ex, relais_pruefen(pfad, links, i + 1), AufgabeEnde("relais_pruefen"));
    }
}

// The set-up shared by dials and accepted offers. The dialler passes true, the accepting side
// false.
IceAufbau EndpunktKern::aufbau(bool steuernd) const {
    IceAufbau a;
    a.steuernd = steuernd;
    a.relais = relais_;
    a.stun = stun_;
    a.loopback = netz.loopback;
    return a;
}

// Check and entry happen under one lock: either the close finds the path in the list, or the
// caller gets false and must drop it. The list holds weak pointers, and dead ones are swept out on
// each call.
bool EndpunktKern::pfad_merken(const std::shared_ptr<IcePfad>& p) {
    std::lock_guard sperre(mutex_);
    if (zu_) return false;
    std::erase_if(pfade_, [](const auto& w) { return w.expired(); });
    pfade_.push_back(p);
    return true;
}

void EndpunktKern::pfad_vergessen(const std::shared_ptr<IcePfad>& p) {
    std::lock_guard sperre(mutex_);
    std::erase_if(pfade_, [&](const auto& w) { return w.expired() || w.lock() == p; });
}

// On false the new connection is not registered, and the caller has to close it itself.
bool EndpunktKern::verbindung_merken(const Verbindung& v) {
    std::lock_guard sperre(mutex_);
    if (zu_) return false;
    std::erase_if(verbindungen_, [](const auto& w) { return w.expired(); });
    verbindungen_.push_back(v.kern());
    return true;
}

std::uint64_t EndpunktKern::abbruch_merken(std::function<void()> f) {
    std::lock_guard sperre(mutex_);
    if (zu_) return 0;
    // Counting up before use makes the first number 1, which leaves 0 free to mean "closed".
    abbrueche_.emplace_back(++naechster_abbruch_, std::move(f));
    return naechster_abbruch_;
}

// Harmless after a close: the list has been swapped out by then, and no entry matches.
void EndpunktKern::abbruch_vergessen(std::uint64_t nr) {
    std::lock_guard sperre(mutex_);
    std::erase_if(abbrueche_, [nr](const auto& a) { return a.first == nr; });
}

bool EndpunktKern::geschlossen() {
    std::lock_guard sperre(mutex_);
    return zu_;
}

// Stops what the directory does for this endpoint; no connection is touched.
void EndpunktKern::abbauen(std::vector<std::shared_ptr<IcePfad>>&) {
    // Both callers set zu_ before this, so whoever wakes up here and asks geschlossen() gets true.
    links->aufgeben();
    // Closing this queue ends the loop that takes the offers; closing `frei` ends its wait for a
    // slot.
    eingang->warteschlange.close();
    vorlauf->frei.close();
    // Paths that are up and not taken go now.
    while (vorlauf->bereit.try_receive([](asio::error_code, std::shared_ptr<Anlauf>) {})) {
    }
    // From here on a path that comes up late cannot be queued, and its set-up closes it.
    vorlauf->bereit.close();
    // Null when starten() has not run.
    if (dht) {
        dht->nicht_beobachten(beobachter_);
        dht->lauschen_beenden(lauschen_);
    }
}

// A second call returns at once and does not wait for the first one to finish.
asio::awaitable<void> EndpunktKern::schliessen() {
    std::vector<std::shared_ptr<IcePfad>> agenten;
    std::vector<std::weak_ptr<IcePfad>> pfade;
    std::vector<std::weak_ptr<VerbindungKern>> verbindungen;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> abbrueche;
    {
        // The lists are moved out under the lock and worked through without it, because the
        // coroutines woken below come back for the same mutex, for instance in abbruch_vergessen()
        // and pfad_vergessen().
        std::lock_guard sperre(mutex_);
        if (zu_) co_return;
        zu_ = true;
        agenten.swap(link_agenten_);
        pfade.swap(pfade_);
        verbindungen.swap(verbindungen_);
        abbrueche.swap(abbrueche_);
    }
    abbauen(agenten);
    for (auto& [nr, f] : abbrueche) f();
    for (auto& w : verbindungen)
        if (auto v = w.lock()) v->beenden(0, "");
    for (auto& w : pfade)
        if (auto p = w.lock()) p->schliessen();
    // Done once every agent of the endpoint has released its TURN allocation.
    auto fertig = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
    // One count per agent plus one for this function. With 2 agents it starts at 3; with none it
    // starts at 1, and the eins() call below fires the signal, where otherwise the wait would not
    // end.
    auto offen = std::make_shared<std::atomic<std::size_t>>(agenten.size() + 1);
    auto eins = [fertig, offen] {
        if (--*offen == 0) fertig->try_send(asio::error_code{}, true);
    };
    for (auto& a : agenten) a->schliessen(eins);
    eins();
    co_await fertig->async_receive(mit_tupel);
}

}  // namespace detail

// Settings are checked and names resolved before the kern exists, so a failed bind leaves nothing
// running. Servers that do not resolve do not fail it.
asio::awaitable<Ergebnis<Endpunkt>> Endpunkt::binden(EndpunktKonfiguration konf) {
    // sodium_init() returns 1 when it has run before, so only a negative result is a failure.
    if (sodium_init() < 0)
        co_return Fehler(
            "Die Verschlüsselung lässt sich nicht starten. Bitte Tandolin neu installieren.");
    Schluessel s{};
    if (konf.schluessel)
        s = *konf.schluessel;
    else
        randombytes_buf(s.data(), s.size());
    auto k = detail::kennung_aus_schluessel(s);
    if (!k) co_return k.fehler();
    if (konf.netz.dht_knoten.empty())
        co_return Fehler(
            "Kein Netz zum Verbinden eingestellt. Läuft das lokale Testnetz (scripts/netz-lokal "
            "start)?");
    std::vector<detail::IceServer> relais;
    for (const auto& r : konf.netz.relais) {
        // A relay name with addresses in both families becomes two entries, and so two links in
        // the status list.
        for (auto& a : co_await detail::aufloesen(r.host, r.port)) {
            a.benutzer = r.benutzer;
            a.passwort = r.passwort;
            a.weg = r.weg;
            if (r.weg == Relaisweg::tls) {
                a.bruecke = detail::TlsBruecke::oeffnen(a.ip, a.port, r.host, konf.netz.relais_ca);
                // Without the TLS bridge this address is left out; the relay's other address may
                // still be used.
                if (!a.bruecke) continue;
            }
            relais.push_back(std::move(a));
        }
    }
    // The agent takes one STUN server (of one family); relays serve both families.
    std::optional<detail::IceServer> stun;
    for (const auto& st : konf.netz.stun) {
        // The first name that resolves wins, and later ones are not looked up.
        if (stun) break;
        auto a = co_await detail::aufloesen(st.host, st.port);
        if (!a.empty()) stun = std::move(a.front());
    }
    auto ex = co_await asio::this_coro::executor;
    // `konf` is moved from here, so the relays and STUN servers have to be read before this.
    auto kern = std::make_shared<detail::EndpunktKern>(ex, s, *k, std::move(konf));
    // The kern has its own copy of the key by now; this wipes the local one.
    sodium_memzero(s.data(), s.size());
    // Comes before the Vorlauf, whose set-ups put their answers through the `dht` that starten()
    // creates.
    kern->starten(std::move(relais), std::move(stun));
    detail::vorlauf_starten(kern);
    co_return Endpunkt(std::move(kern));
}

const Kennung& Endpunkt::kennung() const {
    return kern_->kennung;
}

std::vector<Linkstatus> Endpunkt::links() const {
    return kern_->links->abfragen();
}

// Returns on a close as well as on success; links() tells which links are up.
asio::awaitable<void> Endpunkt::online_warten() {
    auto links = kern_->links;
    auto w = links->warter(co_await asio::this_coro::executor);
    if (w) co_await w->async_receive(detail::mit_tupel);
}

asio::awaitable<std::optional<Versuch>> Endpunkt::annehmen() {
    // The copy keeps the kern alive while this waits, even if the handle goes.
    auto k = kern_;
    for (;;) {
        // Asked before and after the wait, because a closed channel may still hand out what it had
        // buffered.
        if (k->geschlossen()) co_return std::nullopt;
        auto [ec, a] = co_await k->vorlauf->bereit.async_receive(detail::mit_tupel);
        if (ec || k->geschlossen()) co_return std::nullopt;
        // Skipping drops the last reference to the Anlauf, whose destructor closes the path.
        if (detail::zu_lange_gewartet(a->um)) continue;
        co_return Versuch(std::make_shared<detail::VersuchKern>(k, std::move(a)));
    }
}

// The form of annehmen() that does not wait: nullopt means either nothing ready or closed.
std::optional<Versuch> Endpunkt::wartender_versuch() {
    auto k = kern_;
    for (;;) {
        if (k->geschlossen()) return std::nullopt;
        std::shared_ptr<detail::Anlauf> anlauf;
        // The handler runs inside try_receive(), so `anlauf` is filled by the time the call
        // returns.
        k->vorlauf->bereit.try_receive([&](asio::error_code ec, std::shared_ptr<detail::Anlauf> a) {
            if (!ec) anlauf = std::move(a);
        });
        if (!anlauf) return std::nullopt;
        if (detail::zu_lange_gewartet(anlauf->um)) continue;
        return Versuch(std::make_shared<detail::VersuchKern>(k, std::move(anlauf)));
    }
}

asio::awaitable<void> Endpunkt::schliessen() {
    co_await kern_->schliessen();
}

}  // namespace tandolin::netz
