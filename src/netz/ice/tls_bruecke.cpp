// The TLS bridge to a relay: one thread listens, one thread per connection pumps the bytes.
#include "ice/tls_bruecke.hpp"

#include <tandolin/spur.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tandolin::netz::detail {

namespace {

// The relay must answer within this time (connect, and the handshake as a whole).
constexpr int frist_ms = 10'000;

// One connection from the agent with its thread. It lives in a std::list, whose elements never
// move, because the thread keeps a reference to it until it ends.
struct Leitung {
    // The agent's side; -1 once closed.
    int lokal = -1;
    int fern = -1;
    std::thread faden;
    // Set by the thread as its last act on this object; from then on lauschen() may join the
    // thread and erase the entry.
    std::atomic<bool> fertig{false};
};

// The buffer has the size of an IPv6 address, so either parse fits; the parsed bytes are thrown
// away.
bool ist_adresse(const std::string& name) {
    std::array<unsigned char, sizeof(in6_addr)> a{};
    return inet_pton(AF_INET, name.c_str(), a.data()) == 1 ||
           inet_pton(AF_INET6, name.c_str(), a.data()) == 1;
}

// sockaddr of `ip`:`port` (IPv4 or IPv6); false if `ip` is neither.
bool adresse(const std::string& ip, std::uint16_t port, sockaddr_storage& sa, socklen_t& laenge) {
    // Zeroing first leaves the fields not set below, such as the IPv6 scope and flow information,
    // at 0.
    sa = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
    if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        laenge = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        laenge = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

bool alles_senden(int fd, const char* d, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the process. The call may take fewer than n bytes, hence the loop.
        const ssize_t k = ::send(fd, d, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        d += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool alles_senden(gnutls_session_t s, const char* d, std::size_t n) {
    while (n > 0) {
        const ssize_t k = gnutls_record_send(s, d, n);
        // GnuTLS wants an interrupted send repeated with the same arguments, and d and n are still
        // unchanged here.
        if (k == GNUTLS_E_AGAIN || k == GNUTLS_E_INTERRUPTED) continue;
        if (k <= 0) return false;
        d += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

constexpr std::size_t stun_kopf = 20;

// The error response "400 Bad Request" to the STUN request `anfrage` (its header): the one
// error besides 401 that the agent takes without the integrity of credentials.
std::vector<std::uint8_t> stun_fehler(const std::uint8_t* anfrage) {
    static constexpr char grund[] = "Bad Request";  // 11 bytes, padded to 12
    // Copying the request's header keeps its magic cookie and transaction ID, by which the agent
    // matches the response to its request.
    std::vector<std::uint8_t> m(anfrage, anfrage + stun_kopf);
    // The two class bits are spread over both type bytes: an Allocate request 0x0003 becomes the
    // error response 0x0113.
    m[0] |= 0x01;  // error response class
    m[1] |= 0x10;
    // ERROR-CODE attribute: type 0x0009, length 4 + 11 = 15 without padding, two reserved bytes,
    // then class 4 and number 0 for 400.
    const std::uint8_t fehlercode[] = {0x00, 0x09, 0x00, 4 + sizeof(grund) - 1, 0, 0, 4, 0};
    m.insert(m.end(), std::begin(fehlercode), std::end(fehlercode));
    m.insert(m.end(), grund, grund + sizeof(grund) - 1);
    // Attributes end on a multiple of 4: 20 + 8 + 11 = 39 bytes grow to 40.
    m.resize((m.size() + 3) & ~std::size_t{3}, 0);
    // FINGERPRINT: the CRC-32 of all before it, the length already counting it.
    m[2] = 0;
    // The length field leaves out the header but counts the 8 bytes of FINGERPRINT still to come:
    // 40 + 8 - 20 = 28. It has to be in place before the CRC is taken over it.
    m[3] = static_cast<std::uint8_t>(m.size() + 8 - stun_kopf);
    std::uint32_t crc = 0xffffffff;
    for (const std::uint8_t b : m) {
        crc ^= b;
        // The mask 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    crc = ~crc ^ 0x5354554e;
    const std::uint8_t fingerabdruck[] = {0x80,
                                          0x28,
                                          0,
                                          4,
                                          static_cast<std::uint8_t>(crc >> 24),
                                          static_cast<std::uint8_t>(crc >> 16),
                                          static_cast<std::uint8_t>(crc >> 8),
                                          static_cast<std::uint8_t>(crc)};
    m.insert(m.end(), std::begin(fingerabdruck), std::end(fingerabdruck));
    return m;
}

}  // namespace

// State shared by the owner, the listener thread and the connection threads. The settings,
// lauscher and wecker are fixed before the listener starts and are read without the mutex; the
// destructor of TlsBruecke joins the threads before this object goes.
struct TlsBruecke::Kern {
    std::string fern_ip;
    std::uint16_t fern_port = 0;
    std::string name;
    std::string lokal_ip;
    std::uint16_t lokal_port = 0;
    gnutls_certificate_credentials_t vertrauen = nullptr;
    int lauscher = -1;
    int wecker = -1;  // readable once the bridge closes

    std::mutex mutex;  // zu, leitungen and their descriptors
    bool zu = false;
    std::list<Leitung> leitungen;
    std::thread faden;

    // Also cleans up after an oeffnen() that gave up halfway, so it releases just what had been
    // set up by then.
    ~Kern() {
        if (lauscher >= 0) ::close(lauscher);
        if (wecker >= 0) ::close(wecker);
        if (vertrauen != nullptr) gnutls_certificate_free_credentials(vertrauen);
    }

    // The descriptors are closed under the mutex, so that closing the bridge never shuts down
    // a number that has been reused meanwhile.
    void schliessen_fd(int& fd) {
        std::lock_guard sperre(mutex);
        if (fd >= 0) ::close(fd);
        // With -1 the bridge's destructor skips this descriptor, and a second call does nothing.
        fd = -1;
    }

    // What the agent writes goes out at once: its small packets (acknowledgements) must not wait
    // for the relay's acknowledgement of the last segment.
    static bool ohne_verzoegerung(int fd) {
        const int ja = 1;
        return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &ja, sizeof ja) == 0;
    }

    bool verbinden(Leitung& l) {
        sockaddr_storage sa;
        socklen_t laenge = 0;
        if (!adresse(fern_ip, fern_port, sa, laenge)) return false;
        {
            // Checking zu and storing the socket under one lock leaves no gap: either the closing
            // bridge finds l.fern and shuts it down, or this thread sees zu and opens nothing.
            std::lock_guard sperre(mutex);
            if (zu) return false;
            l.fern = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (l.fern < 0) return false;
        }
        if (::connect(l.fern, reinterpret_cast<sockaddr*>(&sa), laenge) != 0) {
            if (errno != EINPROGRESS) return false;
            // The socket is non-blocking during the connect so that the wait can also end by the
            // deadline or by wecker.
            std::array<pollfd, 2> p{{{l.fern, POLLOUT, 0}, {wecker, POLLIN, 0}}};
            int r;
            do {
                r = ::poll(p.data(), p.size(), frist_ms);
            } while (r < 0 && errno == EINTR);
            if (r <= 0 || p[1].revents != 0) return false;
            // Writable means just that the attempt is over; SO_ERROR tells whether it succeeded.
            int fehler = 0;
            socklen_t fl = sizeof(fehler);
            if (::getsockopt(l.fern, SOL_SOCKET, SO_ERROR, &fehler, &fl) != 0 || fehler != 0)
                return false;
        }
        // Blocking from here on: closing the bridge shuts the socket down, which ends any wait.
        return ::fcntl(l.fern, F_SETFL, 0) == 0 && ohne_verzoegerung(l.fern);
    }

    // Copies both directions in one thread until either side ends, an error occurs or the bridge
    // closes. Bytes cross as they come, with no regard to message boundaries.
    void pumpen(gnutls_session_t s, Leitung& l) {
        std::array<char, 16384> puffer;
        for (;;) {
            // GnuTLS may hold decrypted bytes from a record already read off the socket. poll()
            // cannot see those, so waiting then could leave them lying until the relay sends more.
            bool von_lokal = false, von_fern = gnutls_record_check_pending(s) > 0;
            if (!von_fern) {
                std::array<pollfd, 3> p{
                    {{l.lokal, POLLIN, 0}, {l.fern, POLLIN, 0}, {wecker, POLLIN, 0}}};
                if (::poll(p.data(), p.size(), -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (p[2].revents != 0) return;
                // Hang-up and error flags count too: the read that follows then returns 0 or an
                // error, which ends the pump.
                von_lokal = p[0].revents != 0;
                von_fern = p[1].revents != 0;
            }
            if (von_lokal) {
                const ssize_t n = ::recv(l.lokal, puffer.data(), puffer.size(), 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || !alles_senden(s, puffer.data(), static_cast<std::size_t>(n))) return;
            }
            if (von_fern) {
                const ssize_t n = gnutls_record_recv(s, puffer.data(), puffer.size());
                // No application data came out of this call, but the session goes on.
                if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
                if (n <= 0 || !alles_senden(l.lokal, puffer.data(), static_cast<std::size_t>(n)))
                    return;
            }
        }
    }

    // Whether the relay was reached in TLS (its session has ended by now).
    bool tls_leiten(Leitung& l) {
        if (!verbinden(l)) return false;
        gnutls_session_t s = nullptr;
        if (gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL) != GNUTLS_E_SUCCESS) return false;
        gnutls_set_default_priority(s);
        gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, vertrauen);
        // Server name indication carries DNS names only; the check takes addresses too.
        if (!ist_adresse(name))
            gnutls_server_name_set(s, GNUTLS_NAME_DNS, name.data(), name.size());
        // Makes the handshake itself fail when the chain or the name does not check out, so
        // pumpen() is not reached with an unverified relay. GnuTLS keeps the pointer, so name must
        // outlive the session.
        gnutls_session_set_verify_cert(s, name.c_str(), 0);
        gnutls_transport_set_int(s, l.fern);
        gnutls_handshake_set_timeout(s, frist_ms);
        int r;
        // Non-fatal results, such as a warning alert, just call for another round; the time-out
        // set above bounds the whole.
        do {
            r = gnutls_handshake(s);
        } while (r < 0 && gnutls_error_is_fatal(r) == 0);
        const bool ok = r == GNUTLS_E_SUCCESS;
        spur("TLS-Relais %s:%u: %s", fern_ip.c_str(), fern_port,
             ok ? "verbunden" : gnutls_strerror(r));
        if (ok) pumpen(s, l);
        gnutls_deinit(s);
        // Stays true however the pump ended: leiten() must not put a STUN error into a stream that
        // has carried the relay's data.
        return ok;
    }

    // The body of a connection's thread. The agent's socket stays open past a failed TLS attempt
    // because abweisen() still answers on it.
    void leiten(Leitung& l) {
        if (!tls_leiten(l)) abweisen(l);
        schliessen_fd(l.fern);
        schliessen_fd(l.lokal);
        // Must come last: after this the listener may destroy l.
        l.fertig = true;
    }

    // The relay cannot be reached in TLS: the agent's first request gets an error in the relay's
    // stead, so that it gives the relay up at once (a connection that just closes under it
    // leaves its gathering hanging).
    void abweisen(Leitung& l) {
        std::array<std::uint8_t, 1024> m;
        std::size_t n = 0;
        // TCP may deliver the request in pieces, so they are gathered until the header and then
        // the whole message is there.
        for (;;) {
            std::array<pollfd, 2> p{{{l.lokal, POLLIN, 0}, {wecker, POLLIN, 0}}};
            const int r = ::poll(p.data(), p.size(), frist_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || p[1].revents != 0) return;
            const ssize_t k = ::recv(l.lokal, m.data() + n, m.size() - n, 0);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return;
            n += static_cast<std::size_t>(k);
            if (n < stun_kopf) continue;
            // The length field is big-endian and excludes the header: bytes 0x00 0x08 give 20 + 8
            // = 28.
            const std::size_t laenge = stun_kopf + ((std::size_t{m[2]} << 8) | m[3]);
            // STUN messages start with two zero bits, and a request has both class bits clear. The
            // size limit also guarantees that recv() above has room left while the message is
            // incomplete.
            if ((m[0] & 0xc0) != 0 || (m[0] & 0x01) != 0 || (m[1] & 0x10) != 0 || laenge > m.size())
                return;  // no STUN request
            if (n >= laenge) break;
        }
        const auto antwort = stun_fehler(m.data());
        if (!alles_senden(l.lokal, reinterpret_cast<const char*>(antwort.data()), antwort.size()))
            return;
        // Open until the agent lets go.
        for (;;) {
            // No deadline here: what the agent still sends is read and dropped until it closes,
            // the socket fails or the bridge closes.
            std::array<pollfd, 2> p{{{l.lokal, POLLIN, 0}, {wecker, POLLIN, 0}}};
            const int r = ::poll(p.data(), p.size(), -1);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || p[1].revents != 0) return;
            const ssize_t k = ::recv(l.lokal, m.data(), m.size(), 0);
            if (k == 0 || (k < 0 && errno != EINTR)) return;
        }
    }

    void lauschen() {
        for (;;) {
            std::array<pollfd, 2> p{{{lauscher, POLLIN, 0}, {wecker, POLLIN, 0}}};
            if (::poll(p.data(), p.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents != 0) return;
            const int fd = ::accept4(lauscher, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ohne_verzoegerung(fd);
            std::lock_guard sperre(mutex);
            // The destructor sets zu under the same mutex, so no connection can join the list
            // after it has shut down those in it.
            if (zu) {
                ::close(fd);
                return;
            }
            // Finished connections are cleared away when a new one arrives. Joining under the
            // mutex cannot deadlock, as a thread sets fertig after its last use of the mutex.
            for (auto i = leitungen.begin(); i != leitungen.end();) {
                if (i->fertig) {
                    i->faden.join();
                    i = leitungen.erase(i);
                } else {
                    ++i;
                }
            }
            Leitung& l = leitungen.emplace_back();
            l.lokal = fd;
            // The new thread may start before this assignment is done; that is harmless, since
            // leiten() does not touch faden.
            l.faden = std::thread([this, &l] { leiten(l); });
        }
    }
};

std::shared_ptr<TlsBruecke> TlsBruecke::oeffnen(const std::string& ip, std::uint16_t port,
                                                const std::string& name,
                                                const std::string& ca_datei) {
    auto k = std::make_unique<Kern>();
    k->fern_ip = ip;
    k->fern_port = port;
    k->name = name;
    // A colon occurs in IPv6 addresses but not in IPv4 ones.
    const bool v6 = ip.find(':') != std::string::npos;
    k->lokal_ip = v6 ? "::1" : "127.0.0.1";
    if (gnutls_certificate_allocate_credentials(&k->vertrauen) != GNUTLS_E_SUCCESS) return nullptr;
    // A missing store is just logged, as ca_datei may still supply the trust; with neither, the
    // handshakes fail.
    if (gnutls_certificate_set_x509_system_trust(k->vertrauen) < 0)
        spur("TLS-Relais: kein Vertrauensspeicher des Systems");
    // The call returns the number of certificates read, so a file holding none is reported as
    // well.
    if (!ca_datei.empty() && gnutls_certificate_set_x509_trust_file(k->vertrauen, ca_datei.c_str(),
                                                                    GNUTLS_X509_FMT_PEM) <= 0)
        spur("TLS-Relais: %s nicht lesbar", ca_datei.c_str());

    sockaddr_storage sa;
    socklen_t laenge = 0;
    // Port 0 lets the system choose a free one; getsockname() below reads back which.
    if (!adresse(k->lokal_ip, 0, sa, laenge)) return nullptr;
    k->lauscher = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (k->lauscher < 0 || ::bind(k->lauscher, reinterpret_cast<sockaddr*>(&sa), laenge) != 0 ||
        ::listen(k->lauscher, 16) != 0 ||
        ::getsockname(k->lauscher, reinterpret_cast<sockaddr*>(&sa), &laenge) != 0)
        return nullptr;
    k->lokal_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    k->wecker = ::eventfd(0, EFD_CLOEXEC);
    if (k->wecker < 0) return nullptr;
    // The object stays at this address when the unique_ptr moves into the TlsBruecke. The thread
    // starts last because it uses lauscher and wecker at once.
    Kern* roh = k.get();
    k->faden = std::thread([roh] { roh->lauschen(); });
    return std::shared_ptr<TlsBruecke>(new TlsBruecke(std::move(k)));
}

TlsBruecke::TlsBruecke(std::unique_ptr<Kern> k) : kern_(std::move(k)) {}

// The order matters: mark as closed, end blocking calls, wake the pollers, then join the listener
// before the connections.
TlsBruecke::~TlsBruecke() {
    {
        std::lock_guard sperre(kern_->mutex);
        kern_->zu = true;
        for (auto& l : kern_->leitungen) {
            // Shut down, not closed: the connection's thread may be blocked on the descriptor and
            // closes it itself.
            if (l.lokal >= 0) ::shutdown(l.lokal, SHUT_RDWR);
            if (l.fern >= 0) ::shutdown(l.fern, SHUT_RDWR);
        }
    }
    // Nobody reads the eventfd, so this one write keeps it readable for all threads that poll it,
    // now or later.
    const std::uint64_t eins = 1;
    [[maybe_unused]] const auto n = ::write(kern_->wecker, &eins, sizeof(eins));
    kern_->faden.join();
    // With the listener gone the list no longer changes, so no lock is needed. Holding it would
    // deadlock, as the threads take the mutex in schliessen_fd().
    for (auto& l : kern_->leitungen) l.faden.join();
}

// The reference is valid as long as the bridge lives.
const std::string& TlsBruecke::ip() const {
    return kern_->lokal_ip;
}

std::uint16_t TlsBruecke::port() const {
    return kern_->lokal_port;
}

}  // namespace tandolin::netz::detail
