// The ICE agent of one connection attempt on the process's GLib thread.
#include "ice/ice_pfad.hpp"

#include "ice/direktweg.hpp"
#include "ice/glib_faden.hpp"

#include <agent.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <sstream>
#include <vector>

namespace tandolin::netz::detail {

namespace {
enum IceEreignis : int { gesammelt, verbunden, gescheitert };
}
using EreignisKanal = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

// Datagrams that arrive before the receiver is installed (the client's Initial may come first).
inline constexpr std::size_t max_vorab = 64;
// Gathering ends this long after the first relayed candidate at the latest: where a firewall
// drops UDP, the allocation over TCP comes at once while the one over UDP only gives up after
// its retransmissions (in the firewall cases of the matrix 1.7 s later). Where both work they
// come together.
inline constexpr guint relais_nachlauf_ms = 300;
// Sends of one connectivity check: at 0, 0.5, 1.5 and 3.5 s, given up at 4.5 s. With the
// library's three (up to 1.5 s) all were lost together about once in 150 checks on a path that
// loses a fifth of its round trips, and a pair that failed on one side stays failed: the other
// side, connected already, checks no more. A fifth send would come 7.5 s in, when the side
// connected first has waited most of its 10 s for the first QUIC packet, and would hold back
// the error of a path that does not work by 5 s more. The agent reads the value when a
// transaction starts, so it is set only once gathering is done: a STUN or TURN server that does
// not answer still ends gathering after 2 s.
inline constexpr guint pruef_sendungen = 4;
// The shortest idle grace the agent takes (milliseconds).
inline constexpr guint kurze_nachfrist_ms = 50;

struct IceKern {
    explicit IceKern(std::shared_ptr<EreignisKanal> e) : ereignisse(std::move(e)) {}

    NiceAgent* agent = nullptr;  // GLib thread; senden reads it under sende_mutex
    guint strom = 0;
    // Owned by the IcePfad: the core may outlive the async runtime until its close completes.
    std::weak_ptr<EreignisKanal> ereignisse;
    std::atomic<Pfadart> art{Pfadart::unbekannt};
    std::atomic<bool> relais{false};
    bool verbunden_gemeldet = false;   // GLib thread
    bool gesammelt_gemeldet = false;   // GLib thread
    GSource* nachlauf = nullptr;       // GLib thread: the timer that ends gathering early
    GSource* durchgelassen = nullptr;  // GLib thread: the last source let through (bei_daten)
    // The TLS bridges of its relays live as long as the agent may use them, its close included.
    std::vector<std::shared_ptr<TlsBruecke>> bruecken;

    std::mutex mutex;  // beschreibung, geschlossen, fertig
    std::string beschreibung;
    bool geschlossen = false;
    bool freigegeben = false;  // the agent's close has completed
    std::vector<std::function<void()>> fertig;

    std::mutex sende_mutex;
    NiceAgent* sendbar = nullptr;
    // The selected pair's own socket, while that pair is plain UDP (neither relayed nor TCP).
    std::unique_ptr<Direktweg> direkt;

    std::mutex empfang_mutex;  // the receiver and what came before it
    std::function<void(std::span<const std::uint8_t>)> empfaenger;
    std::deque<std::vector<std::uint8_t>> vorab;
    bool empfang_zu = false;

