#pragma once
// Internal: datagrams to the peer on the UDP socket of the agent's selected pair, past the
// agent. A run of datagrams of one size goes out as one segmented send: the kernel (or the
// network card) cuts it into the same datagrams again, so a frame of a thousand datagrams costs
// a few dozen trips through the network stack instead of a thousand.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tandolin::netz::detail {

class Direktweg {
  public:
    // Sends from a duplicate of `fd`, so the socket stays open while this lives even when the
    // agent closes its own. Null when the descriptor cannot be duplicated.
    static std::unique_ptr<Direktweg> oeffnen(int fd, const sockaddr* ziel, socklen_t laenge);
    ~Direktweg();
    Direktweg(const Direktweg&) = delete;
    Direktweg& operator=(const Direktweg&) = delete;

    // Best effort, in this order, like the path's sends: a datagram the socket refuses (its
    // buffer full) is dropped, the next ones still go. Where the way cannot segment (a device
    // without checksum offload, a path narrower than a datagram, an old kernel), everything
    // from there on goes one datagram a send. Not for two threads at once.
    void senden_alle(std::span<const std::span<const std::uint8_t>> datagramme);
    // Whether runs still go out as one send.
    bool segmentiert() const { return segmentieren_; }

  private:
    Direktweg(int fd, const sockaddr* ziel, socklen_t laenge);
    struct Steuerung;  // the control message of one segmented send

    int fd_;
    sockaddr_storage ziel_{};
    socklen_t laenge_;
    bool segmentieren_ = true;
    // Kept from one call to the next, so sending allocates nothing once warm.
    std::vector<iovec> teile_;
    std::vector<mmsghdr> nachrichten_;
    std::vector<Steuerung> steuerungen_;
};

}  // namespace tandolin::netz::detail
