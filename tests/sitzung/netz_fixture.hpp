#pragma once
// A local test network (directory node and relay on loopback), shared by the tests of a suite,
// short session durations, and a guest started on it.

#include "attrappen.hpp"

#include <tandolin/code/code.hpp>
#include <tandolin/testnetz/testnetz.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tandolin::test {

class NetzTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { netz_ = std::make_unique<testnetz::LokalesNetz>(); }
    static void TearDownTestSuite() { netz_.reset(); }

    static netz::Einstellungen einstellungen() { return netz_->einstellungen(); }

    // The guest endpoint's wait until it can be reached, bounded like the command's.
    static asio::awaitable<void> online(netz::Endpunkt e) {
        return online_abwarten(std::move(e), std::chrono::seconds(15));
    }

    Laufwerk lauf;
    Zeiten zeiten = [] {
        Zeiten z;
        z.strom_warten = std::chrono::seconds(10);
        z.frage = std::chrono::seconds(10);
        z.ablehnung_pause = std::chrono::milliseconds(50);
        z.verbinden = std::chrono::seconds(20);
        z.antwort = std::chrono::seconds(20);
        z.trennen_pause = std::chrono::milliseconds(50);
        return z;
    }();

  private:
    static inline std::unique_ptr<testnetz::LokalesNetz> netz_;
};

// A guest on the test network, started by the test; its screen, inputs and page are doubles.
class GastNetzTest : public NetzTest {
  protected:
    void TearDown() override {
        if (ruf) {
            gast_schliessen(ruf);
            EXPECT_TRUE(empfang_vorbei(ruf));
        }
    }

    // A guest waiting with a fresh code, on a screen of its own of the given size.
    void gast_starten_(std::uint32_t breite = 320, std::uint32_t hoehe = 200) {
        code = code_ziehen();
        bildschirm = std::make_shared<Bildschirm>(breite, hoehe);
        auto endpunkt = lauf.ausfuehren(endpunkt_bauen(schluessel_ableiten(code), einstellungen()));
        ASSERT_TRUE(endpunkt.ok()) << endpunkt.fehler().kette();
        lauf.ausfuehren(online(*endpunkt));
        ruf = lauf.ausfuehren(starten(*endpunkt));
    }

    std::string code;
    std::shared_ptr<Bildschirm> bildschirm;
    std::shared_ptr<Eingaben> eingaben = std::make_shared<Eingaben>();
    std::shared_ptr<GastUI> gast_ui = std::make_shared<GastUI>();
    std::shared_ptr<Hilferuf> ruf;
    std::shared_ptr<Testuhr> uhr;  // the frame sender's clock, if the test sets one

  private:
    asio::awaitable<std::shared_ptr<Hilferuf>> starten(netz::Endpunkt e) {
        Laufzeit laufzeit = laufzeit_von(lauf);
        laufzeit.takt = uhr;
        bildschirm->uhr = uhr;
        co_return gast_starten(std::move(e), gast_ui, std::make_unique<Bildquelle_>(bildschirm),
                               std::make_unique<Geraet_>(eingaben), laufzeit, zeiten);
    }
};

}  // namespace tandolin::test
