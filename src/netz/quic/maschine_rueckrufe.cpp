// The engine's set-up and the callbacks through which the QUIC library reports to it.
#include "quic/maschine.hpp"

#include <tandolin/spur.hpp>

#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace tandolin::netz::detail {

namespace {
// The pointer is the `this` that einrichten gives the library. It stays valid because the engine
// lives on the heap, cannot be copied and deletes the connection in its destructor.
QuicMaschine* von(void* user_data) {
    return static_cast<QuicMaschine*>(user_data);
}

// The QUIC library's own trace, in the program's trace. The library prints tokens (the
// stateless-reset tokens among them, which let anyone end the connection): their values are
// blacked out. It prints no keys.
void quic_spur(void*, const char* format, ...) {
    char zeile[2048];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(zeile, sizeof zeile, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the full line would have had: for 3000 characters the buffer
    // holds 2047, and the view must not reach past them.
    std::string_view rest(zeile,
                          std::min<std::size_t>(static_cast<std::size_t>(n), sizeof zeile - 1));
    std::string text;
    constexpr std::string_view marke = "token=";
    for (auto pos = rest.find(marke); pos != std::string_view::npos; pos = rest.find(marke)) {
        text.append(rest.substr(0, pos + marke.size())).push_back('*');
        rest.remove_prefix(pos + marke.size());
        // Skips the value up to the next blank. Without one, find returns npos and the whole rest
        // goes, so a token cut off at the end of the buffer is hidden too. "token=ab12 len=4"
        // becomes "token=* len=4".
        rest.remove_prefix(std::min(rest.find(' '), rest.size()));
    }
    text.append(rest);
    // Passed as an argument, not as the format, since the text may contain percent signs.
    spur("%s", text.c_str());
}
}  // namespace

// A struct so that one friend declaration opens the engine's private state to all callbacks. They
// run inside library calls the engine makes, and therefore only change state and write no packets.
// A return other than 0 makes that library call fail, which the engine turns into fehlschlag.
struct Rueckrufe {
    static void zufall(std::uint8_t* ziel, std::size_t laenge, const ngtcp2_rand_ctx*) {
        randombytes_buf(ziel, laenge);
    }

