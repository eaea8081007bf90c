#include <tandolin/testnetz/testnetz.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace tandolin::testnetz {
namespace {

// A loopback port free for UDP and for TCP alike: the relay listens on both with one port, and
// a port free for UDP alone may be some TCP connection's (the relay then retries its bind for
// good and never opens its TLS port).
std::uint16_t freier_port() {
    for (;;) {
        const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int t = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(u, reinterpret_cast<sockaddr*>(&a), &l);
        const bool frei = ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(t);
        ::close(u);
        if (frei) return ntohs(a.sin_port);
    }
}

// Whether some process has a UDP socket (or a TCP socket) bound to this port.
bool gebunden(std::uint16_t port, bool tcp = false) {
    char muster[16];
    std::snprintf(muster, sizeof muster, ":%04X ", port);
    const auto dateien = tcp ? std::array{"/proc/net/tcp", "/proc/net/tcp6"}
                             : std::array{"/proc/net/udp", "/proc/net/udp6"};
    for (const char* datei : dateien) {
        std::ifstream f(datei);
        std::string zeile;
        std::getline(f, zeile);
        while (std::getline(f, zeile)) {
            std::istringstream t(zeile);
            std::string nr, lokal;
            t >> nr >> lokal;
            if ((lokal + " ").find(muster) != std::string::npos) return true;
        }
    }
    return false;
}

pid_t starten(const std::vector<std::string>& argv, const std::string& log) {
    const pid_t eltern = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Child: dies with the test program, even when that one crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != eltern) ::_exit(1);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    ::_exit(127);
}

void beenden(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string zufallstext(std::size_t n) {
    static const char zeichen[] = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += zeichen[randombytes_uniform(sizeof zeichen - 1)];
    return s;
}

// Folders of test programs that died without their destructors (an abort, a crash).
void verwaiste_entfernen() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/tmp", ec)) {
        const auto name = e.path().filename().string();
        constexpr std::string_view vorsatz = "tandolin-testnetz-";
        if (name.rfind(vorsatz, 0) != 0) continue;
        const auto pid = std::atoi(name.c_str() + vorsatz.size());
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(e, ec);
    }
}

// Until `da` holds for the server `pid` started at.
template <class Bedingung>
void warten_auf(Bedingung da, pid_t pid, const char* name) {
    const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!da()) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            throw std::runtime_error(std::string(name) + " ended at start");
        if (std::chrono::steady_clock::now() > ende)
            throw std::runtime_error(std::string(name) + " did not come up");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void warten_auf(std::uint16_t port, pid_t pid, const char* name, bool tcp = false) {
    warten_auf([&] { return gebunden(port, tcp); }, pid, name);
}

// Whether the program writing `log` has printed "bereit".
bool bereit(const std::string& log) {
    std::ifstream f(log);
    std::string zeile;
    while (std::getline(f, zeile))
        if (zeile == "bereit") return true;
    return false;
}

// Whether the directory's proxy counts a good node of the directory, in its answer to "GET /".
bool proxy_kennt_knoten(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval frist{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof frist);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    std::string antwort;
    constexpr std::string_view anfrage = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(s, anfrage.data(), anfrage.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(anfrage.size())) {
        char puffer[4096];
        // The figures end with the node's id; the connection stays open.
        while (antwort.find("node_id") == std::string::npos) {
            const auto n = ::recv(s, puffer, sizeof puffer, 0);
            if (n <= 0) break;
            antwort.append(puffer, static_cast<std::size_t>(n));
        }
    }
    ::close(s);
    for (auto i = antwort.find("\"good\":"); i != std::string::npos;
         i = antwort.find("\"good\":", i + 1)) {
        const auto ziffer = i + 7;
        if (ziffer < antwort.size() && antwort[ziffer] >= '1' && antwort[ziffer] <= '9')
            return true;
    }
    return false;
}

}  // namespace

