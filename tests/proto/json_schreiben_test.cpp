// The exact texts the writer produces, and round trips through the reader.
#include "steuer_drucken.hpp"

#include <tandolin/proto/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tandolin {
namespace {

// Pins the exact text that steuer_zu_json produces and checks that steuer_aus_json turns such text
// back into an equal message. The first three tests compare the writer's output with literal text:
// one table for message kinds, one for floats, one test for string escapes. The last one runs a
// list of messages through writer and reader and compares the results with the originals, so it
// needs no expected texts.
struct Schreibfall {
    Steuer nachricht;
    std::string_view text;
};

TEST(SteuerSchreiben, GibtDieFestgelegtenTexteByteFuerByte) {
    // Integer fields are tried at their limits: 4294967295 fills 32 unsigned bits, and Rad takes
    // both ends of a signed int. The lowest is spelled -2147483647 - 1 because 2147483648 alone
    // does not fit an int.
    const std::vector<Schreibfall> faelle = {
        {Tschuess{}, R"({"t":"tschuess"})"},
        {Vollbild{}, R"({"t":"vollbild"})"},
        {Hallo{1, "Helfer"}, R"({"t":"hallo","version":1,"name":"Helfer"})"},
        {Hallo{4294967295u, ""}, R"({"t":"hallo","version":4294967295,"name":""})"},
        {Willkommen{800, 600}, R"({"t":"willkommen","breite":800,"hoehe":600})"},
        {Abgelehnt{"Nicht zugelassen."}, R"({"t":"abgelehnt","grund":"Nicht zugelassen."})"},
        {Modus{Qualitaet::Sparsam}, R"({"t":"modus","modus":"sparsam"})"},
        {Modus{Qualitaet::Auto}, R"({"t":"modus","modus":"auto"})"},
        {Steuern{false}, R"({"t":"steuern","erlaubt":false})"},
        {Steuern{true}, R"({"t":"steuern","erlaubt":true})"},
        {EingabeNachricht{Rad{0, 1}}, R"({"t":"eingabe","art":"rad","dx":0,"dy":1})"},
        {EingabeNachricht{Rad{-1, 0}}, R"({"t":"eingabe","art":"rad","dx":-1,"dy":0})"},
        {EingabeNachricht{Rad{-2147483647 - 1, 2147483647}},
         R"({"t":"eingabe","art":"rad","dx":-2147483648,"dy":2147483647})"},
        {EingabeNachricht{Knopf{"links", true}},
         R"({"t":"eingabe","art":"knopf","knopf":"links","unten":true})"},
        {EingabeNachricht{Taste{"Enter", false}},
         R"({"t":"eingabe","art":"taste","taste":"Enter","unten":false})"},
        {EingabeNachricht{Maus{0.5f, 1.0f}}, R"({"t":"eingabe","art":"maus","x":0.5,"y":1.0})"},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(steuer_zu_json(fall.nachricht), fall.text);
    }
    // Counted by hand: two braces, "t" with its quotes (3), the colon and "tschuess" with its
    // quotes (10) make 16.
    EXPECT_EQ(steuer_zu_json(Tschuess{}).size(), 16u);
}

TEST(SteuerSchreiben, SchreibtFloatsKuerzestUndNachFormregel) {
    const float inf = std::numeric_limits<float>::infinity();
    // Finite values get the shortest digits that still name the same float, so 1/3 becomes
    // 0.33333334, and whole numbers keep a ".0". Plain notation holds at 0.000001 and at 1e12;
    // 1.5e-7 and 1e13 already take an exponent. Infinities and NaN become null, as JSON has no
    // number for them.
    const struct {
        float wert;
        std::string_view text;
    } faelle[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1.0f, "1.0"},
        {100.0f, "100.0"},
        {12.25f, "12.25"},
        {-1.5f, "-1.5"},
        {1.0f / 3.0f, "0.33333334"},
        {0.1f, "0.1"},
        {0.000001f, "0.000001"},
        {0.0000015f, "0.0000015"},
        {1e-7f, "1e-7"},
        {1.5e-7f, "1.5e-7"},
        {-1e-7f, "-1e-7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {2.5e13f, "2.5e+13"},
        {123456.7f, "123456.7"},
        {3.4028235e38f, "3.4028235e+38"},
        {1e-45f, "1e-45"},
        {inf, "null"},
        {-inf, "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& fall : faelle) {
        // Comparing text instead of numbers tells -0.0 from 0.0, which are equal as floats.
        const std::string erwartet =
            R"({"t":"eingabe","art":"maus","x":)" + std::string(fall.text) + R"(,"y":0.0})";
        EXPECT_EQ(steuer_zu_json(EingabeNachricht{Maus{fall.wert, 0.0f}}), erwartet);
    }
}

TEST(SteuerSchreiben, MaskiertNurAnfuehrungszeichenBackslashUndSteuerzeichen) {
    // quote, backslash, line feed, code 1, slash, a-umlaut, DEL, and the named escapes.
    const std::string grund = "\"\\\n\x01/\xC3\xA4\x7f\b\t\f\r\x1f";
    // In the raw parts a backslash stands for itself, so \n there is the two-character escape. The
    // middle literal is an ordinary one and yields the bytes C3 A4 7F, which must pass through
    // unescaped.
    const std::string erwartet = R"({"t":"abgelehnt","grund":"\"\\\n\u0001/)"
                                 "\xC3\xA4\x7f"
                                 R"(\b\t\f\r\u001f"})";
    EXPECT_EQ(steuer_zu_json(Abgelehnt{grund}), erwartet);
    EXPECT_EQ(steuer_zu_json(EingabeNachricht{Taste{"\"\\\n\x01\xC3\xA4", true}}),
              R"({"t":"eingabe","art":"taste","taste":"\"\\\n\u0001)"
              "\xC3\xA4"
              R"(","unten":true})");

    // Reads the expected text, not the writer's output, so the reader is checked even when the
    // comparison above fails.
    auto zurueck = steuer_aus_json(erwartet);
    ASSERT_TRUE(zurueck) << zurueck.fehler().kette();
    EXPECT_EQ(*zurueck, Steuer{Abgelehnt{grund}});

    // Every character below 32 with its escape.
    std::string alle;
    // Appending one char at a time keeps code 0, where a string built from a plain literal would
    // end.
    for (int c = 0; c < 32; ++c) alle += static_cast<char>(c);
    const std::string text = steuer_zu_json(Abgelehnt{alle});
    EXPECT_EQ(text,
              R"({"t":"abgelehnt","grund":"\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007)"
              R"(\b\t\n\u000b\f\r\u000e\u000f\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017)"
              R"(\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f"})");
    auto alle_zurueck = steuer_aus_json(text);
    ASSERT_TRUE(alle_zurueck) << alle_zurueck.fehler().kette();
    EXPECT_EQ(*alle_zurueck, Steuer{Abgelehnt{alle}});
}

