#include <tandolin/sitzung/stufenwahl.hpp>
#include <tandolin/sitzung/text.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandolin {
namespace {

struct Fall {
    const char* name;
    Autostand vorher;
    std::int64_t sendezeit_ms;
    Autostand nachher;
};

TEST(Stufenwahl, SchwellenDerTabelle) {
    using enum Stufe;
    const std::vector<Fall> faelle = {
        {"Klar 166 ms bleibt", {Klar, 5}, 166, {Klar, 0}},
        {"Klar 167 ms steigt ab", {Klar, 5}, 167, {Sparsam, 0}},
        {"Klar 26 ms ist schnell", {Klar, 5}, 26, {Klar, 6}},
        {"Klar 27 ms setzt zurueck", {Klar, 5}, 27, {Klar, 0}},
        {"Klar nach 181 schnellen von vorn", {Klar, 180}, 0, {Klar, 0}},
        {"Sparsam 90. schnelles bleibt", {Sparsam, 89}, 54, {Sparsam, 90}},
        {"Sparsam 91. schnelles steigt auf", {Sparsam, 90}, 54, {Klar, 0}},
        {"Sparsam 55 ms setzt zurueck", {Sparsam, 50}, 55, {Sparsam, 0}},
        {"Sparsam 333 ms steigt ab", {Sparsam, 50}, 333, {Notfall, 0}},
        {"Notfall 30. schnelles bleibt", {Notfall, 29}, 165, {Notfall, 30}},
        {"Notfall 31. schnelles steigt auf", {Notfall, 30}, 165, {Sparsam, 0}},
        {"Notfall 166 ms setzt zurueck", {Notfall, 10}, 166, {Notfall, 0}},
        {"Notfall 1000 ms setzt nur zurueck", {Notfall, 10}, 1000, {Notfall, 0}},
        {"Notfall 1001 ms bleibt unten", {Notfall, 10}, 1001, {Notfall, 0}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(stufe_anpassen(f.vorher, f.sendezeit_ms), f.nachher);
    }
}

TEST(Stufenwahl, ModusBestimmtDieStufe) {
    EXPECT_EQ(stufe_fuer(Qualitaet::Auto, Stufe::Sparsam), Stufe::Sparsam);
    EXPECT_EQ(stufe_fuer(Qualitaet::Klar, Stufe::Notfall), Stufe::Klar);
    EXPECT_EQ(stufe_fuer(Qualitaet::Sparsam, Stufe::Klar), Stufe::Sparsam);
    EXPECT_EQ(stufe_fuer(Qualitaet::Notfall, Stufe::Klar), Stufe::Notfall);
}

TEST(Helfername, GastSaeubertUndKuerzt) {
    std::string umlaute;
    for (int i = 0; i < 40; ++i) umlaute += "\xC3\xA4";  // ä
    const struct {
        std::string eingabe, erwartet;
    } faelle[] = {
        {"Anna\tB\nC\xC2\x85"
         "D",
         "AnnaBCD"},
        {std::string(50, 'x'), std::string(40, 'x')},
        {umlaute, umlaute},
        {umlaute + "\xC3\xA4", umlaute},
        {"  Leer  ", "  Leer  "},
        {"", ""},
        {std::string("\x7F\x01", 2), ""},
    };
    for (const auto& f : faelle) EXPECT_EQ(name_saeubern(f.eingabe), f.erwartet) << f.eingabe;
}

TEST(Helfername, HelferEntferntLeerraumAnDenEnden) {
    const struct {
        std::string eingabe, erwartet;
    } faelle[] = {
        {"  Bea  ", "Bea"},
        {"\xE3\x80\x80"
         "Bea\xC2\xA0",
         "Bea"},  // ideographic space, no-break space
        {"   ", "Helfer"},
        {"", "Helfer"},
        {"B e a", "B e a"},
        {std::string(200, 'y'), std::string(200, 'y')},
    };
    for (const auto& f : faelle) EXPECT_EQ(name_fuer_hallo(f.eingabe), f.erwartet) << f.eingabe;
}

}  // namespace
}  // namespace tandolin
