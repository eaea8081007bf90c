/*
 * Calling senden on a socket path only copies the datagram into a bounded queue; one thread drains
 * that queue into the socket, while another reads batches and calls the installed receiver.
 * Closing raises zu_, shuts the socket down to unblock the reader, and joins the writer before the
 * descriptor is closed. GestoerterPfad sits in front of another path, drops or holds back
 * datagrams by random draws, and forwards the rest directly or, with a delay set, through its own
 * thread. Drops are silent: senden reports nothing to its caller.
 */
#include "udp_pfad.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace tandolin::netz::detail {
namespace {

constexpr int socket_puffer = 4 << 20;
// Upper bound per sendmmsg or recvmmsg call: 40 queued datagrams go out as 32 and then 8.
constexpr unsigned stapel = 32;
constexpr std::size_t max_warteschlange = 4096;

int socket_auf_loopback(sockaddr_in& adresse) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socket_puffer, sizeof socket_puffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socket_puffer, sizeof socket_puffer);
    // Port 0 lets the kernel pick a free port; getsockname then writes it back into adresse, so
    // the other end can connect to it.
    adresse = {};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof adresse;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    return fd;
}

}  // namespace

std::pair<std::shared_ptr<UdpPfad>, std::shared_ptr<UdpPfad>> UdpPfad::paar() {
    sockaddr_in a{}, b{};
    int fa = socket_auf_loopback(a);
    // Both sockets are bound before either connects, as each connect needs the port the other
    // received.
    int fb = socket_auf_loopback(b);
    ::connect(fa, reinterpret_cast<sockaddr*>(&b), sizeof b);
    ::connect(fb, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return {std::make_shared<UdpPfad>(fa), std::make_shared<UdpPfad>(fb)};
}

UdpPfad::UdpPfad(int fd)
    : fd_(fd), leser_([this] { empfangsschleife(); }), schreiber_([this] { sendeschleife(); }) {}

UdpPfad::~UdpPfad() {
    schliessen();
}

void UdpPfad::senden(std::span<const std::uint8_t> datagramm) {
    if (datagramm.size() > max_datagramm) return;
    std::unique_lock sperre(sende_mx_);
    if (zu_ || warteschlange_.size() >= max_warteschlange) return;  // full: dropped, like a NIC
    std::vector<std::uint8_t> d;
    // A recycled buffer keeps its capacity, so assign can often copy without allocating.
    if (!frei_.empty()) {
        d = std::move(frei_.back());
        frei_.pop_back();
    }
    d.assign(datagramm.begin(), datagramm.end());
    warteschlange_.push_back(std::move(d));
    // Only a waiting writer needs a wake-up. The first sender clears the flag under the lock, so
    // the rest of a burst skips the notification; a busy writer checks the queue again before it
    // waits.
    if (schreiber_wartet_) {
        schreiber_wartet_ = false;
        sperre.unlock();
        sende_cv_.notify_one();
    }
}

void UdpPfad::sendeschleife() {
    std::vector<std::vector<std::uint8_t>> stapel_liste;
    std::array<iovec, stapel> iov{};
    std::array<mmsghdr, stapel> kopf{};
    for (;;) {
        {
            std::unique_lock sperre(sende_mx_);
            for (auto& d : stapel_liste) frei_.push_back(std::move(d));
            stapel_liste.clear();
            while (warteschlange_.empty() && !zu_) {
                schreiber_wartet_ = true;
                sende_cv_.wait(sperre);
            }
            if (zu_) return;
            // Swapping takes the whole queue in constant time, and the system calls below run
            // without the mutex.
            stapel_liste.swap(warteschlange_);
        }
        for (std::size_t i = 0; i < stapel_liste.size();) {
            unsigned n = 0;
            for (; n < stapel && i + n < stapel_liste.size(); ++n) {
                iov[n] = {stapel_liste[i + n].data(), stapel_liste[i + n].size()};
                kopf[n] = {};
                kopf[n].msg_hdr.msg_iov = &iov[n];
                kopf[n].msg_hdr.msg_iovlen = 1;
            }
            int gesendet = ::sendmmsg(fd_, kopf.data(), n, 0);
            // The kernel may accept only part of a batch: if it takes 20 of 32, the next round
            // starts at datagram 20.
            i += gesendet > 0 ? static_cast<std::size_t>(gesendet) : n;  // on error: dropped
        }
    }
}

void UdpPfad::beim_empfang(std::function<void(std::span<const std::uint8_t>)> empfaenger) {
    std::lock_guard sperre(empfang_mx_);
    empfaenger_ = std::move(empfaenger);
}

void UdpPfad::schliessen() {
    std::call_once(geschlossen_, [this] {
        {
            std::lock_guard sperre(sende_mx_);
            // Set under the mutex, so the writer cannot test zu_, miss the change and then sleep
            // through the notification.
            zu_ = true;
            ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked receive
        }
        sende_cv_.notify_all();
        schreiber_.join();
        if (leser_.get_id() == std::this_thread::get_id())
            leser_.detach();
        else
            leser_.join();
        beim_empfang({});
        ::close(fd_);
    });
}

void UdpPfad::empfangsschleife() {
    std::vector<std::array<std::uint8_t, 2048>> puffer(stapel);
    std::array<iovec, stapel> iov{};
    std::array<mmsghdr, stapel> kopf{};
    for (unsigned i = 0; i < stapel; ++i) {
        iov[i] = {puffer[i].data(), puffer[i].size()};
        kopf[i].msg_hdr.msg_iov = &iov[i];
        kopf[i].msg_hdr.msg_iovlen = 1;
    }
    while (!zu_) {
        // Blocks for the first datagram only, then adds those already waiting, up to 32.
        int n = ::recvmmsg(fd_, kopf.data(), stapel, MSG_WAITFORONE, nullptr);
        if (n < 0) {
            // On a connected UDP socket, ECONNREFUSED reports an earlier send that found no
            // listener; later datagrams can still arrive.
            if (errno == EINTR || errno == ECONNREFUSED) continue;
            return;
        }
        if (n == 0 || zu_) return;
        // Held for the whole batch, so beim_empfang, once it returns, guarantees that the previous
        // receiver is not called again.
        std::lock_guard sperre(empfang_mx_);
        for (int i = 0; i < n; ++i) {
            if (kopf[i].msg_len == 0) return;  // shut down
            if (empfaenger_)
                empfaenger_(std::span<const std::uint8_t>(puffer[i].data(), kopf[i].msg_len));
        }
    }
}

GestoerterPfad::GestoerterPfad(std::shared_ptr<Pfad> innen, Stoerung s)
    : innen_(std::move(innen)), stoerung_(s), zufall_(s.saat) {
    if (stoerung_.verzoegerung.count() > 0) bote_ = std::thread([this] { verzoegert_senden(); });
}

GestoerterPfad::~GestoerterPfad() {
    schliessen();
    if (bote_.joinable()) bote_.join();
}

void GestoerterPfad::schliessen() {
    {
        std::lock_guard sperre(mx_);
        zu_ = true;
    }
    faellig_cv_.notify_all();
    innen_->schliessen();
}

void GestoerterPfad::senden(std::span<const std::uint8_t> datagramm) {
    if (getrennt_) return;
    std::optional<std::vector<std::uint8_t>> danach;
    {
        std::lock_guard sperre(mx_);
        std::uniform_real_distribution<double> w(0.0, 1.0);
        if (w(zufall_) < stoerung_.verlust) return;
        // At most one datagram is held. If the first is held and the second passes, they leave as
        // second, first; if the second is lost, the first keeps waiting.
        if (!zurueck_ && w(zufall_) < stoerung_.umordnung) {
            zurueck_.emplace(datagramm.begin(), datagramm.end());
            return;
        }
        danach = std::exchange(zurueck_, std::nullopt);
    }
    // Runs after mx_ is released, because weitergeben locks it again when there is a delay.
    weitergeben({datagramm.begin(), datagramm.end()});
    if (danach) weitergeben(std::move(*danach));
}

void GestoerterPfad::weitergeben(std::vector<std::uint8_t> d) {
    if (!bote_.joinable()) {
        innen_->senden(d);
        return;
    }
    {
        std::lock_guard sperre(mx_);
        unterwegs_.emplace_back(std::chrono::steady_clock::now() + stoerung_.verzoegerung,
                                std::move(d));
    }
    faellig_cv_.notify_one();
}

void GestoerterPfad::verzoegert_senden() {
    std::unique_lock sperre(mx_);
    while (!zu_) {
        if (unterwegs_.empty()) {
            faellig_cv_.wait(sperre);
            continue;
        }
        // The front is due first, so waiting for it alone suffices. Each wake-up starts the loop
        // over, which covers closing and spurious wake-ups.
        const auto faellig = unterwegs_.front().first;
        if (std::chrono::steady_clock::now() < faellig) {
            faellig_cv_.wait_until(sperre, faellig);
            continue;
        }
        auto d = std::move(unterwegs_.front().second);
        unterwegs_.pop_front();
        // Unlocked while forwarding, so senders can queue more; the datagram has already left the
        // deque.
        sperre.unlock();
        if (!getrennt_) innen_->senden(d);
        sperre.lock();
    }
}

}  // namespace tandolin::netz::detail