    static int neue_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t laenge,
                        void*) {
        cid->datalen = laenge;
        randombytes_buf(cid->data, laenge);
        randombytes_buf(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        return 0;
    }

    static int aufbau_fertig(ngtcp2_conn*, void* ud) {
        QuicMaschine* m = von(ud);
        auto gesehen = gegenseite_lesen(m->sitzung_);
        // The order of the checks decides which error is reported: protocol first, then an
        // unreadable peer identity, then the wrong key. `gesehen` must not be dereferenced before
        // its own check.
        if (!protokoll_passt(m->sitzung_, m->tls_)) {
            m->rueckruf_fehler_ = QuicFehler::kein_protokoll;
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        if (!gesehen) {
            m->rueckruf_fehler_ = QuicFehler::aufbau;
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        // Checked again here, where the connection becomes usable: the guarantee that the
        // dialled key is the one met must not rest on the certificate callback alone.
        if (!kennung_passt(*gesehen, m->tls_)) {
            m->tls_.kennung_falsch = true;
            m->rueckruf_fehler_ = QuicFehler::falsche_kennung;
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        // Set after all checks, so gegenseite() holds a verified key whenever the phase is offen.
        m->gegenseite_ = *gesehen;
        m->phase_ = QuicMaschine::Phase::offen;
        // A server's handshake is confirmed once complete, a client's once the server says so.
        m->bestaetigt_ = m->bestaetigt_ || ngtcp2_conn_is_server(m->conn_);
        // Keep-alives start here; during the handshake the library's own retransmissions keep the
        // exchange going.
        ngtcp2_conn_set_keep_alive_timeout(m->conn_, ns_von(m->param_.keep_alive));
        return 0;
    }

    static int aufbau_bestaetigt(ngtcp2_conn*, void* ud) {
        von(ud)->bestaetigt_ = true;
        return 0;
    }

    // ngtcp2 delivers a stream's bytes in order and without gaps, so the offset is not needed.
    // Kept bytes earn the peer no credit here; lesen or ein_freigeben gives it back.
    static int daten(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
                     const std::uint8_t* d, std::size_t laenge, void* ud, void*) {
        QuicMaschine* m = von(ud);
        Strom* s = m->strom(id);
        if (s == nullptr || s->ein_freigegeben || s->ein_abgebrochen) {
            // Nobody reads these bytes: give the credit back at once.
            ngtcp2_conn_extend_max_stream_offset(conn, id, laenge);
            ngtcp2_conn_extend_max_offset(conn, laenge);
            return 0;
        }
        s->ein.anhaengen(d, laenge);
        // A FIN may come with no bytes at all, so it is noted whatever the length.
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin_empfangen = true;
        return 0;
    }

    static int bestaetigt(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t laenge,
                          void* ud, void*) {
        QuicMaschine* m = von(ud);
        if (Strom* s = m->strom(id)) {
            // An ack for 500 bytes at offset 1000 moves the mark to 1500 and releases the buffer
            // up to there; max keeps the mark from going back.
            s->bestaetigt = std::max(s->bestaetigt, offset + laenge);
            s->aus.freigeben_bis(s->bestaetigt);
        }
        return 0;
    }

    static int strom_auf(ngtcp2_conn* conn, std::int64_t id, void* ud) {
        QuicMaschine* m = von(ud);
        // Streams of our own get their entry in oeffnen and must not show up as new ones from the
        // peer.
        if (ngtcp2_conn_is_local_stream(conn, id)) return 0;
        const bool bidi = (id & 0x2) == 0;
        Strom& s = m->stroeme_[id];
        s.hat_ein = true;
        s.hat_aus = bidi;
        (bidi ? m->neue_bidi_ : m->neue_uni_).push_back(id);
        return 0;
    }

    static int strom_zu(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void* ud,
                        void*) {
        QuicMaschine* m = von(ud);
        // Done even if the entry is gone: a one-way stream released early has already returned its
        // slot, and its note in `platz_zurueck_` is cleared here.
        if (!ngtcp2_conn_is_local_stream(conn, id)) m->fern_geschlossen(id);
        if (Strom* s = m->strom(id)) {
            s->zu = true;
            if (!s->fin_empfangen) s->ein_abgebrochen = true;
            // Sending succeeded only if the FIN was handed over and every byte acknowledged; with
            // the end at 1000 and 900 acknowledged it counts as broken off. A one-way stream gets
            // the flag of the half it lacks as well, so read the flags together with `hat_ein` and
            // `hat_aus`.
            if (!s->fin_uebergeben || s->bestaetigt < s->aus.ende()) s->aus_abgebrochen = true;
            // After the comparison above, which needs the buffer's end; the closed stream will
            // retransmit nothing more.
            s->aus.leeren();
            std::erase(m->bereit_, id);
            s->in_bereit = false;
            // Last, because it may erase the entry that `s` points to.
            m->aufraeumen(id);
        }
        return 0;
    }

    static int zurueckgesetzt(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* ud,
                              void*) {
        QuicMaschine* m = von(ud);
        if (Strom* s = m->strom(id)) {
            // Bytes that arrived before the reset stay in the buffer; whether to deliver them is
            // up to the owner.
            s->ein_abgebrochen = true;
        }
        return 0;
    }

    static int gestoppt(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void*) {
        QuicMaschine* m = von(ud);
        if (Strom* s = m->strom(id)) {
            // A stream already reset needs no second one. The id may still stand in `bereit_`;
            // schreibrunde removes it when the library reports the stream shut for writing.
            if (!s->aus_abgebrochen) m->stopp_.push_back(id);
            s->aus_abgebrochen = true;
        }
        return 0;
    }

    static int mehr_kredit(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void*) {
        QuicMaschine* m = von(ud);
        if (Strom* s = m->strom(id)) {
            // The one place that lifts the block set in schreibrunde. Without it a stream that ran
            // out of credit would stay silent for good.
            s->blockiert = false;
            m->bereit_machen(id, *s);
        }
        return 0;
    }

    // 1000 ms become 1,000,000,000 ns. The duration must not be negative, as the cast would turn
    // it into a huge value.
    static std::uint64_t ns_von(std::chrono::milliseconds d) {
        return static_cast<std::uint64_t>(d.count()) * NGTCP2_MILLISECONDS;
    }

    // Client and server differ in the first packet only, and in the retry that just a client can
    // receive. The ngtcp2_crypto functions work on the TLS session that einrichten attaches at its
    // end.
    static ngtcp2_callbacks alle(bool server) {
        ngtcp2_callbacks cb{};
        if (server) {
            cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        } else {
            cb.client_initial = ngtcp2_crypto_client_initial_cb;
            cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        }
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = zufall;
        cb.get_new_connection_id = neue_cid;
        cb.handshake_completed = aufbau_fertig;
        cb.handshake_confirmed = aufbau_bestaetigt;
        cb.recv_stream_data = daten;
        cb.acked_stream_data_offset = bestaetigt;
        cb.stream_open = strom_auf;
        cb.stream_close = strom_zu;
        cb.stream_reset = zurueckgesetzt;
        cb.stream_stop_sending = gestoppt;
        cb.extend_max_stream_data = mehr_kredit;
        return cb;
    }
};

Ergebnis<void> QuicMaschine::einrichten(bool server, const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                                        const ngtcp2_cid* original, std::uint32_t version,
                                        Zeitpunkt t) {
    // The path below is not addressed by IP; fixed placeholders keep the library content.
    lokal_.sin_family = fern_.sin_family = AF_INET;
    // Mirrored, so that one side's local address is the other side's remote one.
    lokal_.sin_addr.s_addr = htonl(server ? 0x7f000002 : 0x7f000001);
    fern_.sin_addr.s_addr = htonl(server ? 0x7f000001 : 0x7f000002);
    lokal_.sin_port = fern_.sin_port = htons(1);
    // The path holds pointers to the two members, so they must live as long as the engine and may
    // not move.
    pfad_.local = {reinterpret_cast<ngtcp2_sockaddr*>(&lokal_), sizeof lokal_};
    pfad_.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&fern_), sizeof fern_};

    ngtcp2_settings s;
    ngtcp2_settings_default(&s);
    s.initial_ts = t;
    s.max_tx_udp_payload_size = max_datagramm;
    // Datagrams keep the fixed size max_datagramm; the library does not probe for larger ones.
    s.no_pmtud = 1;
    s.handshake_timeout = Rueckrufe::ns_von(param_.aufbau);
    // The upper bounds equal the initial windows set below, so the library's tuning cannot grow
    // them further.
    s.max_window = param_.fenster_verbindung;
    s.max_stream_window = param_.fenster_strom;
    if (spur_an()) s.log_printf = quic_spur;
    s.cc_algo = param_.staukontrolle;

    ngtcp2_transport_params p;
    ngtcp2_transport_params_default(&p);
    p.initial_max_stream_data_bidi_local = param_.fenster_strom;
    p.initial_max_stream_data_bidi_remote = param_.fenster_strom;
    p.initial_max_stream_data_uni = param_.fenster_strom;
    p.initial_max_data = param_.fenster_verbindung;
    // A limit on streams open at once, not in total: fern_geschlossen and aufraeumen hand out a
    // new slot for each one that is done.
    p.initial_max_streams_bidi = 100;
    p.initial_max_streams_uni = 100;
    p.max_idle_timeout = Rueckrufe::ns_von(param_.aufbau_leerlauf);  // see leerlauf_ende()
    p.max_udp_payload_size = max_datagramm;
    p.disable_active_migration = 1;
    // Set by the server alone. The client compares it with the id it dialled first and gives up if
    // they differ.
    if (original != nullptr) p.original_dcid = *original;

    ngtcp2_callbacks cb = Rueckrufe::alle(server);
    int rv = server ? ngtcp2_conn_server_new(&conn_, &dcid, &scid, &pfad_, version, &cb, &s, &p,
                                             nullptr, this)
                    : ngtcp2_conn_client_new(&conn_, &dcid, &scid, &pfad_, version, &cb, &s, &p,
                                             nullptr, this);
    if (rv != 0)
        return Fehler("Die Verbindung lässt sich nicht einrichten.", Fehler(ngtcp2_strerror(rv)));
    // The order matters: the TLS set-up receives `tls_` with the connection in it, and the
    // connection then gets the session. Until both are linked no datagram may be read or written,
    // as the crypto callbacks need the session. If the TLS set-up fails, the destructor frees
    // `conn_`.
    tls_.conn = conn_;
    auto sitzung = server ? tls_server(*identitaet_, tls_) : tls_client(*identitaet_, tls_);
    if (!sitzung) return sitzung.fehler();
    sitzung_ = *sitzung;
    ngtcp2_conn_set_tls_native_handle(conn_, sitzung_);
    return {};
}

}  // namespace tandolin::netz::detail
