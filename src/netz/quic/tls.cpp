/*
 * Builds GnuTLS sessions for QUIC in which both sides identify themselves by a raw Ed25519 key. A
 * seed becomes a private key, which together with a public key forms the credentials in an
 * Identitaet; tls_client and tls_server bind these to a session and to a TlsKontext. During the
 * handshake GnuTLS calls back through the session pointer: the dialling side compares the peer's
 * key with the expected one, the listening side requires a known protocol name. A rejection leaves
 * a flag in the TlsKontext. Identitaet and TlsKontext must outlive the session, which keeps
 * pointers to their contents.
 */
#include "quic/tls.hpp"

#include <gnutls/abstract.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace tandolin::netz::detail {
namespace {

// Each -ALL clears a category before the wanted entries are added back, so the defaults of NORMAL
// cannot slip in. QUIC requires TLS 1.3 and forbids its middlebox compatibility mode. The two
// CTYPE entries allow raw public keys for server and client and leave no X.509.
constexpr const char* prioritaet =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:-SIGN-ALL:+SIGN-EDDSA-ED25519:"
    "%DISABLE_TLS13_COMPAT_MODE:-CTYPE-ALL:+CTYPE-SRV-RAWPK:+CTYPE-CLI-RAWPK";

// PKCS#8 wrapping of an Ed25519 seed (RFC 8410).
constexpr std::uint8_t pkcs8_kopf[16] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                         0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

Fehler tls_fehler(int rv) {
    return Fehler("Die Verschlüsselung lässt sich nicht einrichten.", Fehler(gnutls_strerror(rv)));
}

// Wraps the seed in DER because GnuTLS imports it as a PKCS#8 key. The seed must be 32 bytes: 16
// of header and 32 of seed fill der exactly. On success the caller owns the returned handle.
Ergebnis<gnutls_privkey_t> privat_laden(const Schluessel& schluessel) {
    std::uint8_t der[48];
    std::memcpy(der, pkcs8_kopf, sizeof pkcs8_kopf);
    std::memcpy(der + 16, schluessel.data(), schluessel.size());
    gnutls_datum_t datum{der, sizeof der};
    gnutls_privkey_t privat = nullptr;
    int rv = gnutls_privkey_init(&privat);
    if (rv == 0)
        rv = gnutls_privkey_import_x509_raw(privat, &datum, GNUTLS_X509_FMT_DER, nullptr,
                                            GNUTLS_PKCS_PLAIN);
    // Wipes the stack copy of the secret before the result is looked at, so success and failure
    // both pass here; a plain memset could be optimised away.
    sodium_memzero(der, sizeof der);
    if (rv != 0) {
        gnutls_privkey_deinit(privat);
        return tls_fehler(rv);
    }
    return privat;
}

Ergebnis<Kennung> kennung_von(gnutls_pubkey_t oeffentlich) {
    gnutls_ecc_curve_t kurve{};
    gnutls_datum_t x{}, y{};
    int rv = gnutls_pubkey_export_ecc_raw2(oeffentlich, &kurve, &x, &y, 0);
    if (rv != 0) return tls_fehler(rv);
    Kennung k{};
    // The length alone does not settle it, as the x coordinate of a P-256 key can also be 32 bytes
    // long.
    bool passt = kurve == GNUTLS_ECC_CURVE_ED25519 && x.size == k.size();
    if (passt) std::memcpy(k.data(), x.data, k.size());
    // GnuTLS allocated both values for the export, so they are freed on the mismatch path too,
    // after the copy into k.
    gnutls_free(x.data);
    gnutls_free(y.data);
    if (!passt) return Fehler("Kein Ed25519-Schlüssel");
    return k;
}

// The session pointer holds the address of the ngtcp2_crypto_conn_ref, as the ngtcp2 glue expects,
// so the TlsKontext is reached through its user_data.
TlsKontext* kontext_von(gnutls_session_t sitzung) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(sitzung));
    return static_cast<TlsKontext*>(ref->user_data);
}

// Reads conn at the time of the call, so it may be filled in after the session is built, but
// before the glue first asks for it.
ngtcp2_conn* conn_von(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<TlsKontext*>(ref->user_data)->conn;
}

