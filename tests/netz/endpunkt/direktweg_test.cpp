// Datagrams on the selected pair's socket past the agent: runs of one size leave as one
// segmented send, and every datagram still arrives whole and in order, also where the way
// refuses to segment.
#include "ice/direktweg.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace tandolin::netz::detail {
namespace {

struct Socket {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in adresse{};
    Socket() {
        adresse.sin_family = AF_INET;
        adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
        socklen_t l = sizeof adresse;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&adresse), &l);
    }
    ~Socket() { ::close(fd); }
    // One read: its bytes, and the segment size where the kernel handed over a run whole.
    bool lesen(std::vector<std::uint8_t>& bytes, int& segment) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1) return false;
        bytes.resize(65536);
        iovec teil{bytes.data(), bytes.size()};
        alignas(cmsghdr) unsigned char platz[CMSG_SPACE(sizeof(int))];
        msghdr h{};
        h.msg_iov = &teil;
        h.msg_iovlen = 1;
        h.msg_control = platz;
        h.msg_controllen = sizeof platz;
        const ssize_t n = ::recvmsg(fd, &h, 0);
        if (n < 0) return false;
        bytes.resize(static_cast<std::size_t>(n));
        segment = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c))
            if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO)
                std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
        return true;
    }
};

// Runs longer than one send takes (64 datagrams, 65 000 bytes), sizes that end a run, single
// datagrams between them.
std::vector<std::vector<std::uint8_t>> gemischte_datagramme() {
    std::vector<std::size_t> groessen(70, 1200);
    for (std::size_t n : {500, 1200, 1200, 1200, 80, 1, 1, 1200, 1199, 1200, 900, 900})
        groessen.push_back(n);
    std::vector<std::vector<std::uint8_t>> aus;
    for (std::size_t n : groessen) {
        std::vector<std::uint8_t> d(n);
        for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(aus.size() * 7 + i);
        aus.push_back(std::move(d));
    }
    return aus;
}

std::unique_ptr<Direktweg> weg_zu(const Socket& von, const Socket& nach) {
    return Direktweg::oeffnen(von.fd, reinterpret_cast<const sockaddr*>(&nach.adresse),
                              sizeof nach.adresse);
}

TEST(Direktweg, JedesDatagrammKommtGanzUndInReihenfolgeAn) {
    const auto gesendet = gemischte_datagramme();
    const std::vector<std::span<const std::uint8_t>> stuecke(gesendet.begin(), gesendet.end());
    struct Fall {
        const char* name;
        bool segmentierbar;
    };
    // Without UDP checksums the kernel refuses to segment, as on a device that cannot
    // checksum for it.
    for (const Fall fall : {Fall{"segmentiert", true}, Fall{"einzeln", false}}) {
        SCOPED_TRACE(fall.name);
        Socket sender, empfaenger;
        const int aus = 1;
        if (!fall.segmentierbar) {
            ASSERT_EQ(::setsockopt(sender.fd, SOL_SOCKET, SO_NO_CHECK, &aus, sizeof aus), 0);
        }
        auto weg = weg_zu(sender, empfaenger);
        ASSERT_TRUE(weg);
        weg->senden_alle(stuecke);
        EXPECT_EQ(weg->segmentiert(), fall.segmentierbar);
        std::vector<std::vector<std::uint8_t>> angekommen;
        std::vector<std::uint8_t> d;
        int segment = 0;
        while (angekommen.size() < gesendet.size() && empfaenger.lesen(d, segment))
            angekommen.push_back(d);
        EXPECT_EQ(angekommen, gesendet);
    }
}

// A receiver that takes runs whole sees how they were sent: one read per segmented send.
TEST(Direktweg, EinLaufGehtAlsEineSendung) {
    Socket sender, empfaenger;
    const int an = 1;
    ASSERT_EQ(::setsockopt(empfaenger.fd, SOL_UDP, UDP_GRO, &an, sizeof an), 0);
    std::vector<std::vector<std::uint8_t>> gesendet(50, std::vector<std::uint8_t>(1200, 7));
    gesendet.emplace_back(300, 9);
    const std::vector<std::span<const std::uint8_t>> stuecke(gesendet.begin(), gesendet.end());
    auto weg = weg_zu(sender, empfaenger);
    ASSERT_TRUE(weg);
    weg->senden_alle(stuecke);
    std::vector<std::uint8_t> d;
    int segment = 0;
    ASSERT_TRUE(empfaenger.lesen(d, segment));
    EXPECT_EQ(segment, 1200);
    EXPECT_EQ(d.size(), 50u * 1200 + 300);
}

// The socket stays usable after the agent closes its own descriptor.
TEST(Direktweg, SendetNachDemSchliessenDesOriginals) {
    Socket empfaenger;
    auto sender = std::make_unique<Socket>();
    auto weg = weg_zu(*sender, empfaenger);
    ASSERT_TRUE(weg);
    ::close(sender->fd);
    sender->fd = -1;
    const std::uint8_t eins[] = {42};
    const std::span<const std::uint8_t> stueck(eins);
    weg->senden_alle({&stueck, 1});
    std::vector<std::uint8_t> d;
    int segment = 0;
    ASSERT_TRUE(empfaenger.lesen(d, segment));
    EXPECT_EQ(d, std::vector<std::uint8_t>{42});
}

}  // namespace
}  // namespace tandolin::netz::detail
