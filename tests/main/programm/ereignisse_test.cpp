/*
 * Pins down the JSON text the page receives, first from the payload functions and base64 by
 * themselves, then through Oberflaeche, which pairs each payload with its event name and hands
 * both to a callback. No dispatcher or runtime takes part.
 */
#include <tandolin/main/oberflaeche.hpp>

#include <gtest/gtest.h>

namespace tandolin {
namespace {

// Keys come in alphabetical order and without blanks, so a reordering fails too. 4294967295 is the
// largest 32-bit unsigned value; read as signed it would appear as -1.
TEST(Ereignisse, PayloadsByteForByte) {
    const std::pair<std::string, std::string> faelle[] = {
        {gast_nutzlast(gast::Wartet{}), R"({"art":"wartet"})"},
        {gast_nutzlast(gast::Verbunden{"Jo \"J\" \\ \xC3\xA4\n"}),
         R"({"art":"verbunden","helfer":"Jo \"J\" \\ ä\n"})"},
        {gast_nutzlast(gast::Beendet{"Der Code ist abgelaufen."}),
         R"({"art":"beendet","grund":"Der Code ist abgelaufen."})"},
        {anfrage_nutzlast("Ana"), R"({"art":"anfrage","helfer":"Ana"})"},
        {helfer_nutzlast(helfer::Verbunden{4294967295u, 1080}),
         R"({"art":"verbunden","breite":4294967295,"hoehe":1080})"},
        {helfer_nutzlast(helfer::Steuern{true}), R"({"art":"steuern","erlaubt":true})"},
        {helfer_nutzlast(helfer::Beendet{"Verbindung beendet."}),
         R"({"art":"beendet","grund":"Verbindung beendet."})"},
        {bild_nutzlast(Beginn{1920, 1080}), R"({"art":"beginn","b":1920,"h":1080})"},
        {bild_nutzlast(Kachel{65535, 64, 32, 16, {0xFF, 0xD8, 0xFF}}),
         R"({"art":"kachel","b":32,"h":16,"jpeg":"/9j/","x":65535,"y":64})"},
        {bild_nutzlast(Kachel{0, 0, 64, 64, {}}),
         R"({"art":"kachel","b":64,"h":64,"jpeg":"","x":0,"y":0})"},
        {bild_nutzlast(Ende{}), R"({"art":"ende"})"},
    };
    for (const auto& [ist, soll] : faelle) EXPECT_EQ(ist, soll);
}

TEST(Ereignisse, ControlCharactersAreEscaped) {
    EXPECT_EQ(gast_nutzlast(gast::Beendet{std::string("a\x01\x1F\x7F", 4)}),
              "{\"art\":\"beendet\",\"grund\":\"a\\u0001\\u001f\x7F\"}");
}

// One leftover byte is padded with two =, two bytes with one, three with none. FB FF reaches + and
// /, which the URL variant of the alphabet replaces.
TEST(Ereignisse, Base64) {
    const std::pair<std::vector<std::uint8_t>, std::string> faelle[] = {
        {{}, ""},
        {{0x00}, "AA=="},
        {{0xFB, 0xFF}, "+/8="},
        {{0x4D, 0x61, 0x6E}, "TWFu"},
        {{0x4D, 0x61, 0x6E, 0x4D}, "TWFuTQ=="},
    };
    for (const auto& [bytes, text] : faelle) EXPECT_EQ(base64(bytes), text);
    std::vector<std::uint8_t> lang(3000, 0xAB);
    EXPECT_EQ(base64(lang).size(), 4000u);  // no line breaks
}

TEST(Ereignisse, EachCallBecomesOneEventInOrder) {
    std::vector<std::pair<std::string, std::string>> gesendet;
    Oberflaeche o(std::make_shared<Zustand>(), [&](std::string_view e, std::string n) {
        gesendet.emplace_back(std::string(e), std::move(n));
    });
    // The list is compared right after these calls, so each must have sent its event before
    // returning.
    o.bild_melden(Beginn{64, 64});
    o.bild_melden(Ende{});
    o.helfer_melden(helfer::Steuern{false});
    o.gast_melden(gast::Wartet{});
    const decltype(gesendet) erwartet = {
        {"bild", R"({"art":"beginn","b":64,"h":64})"},
        {"bild", R"({"art":"ende"})"},
        {"helfer", R"({"art":"steuern","erlaubt":false})"},
        {"gast", R"({"art":"wartet"})"},
    };
    EXPECT_EQ(gesendet, erwartet);
}

}  // namespace
}  // namespace tandolin
