#include "ice/direktweg.hpp"

#include <fcntl.h>
#include <netinet/udp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tandolin::netz::detail {

namespace {
// Datagrams per segmented send: the kernel takes at most 64.
constexpr std::size_t max_segmente = 64;
// Bytes per segmented send: it must fit one UDP datagram of the largest size (65 507).
constexpr std::size_t max_buendel = 65'000;
// Messages per system call.
constexpr std::size_t max_nachrichten = 1024;
}  // namespace

struct Direktweg::Steuerung {
    alignas(cmsghdr) unsigned char platz[CMSG_SPACE(sizeof(std::uint16_t))];
};

std::unique_ptr<Direktweg> Direktweg::oeffnen(int fd, const sockaddr* ziel, socklen_t laenge) {
    if (laenge > sizeof(sockaddr_storage)) return nullptr;
    const int eigen = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (eigen < 0) return nullptr;
    return std::unique_ptr<Direktweg>(new Direktweg(eigen, ziel, laenge));
}

Direktweg::Direktweg(int fd, const sockaddr* ziel, socklen_t laenge) : fd_(fd), laenge_(laenge) {
    std::memcpy(&ziel_, ziel, laenge);
}

Direktweg::~Direktweg() {
    ::close(fd_);
}

void Direktweg::senden_alle(std::span<const std::span<const std::uint8_t>> datagramme) {
    teile_.clear();
    nachrichten_.clear();
    steuerungen_.clear();
    teile_.reserve(datagramme.size());
    // Reserved so that no message's pointer into them moves.
    steuerungen_.reserve(datagramme.size());
    for (const auto& d : datagramme)
        teile_.push_back({const_cast<std::uint8_t*>(d.data()), d.size()});

    // One message per run of equal sizes (the run's last datagram may be shorter, as the kernel
    // allows), or per datagram where the way does not segment.
    for (std::size_t i = 0; i < datagramme.size();) {
        const std::size_t groesse = datagramme[i].size();
        std::size_t j = i + 1, bytes = groesse;
        if (segmentieren_ && groesse > 0) {
            while (j < datagramme.size() && j - i < max_segmente &&
                   datagramme[j].size() <= groesse && bytes + datagramme[j].size() <= max_buendel) {
                bytes += datagramme[j].size();
                if (datagramme[j++].size() < groesse) break;
            }
        }
        mmsghdr m{};
        m.msg_hdr.msg_name = &ziel_;
        m.msg_hdr.msg_namelen = laenge_;
        m.msg_hdr.msg_iov = teile_.data() + i;
        m.msg_hdr.msg_iovlen = j - i;
        if (j - i > 1) {
            auto& platz = steuerungen_.emplace_back().platz;
            m.msg_hdr.msg_control = platz;
            m.msg_hdr.msg_controllen = sizeof platz;
            cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const auto segment = static_cast<std::uint16_t>(groesse);
            std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
        }
        nachrichten_.push_back(m);
        i = j;
    }

    for (std::size_t k = 0; k < nachrichten_.size();) {
        const int n =
            ::sendmmsg(fd_, nachrichten_.data() + k,
                       static_cast<unsigned>(std::min(nachrichten_.size() - k, max_nachrichten)),
                       MSG_DONTWAIT);
        if (n > 0) {
            k += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        const bool lauf = nachrichten_[k].msg_hdr.msg_iovlen > 1;
        if (lauf &&
            (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP)) {
            segmentieren_ = false;
            // Rebuilds the lists: the caller's datagrams are all that is still needed.
            const auto erster = nachrichten_[k].msg_hdr.msg_iov - teile_.data();
            senden_alle(datagramme.subspan(static_cast<std::size_t>(erster)));
            return;
        }
        ++k;  // refused (a full buffer, an unreachable network): dropped like a lost one
    }
}

}  // namespace tandolin::netz::detail
