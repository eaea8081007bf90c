// The path matrix in its short form: every case holds a session with a screen that changes
// everywhere; whole frames reach the helper, the automatic level settles, input reaches the
// guest and both sides end with their texts. Needs root; nothing leaves the namespaces. The
// benchmark runs the same cases for longer.
#include "pfad.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tandolin::test::pfad;

template <class P>
class AlsRoot : public ::testing::TestWithParam<P> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    }
};
using Pfad = AlsRoot<Fall>;
using Umwege = AlsRoot<Umweg>;

TEST_P(Pfad, SitzungMitGanzenBildernEingabeUndEnde) {
    const Fall& fall = GetParam();
    Aufbau aufbau;
    ASSERT_TRUE(aufbau.auf(fall));
    const Ausgang a = aufbau.sitzung(fall.kurz_sekunden, "voll");
    ASSERT_EQ(a.fehler, "");
    std::printf("pfad %s: %s", fall.name, a.helfer.c_str());
    auto h = paare(a.helfer), g = paare(a.gast);
    EXPECT_GE(std::stoi(h["bilder"]), 2) << a.helfer;
    // Settled: the level moved in one direction at most (from Klar down to Notfall).
    EXPECT_NE(h["stufe"], "-") << a.helfer;
    EXPECT_LE(std::stoi(h["stufenwechsel"]), 2) << a.helfer;
    EXPECT_GE(std::stoi(g["eingaben"]), 2) << a.gast;
    // Also where the path loses the Tschuess once: the helper's close waits for it.
    EXPECT_EQ(ende(a.gast), "Pfad hat die Hilfe beendet.");
    EXPECT_EQ(ende(a.helfer), "Verbindung beendet.");
}

INSTANTIATE_TEST_SUITE_P(Wege, Pfad, ::testing::ValuesIn(faelle),
                         [](const auto& info) { return std::string(info.param.name); });

// The guest's first connectivity check and its answers to the helper's first four checks are
// lost (STUN binding requests and success responses: types 0x0001 and 0x0101 right after the
// UDP header, 116 and 108 bytes over IPv4). The helper checks once on its own and once more
// when the guest's second check comes; the guest is connected by its own check at once and
// checks no more. The helper's second check still gets through with its fourth send.
TEST(PfadVerlust, VerloreneAntwortenAufDieErstenPruefungenDesHelfers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    Aufbau aufbau;
    ASSERT_TRUE(aufbau.auf(faelle[0]));
    ASSERT_TRUE(
        aufbau.gast_regeln("table inet verlust {\n chain aus {\n"
                           "  type filter hook output priority 0;\n"
                           "  @th,64,16 0x0001 quota until 116 bytes drop\n"
                           "  @th,64,16 0x0101 quota until 432 bytes drop\n }\n}"));
    const Ausgang a = aufbau.sitzung(2, "voll");
    ASSERT_EQ(a.fehler, "");
    EXPECT_EQ(ende(a.helfer), "Verbindung beendet.");
}

// Where a firewall lets only TCP out, the pictures reach the helper through the relay over TCP
// (the guest's side) or over TLS (both sides).
TEST_P(Umwege, GanzeBilderUndEnde) {
    Aufbau aufbau;
    ASSERT_TRUE(aufbau.auf(GetParam()));
    const Ausgang a = aufbau.sitzung(4, "voll");
    ASSERT_EQ(a.fehler, "");
    EXPECT_GE(std::stoi(paare(a.helfer)["bilder"]), 2) << a.helfer;
    EXPECT_GE(std::stoi(paare(a.gast)["eingaben"]), 2) << a.gast;
    EXPECT_EQ(ende(a.gast), "Pfad hat die Hilfe beendet.");
    EXPECT_EQ(ende(a.helfer), "Verbindung beendet.");
}

INSTANTIATE_TEST_SUITE_P(NurTcp, Umwege,
                         ::testing::Values(Umweg{"tcp_gast_tcp", "tcp_gast", Relais::tcp},
                                           Umweg{"tcp_beide_tls", "tcp_beide", Relais::tls}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
