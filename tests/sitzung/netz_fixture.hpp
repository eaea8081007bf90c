#pragma once
// A local test network (directory node and relay on loopback), shared by the tests of a suite,
// and short session durations.

#include "attrappen.hpp"

#include <tandolin/testnetz/testnetz.hpp>

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace tandolin::test
