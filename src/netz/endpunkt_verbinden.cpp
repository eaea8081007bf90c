// Dialling an endpoint by its key, and completing an incoming attempt.
#include "endpunkt_kern.hpp"

#include "quic/quic.hpp"

#include <tandolin/aufgabe.hpp>
#include <tandolin/frist.hpp>
#include <tandolin/spur.hpp>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tandolin::netz {
namespace detail {
namespace {

constexpr auto mit_tupel = asio::experimental::as_tuple(asio::use_awaitable);

// The listening side's bounds: a dialler that stops answering must not hold up the next one.
constexpr std::chrono::seconds ice_frist{10};
constexpr std::chrono::seconds quic_frist{10};
// The dialler's queries for the answer: soon after the offer, then less and less often.
constexpr std::chrono::milliseconds erste_nachfrage{100}, letzte_nachfrage{2000};

// What every step reports once the endpoint has been closed.
Fehler endpunkt_geschlossen() {
    return Fehler("Endpunkt geschlossen");
}

using Antwortkanal = asio::experimental::concurrent_channel<void(asio::error_code, Antwort)>;

// Undoes an attempt's traces in the directory and the endpoint's bookkeeping on every way out.
struct Aufraeumen {
    Aufraeumen(std::shared_ptr<EndpunktKern> e, std::shared_ptr<IcePfad> p)
        : k(std::move(e)), pfad(std::move(p)), dht(k->dht) {}
    Aufraeumen(const Aufraeumen&) = delete;
    Aufraeumen& operator=(const Aufraeumen&) = delete;
    std::shared_ptr<EndpunktKern> k;
    std::shared_ptr<IcePfad> pfad;
    std::shared_ptr<DhtKnoten> dht;  // where the listen and the put went
    std::optional<DhtKnoten::Lauschen> lauschen;
    std::optional<std::pair<DhtSchluessel, std::uint64_t>> gesetzt;
    bool pfad_behalten = false;  // the connection owns it now
    bool weitergegeben = false;  // up and waiting for the accept: the endpoint still knows it
    ~Aufraeumen() {
        if (lauschen) dht->lauschen_beenden(*lauschen);
        if (gesetzt) dht->setzen_beenden(gesetzt->first, gesetzt->second);
        if (weitergegeben) return;
        k->pfad_vergessen(pfad);
        if (!pfad_behalten) pfad->schliessen();
    }
};

// Asks the directory for the answer again and again while the dial waits for it: a listen that
// is new on this node reports only once its search has settled, which departed nodes near the
// key delay by seconds, while a plain query returns what the nodes that answer already hold.
asio::awaitable<void> nachfragen(std::shared_ptr<Signal> stopp, std::shared_ptr<DhtKnoten> dht,
                                 DhtSchluessel s, DhtKnoten::Empfang empfang) {
    for (auto pause = erste_nachfrage;; pause = std::min(pause * 2, letzte_nachfrage)) {
        auto gestoppt = co_await mit_frist(stopp->async_receive(mit_tupel), pause);
        if (gestoppt) co_return;
        dht->holen(s, empfang);
    }
}

// One offer's path: the answer with our own candidates, then the checks, bounded. A path that
// comes up waits for the accept; one that does not is dropped without a word (its dialler
// runs into its own bound).
asio::awaitable<void> anlaufen(std::shared_ptr<EndpunktKern> k, Eingegangen e) {
    struct Platz {
        std::shared_ptr<Vorlauf> v;
        ~Platz() {
            --v->laufend;
            v->frei.try_send(asio::error_code{}, true);
        }
    } platz{k->vorlauf};
    Aufraeumen weg{k, IcePfad::erzeugen(k->aufbau(false), k->ex)};
    if (!k->pfad_merken(weg.pfad)) co_return;
    auto beschreibung = co_await weg.pfad->sammeln();
    if (!beschreibung) co_return;
    const Angebot& angebot = e.angebot;
    auto wert =
        versiegeln(Antwort{angebot.nonce, k->uhr_ms(), std::move(*beschreibung)}, angebot.absender);
    if (!wert) co_return;
    spur("annehmen: Antwort gesetzt");
    k->dht->setzen(treffpunkt(k->kennung), std::move(*wert), wert_id_ziehen(), false);

    auto ice_verbinden = weg.pfad->verbinden(angebot.beschreibung);
    auto ice =
        co_await mit_frist(std::move(ice_verbinden), ice_frist, "Kein Netzweg zur Gegenseite");
    spur("annehmen: ICE %s", ice ? "verbunden" : ice.fehler().nachricht().c_str());
    if (!ice) co_return;
    auto anlauf = std::make_shared<Anlauf>(std::move(e.angebot), e.um, weg.pfad);
    // A closed endpoint or a full queue of paths nobody takes: the path goes with `anlauf`.
    weg.weitergegeben = k->vorlauf->bereit.try_send(asio::error_code{}, anlauf);
    if (!weg.weitergegeben) anlauf->pfad = nullptr;  // closed by `weg`
}

// Holds only what the directory's queue and the slots need, so the endpoint can go.
asio::awaitable<void> vorlaufen(std::weak_ptr<EndpunktKern> schwach,
                                std::shared_ptr<Eingang> eingang, std::shared_ptr<Vorlauf> v) {
    for (;;) {
        auto [ec, e] = co_await eingang->warteschlange.async_receive(mit_tupel);
        if (ec) co_return;
        while (v->laufend.load() >= max_anlaeufe) {
            auto [zu, _] = co_await v->frei.async_receive(mit_tupel);
            if (zu) co_return;
        }
        if (zu_lange_gewartet(e.um)) continue;
        auto k = schwach.lock();
        if (!k || k->geschlossen()) co_return;
        ++v->laufend;
        auto ex = k->ex;
        asio::co_spawn(ex, anlaufen(std::move(k), std::move(e)), AufgabeEnde("anlaufen"));
    }
}

}  // namespace

void vorlauf_starten(const std::shared_ptr<EndpunktKern>& k) {
    asio::co_spawn(k->ex, vorlaufen(k, k->eingang, k->vorlauf), AufgabeEnde("vorlaufen"));
}

}  // namespace detail

