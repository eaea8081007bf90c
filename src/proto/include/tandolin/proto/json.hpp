#pragma once
// The JSON form of the control messages, the input events and the quality mode.
//
// The writer produces compact UTF-8 text with the tag member first. The reader is strict: one
// RFC 8259 value, number kinds taken from their written form, at most 127 nesting levels, no
// repeated tag or field; it accepts the object form (tag at any position, unknown members
// ignored) and the array form (tag first, then the fields in declaration order).

#include <tandolin/fehler.hpp>
#include <tandolin/proto/eingabe.hpp>
#include <tandolin/proto/steuer.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tandolin {

// The variants by their index in Steuer and Eingabe.
enum class SteuerArt : std::uint8_t {
    Hallo,
    Willkommen,
    Abgelehnt,
    Modus,
    Steuern,
    Eingabe,
    Vollbild,
    Tschuess
};
enum class EingabeArt : std::uint8_t { Maus, Taste, Knopf, Rad };

// Deepest nesting of arrays and objects a reader takes; the outermost value is level 1.
inline constexpr int json_tiefe_max = 127;

// Wire names: "auto", "klar", "sparsam", "notfall".
std::string_view modus_name(Qualitaet modus);

// Compact JSON text of one message. Cannot fail.
std::string steuer_zu_json(const Steuer& nachricht);
// The same, appended to `ziel`.
void steuer_zu_json(const Steuer& nachricht, std::string& ziel);

// One control message from the bytes of one frame body. The error describes what was wrong;
// it is meant for diagnostics only.
Ergebnis<Steuer> steuer_aus_json(std::span<const std::uint8_t> text);
Ergebnis<Steuer> steuer_aus_json(std::string_view text);

// Exact, case-sensitive wire names.
Ergebnis<SteuerArt> steuer_variante_erkennen(std::string_view name);
Ergebnis<EingabeArt> eingabe_variante_erkennen(std::string_view name);
Ergebnis<Qualitaet> modus_erkennen(std::string_view name);

// The argument `modus` of the command `modus`: a wire name, or an object whose one member is a
// wire name with the value null. (Inside a message, an empty object as that value is taken too.)
// From the argument's JSON text, read by the strict reader (the command reads it within its
// arguments object, see argumente.hpp).
Ergebnis<Qualitaet> modus_aus_json_text(std::string_view json_text);

// The argument `e` of the command `eingabe`: an object or an array; the tag must be a string
// (a variant number is taken only on the control stream).
Ergebnis<Eingabe> eingabe_aus_json_text(std::string_view json_text);

}  // namespace tandolin
