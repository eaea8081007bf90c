/*
 * Drives one QUIC connection through ngtcp2: the owner passes in datagrams and times, and packets
 * leave through a callback. Written bytes wait in their stream's send buffer while the stream's id
 * queues in `bereit_`; schreibrunde hands them to the library, one stream after the other. Reading
 * gives the peer new credit. A close, a time-out or a library failure ends in enden, which records
 * the first outcome; after that at most the stored close packet goes out. After feeding, writing
 * or closing, the owner has to call ausgeben, since the other calls only change state.
 */
#include "quic/maschine.hpp"

#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include <time.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tandolin::netz::detail {
namespace {

// Within the 8 to 20 bytes that QUIC v1 asks of the destination id in a client's first packet,
// which client() draws from here too.
constexpr std::size_t cid_laenge = 18;
// In bytes; schliessen cuts a longer reason here, for the packet as well as for the recorded
// outcome.
constexpr std::size_t max_grund = 256;
// The floor of what a stream's writes may keep ahead of the path, and the owner's turn-around
// time added to the path's round trips, so that a fast path does not wait for each ack.
constexpr std::uint64_t mindest_vorlauf = 64 * 1024;
constexpr std::uint64_t vorlauf_ms = 4;

std::uint64_t laenge(const ngtcp2_vec* vecs, std::size_t anzahl) {
    std::uint64_t summe = 0;
    for (std::size_t i = 0; i < anzahl; ++i) summe += vecs[i].len;
    return summe;
}
// QUIC carries a TLS alert as transport error 0x100 + alert number, so this one arrives as 0x178;
// fehlschlag compares the peer's close code with it.
constexpr std::uint64_t tls_alarm_protokoll = 0x100 + 120;  // no_application_protocol

ngtcp2_cid zufalls_cid() {
    ngtcp2_cid cid{};
    cid.datalen = cid_laenge;
    randombytes_buf(cid.data, cid_laenge);
    return cid;
}

}  // namespace

// Monotonic, so setting the wall clock moves no deadline. 2 s and 5 ns give 2,000,000,005. The `t`
// arguments of the engine are compared with one another, so they must all come from the same
// clock.
Zeitpunkt jetzt() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Zeitpunkt>(ts.tv_sec) * NGTCP2_SECONDS + static_cast<Zeitpunkt>(ts.tv_nsec);
}

// Takes two values from the settings and leaves the rest at the struct's defaults. An unknown name
// in the environment variable matches none of the comparisons and keeps the default congestion
// control.
QuicParameter QuicParameter::aus(const Einstellungen& e) {
    QuicParameter p;
    p.leerlauf = e.leerlauf;
    p.keep_alive = e.keep_alive;
    // The benchmark compares the congestion controls on the path matrix.
    if (const char* s = std::getenv("TANDOLIN_QUIC_STAU"); s != nullptr) {
        const std::string_view name = s;
        if (name == "reno") p.staukontrolle = NGTCP2_CC_ALGO_RENO;
        if (name == "cubic") p.staukontrolle = NGTCP2_CC_ALGO_CUBIC;
        if (name == "bbr") p.staukontrolle = NGTCP2_CC_ALGO_BBR;
        if (name == "bbr2") p.staukontrolle = NGTCP2_CC_ALGO_BBR2;
    }
    return p;
}

QuicMaschine::QuicMaschine(std::shared_ptr<const Identitaet> id, const QuicParameter& p)
    : identitaet_(std::move(id)), param_(p) {}

// einrichten can fail before the connection or the TLS session exists, and client or server then
// destroys a half-built engine; hence the null checks.
QuicMaschine::~QuicMaschine() {
    if (conn_ != nullptr) ngtcp2_conn_del(conn_);
    if (sitzung_ != nullptr) gnutls_deinit(sitzung_);
}

Ergebnis<std::unique_ptr<QuicMaschine>> QuicMaschine::client(std::shared_ptr<const Identitaet> id,
                                                             const Kennung& erwartet,
                                                             std::string alpn,
                                                             const QuicParameter& p, Zeitpunkt t) {
    std::unique_ptr<QuicMaschine> m(new QuicMaschine(std::move(id), p));
    // The expected key and the protocol must be in `tls_` before einrichten, which builds the TLS
    // session from it.
    m->tls_.erwartet = erwartet;
    if (!alpn.empty()) m->tls_.alpn.push_back(std::move(alpn));
    auto rv = m->einrichten(false, zufalls_cid(), zufalls_cid(), nullptr, NGTCP2_PROTO_VER_V1, t);
    if (!rv) return rv.fehler();
    return m;
}

