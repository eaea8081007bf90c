// Relay lists from the environment and the coordinates file of the local test network.
#include "einstellungen.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tandolin::netz::detail {
namespace {

TEST(Einstellungen, RelaislisteAusDerUmgebung) {
    const auto r = relais_lesen(
        " turn:anna:geh:eim@relay.example:3479,kaputt,turn:ohne-port@h,turn:b:p@[::1]:5000");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].benutzer, "anna");
    EXPECT_EQ(r[0].passwort, "geh:eim");
    EXPECT_EQ(r[0].host, "relay.example");
    EXPECT_EQ(r[0].port, 3479);
    EXPECT_EQ(r[1].host, "::1");
    EXPECT_EQ(r[1].port, 5000);
    EXPECT_TRUE(relais_lesen("").empty());
    EXPECT_TRUE(relais_lesen("turn:a:b@h:0,turn:a:b@h:70000,turn::b@h:1").empty());
}

TEST(Einstellungen, LokalesNetzUeberDieUmgebung) {
    Einstellungen e;
    e.dht_knoten = {"127.0.0.1:4222"};
    e.dht_netz = 77;
    e.relais = {{"127.0.0.1", 3478, "u", "p"}};
    e.loopback = true;
    const std::string datei = ::testing::TempDir() + "/netz-lokal-test";
    std::ofstream(datei) << lokal_schreiben(e);
    ::setenv("TANDOLIN_NETZ_DATEI", datei.c_str(), 1);
    ::setenv("TANDOLIN_NETZ", "lokal", 1);
    ::setenv("TANDOLIN_TURN", "turn:x:y@10.0.0.1:3478", 1);
    const auto s = Einstellungen::standard();
    ::unsetenv("TANDOLIN_NETZ");
    const auto oeffentlich = Einstellungen::standard();
    ::unsetenv("TANDOLIN_TURN");
    ::unsetenv("TANDOLIN_NETZ_DATEI");
    EXPECT_EQ(s.dht_knoten, e.dht_knoten);
    EXPECT_EQ(s.dht_netz, 77u);
    EXPECT_TRUE(s.loopback);
    EXPECT_TRUE(s.stun.empty());
    ASSERT_EQ(s.relais.size(), 2u);
    EXPECT_EQ(s.relais[1].host, "10.0.0.1");
    // The public preset: public directory, public STUN, relays only from the environment.
    EXPECT_EQ(oeffentlich.dht_netz, 0u);
    EXPECT_FALSE(oeffentlich.dht_knoten.empty());
    EXPECT_FALSE(oeffentlich.stun.empty());
    ASSERT_EQ(oeffentlich.relais.size(), 1u);
    EXPECT_FALSE(oeffentlich.loopback);
    EXPECT_FALSE(lokal_lesen("dht=127.0.0.1:1\n"));  // no network id: not our file
    // A test network spread over namespaces uses real interfaces.
    e.loopback = false;
    const auto verteilt = lokal_lesen(lokal_schreiben(e));
    ASSERT_TRUE(verteilt);
    EXPECT_FALSE(verteilt->loopback);
}

}  // namespace
}  // namespace tandolin::netz::detail
