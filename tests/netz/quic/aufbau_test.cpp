// Handshakes: who gets a connection and who does not.
#include "hilfen.hpp"

#include <sodium.h>

namespace tandolin::netz::test {
namespace {

// libsodium serves as an independent reference: for the same 32-byte seed, the identity must equal
// the Ed25519 public key that libsodium derives.
TEST(QuicAufbau, KennungAusSchluesselWieLibsodium) {
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure.
    ASSERT_EQ(sodium_init() >= 0, true);
    for (std::uint8_t w : {0, 1, 77, 255}) {
        auto k = detail::kennung_aus_schluessel(saat(w));
        ASSERT_TRUE(k.ok());
        std::uint8_t pk[32], sk[64];
        crypto_sign_seed_keypair(pk, sk, saat(w).data());
        EXPECT_EQ(0, std::memcmp(pk, k->data(), 32));
    }
}

TEST(QuicAufbau, BeideSeitenKennenDieGegenseite) {
    const Aufbau a;
    mit_paar(a, [&a](Paar& paar) -> asio::awaitable<void> {
        EXPECT_EQ(paar.client->gegenseite(), a.server->kennung());
        EXPECT_EQ(paar.server->gegenseite(), a.client->kennung());
        EXPECT_EQ(paar.client->pfadart(), Pfadart::direkt);
        co_return;
    });
}

// The trace shows the library's frames but no per-connection secret: tokens are blacked out.
// The switch is read once per process, so the check runs in a fresh one.
TEST(QuicAufbau, SpurZeigtKeineToken) {
    // In this style the child starts the test program afresh instead of only forking. It inherits
    // the variable set below and reads the switch anew.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("TANDOLIN_SPUR", "1", 1);
    // The checks run in the child, whose stderr is captured there, so the exit code is the only
    // way to bring the result back.
    EXPECT_EXIT(
        {
            ::testing::internal::CaptureStderr();
            ausfuehren([]() -> asio::awaitable<void> {
                Aufbau a;
                verbunden(co_await verbinden(a));
            });
            const std::string spur = ::testing::internal::GetCapturedStderr();
            const bool gut = spur.find("NEW_CONNECTION_ID") != std::string::npos &&
                             spur.find("stateless_reset_token=*") != std::string::npos &&
                             spur.find("token=0x") == std::string::npos;
            std::exit(gut ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("TANDOLIN_SPUR");
}

struct Fehlfall {
    const char* name;
    // A plain function pointer is enough because the cases capture nothing: each one changes the
    // Aufbau it is given before the connection is tried.
    void (*anpassen)(Aufbau&);
    detail::QuicFehler client_fehler;
};

TEST(QuicAufbau, KeineVerbindungOhnePassendeKennungOderProtokoll) {
    const Fehlfall faelle[] = {
        {"falsche erwartete Kennung", [](Aufbau& a) { a.erwartet = identitaet(9)->kennung(); },
         detail::QuicFehler::falsche_kennung},
        {"Hochstapler mit fremdem Geheimnis",
         [](Aufbau& a) {
             // The server claims identity 2 but holds the secret from seed 9. The client expects
             // identity 2, so comparing identities finds nothing wrong and the handshake has to
             // fail on the proof of the key.
             a.server = *Identitaet::aus_teilen(identitaet(2)->kennung(), saat(9));
             a.erwartet = identitaet(2)->kennung();
         },
         detail::QuicFehler::aufbau},
        {"anderes Protokoll", [](Aufbau& a) { a.alpn = "tandolin/2"; },
         detail::QuicFehler::kein_protokoll},
        {"kein Protokoll", [](Aufbau& a) { a.alpn = ""; }, detail::QuicFehler::kein_protokoll},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        ausfuehren([&]() -> asio::awaitable<void> {
            // Built anew for each case, so no change carries over into the next.
            Aufbau a;
            fall.anpassen(a);
            auto paar = co_await verbinden(a);
            EXPECT_FALSE(paar.client.ok());
            EXPECT_FALSE(paar.server.ok());
            // The error is only read when there is one; a connection made by mistake then shows as
            // a failed expectation.
            if (!paar.client.ok()) {
                EXPECT_EQ(paar.client.fehler().nachricht(),
                          make_error_code(fall.client_fehler).message());
            }
        });
    }
}

TEST(QuicAufbau, ServerMitMehrerenNamenNimmtDenAngebotenen) {
    ausfuehren([]() -> asio::awaitable<void> {
        Aufbau a;
        // With the wanted name in second place, a server that looked only at its first entry would
        // fail here.
        a.server_alpn = {"anderes/1", "tandolin/1"};
        verbunden(co_await verbinden(a));
    });
}

}  // namespace
}  // namespace tandolin::netz::test

namespace tandolin::netz::test {
namespace {

TEST(QuicAufbau, ServerGibtOhneClientNachDerStilleImAufbauAuf) {
    ausfuehren([]() -> asio::awaitable<void> {
        // The other end stays in scope but sends nothing, so the server meets silence on an open
        // path.
        auto [a, b] = detail::UdpPfad::paar();
        QuicParameter p = schnell();
        // Shortens the limit that applies during the handshake, so that the test needn't sit
        // through a longer one.
        p.aufbau_leerlauf = 300ms;
        std::shared_ptr<detail::Pfad> pfad = b;
        auto id = identitaet(2);
        const std::vector<std::string> alpn{"tandolin/1"};
        auto v = co_await detail::quic_annehmen(pfad, id, alpn, p);
        EXPECT_FALSE(v.ok());
        if (!v.ok()) {
            EXPECT_EQ(v.fehler().nachricht(),
                      make_error_code(detail::QuicFehler::zeitueberschreitung).message());
        }
    });
}

}  // namespace
}  // namespace tandolin::netz::test