LokalesNetz::LokalesNetz() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    verwaiste_entfernen();
    std::string muster = "/tmp/tandolin-testnetz-" + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(muster.data()) == nullptr) throw std::runtime_error("mkdtemp");
    ordner_ = muster;
    try {
        const auto dht_port = freier_port();
        const std::uint32_t netz_id = 1 + randombytes_uniform(0x7ffffff0);
        dht_ = starten(
            {"dhtnode", "-s", "-p", std::to_string(dht_port), "-n", std::to_string(netz_id)},
            ordner_ + "/dhtnode.log");
        warten_auf(dht_port, dht_, "dhtnode");
        // Long-lived nodes all over the id space, in before any program's (why: the program).
        const std::string knoten_log = ordner_ + "/verzeichnisknoten.log";
        knoten_ =
            starten({TANDOLIN_VERZEICHNISKNOTEN, std::to_string(netz_id), std::to_string(dht_port)},
                    knoten_log);
        // Their sockets take ports at random: the ports of the servers below are chosen once
        // the nodes hold theirs, or a node could take one between its choice and its use.
        warten_auf([&] { return bereit(knoten_log); }, knoten_, "tandolin_verzeichnisknoten");
        // The proxy's node knows the first one, so it counts as connected to the directory. It
        // takes the proxy's port for UDP too, so a test can tell it among the directory's nodes.
        const auto proxy_port = freier_port();
        proxy_ = starten(
            {"dhtnode", "-s", "-p", std::to_string(proxy_port), "-n", std::to_string(netz_id), "-b",
             "127.0.0.1:" + std::to_string(dht_port), "--proxyserver", std::to_string(proxy_port)},
            ordner_ + "/proxy.log");
        warten_auf(proxy_port, proxy_, "dhtnode proxy", true);

        // A certificate for the relay's TLS port, made for this run.
        const std::string zert = zertifikat(), schluessel = ordner_ + "/turn.key";
        const std::string openssl =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
            "-nodes -days 2 -subj /CN=tandolin-testrelais -addext subjectAltName=IP:127.0.0.1 "
            "-keyout " +
            schluessel + " -out " + zert + " >/dev/null 2>&1";
        if (std::system(openssl.c_str()) != 0) throw std::runtime_error("openssl req");

        const auto turn_port = freier_port();
        tls_port_ = freier_port();
        const auto relais_von = 20000 + randombytes_uniform(400) * 100;
        const std::string benutzer = "t" + zufallstext(8), passwort = zufallstext(20);
        std::ofstream konf(ordner_ + "/turnserver.conf");
        konf << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\n"
             << "listening-port=" << turn_port << "\n"
             << "tls-listening-port=" << tls_port_ << "\n"
             << "cert=" << zert << "\npkey=" << schluessel << "\n"
             << "min-port=" << relais_von << "\nmax-port=" << relais_von + 99 << "\n"
             << "fingerprint\nlt-cred-mech\nrealm=tandolin.test\n"
             << "user=" << benutzer << ":" << passwort << "\n"
             << "userdb=" << ordner_ << "/turndb\n"
             << "pidfile=" << ordner_ << "/turnserver.pid\n"
             << "log-file=" << ordner_ << "/turnserver.log\nsimple-log\nno-stdout-log\n"
             << "no-dtls\nno-cli\nno-tcp-relay\nno-multicast-peers\n"
             << "allow-loopback-peers\nverbose\n";
        konf.close();
        turn_ = starten({"turnserver", "-c", ordner_ + "/turnserver.conf"},
                        ordner_ + "/turnserver.out");
        warten_auf(turn_port, turn_, "turnserver");
        warten_auf(tls_port_, turn_, "turnserver", true);
        // The proxy answers with its node's figures of its last count, taken every few seconds
        // and first at its start, before its node knew the directory. A client told "no nodes"
        // asks again only a minute later, so the network is ready once the proxy counts one.
        const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!proxy_kennt_knoten(proxy_port)) {
            if (std::chrono::steady_clock::now() > bis)
                throw std::runtime_error("dhtnode proxy does not reach the directory");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }

        einstellungen_.dht_knoten = {"127.0.0.1:" + std::to_string(dht_port)};
        einstellungen_.dht_netz = netz_id;
        einstellungen_.relais = {{"127.0.0.1", turn_port, benutzer, passwort}};
        einstellungen_.dht_proxy = "127.0.0.1:" + std::to_string(proxy_port);
        einstellungen_.relais_ca = zert;
        einstellungen_.loopback = true;
    } catch (...) {
        stoppen();
        throw;
    }
}

LokalesNetz::~LokalesNetz() {
    stoppen();
}

netz::Relaisserver LokalesNetz::relais(netz::Relaisweg weg) const {
    auto r = einstellungen_.relais.front();
    r.weg = weg;
    if (weg == netz::Relaisweg::tls) r.port = tls_port_;
    return r;
}

void LokalesNetz::stoppen() {
    beenden(turn_);
    beenden(proxy_);
    beenden(knoten_);
    beenden(dht_);
    std::error_code ec;
    // TANDOLIN_TESTNETZ_BEHALTEN keeps the folder with the servers' logs for debugging.
    if (!ordner_.empty() && std::getenv("TANDOLIN_TESTNETZ_BEHALTEN") == nullptr)
        std::filesystem::remove_all(ordner_, ec);
}

}  // namespace tandolin::testnetz

// The DHT library closes its sockets on its receive thread while its other threads may still
// send on them (its own shutdown, at process exit). Programs with the test network run under
// TSan; the race is inside that library, so its reports are suppressed there alone.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libopendht.so\n";
}
