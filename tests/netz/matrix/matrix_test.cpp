// The NAT matrix: two endpoints in network namespaces behind NATs of different kinds, with the
// directory node and the relay on a "public" bridge; and firewalls that let only TCP to the
// relay and the directory's proxy out. Every case moves 10 MB each way over QUIC and checks the
// kind of path ICE chose. Needs root; nothing leaves the namespaces.
#include "namensraum.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace {

using namespace tandolin::test::namensraum;

enum Art { direkt = 0, reflexiv = 1, relais = 2 };

std::string hex(const unsigned char* d, std::size_t n) {
    static const char z[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += z[d[i] >> 4];
        s += z[d[i] & 15];
    }
    return s;
}

struct Fall {
    const char* name;
    std::set<int> erlaubt;  // the kinds of path that count as right
    bool tcp = false;       // relays over TCP and TLS too (a side lets only TCP out)
    bool v6 = false;        // IPv6 alone: the servers at 2001:db8::1
};

class Matrix : public ::testing::TestWithParam<Fall> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        ASSERT_GE(sodium_init(), 0);
        verwaiste_entfernen();
        praefix_ = praefix();
        char muster[] = "/tmp/tandolin-matrix-XXXXXX";
        ASSERT_NE(::mkdtemp(muster), nullptr);
        ordner_ = muster;
    }
    void TearDown() override {
        if (praefix_.empty()) return;
        sh("bash " + skript + " ab " + praefix_);
        sh("rm -rf " + ordner_);
    }

    // The directory node, its proxy (HTTP on port 80) and the relay (UDP and TCP on 3478, TLS
    // on 443) in the public namespace.
    void server_starten(bool v6) {
        ASSERT_EQ(sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                     "-days 2 -subj /CN=203.0.113.1 -addext subjectAltName=IP:203.0.113.1 "
                     "-keyout " +
                     ordner_ + "/turn.key -out " + ordner_ + "/turn.crt >/dev/null 2>&1"),
                  0);
        std::ofstream(ordner_ + "/turn.conf")
            // The agent asks for no address family: its relayed address is IPv4 even where it
            // reaches the relay over IPv6, so an IPv6 relay is dual-stack.
            << (v6 ? "listening-ip=2001:db8::1\nrelay-ip=2001:db8::1\nrelay-ip=203.0.113.1\n"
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
        const auto pub = praefix_ + "-pub";
        netz_id_ = 1 + randombytes_uniform(1'000'000'000);
        starten({"ip", "netns", "exec", pub, "dhtnode", "-s", "-p", "4222", "-n",
                 std::to_string(netz_id_)},
                ordner_ + "/dht.out");
        starten({"ip", "netns", "exec", pub, "dhtnode", "-s", "-p", "4223", "-n",
                 std::to_string(netz_id_), "-b", "203.0.113.1:4222", "--proxyserver", "80"},
                ordner_ + "/proxy.out");
        starten({"ip", "netns", "exec", pub, "turnserver", "-c", ordner_ + "/turn.conf"},
                ordner_ + "/turn.out");
        const auto offen = [&](const char* art, int port) {
            return "ip netns exec " + pub + " ss -Hl" + art +
                   "n 'sport = :" + std::to_string(port) + "' | grep -q .";
        };
        const auto alle_offen = [&] {
            return sh(offen("u", 4222) + " && " + offen("u", 3478) + " && " + offen("t", 80) +
                      " && " + offen("t", 443)) == 0;
        };
        // The proxy answers with its node's figures of its last count, taken every few seconds
        // and first at its start, before its node knew the directory; a client told "no nodes"
        // asks again only a minute later. So the servers are up once the proxy counts a node.
        const std::string proxy_kennt_knoten =
            "ip netns exec " + pub +
            " timeout 2 bash -c 'exec 3<>/dev/tcp/203.0.113.1/80 && "
            "printf \"GET / HTTP/1.1\\r\\nHost: 203.0.113.1\\r\\n\\r\\n\" >&3 && "
            "grep -m1 -q \"\\\"good\\\":[1-9]\" <&3'";
        const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < bis) {
            if (alle_offen() && sh(proxy_kennt_knoten) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "servers did not come up";
    }

    std::string praefix_, ordner_;
    std::uint32_t netz_id_ = 0;
};

TEST_P(Matrix, ZehnMegabyteInBeideRichtungenUeberDenGewaehltenWeg) {
    const Fall& fall = GetParam();
    ASSERT_EQ(sh("bash " + skript + " auf " + praefix_ + " " + fall.name), 0);
    server_starten(fall.v6);
    if (HasFatalFailure()) return;
    const std::string einstellungen = ordner_ + "/netz";
    std::ofstream(einstellungen)
        << (fall.v6 ? "dht=[2001:db8::1]:4222\nturn=turn:matrix:geheim@[2001:db8::1]:3478\n"
                    : "dht=203.0.113.1:4222\nturn=turn:matrix:geheim@203.0.113.1:3478\n")
        << "netz=" << netz_id_ << "\nproxy=203.0.113.1:80\nloopback=0\n"
        << (fall.tcp ? "turn=turn:matrix:geheim@203.0.113.1:3478?transport=tcp\n"
                       "turn=turns:matrix:geheim@203.0.113.1:443\nturn_ca=" +
                           ordner_ + "/turn.crt\n"
                     : "");

    unsigned char seed[32], pk[32], sk[64];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(pk, sk, seed);
    const pid_t gast = starten({"ip", "netns", "exec", praefix_ + "-heim1", TANDOLIN_MATRIX_SEITE,
                                "gast", einstellungen, hex(seed, 32)},
                               ordner_ + "/gast.out");
    const pid_t helfer = starten({"ip", "netns", "exec", praefix_ + "-heim2", TANDOLIN_MATRIX_SEITE,
                                  "helfer", einstellungen, hex(pk, 32)},
                                 ordner_ + "/helfer.out");
    const int rc_helfer = warten(helfer, std::chrono::seconds(60));
    const int rc_gast = warten(gast, std::chrono::seconds(10));
    const auto aus = lesen(ordner_ + "/helfer.out");
    EXPECT_EQ(rc_helfer, 0) << aus << lesen(ordner_ + "/helfer.out.err");
    EXPECT_EQ(rc_gast, 0) << lesen(ordner_ + "/gast.out.err");
    int art = -1;
    double ms = 0;
    ASSERT_EQ(std::sscanf(aus.c_str(), "pfadart=%d verbinden_ms=%lf", &art, &ms), 2) << aus;
    EXPECT_TRUE(fall.erlaubt.count(art)) << fall.name << ": path kind " << art;
    // The connect time per case, for the benchmark notes.
    std::printf("matrix %s: pfadart=%d verbinden_ms=%.1f\n", fall.name, art, ms);
}

INSTANTIATE_TEST_SUITE_P(
    Nat, Matrix,
    ::testing::Values(Fall{"lan", {direkt}}, Fall{"kegel", {reflexiv}},
                      Fall{"symmetrisch", {relais}}, Fall{"gemischt", {reflexiv, relais}},
                      Fall{"tcp_gast", {relais}, true}, Fall{"tcp_helfer", {relais}, true},
                      Fall{"tcp_beide", {relais}, true}, Fall{"ipv6", {relais}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
