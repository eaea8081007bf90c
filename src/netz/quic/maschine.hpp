#pragma once
// The QUIC engine of one connection: it does no I/O. Its owner feeds it datagrams and the time,
// sends what `ausgeben` produces and calls `ablauf_behandeln` at `ablauf()`. Streams keep their
// bytes here; after each call the owner looks at the streams it waits on.

#include "pfad.hpp"
#include "quic/fehler.hpp"
#include "quic/puffer.hpp"
#include "quic/tls.hpp"

#include <tandolin/netz/netz.hpp>

#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace tandolin::netz::detail {

using Zeitpunkt = std::uint64_t;  // nanoseconds of the monotonic clock
Zeitpunkt jetzt();

// Connection parameters; tests shorten and shrink them.
struct QuicParameter {
    std::chrono::milliseconds leerlauf{6'000};
    std::chrono::milliseconds keep_alive{1'000};
    std::chrono::milliseconds aufbau{30'000};  // the whole handshake; the dial's own bound
    // The silence a handshake bears (the idle time-out counts once it is confirmed): a flight
    // lost on a 400 ms path is sent again 1.2, 3.6 and 8.4 s in.
    std::chrono::milliseconds aufbau_leerlauf{10'000};
    std::uint64_t fenster_strom = 4u << 20;        // receive window per stream
    std::uint64_t fenster_verbindung = 16u << 20;  // receive window of the connection
    std::uint64_t sendepuffer = 4u << 20;          // unacknowledged bytes kept per stream
    // BBR v2 keeps its rate under random loss, where Reno and CUBIC collapse, and moved the most
    // on the lossy cases of the path matrix (BBR v1 about half as much).
    ngtcp2_cc_algo staukontrolle = NGTCP2_CC_ALGO_BBR2;
    static QuicParameter aus(const Einstellungen& e);
};

// How a connection ended, as this side saw it.
struct Abschlussbild {
    Abschlussbild() = default;
    Abschlussbild(std::error_code f, bool von = false) : fehler(f), von_gegenseite(von) {}
    std::error_code fehler;       // what operations report from then on
    bool von_gegenseite = false;  // the peer's CONNECTION_CLOSE ended it
    bool anwendung = false;       // an application close (code and reason below)
    std::uint64_t code = 0;
    std::string grund;
};

struct Strom {
    bool hat_ein = false, hat_aus = false;
    // receiving
    Empfangspuffer ein;
    bool fin_empfangen = false, ein_abgebrochen = false, ein_freigegeben = false;
    // sending
    Sendepuffer aus;
    std::uint64_t uebergeben = 0;  // offset handed to the library
    std::uint64_t bestaetigt = 0;  // offset acknowledged by the peer
    bool fin_angefordert = false, fin_uebergeben = false, aus_abgebrochen = false;
    bool aus_freigegeben = false, blockiert = false, in_bereit = false;
    bool zu = false;  // the library has closed the stream
};

class QuicMaschine {
  public:
    enum class Phase { aufbau, offen, schliessend, abklingend, zu };

    static Ergebnis<std::unique_ptr<QuicMaschine>> client(std::shared_ptr<const Identitaet> id,
                                                          const Kennung& erwartet, std::string alpn,
                                                          const QuicParameter& p, Zeitpunkt t);
    // From the client's first datagram; an error when it is no QUIC Initial.
    static Ergebnis<std::unique_ptr<QuicMaschine>> server(std::shared_ptr<const Identitaet> id,
                                                          std::vector<std::string> alpn,
                                                          const QuicParameter& p,
                                                          std::span<const std::uint8_t> erstes,
                                                          Zeitpunkt t);
    QuicMaschine(const QuicMaschine&) = delete;
    QuicMaschine& operator=(const QuicMaschine&) = delete;
    ~QuicMaschine();

    void datagramm_ein(std::span<const std::uint8_t> d, Zeitpunkt t);
    Zeitpunkt ablauf() const;
    void ablauf_behandeln(Zeitpunkt t);
    // The shortest round trip measured so far, in ns; UINT64_MAX before the first.
    std::uint64_t kuerzeste_rundreise() const;
    void ausgeben(const std::function<void(std::span<const std::uint8_t>)>& senden, Zeitpunkt t);
    // Application close; only the first one counts.
    void schliessen(std::uint64_t code, std::string_view grund, Zeitpunkt t);

    Phase phase() const { return phase_; }
    bool beendet() const { return phase_ >= Phase::schliessend; }
    const std::optional<Abschlussbild>& abschluss() const { return abschluss_; }
    const Kennung& gegenseite() const { return gegenseite_; }

    // Streams. A local open fails (nullopt) while the peer's stream limit is reached.
    std::optional<std::int64_t> oeffnen(bool bidi);
    std::optional<std::int64_t> neuer_strom(bool bidi);  // the next one the peer opened
    Strom* strom(std::int64_t id);
    std::size_t lesen(std::int64_t id, const std::vector<asio::mutable_buffer>& ziel);
    std::size_t zulassen(std::int64_t id);  // bytes a write may hand over now
    // Bytes taken from the stream's writes that the path has not carried yet: not yet sent, or
    // sent and neither acknowledged nor lost.
    std::uint64_t unterwegs(std::int64_t id) const;
    void schreiben(std::int64_t id, const std::vector<asio::const_buffer>& quelle, std::size_t n);
    void beenden(std::int64_t id);  // FIN after the bytes written so far
    void ein_freigeben(std::int64_t id);
    void aus_freigeben(std::int64_t id);

  private:
    QuicMaschine(std::shared_ptr<const Identitaet> id, const QuicParameter& p);
    Ergebnis<void> einrichten(bool server, const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                              const ngtcp2_cid* original, std::uint32_t version, Zeitpunkt t);
    void fehlschlag(int rv, Zeitpunkt t);
    void enden(Phase phase, Abschlussbild bild, Zeitpunkt t);
    void close_senden(const ngtcp2_connection_close_error& cc, Zeitpunkt t);
    void bereit_machen(std::int64_t id, Strom& s);
    bool schreibrunde(const std::function<void(std::span<const std::uint8_t>)>& senden,
                      Zeitpunkt t);
    void aufraeumen(std::int64_t id);
    void fern_geschlossen(std::int64_t id);
    std::error_code aufbau_fehler() const;
    Zeitpunkt leerlauf_ende() const;

    friend struct Rueckrufe;

    std::shared_ptr<const Identitaet> identitaet_;
    QuicParameter param_;
    TlsKontext tls_;
    gnutls_session_t sitzung_ = nullptr;
    ngtcp2_conn* conn_ = nullptr;
    sockaddr_in lokal_{}, fern_{};
    ngtcp2_path pfad_{};
    Phase phase_ = Phase::aufbau;
    bool bestaetigt_ = false;  // the handshake is confirmed: the idle time-out counts from here
    Zeitpunkt gehoert_ = 0;    // the last datagram the library took
    std::optional<Abschlussbild> abschluss_;
    std::vector<std::uint8_t> close_paket_;
    std::size_t close_zaehler_ = 0, close_naechstes_ = 1;
    bool close_offen_ = false;
    Zeitpunkt ende_um_ = 0;
    Kennung gegenseite_{};
    std::optional<std::error_code> rueckruf_fehler_;  // why a callback refused

    std::map<std::int64_t, Strom> stroeme_;
    std::deque<std::int64_t> neue_bidi_, neue_uni_, bereit_;
    std::vector<std::int64_t> stopp_;
    std::unordered_set<std::int64_t> platz_zurueck_;  // the peer's streams whose slot came back
};

}  // namespace tandolin::netz::detail