// Dialling side: the met key must be exactly the one dialled. GnuTLS has checked the peer's
// proof of possession (CertificateVerify) before it calls this.
int kennung_pruefen(gnutls_session_t sitzung) {
    TlsKontext* kontext = kontext_von(sitzung);
    auto gesehen = gegenseite_lesen(sitzung);
    if (!gesehen || !kennung_passt(*gesehen, *kontext)) {
        // A key that cannot be read counts as a wrong one. The flag keeps the reason, which the
        // bare -1 that fails the handshake does not carry.
        kontext->kennung_falsch = true;
        return -1;
    }
    return 0;
}

// Listening side: a ClientHello without one of our names ends the handshake (the MANDATORY
// flag alone lets a ClientHello without any ALPN through).
int protokoll_haken(gnutls_session_t sitzung, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
    TlsKontext* kontext = kontext_von(sitzung);
    if (!protokoll_passt(sitzung, *kontext)) {
        kontext->protokoll_falsch = true;
        return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    }
    return 0;
}

Ergebnis<gnutls_session_t> sitzung_bauen(const Identitaet& identitaet, TlsKontext& kontext,
                                         unsigned flags) {
    gnutls_session_t sitzung = nullptr;
    // No session tickets are issued, and raw public keys need their own flag here besides the
    // CTYPE entries in the priority string.
    int rv = gnutls_init(&sitzung, flags | GNUTLS_NO_TICKETS | GNUTLS_ENABLE_RAWPK);
    if (rv != 0) return tls_fehler(rv);
    const bool server = (flags & GNUTLS_SERVER) != 0;
    rv = server ? ngtcp2_crypto_gnutls_configure_server_session(sitzung)
                : ngtcp2_crypto_gnutls_configure_client_session(sitzung);
    if (rv == 0) rv = gnutls_priority_set_direct(sitzung, prioritaet, nullptr);
    // GnuTLS keeps only a reference to the credentials, so the Identitaet has to live until the
    // session is deinitialised. From here on each step runs only if the ones before it succeeded,
    // and one block below cleans up.
    if (rv == 0) rv = gnutls_credentials_set(sitzung, GNUTLS_CRD_CERTIFICATE, identitaet.zugang());
    std::vector<gnutls_datum_t> namen;
    for (const auto& n : kontext.alpn) {
        namen.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(n.data())),
                         static_cast<unsigned>(n.size())});
    }
    if (rv == 0 && !namen.empty()) {
        // On the listening side the order of its own list decides: if it accepts a, then b, and
        // the client offers b, then a, the choice is a. An empty list skips this block, and
        // protokoll_haken then refuses every ClientHello.
        unsigned alpn_flags = GNUTLS_ALPN_MANDATORY | (server ? GNUTLS_ALPN_SERVER_PRECEDENCE : 0);
        rv = gnutls_alpn_set_protocols(sitzung, namen.data(), static_cast<unsigned>(namen.size()),
                                       alpn_flags);
    }
    if (rv != 0) {
        gnutls_deinit(sitzung);
        return tls_fehler(rv);
    }
    kontext.ref.get_conn = conn_von;
    kontext.ref.user_data = &kontext;
    // The session now points into kontext, and kontext.ref points back at kontext, so it must not
    // be moved or copied elsewhere while the session is in use.
    gnutls_session_set_ptr(sitzung, &kontext.ref);
    return sitzung;
}

}  // namespace

Ergebnis<Kennung> kennung_aus_schluessel(const Schluessel& schluessel) {
    auto privat = privat_laden(schluessel);
    if (!privat) return privat.fehler();
    gnutls_pubkey_t oeffentlich = nullptr;
    int rv = gnutls_pubkey_init(&oeffentlich);
    if (rv == 0) rv = gnutls_pubkey_import_privkey(oeffentlich, *privat, 0, 0);
    // The result is built before either handle is released, because kennung_von still reads the
    // public key.
    Ergebnis<Kennung> k = rv == 0 ? kennung_von(oeffentlich) : Ergebnis<Kennung>(tls_fehler(rv));
    gnutls_pubkey_deinit(oeffentlich);
    gnutls_privkey_deinit(*privat);
    return k;
}

Ergebnis<std::shared_ptr<const Identitaet>> Identitaet::aus_schluessel(
    const Schluessel& schluessel) {
    auto kennung = kennung_aus_schluessel(schluessel);
    if (!kennung) return kennung.fehler();
    return aus_teilen(*kennung, schluessel);
}

