#pragma once
// The peer-to-peer transport: endpoints with an Ed25519 identity, dialled by their public key
// alone, QUIC connections over ICE paths (host, server-reflexive, relayed), rendezvous through a
// DHT. Carries opaque bytes; knows nothing of the messages that travel on it.
//
// Every asynchronous operation here:
//  - runs on the executor of the awaiting coroutine (the async runtime, an io_context run by
//    several threads); handles may be used from any task at the same time;
//  - supports terminal cancellation, so `op || timer` from asio's awaitable operators bounds it.

#include <tandolin/fehler.hpp>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandolin::netz {

using Schluessel = std::array<std::uint8_t, 32>;  // Ed25519 secret key (the seed)
using Kennung = std::array<std::uint8_t, 32>;     // Ed25519 public key: what others dial

namespace detail {
class StromKern;
class VerbindungKern;
class EndpunktKern;
class VersuchKern;
}  // namespace detail

// The receive half of a stream; an AsyncReadStream in asio's sense.
// async_read_some(buffers, token), signature void(asio::error_code, std::size_t): some bytes in
// order; asio::error::eof with 0 bytes at the end of the stream; another error once the stream
// or its connection failed or was closed. Releasing the last handle of an unfinished receive
// half stops the sender (STOP_SENDING).
class Empfangshaelfte {
  public:
    explicit Empfangshaelfte(std::shared_ptr<detail::StromKern> kern) : kern_(std::move(kern)) {}
    const std::shared_ptr<detail::StromKern>& kern() const { return kern_; }

    using executor_type = asio::any_io_executor;
    executor_type get_executor() const;
    template <class MutableBufferSequence, class Token>
    auto async_read_some(const MutableBufferSequence& puffer, Token&& token);

  private:
    std::shared_ptr<detail::StromKern> kern_;
};

// The send half of a stream; an AsyncWriteStream in asio's sense.
// async_write_some(buffers, token), signature void(asio::error_code, std::size_t): some bytes
// accepted (possibly fewer than offered), in order; waits while flow control admits nothing; an
// error once the stream or its connection failed or was closed. Releasing the last handle of a
// send half that was not finished resets the stream.
class Sendehaelfte {
  public:
    explicit Sendehaelfte(std::shared_ptr<detail::StromKern> kern) : kern_(std::move(kern)) {}
    const std::shared_ptr<detail::StromKern>& kern() const { return kern_; }

    using executor_type = asio::any_io_executor;
    executor_type get_executor() const;
    template <class ConstBufferSequence, class Token>
    auto async_write_some(const ConstBufferSequence& puffer, Token&& token);
    // Writes all of `puffer`: completes once the transport has taken every byte, as a loop of
    // async_write_some would, but without handing each partial write back to the caller.
    asio::awaitable<Ergebnis<void>> ganz_schreiben(asio::const_buffer puffer);
    // The same for any completion token (void(error_code, std::size_t)); may be started from
    // any thread, and completes on the handler's own executor.
    template <class Token>
    auto async_ganz_schreiben(asio::const_buffer puffer, Token&& token);
    // Ends the stream cleanly (FIN) after the bytes written so far.
    asio::awaitable<Ergebnis<void>> beenden();
    // Completes once the peer has acknowledged every byte written so far; an error once the
    // stream or its connection failed or was closed.
    asio::awaitable<Ergebnis<void>> zugestellt();

  private:
    std::shared_ptr<detail::StromKern> kern_;
};

struct Bidistrom {
    Sendehaelfte senden;
    Empfangshaelfte empfangen;
};

// How a connection's datagrams travel (from the selected ICE pair, for tests and benchmarks).
enum class Pfadart { direkt, reflexiv, relais, unbekannt };

// One QUIC connection; a shared handle, copies refer to the same connection. It keeps working
// after the handle of its Endpunkt is released; the transport closes it itself when the last
// handle (of the connection and of all its stream halves) goes.
class Verbindung {
  public:
    explicit Verbindung(std::shared_ptr<detail::VerbindungKern> kern) : kern_(std::move(kern)) {}
    const std::shared_ptr<detail::VerbindungKern>& kern() const { return kern_; }

    // Both halves at once; the peer learns of the stream with its first bytes.
    asio::awaitable<Ergebnis<Bidistrom>> bidi_oeffnen();
    // Both halves of the first bidirectional stream the peer has sent on.
    asio::awaitable<Ergebnis<Bidistrom>> bidi_annehmen();
    asio::awaitable<Ergebnis<Sendehaelfte>> uni_oeffnen();
    // The receive half of the first unidirectional stream the peer has sent on.
    asio::awaitable<Ergebnis<Empfangshaelfte>> uni_annehmen();

    // Application close: takes effect at once and returns without waiting; callable from any
    // thread. Every copy is closed; pending and later operations fail on both sides. Only the
    // first close reaches the peer; later ones change nothing.
    void schliessen(std::uint64_t code, std::string_view grund);

    const Kennung& gegenseite() const;  // the peer's public key
    Pfadart pfadart() const;