Ergebnis<std::unique_ptr<QuicMaschine>> QuicMaschine::server(std::shared_ptr<const Identitaet> id,
                                                             std::vector<std::string> alpn,
                                                             const QuicParameter& p,
                                                             std::span<const std::uint8_t> erstes,
                                                             Zeitpunkt t) {
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, erstes.data(), erstes.size()) != 0) {
        return Fehler("Kein Verbindungsaufbau");
    }
    std::unique_ptr<QuicMaschine> m(new QuicMaschine(std::move(id), p));
    m->tls_.alpn = std::move(alpn);
    // The ids change sides: the client's source id becomes our destination, our own source id is
    // drawn fresh, and the id the client first dialled is passed on as the original, which the
    // server has to repeat in its transport parameters.
    auto rv = m->einrichten(true, hd.scid, zufalls_cid(), &hd.dcid, hd.version, t);
    if (!rv) return rv.fehler();
    // The datagram that was only parsed above is now processed. If that fails, the engine is still
    // returned, and the failure shows in phase() and abschluss().
    m->datagramm_ein(erstes, t);
    return m;
}

void QuicMaschine::datagramm_ein(std::span<const std::uint8_t> d, Zeitpunkt t) {
    if (phase_ == Phase::schliessend) {
        // Answer with the close again, less often the more arrives.
        if (++close_zaehler_ >= close_naechstes_) {
            close_naechstes_ *= 2;
            close_offen_ = true;
        }
        return;
    }
    if (beendet()) return;
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(conn_, &pfad_, &pi, d.data(), d.size(), t);
    // Restarts the idle time-out of leerlauf_ende; a datagram that made the library fail does not
    // count.
    if (rv == 0) gehoert_ = t;
    // gestoppt only notes the ids while the library is reading; the resets are asked for here,
    // once it has returned.
    for (std::int64_t id : stopp_) ngtcp2_conn_shutdown_stream_write(conn_, id, 0);
    stopp_.clear();
    if (rv != 0) fehlschlag(rv, t);
}

Zeitpunkt QuicMaschine::ablauf() const {
    if (phase_ == Phase::zu) return UINT64_MAX;
    // While closing or draining, the one timer left is the change to Phase::zu in
    // ablauf_behandeln.
    if (beendet()) return ende_um_;
    const Zeitpunkt ablauf = ngtcp2_conn_get_expiry(conn_);
    return bestaetigt_ ? std::min(ablauf, leerlauf_ende()) : ablauf;
}

// The connection's idle time-out, from the confirmed handshake on. The library applies the
// idle time-out it advertises to the handshake too, where a flight lost on a 400 ms path is
// sent again after 1.2, 2.4 and 4.8 s: within 6 s of silence it got a third send only. So the
// handshake's longer one is advertised and this one kept here, like the library's at least
// three probe time-outs long.
Zeitpunkt QuicMaschine::leerlauf_ende() const {
    const Zeitpunkt leerlauf = static_cast<Zeitpunkt>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(param_.leerlauf).count());
    // With a time-out of 6 s, a probe time-out of 1 s gives 3 s and the 6 s stand; one of 2.5 s
    // gives 7.5 s, which wins.
    return gehoert_ + std::max(leerlauf, 3 * ngtcp2_conn_get_pto(conn_));
}

void QuicMaschine::ablauf_behandeln(Zeitpunkt t) {
    if (beendet()) {
        // The closing or draining period is over: from now on ablauf() reports no deadline, and
        // datagrams are dropped unanswered.
        if (phase_ != Phase::zu && t >= ende_um_) phase_ = Phase::zu;
        return;
    }
    if (bestaetigt_ && t >= leerlauf_ende()) {  // silent like the library's idle close
        enden(Phase::zu, Abschlussbild(QuicFehler::zeitueberschreitung), t);
        return;
    }
    // The library only updates its state here; probes or retransmissions that fall due are written
    // by the next ausgeben.
    int rv = ngtcp2_conn_handle_expiry(conn_, t);
    if (rv != 0) fehlschlag(rv, t);
}

// Prefers the specific causes noted in `tls_` to the general handshake error. If both flags are
// set, the wrong key is reported.
std::error_code QuicMaschine::aufbau_fehler() const {
    if (tls_.kennung_falsch) return QuicFehler::falsche_kennung;
    if (tls_.protokoll_falsch) return QuicFehler::kein_protokoll;
    return QuicFehler::aufbau;
}

