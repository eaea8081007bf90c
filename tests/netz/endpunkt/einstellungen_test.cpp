// Relay lists from the environment and the coordinates file of the local test network.
#include "einstellungen.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tandolin::netz::detail {
namespace {

TEST(Einstellungen, RelaislisteAusDerUmgebung) {
    // Two of four entries survive. The leading space is skipped, and "anna:geh:eim" splits at its
    // first colon, so a password may contain colons. "turn:ohne-port@h" fails for its missing
    // password, not its missing port, which would default to 3478.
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
    // Port 0, a port above 65535 and an empty user each drop their entry.
    EXPECT_TRUE(relais_lesen("turn:a:b@h:0,turn:a:b@h:70000,turn::b@h:1").empty());
}

TEST(Einstellungen, RelaisUrisMitTransport) {
    struct Fall {
        const char* uri;
        const char* host;
        std::uint16_t port;
        Relaisweg weg;
    };
    // Without a port, turn gives 3478 and turns gives 5349. The transport parameter picks UDP or
    // TCP for turn, while turns with transport=tcp still means TLS. Brackets around an IPv6
    // address are not part of the host.
    for (const auto& f : {
             Fall{"turn:u:p@h", "h", 3478, Relaisweg::udp},
             Fall{"turn:u:p@h:80?transport=udp", "h", 80, Relaisweg::udp},
             Fall{"turn:u:p@h:80?transport=tcp", "h", 80, Relaisweg::tcp},
             Fall{"turn:u:p@[2001:db8::1]?transport=tcp", "2001:db8::1", 3478, Relaisweg::tcp},
             Fall{"turns:u:p@h:443", "h", 443, Relaisweg::tls},
             Fall{"turns:u:p@h?transport=tcp", "h", 5349, Relaisweg::tls},
         }) {
        const auto r = relais_lesen(f.uri);
        ASSERT_EQ(r.size(), 1u) << f.uri;
        EXPECT_EQ(r[0].host, f.host) << f.uri;
        EXPECT_EQ(r[0].port, f.port) << f.uri;
        EXPECT_EQ(r[0].weg, f.weg) << f.uri;
        EXPECT_EQ(r[0].passwort, "p") << f.uri;
        // Written back, the URI reads the same.
        const auto wieder = relais_lesen(relais_uri(r[0]));
        ASSERT_EQ(wieder.size(), 1u) << relais_uri(r[0]);
        EXPECT_EQ(wieder[0].host, f.host);
        EXPECT_EQ(wieder[0].port, f.port);
        EXPECT_EQ(wieder[0].weg, f.weg);
    }
    // DTLS is not offered; unknown parameters and schemes are no relay.
    EXPECT_TRUE(relais_lesen("turns:u:p@h?transport=udp,turn:u:p@h?transport=sctp,"
                             "turn:u:p@h?ttl=3,stun:u:p@h,turn:u:p@h:x,turn:u:p@")
                    .empty());
}

// Writes settings to a file, reads them back through the environment in local mode, then reads
// again in public mode while the file variable is still set, to show that the file then has no
// effect.
TEST(Einstellungen, LokalesNetzUeberDieUmgebung) {
    Einstellungen e;
    e.dht_knoten = {"127.0.0.1:4222"};
    e.dht_netz = 77;
    // The first relay leaves its way at the default; the second names TLS, so the file has to
    // carry the way as well.
    e.relais = {{"127.0.0.1", 3478, "u", "p"}, {"::1", 443, "u", "p", Relaisweg::tls}};
    e.dht_proxy = "127.0.0.1:8080";
    e.relais_ca = "/pfad/ca.pem";
    e.loopback = true;
    const std::string datei = ::testing::TempDir() + "/netz-lokal-test";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // standard() reads it.
    std::ofstream(datei) << lokal_schreiben(e);
    ::setenv("TANDOLIN_NETZ_DATEI", datei.c_str(), 1);
    ::setenv("TANDOLIN_NETZ", "lokal", 1);
    ::setenv("TANDOLIN_TURN", "turn:x:y@10.0.0.1:3478", 1);
    const auto s = Einstellungen::standard();
    ::unsetenv("TANDOLIN_NETZ");
    ::setenv("TANDOLIN_DHT_PROXY", "proxy.example:80", 1);
    // TANDOLIN_TURN is still set here, which is where the single public relay comes from.
    const auto oeffentlich = Einstellungen::standard();
    ::unsetenv("TANDOLIN_DHT_PROXY");
    ::unsetenv("TANDOLIN_TURN");
    ::unsetenv("TANDOLIN_NETZ_DATEI");
    // Checks start only after the variables are unset, because a failing ASSERT leaves the test at
    // once and would pass them on to later tests.
    EXPECT_EQ(s.dht_knoten, e.dht_knoten);
    EXPECT_EQ(s.dht_netz, 77u);
    EXPECT_TRUE(s.loopback);
    EXPECT_TRUE(s.stun.empty());
    EXPECT_EQ(s.dht_proxy, "127.0.0.1:8080");
    EXPECT_EQ(s.relais_ca, "/pfad/ca.pem");
    // Two relays from the file plus one from TANDOLIN_TURN, with the environment's entry last.
    ASSERT_EQ(s.relais.size(), 3u);
    EXPECT_EQ(s.relais[1].host, "::1");
    EXPECT_EQ(s.relais[1].weg, Relaisweg::tls);
    EXPECT_EQ(s.relais[2].host, "10.0.0.1");
    // The public preset: public directory, public STUN, relays only from the environment.
    EXPECT_EQ(oeffentlich.dht_netz, 0u);
    EXPECT_FALSE(oeffentlich.dht_knoten.empty());
    EXPECT_FALSE(oeffentlich.stun.empty());
    // One, not three: the file's two relays must not show up in the public preset.
    ASSERT_EQ(oeffentlich.relais.size(), 1u);
    EXPECT_EQ(oeffentlich.dht_proxy, "proxy.example:80");
    EXPECT_FALSE(oeffentlich.loopback);
    EXPECT_FALSE(lokal_lesen("dht=127.0.0.1:1\n"));  // no network id: not our file
    // A test network spread over namespaces uses real interfaces.
    e.loopback = false;
    // The true value came back above; false must survive the round trip too.
    const auto verteilt = lokal_lesen(lokal_schreiben(e));
    ASSERT_TRUE(verteilt);
    EXPECT_FALSE(verteilt->loopback);
}

}  // namespace
}  // namespace tandolin::netz::detail
