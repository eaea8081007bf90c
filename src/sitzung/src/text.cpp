/*
 * Tidies names given as UTF-8 text. Both public functions first split the name into scalar values,
 * dropping bytes that form no valid sequence, and then join the original bytes of the characters
 * they keep. One removes control characters and caps the length; the other trims white space at
 * both ends and falls back to a fixed name when nothing is left.
 */
#include <tandolin/sitzung/text.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace tandolin {
namespace {

struct Zeichen {
    char32_t wert;
    // Points into the text that was split, so that text must outlive the Zeichen.
    std::string_view bytes;
};

// Next scalar value of UTF-8 text, or nullopt for an invalid sequence (then one byte is skipped).
std::optional<Zeichen> naechstes(std::string_view text, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t laenge = b0 < 0x80           ? 1
                         : (b0 >> 5) == 0x6  ? 2
                         : (b0 >> 4) == 0xE  ? 3
                         : (b0 >> 3) == 0x1E ? 4
                                             : 0;
    if (laenge == 0 || pos + laenge > text.size()) {
        ++pos;
        return std::nullopt;
    }
    // The mask keeps the payload bits of the lead byte: E2 82 AC starts with 2, then becomes 0x82
    // and finally 0x20AC.
    char32_t wert = laenge == 1 ? b0 : b0 & (0x7F >> laenge);
    for (std::size_t i = 1; i < laenge; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is read again: E2
            // followed by "1" still yields the "1".
            ++pos;
            return std::nullopt;
        }
        wert = (wert << 6) | (b & 0x3F);
    }
    static constexpr char32_t kleinster[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms fail the first test: C0 B3 decodes to 0x33, below the 0x80 that two bytes
    // must reach.
    if (wert < kleinster[laenge] || wert > 0x10FFFF || (wert >= 0xD800 && wert <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    Zeichen z{wert, text.substr(pos, laenge)};
    pos += laenge;
    return z;
}

std::vector<Zeichen> zerlegen(std::string_view text) {
    std::vector<Zeichen> zeichen;
    for (std::size_t pos = 0; pos < text.size();)
        if (auto z = naechstes(text, pos)) zeichen.push_back(*z);
    return zeichen;
}

bool steuerzeichen(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool leerraum(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string name_saeubern(std::string_view name) {
    std::string ergebnis;
    std::size_t behalten = 0;
    for (const Zeichen& z : zerlegen(name)) {
        if (steuerzeichen(z.wert)) continue;
        // Counts scalar values, not bytes; skipped control characters do not use up the limit.
        if (behalten++ == max_helfername) break;
        ergebnis += z.bytes;
    }
    return ergebnis;
}

std::string name_fuer_hallo(std::string_view name) {
    const auto zeichen = zerlegen(name);
    std::size_t anfang = 0, ende = zeichen.size();
    while (anfang < ende && leerraum(zeichen[anfang].wert)) ++anfang;
    while (ende > anfang && leerraum(zeichen[ende - 1].wert)) --ende;
    if (anfang == ende) return "Helfer";
    std::string ergebnis;
    for (std::size_t i = anfang; i < ende; ++i) ergebnis += zeichen[i].bytes;
    return ergebnis;
}

}  // namespace tandolin
