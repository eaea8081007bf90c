/*
 * Checks, without a display, the rules that turn an input request into pixels, keys, characters,
 * buttons and wheel clicks. Tables of cases go straight through the mapping functions, and no
 * state passes from one case to the next. Key names and characters that do not fit are expected to
 * give an empty optional, whereas odd positions, button names and wheel steps still get a usable
 * value.
 */
#include "eingabe_abbildung.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ab = tandolin::eingabe_abbildung;

namespace {

// The position is limited to 0 through 1, scaled by the length minus one and offset by the start:
// 0.25 on 2560 is 0.25 * 2559 = 639.75, so pixel 640. NaN and a length of zero both yield the
// start.
TEST(Abbildung, PositionLandsOnThePixelRoundedHalfAwayFromZero) {
    struct Fall {
        float wert;
        std::int32_t anfang;
        std::uint32_t laenge;
        std::int32_t pixel;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Fall& f : {
             Fall{0.0f, 0, 1920, 0},
             Fall{1.0f, 0, 1920, 1919},
             Fall{0.5f, 0, 1920, 960},   // 959.5 rounds up
             Fall{0.5f, 0, 1080, 540},   // 539.5
             Fall{0.25f, 0, 2560, 640},  // 639.75
             Fall{-3.0f, 0, 1920, 0},
             Fall{7.0f, 0, 1920, 1919},
             Fall{-inf, 0, 1920, 0},
             Fall{inf, 0, 1920, 1919},
             Fall{nan, 0, 1920, 0},
             Fall{0.5f, 1920, 1280, 1920 + 640},  // a monitor right of another: 639.5
             Fall{1.0f, -1280, 1280, -1},
             Fall{0.7f, 0, 1, 0},
             Fall{0.7f, 5, 0, 5},
         }) {
        EXPECT_EQ(ab::achse_abbilden(f.wert, f.anfang, f.laenge), f.pixel)
            << f.wert << " on " << f.anfang << "+" << f.laenge;
    }
}

// Case and trailing spaces count, and "a" finds nothing because ordinary letters are not special
// keys.
TEST(Abbildung, KeyNamesMatchExactly) {
    using enum ab::Sondertaste;
    struct Fall {
        const char* name;
        std::optional<ab::Sondertaste> taste;
    };
    for (const Fall& f : {
             Fall{"Backspace", Ruecktaste},
             Fall{"Enter", Eingabe},
             Fall{" ", Leertaste},
             Fall{"Meta", Meta},
             Fall{"PageDown", BildAb},
             Fall{"ArrowUp", Hoch},
             Fall{"F1", F1},
             Fall{"F12", F12},
             Fall{"Tab", Tabulator},
             Fall{"tab", {}},
             Fall{"Insert", {}},
             Fall{"F13", {}},
             Fall{"", {}},
             Fall{"a", {}},
             Fall{"Enter ", {}},
         }) {
        EXPECT_EQ(ab::sondertaste_finden(f.name), f.taste) << '"' << f.name << '"';
    }
}

TEST(Abbildung, SingleCharacterIsOneWellFormedCodePoint) {
    struct Fall {
        const char* text;
        std::optional<char32_t> zeichen;
    };
    // The last literal is split because a hex escape takes in every hex digit after it, and the
    // "a" would be read as part of "\xAC".
    for (const Fall& f : {
             Fall{"a", U'a'},
             Fall{"\xC3\xA9", U'\u00E9'},      // é
             Fall{"\xE2\x82\xAC", U'\u20AC'},  // €
             Fall{"\xE6\x97\xA5", U'\u65E5'},  // 日
             Fall{"\xF0\x9F\x98\x80", U'\U0001F600'},
             Fall{"ab", {}},
             Fall{"", {}},
             Fall{"\xC3", {}},              // cut short
             Fall{"\xC0\x80", {}},          // overlong
             Fall{"\xE0\x80\xAF", {}},      // overlong
             Fall{"\xED\xA0\x80", {}},      // surrogate
             Fall{"\xF4\x90\x80\x80", {}},  // past U+10FFFF
             Fall{"\xFF", {}},
             Fall{"\xE2\x82\xAC"
                  "a",
                  {}},
         }) {
        EXPECT_EQ(ab::einzelnes_zeichen(f.text), f.zeichen) << f.text;
    }
}

TEST(Abbildung, ButtonsAndWheelClicks) {
    EXPECT_EQ(ab::maustaste_waehlen("mitte"), ab::Maustaste::Mitte);
    EXPECT_EQ(ab::maustaste_waehlen("rechts"), ab::Maustaste::Rechts);
    // Matching is case-sensitive, so "Mitte" falls back to the left button just as an empty or
    // unknown name does.
    for (const char* links : {"links", "LINKS", "", "Mitte", "vierte"}) {
        EXPECT_EQ(ab::maustaste_waehlen(links), ab::Maustaste::Links) << links;
    }
    // Its magnitude, 2147483648, does not fit in int32_t, so plain negation would overflow; the
    // expected count is the cap of 10, as for 1000.
    const std::int32_t kleinste = std::numeric_limits<std::int32_t>::min();
    for (const auto& [schritt, klicks] : std::initializer_list<std::pair<std::int32_t, unsigned>>{
             {0, 0}, {1, 1}, {-1, 1}, {3, 3}, {10, 10}, {11, 10}, {1000, 10}, {kleinste, 10}}) {
        EXPECT_EQ(ab::radklicks(schritt), klicks) << schritt;
    }
}

}  // namespace
