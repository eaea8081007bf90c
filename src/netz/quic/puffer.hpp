#pragma once
// Byte queues of one stream: received bytes until the reader takes them, sent bytes until the
// peer acknowledges them (the QUIC library keeps pointers into them for retransmission, so a
// chunk never moves once it holds data).

#include <ngtcp2/ngtcp2.h>
#include <asio/buffer.hpp>

#include <cstdint>
#include <deque>
#include <vector>

namespace tandolin::netz::detail {

inline constexpr std::size_t puffer_stueck = 64 * 1024;

class Empfangspuffer {
  public:
    void anhaengen(const std::uint8_t* daten, std::size_t laenge);
    // Copies into `ziel` as much as there is; returns the count taken.
    std::size_t entnehmen(const std::vector<asio::mutable_buffer>& ziel);
    std::size_t groesse() const { return groesse_; }
    void leeren();

  private:
    std::deque<std::vector<std::uint8_t>> stuecke_;
    std::size_t vorne_ = 0;  // consumed bytes of the front chunk
    std::size_t groesse_ = 0;
};

class Sendepuffer {
  public:
    void anhaengen(const std::vector<asio::const_buffer>& quelle, std::size_t laenge);
    // The bytes from stream offset `ab` on, as at most `max` vectors; returns their count.
    std::size_t ab(std::uint64_t ab, ngtcp2_vec* vecs, std::size_t max) const;
    // Drops what lies wholly below `bis` (acknowledged).
    void freigeben_bis(std::uint64_t bis);
    std::uint64_t ende() const { return ende_; }
    void leeren();

  private:
    struct Stueck {
        std::uint64_t anfang;
        std::vector<std::uint8_t> daten;  // reserved once; never reallocates
    };
    std::deque<Stueck> stuecke_;
    std::uint64_t ende_ = 0;
};

}  // namespace tandolin::netz::detail
