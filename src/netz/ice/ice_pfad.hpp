#pragma once
// Internal: one ICE agent per connection attempt (full ICE, aggressive nomination), with the
// selected pair as a datagram path. Local descriptions travel in the rendezvous messages.

#include "ice/tls_bruecke.hpp"
#include "pfad.hpp"

#include <tandolin/fehler.hpp>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandolin::netz::detail {

struct IceServer {  // a resolved STUN or TURN server
    std::string ip;
    std::uint16_t port = 0;
    std::string benutzer, passwort;       // TURN only
    Relaisweg weg = Relaisweg::udp;       // TURN only
    std::shared_ptr<TlsBruecke> bruecke;  // TLS relays: the agent connects here instead
};

struct IceAufbau {
    bool steuernd = false;          // the dialling side controls
    std::optional<IceServer> stun;  // only used without TURN: the allocation gives srflx anyway
    std::vector<IceServer> relais;
    bool loopback = false;
};

struct IceKern;

class IcePfad final : public Pfad {
  public:
    static std::shared_ptr<IcePfad> erzeugen(const IceAufbau& aufbau, asio::any_io_executor ex);
    ~IcePfad() override;

    // Gathers the local candidates; gives the local description (credentials and candidates).
    asio::awaitable<Ergebnis<std::string>> sammeln();
    // Takes the peer's description and runs the checks until the first pair works (CONNECTED;
    // READY follows later and the selected pair may still change).
    asio::awaitable<Ergebnis<void>> verbinden(const std::string& fern);
    // Whether gathering got a relayed candidate (a TURN server granted an allocation).
    bool hat_relais() const;

    void senden(std::span<const std::uint8_t> datagramm) override;
    void senden_alle(std::span<const std::span<const std::uint8_t>> datagramme) override;
    void beim_empfang(std::function<void(std::span<const std::uint8_t>)> empfaenger) override;
    Pfadart art() const override;
    void schliessen() override;
    // The same, with `fertig` called (on the GLib thread) once the agent has released its
    // sockets and TURN allocations.
    void schliessen(std::function<void()> fertig);

  private:
    using Kanal = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
    IcePfad(std::shared_ptr<IceKern> kern, std::shared_ptr<Kanal> ereignisse)
        : kern_(std::move(kern)), ereignisse_(std::move(ereignisse)) {}
    std::shared_ptr<IceKern> kern_;
    std::shared_ptr<Kanal> ereignisse_;
};

// Drops candidate lines whose address is IPv6 link-local (useless without a scope).
std::string beschreibung_filtern(const std::string& sdp);

}  // namespace tandolin::netz::detail
