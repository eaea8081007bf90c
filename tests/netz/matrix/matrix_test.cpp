// The NAT matrix: two endpoints in network namespaces behind NATs of different kinds, with the
// directory node and the relay on a "public" bridge; and firewalls that let only TCP to the
// relay and the directory's proxy out. Every case moves 10 MB each way over QUIC and checks the
// kind of path ICE chose. Needs root; nothing leaves the namespaces.
#include "oeffentlich.hpp"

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
    std::set<int> erlaubt;        // the kinds of path that count as right
    Relais relais = Relais::udp;  // where a side lets only TCP out: over TCP, TLS or either
    bool v6 = false;              // IPv6 alone: the servers at 2001:db8::1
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

    std::string praefix_, ordner_;
};

TEST_P(Matrix, ZehnMegabyteInBeideRichtungenUeberDenGewaehltenWeg) {
    const Fall& fall = GetParam();
    ASSERT_EQ(sh("bash " + skript + " auf " + praefix_ + " " + fall.name), 0);
    Oeffentlich server(praefix_, ordner_, fall.v6);
    ASSERT_EQ(server.relais_starten(), "");
    ASSERT_EQ(server.verzeichnis_starten(), "");
    const std::string einstellungen = ordner_ + "/netz";
    server.einstellungen_schreiben(einstellungen, fall.relais);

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

INSTANTIATE_TEST_SUITE_P(Nat, Matrix,
                         ::testing::Values(Fall{"lan", {direkt}}, Fall{"kegel", {reflexiv}},
                                           Fall{"symmetrisch", {relais}},
                                           Fall{"gemischt", {reflexiv, relais}},
                                           Fall{"tcp_gast", {relais}, Relais::tcp},
                                           Fall{"tcp_helfer", {relais}, Relais::tls},
                                           Fall{"tcp_beide", {relais}, Relais::alle},
                                           Fall{"ipv6", {relais}, Relais::udp, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
