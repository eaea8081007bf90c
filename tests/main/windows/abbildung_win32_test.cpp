/*
 * Checks the arithmetic that turns abstract input into the values Windows takes: pixels onto 0 to
 * 65535, wheel steps into wheel data, special keys into key codes, mouse buttons into flags and
 * code points into UTF-16. Positions and key names first pass through the shared eingabe_abbildung
 * functions, so a mismatch between the two stages shows up here too. No input event is sent.
 */
#include "eingabe_win32_abbildung.hpp"
#include "rechenfaelle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tandolin::eingabe_win32 {
namespace {

namespace abb = eingabe_abbildung;

TEST(Normieren, RundetAufDenNaechstenWertDesBereichs) {
    for (const auto& f : rechenfaelle::normierungsfaelle) {
        EXPECT_EQ(normieren(f.pixel, f.ausdehnung), f.erwartet)
            << f.pixel << " on " << f.ausdehnung;
    }
}

TEST(Normieren, MitteEinesBildschirmsVon1920Pixeln) {
    // Half of the last pixel index, 1919, is 959.5 and rounds to 960; 960 * 65535 / 1919 is
    // 32784.57, hence 32785. Dividing by 1920 instead would leave the last pixel short of 65535.
    const std::int32_t px = abb::achse_abbilden(0.5f, 0, 1920);
    EXPECT_EQ(px, 960);
    EXPECT_EQ(normieren(px, 1920), 32785);
    EXPECT_EQ(normieren(abb::achse_abbilden(1.0f, 0, 1080), 1080), 65535);
    EXPECT_EQ(normieren(abb::achse_abbilden(-2.0f, 0, 1080), 1080), 0);
}

TEST(Raddaten, ZweiunddreissigBitMitUeberlauf) {
    for (const auto& f : rechenfaelle::radfaelle) {
        EXPECT_EQ(raddaten(f.schritt, f.faktor), f.erwartet) << f.schritt << " * " << f.faktor;
    }
}

TEST(Tastencode, JederNameDerTabelle) {
    struct {
        const char* name;
        std::uint16_t virtuell;
        // True for the navigation keys, whose virtual-key codes the numeric keypad shares; this
        // flag tells the two apart.
        bool erweitert;
    } const faelle[] = {
        {"Backspace", 0x08, false}, {"Tab", 0x09, false},      {"Enter", 0x0D, false},
        {"Shift", 0x10, false},     {"Control", 0x11, false},  {"Alt", 0x12, false},
        {"CapsLock", 0x14, false},  {"Escape", 0x1B, false},   {" ", 0x20, false},
        {"PageUp", 0x21, true},     {"PageDown", 0x22, true},  {"End", 0x23, true},
        {"Home", 0x24, true},       {"ArrowLeft", 0x25, true}, {"ArrowUp", 0x26, true},
        {"ArrowRight", 0x27, true}, {"ArrowDown", 0x28, true}, {"Delete", 0x2E, true},
        {"Meta", 0x5B, false},      {"F1", 0x70, false},       {"F2", 0x71, false},
        {"F3", 0x72, false},        {"F4", 0x73, false},       {"F5", 0x74, false},
        {"F6", 0x75, false},        {"F7", 0x76, false},       {"F8", 0x77, false},
        {"F9", 0x78, false},        {"F10", 0x79, false},      {"F11", 0x7A, false},
        {"F12", 0x7B, false},
    };
    // A special key added to the shared table without a row here stops the test.
    ASSERT_EQ(std::size(faelle), abb::sondertasten);
    for (const auto& f : faelle) {
        const auto taste = abb::sondertaste_finden(f.name);
        ASSERT_TRUE(taste) << f.name;
        EXPECT_EQ(tastencode(*taste), (Tastencode{f.virtuell, f.erweitert})) << f.name;
    }
}

TEST(KnopfFlagge, DruckenUndLoslassen) {
    using abb::Maustaste;
    EXPECT_EQ(knopf_flagge(Maustaste::Links, true), 0x0002u);
    EXPECT_EQ(knopf_flagge(Maustaste::Links, false), 0x0004u);
    EXPECT_EQ(knopf_flagge(Maustaste::Rechts, true), 0x0008u);
    EXPECT_EQ(knopf_flagge(Maustaste::Rechts, false), 0x0010u);
    EXPECT_EQ(knopf_flagge(Maustaste::Mitte, true), 0x0020u);
    EXPECT_EQ(knopf_flagge(Maustaste::Mitte, false), 0x0040u);
}

TEST(Utf16, EineEinheitInDerEbeneZweiDarueber) {
    EXPECT_EQ(utf16(U'a'), u"a");
    EXPECT_EQ(utf16(U'\uFFFF'), std::u16string(1, u'\uFFFF'));
    // Above U+FFFF, 0x10000 is subtracted and the remainder split into ten high and ten low bits:
    // U+1F600 leaves 0xF600, giving 0xD800 + 0x3D and 0xDC00 + 0x200.
    EXPECT_EQ(utf16(U'\U00010000'), (std::u16string{0xD800, 0xDC00}));
    EXPECT_EQ(utf16(U'\U0001F600'), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(utf16(U'\U0010FFFF'), (std::u16string{0xDBFF, 0xDFFF}));
}

}  // namespace
}  // namespace tandolin::eingabe_win32