  private:
    std::shared_ptr<detail::VerbindungKern> kern_;
};

// An incoming connection attempt taken from the endpoint's queue: its path to the dialler is up.
class Versuch {
  public:
    explicit Versuch(std::shared_ptr<detail::VersuchKern> kern) : kern_(std::move(kern)) {}
    const std::shared_ptr<detail::VersuchKern>& kern() const { return kern_; }

    // Runs the server's QUIC handshake: a Verbindung whose peer offered one of the endpoint's
    // application-protocol names, or an error.
    asio::awaitable<Ergebnis<Verbindung>> aufbauen();

  private:
    std::shared_ptr<detail::VersuchKern> kern_;
};

// How a TURN server is reached: UDP, TCP, or TLS over TCP (for networks that let only TCP out).
enum class Relaisweg { udp, tcp, tls };

struct Relaisserver {  // a TURN server (it gives server-reflexive candidates too)
    std::string host;
    std::uint16_t port = 3478;
    std::string benutzer;
    std::string passwort;
    Relaisweg weg = Relaisweg::udp;
};
struct Stunserver {
    std::string host;
    std::uint16_t port = 3478;
};

// The transport's settings. Both sides must use the same directory and relays.
struct Einstellungen {
    std::vector<std::string> dht_knoten;  // bootstrap nodes "host:port"
    std::uint32_t dht_netz = 0;           // DHT network id (0: the public network)
    std::vector<Stunserver> stun;
    std::vector<Relaisserver> relais;
    // The directory's HTTP proxy "host:port", used only while the directory itself cannot be
    // reached (a network that blocks UDP).
    std::string dht_proxy;
    // A CA certificate file (PEM) trusted for TLS relays besides the system's store (a test
    // network's own relay).
    std::string relais_ca;
    bool loopback = false;  // 127.0.0.1 candidates alone (tests on one machine)
    // A peer that vanished without a word is noticed within the idle time-out. The pings of an
    // idle connection come often enough that a live peer across 400 ms and 10 % loss is never
    // taken for gone (the library retransmits a lost ping on its own as well).
    std::chrono::milliseconds leerlauf{6'000};    // idle time-out of a connection
    std::chrono::milliseconds keep_alive{1'000};  // ping interval of an idle connection
    std::chrono::milliseconds uhr_versatz{0};     // added to this computer's clock (tests)

    // The default: the public preset, relays from TANDOLIN_TURN (TURN URIs with credentials,
    // comma separated: "turn:USER:PASS@HOST:PORT", "turn:…?transport=tcp", "turns:…"), the
    // directory's proxy from TANDOLIN_DHT_PROXY; with TANDOLIN_NETZ=lokal the local test network
    // of scripts/netz-lokal.
    static Einstellungen standard();
};

struct EndpunktKonfiguration {
    std::optional<Schluessel> schluessel;  // none: a fresh random key
    std::vector<std::string> alpn;         // application-protocol names offered and accepted
    Einstellungen netz = Einstellungen::standard();
};

enum class Linkstatus { verbindet, verbunden, getrennt };

// One bound endpoint; a shared handle, copies refer to the same endpoint.
class Endpunkt {
  public:
    explicit Endpunkt(std::shared_ptr<detail::EndpunktKern> kern) : kern_(std::move(kern)) {}
    const std::shared_ptr<detail::EndpunktKern>& kern() const { return kern_; }

    // Returns once the endpoint is usable (not necessarily reachable yet).
    static asio::awaitable<Ergebnis<Endpunkt>> binden(EndpunktKonfiguration konfiguration);

    const Kennung& kennung() const;

    // The watch on the endpoint's rendezvous links (the DHT with its listen in place, each TURN
    // allocation). online_warten completes as soon as the directory link is connected: only
    // then can a dialler's offer reach the endpoint; a relay allocation alone does not do.
    std::vector<Linkstatus> links() const;
    asio::awaitable<void> online_warten();

    // The next incoming attempt; nullopt once the endpoint is closed. The endpoint answers the
    // offers that arrive and runs their connectivity checks on its own, several at once; an
    // attempt comes out here once its path is up, so offers whose checks go nowhere hold up no
    // other dialler.
    asio::awaitable<std::optional<Versuch>> annehmen();
    // An attempt that is already waiting, without waiting for one.
    std::optional<Versuch> wartender_versuch();

    // Finds the endpoint with this public key through the directory and completes the client's
    // handshake with exactly that key; waits as long as nobody answers (the caller bounds it).
    asio::awaitable<Ergebnis<Verbindung>> verbinden(const Kennung& ziel, std::string_view alpn);

    // Ends every connection and pending accept of the endpoint, cancels its listen and puts;
    // completes once all of that is done. Closing again has no further effect.
    asio::awaitable<void> schliessen();

  private:
    std::shared_ptr<detail::EndpunktKern> kern_;
};

}  // namespace tandolin::netz

#include <tandolin/netz/strom_impl.hpp>  // the templates of the stream halves
