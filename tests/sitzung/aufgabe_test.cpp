// Detached tasks: every way a task ends is reported, and none ends the program.
#include <tandolin/aufgabe.hpp>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandolin {
namespace {

asio::awaitable<void> endet() {
    co_return;
}
asio::awaitable<void> wirft() {
    throw std::runtime_error("kaputt");
    co_return;
}
asio::awaitable<void> wirft_eine_zahl() {
    throw 42;
    co_return;
}
asio::awaitable<void> abgebrochen() {
    throw asio::system_error(asio::error::operation_aborted);
    co_return;
}

TEST(AufgabeEnde, JedesEndeWirdGemeldet) {
    const struct {
        const char* name;
        asio::awaitable<void> (*aufgabe)();
        const char* zeile;  // always written; nullptr: nothing about an exception
        std::vector<std::string> gehoert;
    } faelle[] = {
        {"endet", endet, nullptr, {}},
        {"wirft", wirft, "Aufgabe wirft: mit einer Ausnahme beendet: kaputt", {"kaputt"}},
        {"zahl",
         wirft_eine_zahl,
         "Aufgabe zahl: mit einer Ausnahme beendet: unbekannte Ausnahme",
         {"unbekannte Ausnahme"}},
        // Cancellation is a normal end; whoever waits for an answer still hears of it.
        {"abgebrochen",
         abgebrochen,
         nullptr,
         {asio::system_error(asio::error::operation_aborted).what()}},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        asio::io_context io;
        std::vector<std::string> gehoert;
        asio::co_spawn(io, fall.aufgabe(), AufgabeEnde(fall.name, [&](std::string_view grund) {
                           gehoert.emplace_back(grund);
                       }));
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(io.run());
        const std::string fehlerausgabe = testing::internal::GetCapturedStderr();
        if (fall.zeile != nullptr) {
            EXPECT_NE(fehlerausgabe.find(fall.zeile), std::string::npos) << fehlerausgabe;
        } else {
            EXPECT_EQ(fehlerausgabe.find("Ausnahme"), std::string::npos) << fehlerausgabe;
        }
        EXPECT_EQ(gehoert, fall.gehoert);
    }
}

// A report that itself throws does not end the program either.
TEST(AufgabeEnde, WerfendeMeldung) {
    asio::io_context io;
    asio::co_spawn(io, wirft(),
                   AufgabeEnde("melden", [](std::string_view) { throw std::logic_error("x"); }));
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(io.run());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Aufgabe melden"), std::string::npos);
}

}  // namespace
}  // namespace tandolin
