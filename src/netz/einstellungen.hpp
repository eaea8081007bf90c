#pragma once
// Internal: reading relay lists and the coordinates of the local test network.

#include <tandolin/netz/netz.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandolin::netz::detail {

// TURN URIs with credentials ("turn:USER:PASS@HOST:PORT", "…?transport=tcp", "turns:…"), comma
// separated; malformed entries are skipped.
std::vector<Relaisserver> relais_lesen(std::string_view liste);
std::string relais_uri(const Relaisserver& r);
// "host:port" → host and port (brackets around IPv6 hosts allowed).
std::optional<std::pair<std::string, std::uint16_t>> host_port(std::string_view text);

// The file scripts/netz-lokal writes: lines "dht=HOST:PORT", "netz=ID", "turn=URI" (one relay
// each), optionally "turn_ca=FILE" (the relays' CA), "proxy=HOST:PORT" (the directory's proxy) and
// "loopback=0" (a test network spread over network namespaces).
std::optional<Einstellungen> lokal_lesen(std::string_view inhalt);
std::string lokal_schreiben(const Einstellungen& e);
// Where that file lives: $TANDOLIN_NETZ_DATEI, else $XDG_RUNTIME_DIR or /tmp.
std::string lokal_datei();

}  // namespace tandolin::netz::detail