// A failure reported by the library ends the connection.
void QuicMaschine::fehlschlag(int rv, Zeitpunkt t) {
    // Read before enden overwrites `phase_`. A refusal in aufbau_fertig still counts as set-up,
    // because that callback moves to Phase::offen after its checks only.
    const bool im_aufbau = phase_ == Phase::aufbau;
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        enden(Phase::zu, Abschlussbild(QuicFehler::zeitueberschreitung), t);
        return;
    }
    // The peer's close has arrived. Its code and reason are copied into the outcome, and the
    // draining phase sends nothing back.
    if (rv == NGTCP2_ERR_DRAINING) {
        ngtcp2_connection_close_error cc_wert{};
        ngtcp2_conn_get_connection_close_error(conn_, &cc_wert);
        const ngtcp2_connection_close_error* cc = &cc_wert;
        Abschlussbild bild(QuicFehler::gegenseite_geschlossen, true);
        bild.anwendung = cc->type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
        bild.code = cc->error_code;
        bild.grund.assign(reinterpret_cast<const char*>(cc->reason), cc->reasonlen);
        if (im_aufbau) {
            // In the handshake the user gets the cause rather than "closed by the peer". The alert
            // number means something in a transport close only; an application may use the same
            // number for its own purposes, hence the look at `anwendung`.
            bild.fehler = cc->error_code == tls_alarm_protokoll && !bild.anwendung
                              ? std::error_code(QuicFehler::kein_protokoll)
                              : aufbau_fehler();
        }
        enden(Phase::abklingend, std::move(bild), t);
        return;
    }
    // The library asks for the connection to be dropped without a word, so no close packet is
    // built.
    if (rv == NGTCP2_ERR_DROP_CONN) {
        enden(Phase::zu,
              Abschlussbild(im_aufbau ? aufbau_fehler() : std::error_code(QuicFehler::intern)), t);
        return;
    }
    ngtcp2_connection_close_error cc{};
    if (rv == NGTCP2_ERR_CRYPTO) {
        ngtcp2_connection_close_error_set_transport_error_tls_alert(
            &cc, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
    } else {
        ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
    }
    // A callback can return no more than a general failure code, so the reason it left in
    // `rueckruf_fehler_` goes before the ones guessed from the phase.
    std::error_code grund = rueckruf_fehler_.value_or(
        im_aufbau ? aufbau_fehler() : std::error_code(QuicFehler::intern));
    close_senden(cc, t);
    // Depends on close_senden having run: without a packet there is nothing to repeat to the peer,
    // so the closing period is skipped.
    enden(close_paket_.empty() ? Phase::zu : Phase::schliessend, Abschlussbild(grund), t);
}

// Builds the packet and keeps it; ausgeben does the sending, and repeats the same bytes whenever
// datagramm_ein sets `close_offen_` again. A result of zero or less leaves the packet empty, which
// the callers take as "nothing to send".
void QuicMaschine::close_senden(const ngtcp2_connection_close_error& cc, Zeitpunkt t) {
    close_paket_.resize(max_datagramm);
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &pfad_, &pi, close_paket_.data(),
                                                        close_paket_.size(), &cc, t);
    close_paket_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    close_offen_ = n > 0;
}

// The first outcome stands, later calls change nothing. The engine then lingers for three probe
// time-outs, so 200 ms give 600 ms, to absorb late packets. Streams and their received bytes stay,
// so lesen can still drain them.
void QuicMaschine::enden(Phase phase, Abschlussbild bild, Zeitpunkt t) {
    if (beendet()) return;
    phase_ = phase;
    abschluss_ = std::move(bild);
    ende_um_ = t + 3 * ngtcp2_conn_get_pto(conn_);
    bereit_.clear();
}

void QuicMaschine::schliessen(std::uint64_t code, std::string_view grund, Zeitpunkt t) {
    if (beendet()) return;
    grund = grund.substr(0, max_grund);
    ngtcp2_connection_close_error cc{};
    ngtcp2_connection_close_error_set_application_error(
        &cc, code, reinterpret_cast<const std::uint8_t*>(grund.data()), grund.size());
    close_senden(cc, t);
    Abschlussbild bild(QuicFehler::geschlossen);
    bild.anwendung = true;
    bild.code = code;
    bild.grund = std::string(grund);
    enden(close_paket_.empty() ? Phase::zu : Phase::schliessend, std::move(bild), t);
}

