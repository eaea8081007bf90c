#pragma once
// The local test network: a directory node (dhtnode, on its own network id), 16 long-lived nodes
// spread over the id space that join it first (tandolin_verzeichnisknoten), a node that serves
// as the directory's HTTP proxy, and a relay (turnserver, with generated credentials,
// listening on UDP, TCP and TLS with a certificate made at start) on free loopback ports, run
// from a temporary folder.
// The destructor stops them all and removes the folder. Construct it once per test suite and give
// its einstellungen() to every endpoint of the tests.

#include <tandolin/netz/netz.hpp>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tandolin::testnetz {

class LokalesNetz {
  public:
    LokalesNetz();  // throws std::runtime_error when a server does not come up
    LokalesNetz(const LokalesNetz&) = delete;
    LokalesNetz& operator=(const LokalesNetz&) = delete;
    ~LokalesNetz();

    // The settings that use this network (loopback candidates on, no public servers, the relay
    // over UDP, the proxy as the directory's fallback).
    netz::Einstellungen einstellungen() const { return einstellungen_; }
    // The same relay over TCP and over TLS.
    netz::Relaisserver relais(netz::Relaisweg weg) const;
    // The relay's TLS certificate (PEM), self-signed for the address 127.0.0.1 alone (the
    // einstellungen() trust it as the relays' CA).
    std::string zertifikat() const { return ordner_ + "/turn.crt"; }

  private:
    void stoppen();
    std::string ordner_;
    pid_t dht_ = -1;
    pid_t knoten_ = -1;
    pid_t proxy_ = -1;
    pid_t turn_ = -1;
    std::uint16_t tls_port_ = 0;
    netz::Einstellungen einstellungen_;
};

// The application close the peer put on a connection: its code and reason. Nothing while the
// connection is open, or when it ended otherwise (closed here, timed out).
struct Schluss {
    std::uint64_t code = 0;
    std::string grund;
    bool operator==(const Schluss&) const = default;
};
std::optional<Schluss> schluss_der_gegenseite(const netz::Verbindung& verbindung);

}  // namespace tandolin::testnetz
