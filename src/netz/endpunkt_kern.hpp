#pragma once
// Internal: what every handle of one endpoint shares.

#include "dht/knoten.hpp"
#include "dht/rendezvous.hpp"
#include "ice/ice_pfad.hpp"

#include <tandolin/netz/netz.hpp>

#include <asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tandolin::netz::detail {

inline constexpr std::size_t max_wartend = 16;  // offers waiting for their set-up
// Offers whose path is set up at the same time: more than can wait, so that a reachable
// dialler behind a queue full of offers whose checks go nowhere is not held up by them.
inline constexpr std::size_t max_anlaeufe = 2 * max_wartend;

// An offer that passed the filters, with the time it arrived here.
struct Eingegangen {
    Angebot angebot;
    std::chrono::steady_clock::time_point um;
};
using Warteschlange = asio::experimental::concurrent_channel<void(asio::error_code, Eingegangen)>;
// (asio 1.22 cannot build a channel of void(error_code) alone.)
using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// An offer that waited here until it went stale has a dialler that gave up (measured on our
// own clock: the dialler's may be minutes off).
inline bool zu_lange_gewartet(std::chrono::steady_clock::time_point angekommen) {
    return std::chrono::steady_clock::now() - angekommen > max_alter;
}

// An offer whose path is up (answered, ICE connected), waiting for the accept. A path nobody
// takes is closed with it.
struct Anlauf {
    Anlauf(Angebot a, std::chrono::steady_clock::time_point t, std::shared_ptr<IcePfad> p)
        : angebot(std::move(a)), um(t), pfad(std::move(p)) {}
    Anlauf(const Anlauf&) = delete;
    Anlauf& operator=(const Anlauf&) = delete;
    ~Anlauf() {
        if (pfad) pfad->schliessen();
    }
    const Angebot angebot;
    const std::chrono::steady_clock::time_point um;  // when the offer arrived
    std::shared_ptr<IcePfad> pfad;
};

// Sets the paths of arriving offers up ahead of the accept, several at once.
struct Vorlauf {
    explicit Vorlauf(const asio::any_io_executor& ex) : bereit(ex, max_anlaeufe), frei(ex, 1) {}
    asio::experimental::concurrent_channel<void(asio::error_code, std::shared_ptr<Anlauf>)>
        bereit;                           // in the order their paths came up
    Signal frei;                          // an attempt ended: its slot is free
    std::atomic<std::size_t> laufend{0};  // attempts in flight
};

// Offers arriving at the endpoint's meeting point. Shared with the DHT's callbacks, so it holds
// nothing that could stop the DHT node when it is released there.
struct Eingang {
    Eingang(const Schluessel& s, asio::any_io_executor ex, std::chrono::milliseconds versatz)
        : oeffner(std::make_shared<const Oeffner>(s)),
          uhr_versatz(versatz),
          warteschlange(ex, max_wartend) {}
    void wert(std::span<const std::uint8_t> daten, std::uint64_t id);

    const std::shared_ptr<const Oeffner> oeffner;
    const std::chrono::milliseconds uhr_versatz;
    Warteschlange warteschlange;
    std::mutex mutex;
    Wiederholschutz schutz;
    WertFilter filter;
};

// The status of the rendezvous links: [0] the DHT with the listen in place, then each TURN server.
struct Links {
    std::vector<Linkstatus> abfragen();
    void setzen(std::size_t i, Linkstatus s);
    void dht(bool knoten, bool lauschen);
    // A signal that fires once the endpoint is online (the directory link is up: a TURN
    // allocation alone brings no offer in) or closed; nullptr when it is online.
    std::shared_ptr<Signal> warter(const asio::any_io_executor& ex);
    void aufgeben();  // the endpoint closes: waiters return, `ende` fires

    std::shared_ptr<Signal> ende;  // set at the start

    std::mutex mutex;
    std::vector<Linkstatus> status;
    bool dht_knoten = false, dht_lauschen = false, dht_war_verbunden = false, zu = false;
    std::vector<std::shared_ptr<Signal>> warter_;
};

class EndpunktKern {
  public:
    EndpunktKern(asio::any_io_executor ex, const Schluessel& s, const Kennung& k,
                 EndpunktKonfiguration konf);
    ~EndpunktKern();

    void starten(std::vector<IceServer> relais, std::optional<IceServer> stun);
    std::int64_t uhr_ms() const { return jetzt_ms() + netz.uhr_versatz.count(); }  // wall clock
    IceAufbau aufbau(bool steuernd) const;

    // Bookkeeping of what a close must end; false once the endpoint is closed.
    bool pfad_merken(const std::shared_ptr<IcePfad>& p);
    void pfad_vergessen(const std::shared_ptr<IcePfad>& p);
    bool verbindung_merken(const Verbindung& v);
    // What ends a wait of an attempt in flight when the endpoint closes; 0 once it is closed.
    std::uint64_t abbruch_merken(std::function<void()> f);
    void abbruch_vergessen(std::uint64_t nr);
    bool geschlossen();
    asio::awaitable<void> schliessen();

    const asio::any_io_executor ex;
    const Schluessel schluessel;
    const Kennung kennung;
    const std::vector<std::string> alpn;
    const Einstellungen netz;
    std::shared_ptr<DhtKnoten> dht;
    std::shared_ptr<Eingang> eingang;
    std::shared_ptr<Links> links = std::make_shared<Links>();
    const std::shared_ptr<Vorlauf> vorlauf = std::make_shared<Vorlauf>(ex);

  private:
    void abbauen(std::vector<std::shared_ptr<IcePfad>>& agenten);
    std::vector<IceServer> relais_;
    std::optional<IceServer> stun_;
    DhtKnoten::Lauschen lauschen_;
    std::uint64_t beobachter_ = 0;
    std::mutex mutex_;
    bool zu_ = false;
    std::vector<std::shared_ptr<IcePfad>> link_agenten_;  // hold one TURN allocation each
    std::vector<std::weak_ptr<IcePfad>> pfade_;           // attempts in flight
    std::vector<std::weak_ptr<VerbindungKern>> verbindungen_;
    std::uint64_t naechster_abbruch_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> abbrueche_;
};

// Takes the offers from the endpoint's queue and sets up their paths while the endpoint lives.
void vorlauf_starten(const std::shared_ptr<EndpunktKern>& k);

class VersuchKern {
  public:
    VersuchKern(std::shared_ptr<EndpunktKern> e, std::shared_ptr<Anlauf> a)
        : endpunkt(std::move(e)), anlauf(std::move(a)) {}
    const std::shared_ptr<EndpunktKern> endpunkt;
    const std::shared_ptr<Anlauf> anlauf;
};

}  // namespace tandolin::netz::detail