void QuicMaschine::ausgeben(const std::function<void(std::span<const std::uint8_t>)>& senden,
                            Zeitpunkt t) {
    // Comes before the check of beendet(), because a pending close belongs to a connection that
    // has already ended.
    if (close_offen_) {
        close_offen_ = false;
        senden(close_paket_);
    }
    if (beendet()) return;
    if (!schreibrunde(senden, t)) return;
    // Tells the library that this burst is out, so it can pace the next one; ablauf() then takes
    // that pause into account.
    ngtcp2_conn_update_pkt_tx_time(conn_, t);
}

// Writes packets until the library has nothing more or the send quantum is used; false once the
// connection failed.
bool QuicMaschine::schreibrunde(const std::function<void(std::span<const std::uint8_t>)>& senden,
                                Zeitpunkt t) {
    std::uint8_t paket[max_datagramm];
    // At least one packet, so a quantum smaller than a datagram does not stop the connection. If
    // max_datagramm were 1200, a quantum of 12,000 would allow ten.
    const std::size_t max_pakete =
        std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / max_datagramm);
    std::size_t pakete = 0;
    ngtcp2_vec vecs[16];
    while (pakete < max_pakete) {
        std::int64_t id = -1;
        std::size_t anzahl = 0;
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        Strom* s = nullptr;
        // With no stream ready, id -1 lets the library write what it has itself, such as acks and
        // retransmissions, or finish a packet begun in an earlier pass.
        if (!bereit_.empty()) {
            id = bereit_.front();
            s = &stroeme_.at(id);
            // Offers the bytes from `uebergeben` on without removing them: ngtcp2 may need them
            // again for a retransmission, so they stay until bestaetigt releases them.
            anzahl = s->aus.ab(s->uebergeben, vecs, std::size(vecs));
            // FIN goes with the last bytes, if all of them fit in this round's vectors.
            if (s->fin_angefordert && s->uebergeben + laenge(vecs, anzahl) == s->aus.ende()) {
                flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            }
        }
        ngtcp2_ssize genommen = -1;
        ngtcp2_pkt_info pi{};
        ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &pfad_, &pi, paket, sizeof paket,
                                                   &genommen, flags, id, vecs, anzahl, t);
        // Looked at before `n`, since the library can take stream bytes and still return the
        // negative WRITE_MORE. `genommen` is -1 if no stream data went in and 0 for a FIN on its
        // own.
        if (s != nullptr && genommen >= 0) {
            s->uebergeben += static_cast<std::uint64_t>(genommen);
            // The FIN is out only if all bytes went with it. With the end at 1000 and 400 handed
            // over, taking 500 of the 600 offered leaves 900, and a later pass asks for the FIN
            // again.
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->uebergeben == s->aus.ende()) {
                s->fin_uebergeben = true;
            }
            bereit_.pop_front();
            s->in_bereit = false;
            bereit_machen(id, *s);  // to the back: streams take turns
        }
        if (n < 0) {
            // The packet still has room and is not finished; the next pass adds more to it. It
            // does not count in `pakete`, so the loop cannot stop with a packet half built.
            if (n == NGTCP2_ERR_WRITE_MORE) continue;
            if (s != nullptr &&
                (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                 n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
                // Blocked is temporary and lasts until mehr_kredit. The other two are final, so
                // `fin_uebergeben` is set to keep an outstanding FIN from queueing the stream
                // again. Taking the id out of `bereit_` is what lets the loop move on.
                s->blockiert = n == NGTCP2_ERR_STREAM_DATA_BLOCKED;
                if (!s->blockiert) s->fin_uebergeben = true;
                std::erase(bereit_, id);
                s->in_bereit = false;
                continue;
            }
            fehlschlag(static_cast<int>(n), t);
            return false;
        }
        // Nothing left to send, or the congestion control forbids more now; the streams keep their
        // place in `bereit_` for the next ausgeben.
        if (n == 0) break;
        senden(std::span<const std::uint8_t>(paket, static_cast<std::size_t>(n)));
        ++pakete;
    }
    return true;
}

// Queues a stream that has unsent bytes or just a FIN to send. `in_bereit` mirrors membership in
// `bereit_`, so an id stands there once; whoever removes the id must clear the flag as well.
void QuicMaschine::bereit_machen(std::int64_t id, Strom& s) {
    bool etwas = s.uebergeben < s.aus.ende() || (s.fin_angefordert && !s.fin_uebergeben);
    if (etwas && !s.in_bereit && !s.blockiert && !s.aus_abgebrochen && !beendet()) {
        bereit_.push_back(id);
        s.in_bereit = true;
    }
}

