#pragma once
// A parsed JSON value that keeps what the strict reader needs and a plain DOM loses: the kind
// of every number as written, and object members in order, repeated names included.

#include <tandolin/fehler.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tandolin::json {

enum class ZahlArt : std::uint8_t {
    vorzeichenlos,  // digits only
    negativ,        // a minus sign, digits only ("-0" included, with i == 0)
    sonst           // a fraction or an exponent, or an integer beyond 64 bits
};

struct Zahl {
    ZahlArt art = ZahlArt::sonst;
    std::uint64_t u = 0;  // for vorzeichenlos
    std::int64_t i = 0;   // for negativ
    float f = 0;          // the nearest 32-bit float, infinite beyond its range
    double d = 0;         // for sonst: the 64-bit value (for error texts)
};

struct Wert;
struct Glied;
using Feld = std::vector<Wert>;
using Objekt = std::vector<Glied>;

struct Wert {
    std::variant<std::nullptr_t, bool, Zahl, std::string, Feld, Objekt> inhalt;
};

struct Glied {
    std::string name;
    Wert wert;
};

// Parses exactly one strict JSON value (whitespace around it allowed). `huellen` containers
// around the values that count (the object around a command's arguments) add to the nesting
// limit, so each of those values may nest as deep as a message.
Ergebnis<Wert> lesen(std::span<const std::uint8_t> text, int huellen = 0);
inline Ergebnis<Wert> lesen(std::string_view text, int huellen = 0) {
    return lesen({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, huellen);
}

// The nearest float to a decimal number text whose 64-bit value is `d` (finite).
float f32_aus_text(std::string_view text, double d);

// Short description of a value's kind for error texts.
std::string_view art_name(const Wert& w);

}  // namespace tandolin::json
