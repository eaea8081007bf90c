#pragma once
// The round trip of the framing tests: a reader gives a message back whole from its bytes and
// takes no proper prefix of them for a message; each prefix fails as a stream that ended early.

#include "abgeschnitten.hpp"

#include <tandolin/proto/strom.hpp>

#include <gtest/gtest.h>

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

}  // namespace tandolin::test
