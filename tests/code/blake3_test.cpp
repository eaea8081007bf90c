#include "hex.hpp"

#include <tandolin/code/blake3.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace tandolin {
namespace {

using test::hex_schreiben;

struct Vektoren {
    Blake3::Schluessel schluessel{};
    std::string kontext;
    nlohmann::json faelle;
};

const Vektoren& vektoren() {
    static const Vektoren v = [] {
        std::ifstream datei(TANDOLIN_TESTDATEN "/blake3/test_vectors.json");
        if (!datei) throw std::runtime_error("BLAKE3 test vectors not found");
        const auto j = nlohmann::json::parse(datei);
        Vektoren v;
        const auto schluessel = j.at("key").get<std::string>();
        if (schluessel.size() != v.schluessel.size()) throw std::runtime_error("bad key");
        std::copy(schluessel.begin(), schluessel.end(), v.schluessel.begin());
        v.kontext = j.at("context_string").get<std::string>();
        v.faelle = j.at("cases");
        return v;
    }();
    return v;
}

// The inputs of the vectors: 0, 1, ..., 250 repeated.
std::vector<std::uint8_t> eingabe(std::size_t laenge) {
    std::vector<std::uint8_t> daten(laenge);
    for (std::size_t i = 0; i < laenge; ++i) daten[i] = static_cast<std::uint8_t>(i % 251);
    return daten;
}

// Feeds the input in pieces whose sizes straddle block and chunk boundaries.
void stueckweise(Blake3& h, std::span<const std::uint8_t> daten) {
    static constexpr std::size_t groessen[] = {1, 63, 64, 65, 1023, 1024, 1025, 3000};
    for (std::size_t i = 0; !daten.empty(); ++i) {
        const std::size_t n = std::min(groessen[i % std::size(groessen)], daten.size());
        h.hinzufuegen(daten.first(n));
        daten = daten.subspan(n);
    }
}

struct Modus {
    const char* name;
    Blake3 (*neu)();
};
const Modus modi[] = {
    {"hash", [] { return Blake3(); }},
    {"keyed_hash", [] { return Blake3::mit_schluessel(vektoren().schluessel); }},
    {"derive_key", [] { return Blake3::ableitung(vektoren().kontext); }},
};

// Every length of the vector file, every mode, the whole extended output, and the same result
// whether the input arrives at once or in pieces.
TEST(Blake3, AlleVektoren) {
    ASSERT_FALSE(vektoren().faelle.empty());
    for (const auto& fall : vektoren().faelle) {
        const auto laenge = fall.at("input_len").get<std::size_t>();
        const auto daten = eingabe(laenge);
        for (const auto& modus : modi) {
            SCOPED_TRACE(std::string(modus.name) + ", input_len " + std::to_string(laenge));
            const auto erwartet = fall.at(modus.name).get<std::string>();
            ASSERT_GT(erwartet.size(), 2 * Blake3::ausgabe_laenge);

            Blake3 am_stueck = modus.neu();
            am_stueck.hinzufuegen(daten);
            std::vector<std::uint8_t> lang(erwartet.size() / 2);
            am_stueck.ausgeben(lang);
            EXPECT_EQ(hex_schreiben(lang), erwartet);
            EXPECT_EQ(hex_schreiben(am_stueck.ergebnis()), erwartet.substr(0, 64));

            Blake3 geteilt = modus.neu();
            stueckweise(geteilt, daten);
            EXPECT_EQ(hex_schreiben(geteilt.ergebnis()), erwartet.substr(0, 64));
        }
    }
}

// Reading the output leaves the state as it was: more input may follow.
TEST(Blake3, AusgabeLaesstZustand) {
    const auto daten = eingabe(5000);
    Blake3 h;
    h.hinzufuegen(std::span(daten).first(2048));
    const auto zwischen = h.ergebnis();
    EXPECT_EQ(h.ergebnis(), zwischen);
    h.hinzufuegen(std::span(daten).subspan(2048));
    EXPECT_EQ(h.ergebnis(), Blake3::hash(daten));
    EXPECT_NE(h.ergebnis(), zwischen);
}

// A few MiB through a deep tree, split two ways; also shows the hash runs at a usable speed.
TEST(Blake3, GrosseEingabe) {
    const auto daten = eingabe((8u << 20) + 17);
    Blake3 geteilt;
    stueckweise(geteilt, daten);
    EXPECT_EQ(geteilt.ergebnis(), Blake3::hash(daten));
}

}  // namespace
}  // namespace tandolin