asio::awaitable<Ergebnis<Verbindung>> Endpunkt::verbinden(const Kennung& ziel,
                                                          std::string_view alpn) {
    using namespace detail;
    auto k = kern_;
    auto ex = co_await asio::this_coro::executor;
    Aufraeumen weg{k, IcePfad::erzeugen(k->aufbau(true), k->ex)};
    if (!k->pfad_merken(weg.pfad)) co_return endpunkt_geschlossen();
    // The answer's listen goes in first, before our candidates are gathered: the directory's
    // search for the listener's key runs while they are, and has come that much further when the
    // offer goes out. Offer and answer both use the listener's key.
    auto kanal = std::make_shared<Antwortkanal>(ex, 1);
    auto filter = std::make_shared<WertFilter>(64);
    auto oeffner = k->eingang->oeffner;
    const Nonce nonce = nonce_ziehen();
    // The DHT may keep the callback for a while: it holds nothing of the async runtime.
    std::weak_ptr<Antwortkanal> fach = kanal;
    DhtKnoten::Empfang empfang = [fach, filter, oeffner, nonce](std::span<const std::uint8_t> d,
                                                                std::uint64_t id) {
        if (!filter->neu(id)) return;  // only the DHT thread calls this
        auto a = oeffner->antwort(d);
        auto k = fach.lock();
        if (k && a && a->nonce == nonce) k->try_send(asio::error_code{}, std::move(*a));
    };
    const DhtSchluessel punkt = treffpunkt(ziel);
    // The dial goes through a node of its own next to the listener's meeting point. The
    // listener's node, the nearest to that key, meets it as soon as our search asks it, fetches
    // the offer from it and puts the answer at it, while our own put and listen wait until our
    // search has settled past every departed node near the key (seconds on a directory with
    // churn).
    weg.dht = DhtKnoten::fuer(k->netz, punkt, Rolle::waehlen);
    weg.lauschen = weg.dht->lauschen(punkt, empfang);
    // Closing the endpoint ends the wait for the answer too.
    struct Abbruch {
        std::shared_ptr<EndpunktKern> k;
        std::uint64_t nr;
        ~Abbruch() { k->abbruch_vergessen(nr); }
    } abbruch{k, k->abbruch_merken([fach] {
                  if (auto k = fach.lock()) k->close();
              })};
    if (abbruch.nr == 0) co_return endpunkt_geschlossen();

    auto beschreibung = co_await weg.pfad->sammeln();
    if (!beschreibung) co_return beschreibung.fehler();
    spur("waehlen: gesammelt, %zu Bytes", beschreibung->size());
    auto wert = versiegeln(Angebot{nonce, k->uhr_ms(), k->kennung, std::move(*beschreibung)}, ziel);
    if (!wert) co_return Fehler("Ungültige Endpunktkennung");

    const auto id = wert_id_ziehen();
    weg.dht->setzen(punkt, std::move(*wert), id, true);
    weg.gesetzt.emplace(punkt, id);
    spur("waehlen: Angebot gesetzt");

    // Waits as long as nobody answers: the caller bounds the dial.
    struct Nachfrage {
        std::shared_ptr<Signal> stopp;
        ~Nachfrage() { stopp->close(); }
    } nachfrage{std::make_shared<Signal>(ex, 1)};
    asio::co_spawn(ex, nachfragen(nachfrage.stopp, weg.dht, punkt, empfang),
                   AufgabeEnde("nachfragen"));
    auto [ec, antwort] = co_await kanal->async_receive(mit_tupel);
    if (ec) co_return Fehler("Der Verbindungsaufbau wurde abgebrochen.");
    spur("waehlen: Antwort erhalten");
    if (k->geschlossen()) co_return endpunkt_geschlossen();
    auto ice = co_await weg.pfad->verbinden(antwort.beschreibung);
    if (!ice) co_return ice.fehler();
    spur("waehlen: ICE verbunden");

    weg.pfad_behalten = true;  // from here the connection owns the path
    auto v = co_await quic_verbinden(weg.pfad, k->schluessel, ziel, std::string(alpn), k->netz);
    spur("waehlen: QUIC %s", v ? "verbunden" : v.fehler().nachricht().c_str());
    if (!v) co_return v.fehler();
    if (!k->verbindung_merken(*v)) {
        v->schliessen(0, "");
        co_return endpunkt_geschlossen();
    }
    co_return std::move(*v);
}

asio::awaitable<Ergebnis<Verbindung>> Versuch::aufbauen() {
    using namespace detail;
    auto k = kern_->endpunkt;
    auto pfad = std::exchange(kern_->anlauf->pfad, nullptr);
    if (!pfad) co_return Fehler("Kein Verbindungsaufbau");
    Aufraeumen weg{k, std::move(pfad)};
    if (k->geschlossen()) co_return endpunkt_geschlossen();

    weg.pfad_behalten = true;
    auto quic = quic_annehmen(weg.pfad, k->schluessel, k->alpn, k->netz);
    auto v = co_await mit_frist(std::move(quic), quic_frist, "Kein Verbindungsaufbau");
    spur("annehmen: QUIC %s", v ? "verbunden" : v.fehler().nachricht().c_str());
    if (!v) {
        weg.pfad->schliessen();  // one cut short by the bound has not closed it (twice is harmless)
        co_return v.fehler();
    }
    if (!k->verbindung_merken(*v)) {
        v->schliessen(0, "");
        co_return endpunkt_geschlossen();
    }
    co_return std::move(*v);
}

}  // namespace tandolin::netz