Ergebnis<std::shared_ptr<const Identitaet>> Identitaet::aus_teilen(const Kennung& vorgezeigt,
                                                                   const Schluessel& geheim) {
    // The constructor is private, which rules out std::make_shared. Should a later step fail,
    // dropping id frees credentials that were already allocated.
    std::shared_ptr<Identitaet> id(new Identitaet);
    id->kennung_ = vorgezeigt;
    auto privat = privat_laden(geheim);
    if (!privat) return privat.fehler();
    gnutls_pubkey_t oeffentlich = nullptr;
    int rv = gnutls_pubkey_init(&oeffentlich);
    // An Ed25519 public key consists of x alone, hence the null y in the import below.
    gnutls_datum_t x{const_cast<unsigned char*>(vorgezeigt.data()), 32};
    if (rv == 0)
        rv = gnutls_pubkey_import_ecc_raw(oeffentlich, GNUTLS_ECC_CURVE_ED25519, &x, nullptr);
    gnutls_pcert_st pcert{};
    if (rv == 0)
        rv = gnutls_pcert_import_rawpk(&pcert, oeffentlich, 0);  // takes the key
    else
        gnutls_pubkey_deinit(oeffentlich);
    if (rv == 0) rv = gnutls_certificate_allocate_credentials(&id->zugang_);
    if (rv == 0) rv = gnutls_certificate_set_key(id->zugang_, nullptr, 0, &pcert, 1, *privat);
    if (rv != 0) {
        // Once gnutls_certificate_set_key succeeds the credentials own the private key, so it is
        // released here only after a failed step.
        gnutls_privkey_deinit(*privat);
        return tls_fehler(rv);
    }
    return std::shared_ptr<const Identitaet>(std::move(id));
}

Identitaet::~Identitaet() {
    if (zugang_ != nullptr) gnutls_certificate_free_credentials(zugang_);
}

Ergebnis<gnutls_session_t> tls_client(const Identitaet& identitaet, TlsKontext& kontext) {
    auto sitzung = sitzung_bauen(identitaet, kontext, GNUTLS_CLIENT);
    // Only the dialling side installs this check, since it alone has an expected key.
    if (sitzung) gnutls_session_set_verify_function(*sitzung, kennung_pruefen);
    return sitzung;
}

Ergebnis<gnutls_session_t> tls_server(const Identitaet& identitaet, TlsKontext& kontext) {
    auto sitzung = sitzung_bauen(identitaet, kontext, GNUTLS_SERVER);
    if (!sitzung) return sitzung;
    // Without this demand a client could finish the handshake without showing a key, and
    // gegenseite_lesen would have nothing to return.
    gnutls_certificate_server_set_request(*sitzung, GNUTLS_CERT_REQUIRE);
    // The hook runs after the ClientHello is processed, when the protocol choice can already be
    // queried.
    gnutls_handshake_set_hook_function(*sitzung, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                       protokoll_haken);
    return sitzung;
}

bool kennung_passt(const Kennung& gesehen, const TlsKontext& kontext) {
    if (!kontext.erwartet) return true;  // the listening side accepts any dialler
    return sodium_memcmp(gesehen.data(), kontext.erwartet->data(), gesehen.size()) == 0;
}

bool protokoll_passt(gnutls_session_t sitzung, const TlsKontext& kontext) {
    gnutls_datum_t gewaehlt{};
    // Having no selected protocol is reported as an error by GnuTLS and counts as no match.
    if (gnutls_alpn_get_selected_protocol(sitzung, &gewaehlt) != 0) return false;
    std::string_view name(reinterpret_cast<const char*>(gewaehlt.data), gewaehlt.size);
    return std::find(kontext.alpn.begin(), kontext.alpn.end(), name) != kontext.alpn.end();
}

// Returns an empty optional for a missing key, an unparsable one and one that is not Ed25519
// alike. The peer's list belongs to the session and is not freed here; only the imported pcert is,
// after kennung_von has copied the key out.
std::optional<Kennung> gegenseite_lesen(gnutls_session_t sitzung) {
    unsigned anzahl = 0;
    const gnutls_datum_t* vorgezeigt = gnutls_certificate_get_peers(sitzung, &anzahl);
    if (vorgezeigt == nullptr || anzahl == 0) return std::nullopt;
    gnutls_pcert_st pcert{};
    if (gnutls_pcert_import_rawpk_raw(&pcert, &vorgezeigt[0], GNUTLS_X509_FMT_DER, 0, 0) != 0) {
        return std::nullopt;
    }
    auto k = kennung_von(pcert.pubkey);
    gnutls_pcert_deinit(&pcert);
    if (!k) return std::nullopt;
    return *k;
}

}  // namespace tandolin::netz::detail