std::optional<std::int64_t> QuicMaschine::oeffnen(bool bidi_strom) {
    if (beendet()) return std::nullopt;
    std::int64_t id = -1;
    int rv = bidi_strom ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr)
                        : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
    if (rv != 0) return std::nullopt;
    // Nothing is sent yet: the peer learns of the stream with its first bytes or its FIN.
    Strom& s = stroeme_[id];
    s.hat_aus = true;
    s.hat_ein = bidi_strom;
    return id;
}

// Hands out each id once, in the order strom_auf saw them. The entry in `stroeme_` is still there
// even if the stream has closed since, because aufraeumen waits for the owner's release.
std::optional<std::int64_t> QuicMaschine::neuer_strom(bool bidi_strom) {
    auto& schlange = bidi_strom ? neue_bidi_ : neue_uni_;
    if (schlange.empty()) return std::nullopt;
    std::int64_t id = schlange.front();
    schlange.pop_front();
    return id;
}

// Entries of a std::map do not move, so the pointer holds until aufraeumen erases the stream,
// which either release call can trigger.
Strom* QuicMaschine::strom(std::int64_t id) {
    auto it = stroeme_.find(id);
    return it == stroeme_.end() ? nullptr : &it->second;
}

std::size_t QuicMaschine::lesen(std::int64_t id, const std::vector<asio::mutable_buffer>& ziel) {
    Strom* s = strom(id);
    if (s == nullptr) return 0;
    std::size_t n = s->ein.entnehmen(ziel);
    // The peer gets credit for what was read, not for what arrived, so a slow reader slows the
    // sender. A closed stream needs no credit of its own, but its bytes still occupy the
    // connection's window. After the end, reading goes on without credit.
    if (n > 0 && !beendet()) {
        if (!s->zu) ngtcp2_conn_extend_max_stream_offset(conn_, id, n);
        ngtcp2_conn_extend_max_offset(conn_, n);
    }
    return n;
}

