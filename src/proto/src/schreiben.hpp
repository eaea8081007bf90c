#pragma once
// Pieces shared by the writer and the readers.

#include <string>
#include <string_view>

namespace tandolin::json {

// Wire names, indexed like the variants of Steuer and Eingabe and the values of Qualitaet.
inline constexpr std::string_view steuer_namen[] = {
    "hallo", "willkommen", "abgelehnt", "modus", "steuern", "eingabe", "vollbild", "tschuess"};
inline constexpr std::string_view eingabe_namen[] = {"maus", "taste", "knopf", "rad"};
inline constexpr std::string_view modus_namen[] = {"auto", "klar", "sparsam", "notfall"};

// A JSON string: escapes only '"', '\\' and the characters below code 32.
void text_schreiben(std::string& ziel, std::string_view text);

// A 32-bit float in its shortest round-trip digits; plain for decimal exponents -6..12 (always
// with a point), otherwise d[.ddd]e±E; null when not finite.
void f32_schreiben(std::string& ziel, float wert);

}  // namespace tandolin::json
