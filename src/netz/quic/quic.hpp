#pragma once
// Internal: QUIC connections over a datagram path, for the endpoint code of the transport.

#include "pfad.hpp"
#include "quic/maschine.hpp"

#include <tandolin/netz/netz.hpp>

#include <asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandolin::netz::detail {

class Betrieb;

// The dialling side's handshake: the peer must prove exactly the key `erwartet` and select
// `alpn`. The connection owns the path from here on and closes it when it ends.
asio::awaitable<Ergebnis<Verbindung>> quic_verbinden(std::shared_ptr<Pfad> pfad,
                                                     const Schluessel& eigener,
                                                     const Kennung& erwartet, std::string alpn,
                                                     const Einstellungen& e);
// The listening side's handshake on the path the client's first datagram will arrive on.
asio::awaitable<Ergebnis<Verbindung>> quic_annehmen(std::shared_ptr<Pfad> pfad,
                                                    const Schluessel& eigener,
                                                    std::vector<std::string> alpn,
                                                    const Einstellungen& e);

// The same with ready credentials and full parameters (tests, benchmarks).
asio::awaitable<Ergebnis<Verbindung>> quic_verbinden(std::shared_ptr<Pfad> pfad,
                                                     std::shared_ptr<const Identitaet> eigene,
                                                     const Kennung& erwartet, std::string alpn,
                                                     const QuicParameter& p);
asio::awaitable<Ergebnis<Verbindung>> quic_annehmen(std::shared_ptr<Pfad> pfad,
                                                    std::shared_ptr<const Identitaet> eigene,
                                                    std::vector<std::string> alpn,
                                                    const QuicParameter& p);

// What every handle of one connection shares. When the last handle goes (the Verbindung's and
// those of its stream halves), the connection is closed.
class VerbindungKern {
  public:
    VerbindungKern(std::shared_ptr<Betrieb> betrieb, const Kennung& gegenseite);
    VerbindungKern(const VerbindungKern&) = delete;
    VerbindungKern& operator=(const VerbindungKern&) = delete;
    ~VerbindungKern();

    // Application close from any thread; also how an endpoint ends the connections it holds
    // (through a weak_ptr) when it is closed. Only the first close counts.
    void beenden(std::uint64_t code, std::string_view grund);

    const Kennung& gegenseite() const { return gegenseite_; }
    Pfadart pfadart() const;  // asks the path each time: the selected pair may change
    // How the connection ended, once it has (any thread).
    std::optional<Abschlussbild> abschluss() const;

    const std::shared_ptr<Betrieb>& betrieb() const { return betrieb_; }

  private:
    std::shared_ptr<Betrieb> betrieb_;
    Kennung gegenseite_;
};

// One half of a stream; copies of a half share it. Releasing it releases the half.
class StromKern {
  public:
    StromKern(std::shared_ptr<VerbindungKern> verbindung, std::int64_t id, bool senden);
    StromKern(const StromKern&) = delete;
    StromKern& operator=(const StromKern&) = delete;
    ~StromKern();

    const std::shared_ptr<VerbindungKern>& verbindung() const { return verbindung_; }
    std::int64_t id() const { return id_; }
    bool senden() const { return senden_; }

  private:
    std::shared_ptr<VerbindungKern> verbindung_;
    std::int64_t id_;
    bool senden_;
};

}  // namespace tandolin::netz::detail