    void melden(int e) {
        if (auto k = ereignisse.lock()) k->try_send(asio::error_code{}, e);
    }
};

namespace {

NiceCandidateType typ_von(NiceAgent* agent, guint strom, const NiceCandidate* c, bool lokal) {
    if (c->type != NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) return c->type;
    // A peer-reflexive candidate learnt from an early check may be a known candidate.
    GSList* liste = lokal ? nice_agent_get_local_candidates(agent, strom, 1)
                          : nice_agent_get_remote_candidates(agent, strom, 1);
    NiceCandidateType typ = c->type;
    for (GSList* i = liste; i != nullptr; i = i->next) {
        auto* k = static_cast<NiceCandidate*>(i->data);
        if (k->type != NICE_CANDIDATE_TYPE_PEER_REFLEXIVE && nice_address_equal(&k->addr, &c->addr))
            typ = k->type;
    }
    g_slist_free_full(liste, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    return typ;
}

// Where the selected pair is plain UDP, datagrams go out on its socket past the agent: runs of
// them in one segmented send, without the agent's lock, which its thread takes for every
// datagram it receives. That is exactly what the agent would send for such a pair; relayed
// and TCP pairs need its framing and go through it.
void direktweg_waehlen(IceKern* k) {
    std::unique_ptr<Direktweg> neu;
    NiceCandidate *lokal = nullptr, *fern = nullptr;
    if (nice_agent_get_selected_pair(k->agent, k->strom, 1, &lokal, &fern)) {
        if (GSocket* s = nice_agent_get_selected_socket(k->agent, k->strom, 1)) {
            sockaddr_storage ziel{};
            nice_address_copy_to_sockaddr(&fern->addr, reinterpret_cast<sockaddr*>(&ziel));
            const socklen_t laenge =
                ziel.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            neu =
                Direktweg::oeffnen(g_socket_get_fd(s), reinterpret_cast<sockaddr*>(&ziel), laenge);
            g_object_unref(s);
        }
    }
    std::lock_guard sperre(k->sende_mutex);
    if (k->sendbar != nullptr) k->direkt.swap(neu);
}

void bei_paar(NiceAgent* agent, guint strom, guint, NiceCandidate* l, NiceCandidate* r,
              gpointer daten) {
    auto* k = static_cast<IceKern*>(daten);
    direktweg_waehlen(k);
    const auto lt = typ_von(agent, strom, l, true);
    const auto rt = typ_von(agent, strom, r, false);
    Pfadart art = Pfadart::direkt;
    if (lt == NICE_CANDIDATE_TYPE_RELAYED || rt == NICE_CANDIDATE_TYPE_RELAYED)
        art = Pfadart::relais;
    else if (lt != NICE_CANDIDATE_TYPE_HOST || rt != NICE_CANDIDATE_TYPE_HOST)
        art = Pfadart::reflexiv;
    k->art = art;
}

void bei_zustand(NiceAgent* agent, guint, guint, guint zustand, gpointer daten) {
    auto* k = static_cast<IceKern*>(daten);
    // Once ready (a pair nominated, no check left running) the agent has nothing to wait for,
    // but its check timer still ticks every 20 ms through its idle grace, five seconds by
    // default, before it looks for failed components: a ready component cannot fail there. So
    // the grace is cut to its shortest. A check from the peer starts the timer again, and
    // keep-alives have a timer of their own.
    if (zustand == NICE_COMPONENT_STATE_READY)
        g_object_set(agent, "idle-timeout", kurze_nachfrist_ms, nullptr);
    if ((zustand == NICE_COMPONENT_STATE_CONNECTED || zustand == NICE_COMPONENT_STATE_READY) &&
        !k->verbunden_gemeldet) {
        k->verbunden_gemeldet = true;
        k->melden(verbunden);
    } else if (zustand == NICE_COMPONENT_STATE_FAILED) {
        k->melden(gescheitert);
    }
}

void nachlauf_beenden(IceKern* k) {
    if (k->nachlauf == nullptr) return;
    g_source_destroy(k->nachlauf);
    g_source_unref(k->nachlauf);
    k->nachlauf = nullptr;
}

void bei_gesammelt(NiceAgent* agent, guint strom, gpointer daten) {
    auto* k = static_cast<IceKern*>(daten);
    nachlauf_beenden(k);
    if (k->gesammelt_gemeldet) return;
    k->gesammelt_gemeldet = true;
    GSList* liste = nice_agent_get_local_candidates(agent, strom, 1);
    for (GSList* i = liste; i != nullptr; i = i->next)
        if (static_cast<NiceCandidate*>(i->data)->type == NICE_CANDIDATE_TYPE_RELAYED)
            k->relais = true;
    g_slist_free_full(liste, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    gchar* sdp = nice_agent_generate_local_sdp(agent);
    {
        std::lock_guard sperre(k->mutex);
        k->beschreibung = beschreibung_filtern(sdp != nullptr ? sdp : "");
    }
    g_free(sdp);
    k->melden(gesammelt);
}

void bei_kandidat(NiceAgent*, NiceCandidate* c, gpointer daten) {
    auto* k = static_cast<IceKern*>(daten);
    if (c->type != NICE_CANDIDATE_TYPE_RELAYED || k->nachlauf != nullptr || k->gesammelt_gemeldet)
        return;
    k->nachlauf = g_timeout_source_new(relais_nachlauf_ms);
    g_source_set_callback(
        k->nachlauf,
        [](gpointer d) -> gboolean {
            auto* k = static_cast<IceKern*>(d);
            bei_gesammelt(k->agent, k->strom, k);
            return G_SOURCE_REMOVE;
        },
        k, nullptr);
    g_source_attach(k->nachlauf, GlibFaden::instanz().kontext());
}

void bei_daten(NiceAgent*, guint, guint, guint laenge, gchar* puffer, gpointer daten) {
    auto* k = static_cast<IceKern*>(daten);
    // Called inside the dispatch of the agent's socket source. GLib takes a source's sockets out
    // of its poll set for every dispatch and puts them back after, and each change wakes the
    // loop through its own eventfd: a second pass of the loop for every datagram. Nothing runs
    // the loop again from inside its dispatch here, which is all that the blocking guards
    // against, so the socket's source is let through.
    if (GSource* quelle = g_main_current_source(); quelle != k->durchgelassen) {
        if (quelle != nullptr) g_source_set_can_recurse(quelle, TRUE);
        k->durchgelassen = quelle;
    }
    const std::span<const std::uint8_t> d(reinterpret_cast<const std::uint8_t*>(puffer), laenge);
    std::function<void(std::span<const std::uint8_t>)> empfaenger;
    {
        std::lock_guard sperre(k->empfang_mutex);
        if (k->empfang_zu) return;
        if (!k->empfaenger) {
            if (k->vorab.size() < max_vorab) k->vorab.emplace_back(d.begin(), d.end());
            return;
        }
        empfaenger = k->empfaenger;
    }
    // Outside the lock: the receiver may let go of the path's last owner, and the path's close
    // takes this lock.
    empfaenger(d);
}

// Tests on one machine: loopback alone, so that gathering does not wait for checks from other
// interfaces that cannot reach servers on loopback.
void adressen_setzen(NiceAgent* agent) {
    NiceAddress lo;
    nice_address_set_from_string(&lo, "127.0.0.1");
    nice_agent_add_local_address(agent, &lo);
}

// Creates the agent on the GLib thread.
void agent_bauen(IceKern* k, const IceAufbau& a) {
    auto& faden = GlibFaden::instanz();
    k->agent =
        nice_agent_new_full(faden.kontext(), NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
    ++faden.offene_agenten;
    g_object_set(k->agent, "controlling-mode", a.steuernd ? TRUE : FALSE, "ice-tcp", FALSE, "upnp",
                 FALSE, nullptr);
    if (a.stun && a.relais.empty())
        g_object_set(k->agent, "stun-server", a.stun->ip.c_str(), "stun-server-port",
                     static_cast<guint>(a.stun->port), nullptr);
    if (a.loopback) adressen_setzen(k->agent);
    g_signal_connect(k->agent, "candidate-gathering-done", G_CALLBACK(bei_gesammelt), k);
    g_signal_connect(k->agent, "new-candidate-full", G_CALLBACK(bei_kandidat), k);
    g_signal_connect(k->agent, "component-state-changed", G_CALLBACK(bei_zustand), k);
    g_signal_connect(k->agent, "new-selected-pair-full", G_CALLBACK(bei_paar), k);
    k->strom = nice_agent_add_stream(k->agent, 1);
    nice_agent_set_stream_name(k->agent, k->strom, "application");
    // The agent speaks TURN over plain TCP only: TLS relays go through their bridge.
    for (const auto& r : a.relais) {
        if (r.bruecke) {
            k->bruecken.push_back(r.bruecke);
            nice_agent_set_relay_info(k->agent, k->strom, 1, r.bruecke->ip().c_str(),
                                      r.bruecke->port(), r.benutzer.c_str(), r.passwort.c_str(),
                                      NICE_RELAY_TYPE_TURN_TCP);
        } else {
            nice_agent_set_relay_info(
                k->agent, k->strom, 1, r.ip.c_str(), r.port, r.benutzer.c_str(), r.passwort.c_str(),
                r.weg == Relaisweg::udp ? NICE_RELAY_TYPE_TURN_UDP : NICE_RELAY_TYPE_TURN_TCP);
        }
    }
    nice_agent_attach_recv(k->agent, k->strom, 1, faden.kontext(), bei_daten, k);
    std::lock_guard sperre(k->sende_mutex);
    k->sendbar = k->agent;
}

asio::awaitable<int> naechstes(EreignisKanal& k) {
    auto [ec, e] = co_await k.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    co_return ec ? gescheitert : e;
}

}  // namespace

std::string beschreibung_filtern(const std::string& sdp) {
    std::istringstream zeilen(sdp);
    std::string ergebnis;
    for (std::string zeile; std::getline(zeilen, zeile);) {
        if (zeile.rfind("a=candidate:", 0) == 0) {
            std::istringstream teile(zeile);
            std::string feld, adresse;
            for (int i = 0; i < 5 && (teile >> feld); ++i) adresse = feld;
            if (adresse.size() >= 5 &&
                (adresse.rfind("fe80:", 0) == 0 || adresse.rfind("FE80:", 0) == 0))
                continue;
        }
        ergebnis += zeile;
        ergebnis += '\n';
    }
    return ergebnis;
}

std::shared_ptr<IcePfad> IcePfad::erzeugen(const IceAufbau& aufbau, asio::any_io_executor ex) {
    auto kanal = std::make_shared<EreignisKanal>(std::move(ex), 16);
    auto kern = std::make_shared<IceKern>(kanal);
    GlibFaden::instanz().ausfuehren([kern, aufbau] { agent_bauen(kern.get(), aufbau); });
    return std::shared_ptr<IcePfad>(new IcePfad(std::move(kern), std::move(kanal)));
}

IcePfad::~IcePfad() {
    schliessen();
}

asio::awaitable<Ergebnis<std::string>> IcePfad::sammeln() {
    auto kern = kern_;
    auto kanal = ereignisse_;
    GlibFaden::instanz().ausfuehren([kern] {
        if (kern->agent != nullptr && !nice_agent_gather_candidates(kern->agent, kern->strom))
            kern->melden(gescheitert);
    });
    for (;;) {
        const auto e = co_await naechstes(*kanal);
        if (e == gesammelt) break;
        if (e == gescheitert)
            co_return Fehler(
                "Keine Netzverbindung. Ist dieser Rechner mit dem Internet verbunden?");
    }
    std::lock_guard sperre(kern->mutex);
    co_return kern->beschreibung;
}

asio::awaitable<Ergebnis<void>> IcePfad::verbinden(const std::string& fern) {
    auto kern = kern_;
    auto kanal = ereignisse_;
    GlibFaden::instanz().ausfuehren([kern, fern] {
        if (kern->agent == nullptr) {
            kern->melden(gescheitert);
            return;
        }
        g_object_set(kern->agent, "stun-max-retransmissions", pruef_sendungen, nullptr);
        if (nice_agent_parse_remote_sdp(kern->agent, fern.c_str()) <= 0) kern->melden(gescheitert);
    });
    for (;;) {
        const auto e = co_await naechstes(*kanal);
        if (e == verbunden) co_return Ergebnis<void>{};
        if (e == gescheitert)
            co_return Fehler(
                "Kein Weg zum anderen Rechner. Vielleicht blockiert eine Firewall; bitte erneut "
                "versuchen.");
    }
}

bool IcePfad::hat_relais() const {
    return kern_->relais;
}

void IcePfad::senden(std::span<const std::uint8_t> d) {
    std::lock_guard sperre(kern_->sende_mutex);
    if (kern_->sendbar == nullptr || d.size() > max_datagramm) return;
    if (kern_->direkt) {
        kern_->direkt->senden_alle({&d, 1});
        return;
    }
    nice_agent_send(kern_->sendbar, kern_->strom, 1, static_cast<guint>(d.size()),
                    reinterpret_cast<const gchar*>(d.data()));
}

// The agent's lock is taken once for all of them, not once a datagram: the GLib thread takes
// it for every datagram it receives, and each meeting costs both threads a wake-up.
void IcePfad::senden_alle(std::span<const std::span<const std::uint8_t>> datagramme) {
    if (std::any_of(datagramme.begin(), datagramme.end(),
                    [](const auto& d) { return d.size() > max_datagramm; })) {
        std::vector<std::span<const std::uint8_t>> erlaubt;
        for (const auto& d : datagramme)
            if (d.size() <= max_datagramm) erlaubt.push_back(d);
        senden_alle(erlaubt);
        return;
    }
    std::lock_guard sperre(kern_->sende_mutex);
    if (kern_->sendbar == nullptr) return;
    if (kern_->direkt) {
        kern_->direkt->senden_alle(datagramme);
        return;
    }
    std::vector<GOutputVector> teile;
    std::vector<NiceOutputMessage> nachrichten;
    teile.reserve(datagramme.size());
    nachrichten.reserve(datagramme.size());
    for (const auto& d : datagramme) teile.push_back({d.data(), d.size()});
    for (GOutputVector& t : teile) nachrichten.push_back({&t, 1});
    // Best effort like senden: one that cannot go is dropped, the next ones still try.
    for (std::size_t i = 0; i < nachrichten.size();) {
        const gint n = nice_agent_send_messages_nonblocking(
            kern_->sendbar, kern_->strom, 1, nachrichten.data() + i,
            static_cast<guint>(nachrichten.size() - i), nullptr, nullptr);
        i += n > 0 ? static_cast<std::size_t>(n) : 1;
    }
}

void IcePfad::beim_empfang(std::function<void(std::span<const std::uint8_t>)> empfaenger) {
    std::lock_guard sperre(kern_->empfang_mutex);
    kern_->empfaenger = std::move(empfaenger);
    if (!kern_->empfaenger) return;
    while (!kern_->vorab.empty()) {
        kern_->empfaenger(kern_->vorab.front());
        kern_->vorab.pop_front();
    }
}

Pfadart IcePfad::art() const {
    return kern_->art;
}

void IcePfad::schliessen() {
    schliessen({});
}

void IcePfad::schliessen(std::function<void()> fertig) {
    {
        std::unique_lock sperre(kern_->mutex);
        if (kern_->freigegeben) {
            sperre.unlock();
            if (fertig) fertig();
            return;
        }
        if (fertig) kern_->fertig.push_back(std::move(fertig));
        if (kern_->geschlossen) return;
        kern_->geschlossen = true;
    }
    std::unique_ptr<Direktweg> direkt;
    {
        std::lock_guard sperre(kern_->sende_mutex);
        kern_->sendbar = nullptr;
        direkt.swap(kern_->direkt);
    }
    {
        std::lock_guard sperre(kern_->empfang_mutex);
        kern_->empfang_zu = true;
        kern_->empfaenger = nullptr;
        kern_->vorab.clear();
    }
    ereignisse_->close();
    auto* halter = new std::shared_ptr<IceKern>(kern_);
    GlibFaden::instanz().ausfuehren([halter] {
        IceKern* k = halter->get();
        if (k->agent == nullptr) {
            std::vector<std::function<void()>> fertig;
            {
                std::lock_guard sperre(k->mutex);
                k->freigegeben = true;
                fertig.swap(k->fertig);
            }
            delete halter;
            for (auto& f : fertig) f();
            return;
        }
        // The receiver stays attached while closing: the TURN server's answers to the release
        // come in through it (delivery to our side has stopped already).
        g_signal_handlers_disconnect_by_data(k->agent, k);
        nachlauf_beenden(k);
        nice_agent_close_async(
            k->agent,
            [](GObject* quelle, GAsyncResult*, gpointer daten) {
                auto* h = static_cast<std::shared_ptr<IceKern>*>(daten);
                auto* agent = NICE_AGENT(quelle);
                nice_agent_attach_recv(agent, (*h)->strom, 1, GlibFaden::instanz().kontext(),
                                       nullptr, nullptr);
                g_object_unref(quelle);
                std::vector<std::function<void()>> fertig;
                {
                    std::lock_guard sperre((*h)->mutex);
                    (*h)->agent = nullptr;
                    (*h)->freigegeben = true;
                    fertig.swap((*h)->fertig);
                }
                delete h;
                --GlibFaden::instanz().offene_agenten;
                for (auto& f : fertig) f();
            },
            halter);
    });
}

}  // namespace tandolin::netz::detail