TEST(SteuerSchreiben, JedeVarianteKommtGleichZurueck) {
    // Infinities and NaN are left out: they are written as null, so their value could not come
    // back.
    const std::vector<Steuer> nachrichten = {
        Hallo{1, "Anna \xC3\x96zt\xC3\xBCrk \"A\""},
        Willkommen{1920, 1080},
        Abgelehnt{"Falsche Version."},
        Modus{Qualitaet::Notfall},
        Modus{Qualitaet::Klar},
        Steuern{true},
        EingabeNachricht{Maus{0.33333334f, 1e-7f}},
        EingabeNachricht{Maus{-0.0f, 3.4028235e38f}},
        EingabeNachricht{Taste{" ", true}},
        EingabeNachricht{Taste{"", false}},
        EingabeNachricht{Knopf{"rechts", false}},
        EingabeNachricht{Rad{-1, 1}},
        Vollbild{},
        Tschuess{},
    };
    for (const auto& n : nachrichten) {
        const std::string text = steuer_zu_json(n);
        SCOPED_TRACE(text);
        // With start position 0, rfind can match only at index 0, which makes this a prefix check.
        EXPECT_EQ(text.rfind(R"({"t":")", 0), 0u);
        // The spaces in the name and in Taste{" "} lie inside strings, so they do not count as
        // padding.
        EXPECT_TRUE(test::kompakt(text));
        auto zurueck = steuer_aus_json(text);
        ASSERT_TRUE(zurueck) << zurueck.fehler().kette();
        EXPECT_EQ(*zurueck, n);
    }
}

}  // namespace
}  // namespace tandolin
