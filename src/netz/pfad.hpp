#pragma once
// Internal: a datagram path between two endpoints. QUIC runs over it; the path below is an ICE
// pair in real use and a plain UDP socket pair (optionally lossy) in tests.

#include <tandolin/netz/netz.hpp>

#include <cstdint>
#include <functional>
#include <span>

namespace tandolin::netz::detail {

inline constexpr std::size_t max_datagramm = 1200;  // TURN adds 4 bytes; fragments get lost

class Pfad {
  public:
    virtual ~Pfad() = default;
    // Best effort, may drop; at most max_datagramm bytes. Callable from any thread.
    virtual void senden(std::span<const std::uint8_t> datagramm) = 0;
    // Several datagrams in this order, each as by senden; a path may pass them on together
    // (under one lock, in one call) and so cheaper than one at a time.
    virtual void senden_alle(std::span<const std::span<const std::uint8_t>> datagramme) {
        for (const auto& d : datagramme) senden(d);
    }
    // Installs the receiver, called on any thread with each arriving datagram (replaces the
    // previous one; an empty function stops delivery). Must not be called from inside a
    // delivery.
    virtual void beim_empfang(std::function<void(std::span<const std::uint8_t>)> empfaenger) = 0;
    virtual Pfadart art() const = 0;
    // Stops sending and delivery and releases the path's resources.
    virtual void schliessen() = 0;
};

}  // namespace tandolin::netz::detail