// The smallest of three limits: the peer's flow control, the send buffer and the path. 0 stands
// for "wait" but also for an unknown, closed or ended stream, which the caller has to tell apart.
std::size_t QuicMaschine::zulassen(std::int64_t id) {
    Strom* s = strom(id);
    if (s == nullptr || beendet() || s->zu) return 0;
    const std::uint64_t ungesendet = s->aus.ende() - s->uebergeben;
    const std::uint64_t offen = s->aus.ende() - s->bestaetigt;
    const std::uint64_t kredit = ngtcp2_conn_get_max_stream_data_left(conn_, id);
    // The library's credit does not know of bytes still waiting here: 100,000 of credit with
    // 30,000 unsent leave 70,000. The values are unsigned, so each subtraction is guarded against
    // going below zero.
    const std::uint64_t fluss = kredit > ungesendet ? kredit - ungesendet : 0;
    const std::uint64_t platz = param_.sendepuffer > offen ? param_.sendepuffer - offen : 0;
    // What the path carries in two of its shortest round trips at the measured rate, plus a few
    // milliseconds for the owner's turn-around, within the congestion window: beyond that a
    // write waits, so a slow path shows as a slow write instead of a queue in front of it.
    ngtcp2_conn_stat st;
    ngtcp2_conn_get_conn_stat(conn_, &st);
    // A shortest round trip of 50 ms gives 104 ms; at 10 MB/s that is 1,040,000 bytes, and a
    // window of 800,000 cuts it to that. Before the first measurement `min_rtt` is UINT64_MAX:
    // doubling wraps round to -2, leaving just under 4 ms.
    const std::uint64_t vorlauf_ns = 2 * st.min_rtt + vorlauf_ms * 1'000'000;
    const std::uint64_t weg = std::max(
        std::min(st.delivery_rate_sec * vorlauf_ns / 1'000'000'000, st.cwnd), mindest_vorlauf);
    const std::uint64_t belegt = ungesendet + st.bytes_in_flight;  // as `unterwegs` counts
    const std::uint64_t pfad = weg > belegt ? weg - belegt : 0;
    return static_cast<std::size_t>(std::min({fluss, platz, pfad}));
}

std::uint64_t QuicMaschine::kuerzeste_rundreise() const {
    ngtcp2_conn_stat st;
    ngtcp2_conn_get_conn_stat(conn_, &st);
    return st.min_rtt;
}

// `bytes_in_flight` belongs to the whole connection, so packets of other streams count too; the
// unsent part is this stream's alone, and 0 for an unknown id.
std::uint64_t QuicMaschine::unterwegs(std::int64_t id) const {
    auto it = stroeme_.find(id);
    const std::uint64_t ungesendet =
        it == stroeme_.end() ? 0 : it->second.aus.ende() - it->second.uebergeben;
    ngtcp2_conn_stat st;
    ngtcp2_conn_get_conn_stat(conn_, &st);
    return ungesendet + st.bytes_in_flight;
}

// `n` should come from zulassen, as no limit is checked here, and the id must exist, or at()
// throws. The bytes are only queued; ausgeben sends them.
void QuicMaschine::schreiben(std::int64_t id, const std::vector<asio::const_buffer>& quelle,
                             std::size_t n) {
    Strom& s = stroeme_.at(id);
    s.aus.anhaengen(quelle, n);
    bereit_machen(id, s);
}

// A repeated call has no effect once the FIN is out. schreiben does not look at `fin_angefordert`,
// so the owner must not write after this.
void QuicMaschine::beenden(std::int64_t id) {
    Strom& s = stroeme_.at(id);
    s.fin_angefordert = true;
    bereit_machen(id, s);
}

void QuicMaschine::ein_freigeben(std::int64_t id) {
    Strom* s = strom(id);
    if (s == nullptr) return;
    s->ein_freigegeben = true;
    // The peer is asked to stop only if something could still come; a stream received to its FIN
    // and read empty needs no such request.
    const bool fertig = s->fin_empfangen && s->ein.groesse() == 0;
    if (!beendet()) {
        if (!fertig && !s->zu) ngtcp2_conn_shutdown_stream_read(conn_, id, 0);
        // Unread bytes still occupy the connection's window, which all streams share: 5,000 left
        // in the buffer give 5,000 back. This has to precede leeren(), which discards them.
        ngtcp2_conn_extend_max_offset(conn_, s->ein.groesse());
    }
    s->ein.leeren();
    aufraeumen(id);
}

void QuicMaschine::aus_freigeben(std::int64_t id) {
    Strom* s = strom(id);
    if (s == nullptr) return;
    s->aus_freigegeben = true;
    // After beenden the remaining bytes and the FIN still go out, and the entry lives on until the
    // library closes the stream.
    if (!s->fin_angefordert && !s->aus_abgebrochen && !s->zu && !beendet()) {
        ngtcp2_conn_shutdown_stream_write(conn_, id, 0);  // unfinished: reset
        s->aus_abgebrochen = true;
        std::erase(bereit_, id);
        s->in_bereit = false;
    }
    aufraeumen(id);
}

// Erases the entry once the owner has released the halves the stream has and the library is done
// with it. If the release comes first, strom_zu calls here again; after the connection's end no
// one waits for the library.
void QuicMaschine::aufraeumen(std::int64_t id) {
    auto it = stroeme_.find(id);
    if (it == stroeme_.end()) return;
    const Strom& s = it->second;
    const bool beide_freigegeben =
        (!s.hat_ein || s.ein_freigegeben) && (!s.hat_aus || s.aus_freigegeben);
    if (!beide_freigegeben) return;
    // The library never closes a unidirectional stream the peer opened, so its slot would never
    // come back: once our receive half is released we are done with it and give the slot back.
    if (!s.zu && !beendet()) {
        if (s.hat_aus || ngtcp2_conn_is_local_stream(conn_, id)) return;
        ngtcp2_conn_extend_max_streams_uni(conn_, 1);
        // Remembered so that fern_geschlossen does not give the same slot back a second time.
        platz_zurueck_.insert(id);
    }
    // schreibrunde looks up ids from `bereit_` with at(), so no id may outlive its entry there.
    std::erase(bereit_, id);
    stroeme_.erase(it);
}

// A stream the peer opened gives its slot back once: when the library closes it or when we are
// done with it, whichever comes first.
void QuicMaschine::fern_geschlossen(std::int64_t id) {
    if (platz_zurueck_.erase(id) > 0) return;
    // Bit 0x2 of a QUIC stream id marks one-way streams: ids 0, 1, 4 and 5 are bidirectional, 2,
    // 3, 6 and 7 are not.
    if ((id & 0x2) == 0)
        ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
    else
        ngtcp2_conn_extend_max_streams_uni(conn_, 1);
}

}  // namespace tandolin::netz::detail
