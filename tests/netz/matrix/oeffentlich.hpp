#pragma once
// The public servers of the NAT matrix, in PRAEFIX-pub: the relay (UDP and TCP on 3478, TLS on
// 443, with a certificate made here) and the directory node with its proxy (HTTP on 80), and
// the settings file that points the sides at them.

#include "namensraum.hpp"

#include <random>

namespace tandolin::test::namensraum {

// The relays a side is given besides the one over UDP; a side whose firewall lets only TCP out
// reaches the relay over TCP or over TLS.
enum class Relais { udp, tcp, tls, alle };

class Oeffentlich {
  public:
    // `v6`: the servers sit at 2001:db8::1 (and the relay hands out IPv4 addresses too).
    Oeffentlich(std::string praefix, std::string ordner, bool v6)
        : pub_(std::move(praefix) + "-pub"), ordner_(std::move(ordner)), v6_(v6) {}
    ~Oeffentlich() { verzeichnis_beenden(); }
    Oeffentlich(const Oeffentlich&) = delete;
    Oeffentlich& operator=(const Oeffentlich&) = delete;

    // "" once the relay listens, else what went wrong.
    std::string relais_starten() {
        if (sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
               "-subj /CN=203.0.113.1 -addext subjectAltName=IP:203.0.113.1 -keyout " +
               ordner_ + "/turn.key -out " + ordner_ + "/turn.crt >/dev/null 2>&1") != 0)
            return "no certificate";
        std::ofstream(ordner_ + "/turn.conf")
            // The agent asks for no address family: its relayed address is IPv4 even where it
            // reaches the relay over IPv6, so an IPv6 relay is dual-stack.
            << (v6_ ? "listening-ip=2001:db8::1\nrelay-ip=2001:db8::1\nrelay-ip=203.0.113.1\n"
                    : "listening-ip=203.0.113.1\nrelay-ip=203.0.113.1\n")
            << "listening-port=3478\n"
               "tls-listening-port=443\ncert="
            << ordner_ << "/turn.crt\npkey=" << ordner_
            << "/turn.key\n"
               "min-port=49152\nmax-port=49452\nfingerprint\nlt-cred-mech\nrealm=matrix.test\n"
               "user=matrix:geheim\nuserdb="
            << ordner_ << "/turndb\npidfile=" << ordner_ << "/turn.pid\nlog-file=" << ordner_
            << "/turn.log\nsimple-log\nno-dtls\nno-cli\nno-tcp-relay\n"
               "no-multicast-peers\n"
               "denied-peer-ip=10.0.0.0-10.255.255.255\n"
               "denied-peer-ip=172.16.0.0-172.31.255.255\n"
               "denied-peer-ip=192.168.0.0-192.168.255.255\n"
               "denied-peer-ip=100.64.0.0-100.127.255.255\n"
               "denied-peer-ip=169.254.0.0-169.254.255.255\n"
               "denied-peer-ip=127.0.0.0-127.255.255.255\n"
               "denied-peer-ip=0.0.0.0-0.255.255.255\n";
        starten({"ip", "netns", "exec", pub_, "turnserver", "-c", ordner_ + "/turn.conf"},
                ordner_ + "/turn.out");
        return bis_bereit([&] { return offen("u", 3478) + " && " + offen("t", 443); })
                   ? ""
                   : "the relay did not come up";
    }

    // A fresh directory node and proxy under a new network id; "" once the proxy knows its node.
    std::string verzeichnis_starten() {
        verzeichnis_beenden();
        netz_id_ = 1 + std::random_device{}() % 1'000'000'000;
        const auto id = std::to_string(netz_id_);
        dht_ = starten({"ip", "netns", "exec", pub_, "dhtnode", "-s", "-p", "4222", "-n", id},
                       ordner_ + "/dht.out");
        proxy_ = starten({"ip", "netns", "exec", pub_, "dhtnode", "-s", "-p", "4223", "-n", id,
                          "-b", "203.0.113.1:4222", "--proxyserver", "80"},
                         ordner_ + "/proxy.out");
        // The proxy answers with its node's figures of its last count, taken every few seconds
        // and first at its start, before its node knew the directory; a client told "no nodes"
        // asks again only a minute later. So the directory is up once the proxy counts a node.
        const std::string proxy_kennt_knoten =
            "ip netns exec " + pub_ +
            " timeout 2 bash -c 'exec 3<>/dev/tcp/203.0.113.1/80 && "
            "printf \"GET / HTTP/1.1\\r\\nHost: 203.0.113.1\\r\\n\\r\\n\" >&3 && "
            "grep -m1 -q \"\\\"good\\\":[1-9]\" <&3'";
        return bis_bereit([&] {
            return offen("u", 4222) + " && " + offen("t", 80) + " && " + proxy_kennt_knoten;
        })
                   ? ""
                   : "the directory did not come up";
    }

    // The sides' settings file.
    void einstellungen_schreiben(const std::string& datei, Relais relais) const {
        const std::string tcp = "turn=turn:matrix:geheim@203.0.113.1:3478?transport=tcp\n",
                          tls = "turn=turns:matrix:geheim@203.0.113.1:443\nturn_ca=" + ordner_ +
                                "/turn.crt\n";
        std::ofstream(datei)
            << (v6_ ? "dht=[2001:db8::1]:4222\nturn=turn:matrix:geheim@[2001:db8::1]:3478\n"
                    : "dht=203.0.113.1:4222\nturn=turn:matrix:geheim@203.0.113.1:3478\n")
            << "netz=" << netz_id_ << "\nproxy=203.0.113.1:80\nloopback=0\n"
            << (relais == Relais::tcp || relais == Relais::alle ? tcp : "")
            << (relais == Relais::tls || relais == Relais::alle ? tls : "");
    }

  private:
    std::string offen(const char* art, int port) const {
        return "ip netns exec " + pub_ + " ss -Hl" + art + "n 'sport = :" + std::to_string(port) +
               "' | grep -q .";
    }
    template <class Befehl>
    static bool bis_bereit(Befehl befehl) {
        const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < bis) {
            if (sh(befehl()) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void verzeichnis_beenden() {
        for (pid_t* p : {&dht_, &proxy_})
            if (*p > 0) {
                ::kill(*p, SIGTERM);
                warten(*p, std::chrono::seconds(5));
                *p = 0;
            }
    }

    std::string pub_, ordner_;
    bool v6_;
    std::uint32_t netz_id_ = 0;
    pid_t dht_ = 0, proxy_ = 0;
};

}  // namespace tandolin::test::namensraum
