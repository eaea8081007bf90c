#pragma once
// The round trips of the framing tests: a reader gives a message back whole from its bytes and
// takes no proper prefix of them for a message; messages sent one after another over a stream
// arrive in order, then its end.

#include "abgeschnitten.hpp"
#include "speicherstrom.hpp"

#include <tandolin/aufgabe.hpp>
#include <tandolin/proto/strom.hpp>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tandolin::test {

// `lesen(bytes)` reads one message from a stream that holds `bytes` and nothing more.
template <class Nachricht, class Lesen>
void hin_und_zurueck(const std::vector<std::uint8_t>& bytes, const Nachricht& nachricht,
                     Lesen lesen) {
    auto ganz = lesen(bytes);
    ASSERT_TRUE(ganz) << ganz.fehler().kette();
    EXPECT_EQ(*ganz, nachricht);
    jeder_abgeschnittene_anfang(bytes, [&](std::span<const std::uint8_t> anfang) {
        auto teil = lesen(std::vector<std::uint8_t>(anfang.begin(), anfang.end()));
        ASSERT_FALSE(teil);
        EXPECT_EQ(teil.fehler().nachricht(), detail::text_strom_ende);
    });
}

// Sends `nachrichten` with `schreiben(n)` and then `beenden()`, while a reader takes them with
// `lesen()` one more time than there are: each comes back as it was sent, then the end of the
// stream.
template <class Nachricht, class Schreiben, class Beenden, class Lesen>
void der_reihe_nach(asio::io_context& io, const std::vector<Nachricht>& nachrichten,
                    Schreiben schreiben, Beenden beenden, Lesen lesen) {
    bool geschrieben = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (const auto& n : nachrichten) EXPECT_TRUE(co_await schreiben(n));
            beenden();
            geschrieben = true;
        },
        AufgabeEnde("schreiben"));
    auto gelesen = ausfuehren(io, [&]() -> asio::awaitable<std::vector<Ergebnis<Nachricht>>> {
        std::vector<Ergebnis<Nachricht>> alle;
        for (std::size_t i = 0; i <= nachrichten.size(); ++i) alle.push_back(co_await lesen());
        co_return alle;
    }());
    EXPECT_TRUE(geschrieben);
    for (std::size_t i = 0; i < nachrichten.size(); ++i) {
        ASSERT_TRUE(gelesen[i]) << gelesen[i].fehler().kette();
        EXPECT_EQ(*gelesen[i], nachrichten[i]);
    }
    ASSERT_FALSE(gelesen.back());
    EXPECT_EQ(gelesen.back().fehler().nachricht(), detail::text_strom_ende);
}

}  // namespace tandolin::test
