#pragma once
// Internal: the rendezvous messages in the directory. A dialling endpoint puts a sealed offer
// (its ICE description, a fresh nonce, a time stamp) at the listener's meeting point and waits
// there for the sealed answer, which carries the same nonce. Only the holder of the listener's
// secret key can open an offer; only the dialler can open the answer.

#include <tandolin/netz/netz.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace tandolin::netz::detail {

inline constexpr std::size_t max_wert = 16 * 1024;  // sealed message; DHT values stay < 60 KB
// An offer older than this has a dialler that gave up.
inline constexpr std::chrono::milliseconds max_alter{60'000};
// Desktop clocks are often minutes off: time stamps are compared with this much leeway on
// top, either way; an offer dated outside the window is dropped.
inline constexpr std::chrono::milliseconds max_uhrversatz{15 * 60'000};
inline constexpr std::chrono::milliseconds zeitfenster = max_uhrversatz + max_alter;

using Nonce = std::array<std::uint8_t, 16>;
using DhtSchluessel = std::array<std::uint8_t, 20>;

// Where an endpoint listens for offers and puts its answers, and where a dialler waits for
// the answer: one key for both, so neither side needs a second search in the directory.
DhtSchluessel treffpunkt(const Kennung& kennung);

struct Angebot {
    Nonce nonce{};
    std::int64_t zeit_ms = 0;  // wall clock, milliseconds since the epoch
    Kennung absender{};        // the dialler's key: the answer is sealed to it
    std::string beschreibung;  // ICE credentials and candidates
};
struct Antwort {
    Nonce nonce{};
    std::int64_t zeit_ms = 0;
    std::string beschreibung;
};

std::int64_t jetzt_ms();
Nonce nonce_ziehen();
std::uint64_t wert_id_ziehen();

// Sealing fails only for a key that is no valid Ed25519 point or an oversized description.
std::optional<std::vector<std::uint8_t>> versiegeln(const Angebot& a, const Kennung& ziel);
std::optional<std::vector<std::uint8_t>> versiegeln(const Antwort& a, const Kennung& ziel);

// An opened message's content: nothing for another kind or a short one.
std::optional<Angebot> angebot_lesen(std::span<const std::uint8_t> klar);
std::optional<Antwort> antwort_lesen(std::span<const std::uint8_t> klar);

// The key pair that opens messages sealed to an endpoint.
struct Oeffner {
    explicit Oeffner(const Schluessel& geheim);
    ~Oeffner();
    std::optional<Angebot> angebot(std::span<const std::uint8_t> wert) const;
    std::optional<Antwort> antwort(std::span<const std::uint8_t> wert) const;

  private:
    std::optional<std::vector<std::uint8_t>> oeffnen(std::span<const std::uint8_t> wert) const;
    std::array<std::uint8_t, 32> x_oeffentlich{}, x_geheim{};
};

// Drops offers dated outside the time window (any time stamp compares without overflow) and
// those that repeat a nonce.
class Wiederholschutz {
  public:
    bool annehmen(const Nonce& n, std::int64_t zeit_ms, std::int64_t jetzt);

  private:
    // nonce → time stamp, kept while the time stamp is in the window, so a replay is refused
    // for as long as its time stamp would let it in.
    std::map<Nonce, std::int64_t> gesehen_;
};

// The directory may deliver a value several times: remembers the last ids seen.
class WertFilter {
  public:
    explicit WertFilter(std::size_t umfang = 4096) : umfang_(umfang) {}
    bool neu(std::uint64_t id);

  private:
    std::size_t umfang_;
    std::unordered_set<std::uint64_t> ids_;
    std::deque<std::uint64_t> reihe_;
};

}  // namespace tandolin::netz::detail
