#pragma once
// The TLS side of a connection: the endpoint's Ed25519 key as a raw public key on both sides,
// the dialling side's check of the key it met, and the application-protocol names.

#include <tandolin/netz/netz.hpp>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandolin::netz::detail {

// The Ed25519 public key of a seed.
Ergebnis<Kennung> kennung_aus_schluessel(const Schluessel& schluessel);

// The credentials an endpoint shows: its public key, proven with its secret key.
class Identitaet {
  public:
    static Ergebnis<std::shared_ptr<const Identitaet>> aus_schluessel(const Schluessel& schluessel);
    // Shows `vorgezeigt` but signs with `geheim` (an impostor; tests only).
    static Ergebnis<std::shared_ptr<const Identitaet>> aus_teilen(const Kennung& vorgezeigt,
                                                                  const Schluessel& geheim);
    Identitaet(const Identitaet&) = delete;
    Identitaet& operator=(const Identitaet&) = delete;
    ~Identitaet();

    gnutls_certificate_credentials_t zugang() const { return zugang_; }
    const Kennung& kennung() const { return kennung_; }

  private:
    Identitaet() = default;
    gnutls_certificate_credentials_t zugang_ = nullptr;
    Kennung kennung_{};
};

// What the TLS callbacks of one connection need; reached through the session pointer.
struct TlsKontext {
    ngtcp2_crypto_conn_ref ref{};  // the session pointer; the QUIC glue reads it
    ngtcp2_conn* conn = nullptr;
    std::optional<Kennung> erwartet;  // dialling side: the key it must meet
    std::vector<std::string> alpn;    // listening side: every accepted name; dialling: the one
    bool kennung_falsch = false;
    bool protokoll_falsch = false;
};

// A configured session for a dialling or listening connection; the caller owns it.
Ergebnis<gnutls_session_t> tls_client(const Identitaet& identitaet, TlsKontext& kontext);
Ergebnis<gnutls_session_t> tls_server(const Identitaet& identitaet, TlsKontext& kontext);

// After the handshake: the selected protocol is one of ours, and the key the peer proved.
bool protokoll_passt(gnutls_session_t sitzung, const TlsKontext& kontext);
// The dialling side met exactly the key it dialled (the listening side expects none).
bool kennung_passt(const Kennung& gesehen, const TlsKontext& kontext);
std::optional<Kennung> gegenseite_lesen(gnutls_session_t sitzung);

}  // namespace tandolin::netz::detail
