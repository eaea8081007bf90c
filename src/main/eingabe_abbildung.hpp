#pragma once
// Platform-neutral halves of input injection: which key a name means, where a normalised
// position lands, how many wheel clicks a step gives. Each platform maps the results onto its own
// input functions.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandolin::eingabe_abbildung {

// The keys the page may name; each platform assigns its own key code to each.
enum class Sondertaste : std::uint8_t {
    Ruecktaste,
    Tabulator,
    Eingabe,
    Umschalt,
    Steuerung,
    Alt,
    Feststell,
    Escape,
    Leertaste,
    BildAuf,
    BildAb,
    Ende,
    Pos1,
    Links,
    Hoch,
    Rechts,
    Runter,
    Entfernen,
    Meta,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};
inline constexpr std::size_t sondertasten = static_cast<std::size_t>(Sondertaste::F12) + 1;

// The key with exactly this name (case-sensitive), as a web page's keyboard events name it.
std::optional<Sondertaste> sondertaste_finden(std::string_view name);

// The code point when the text is exactly one well-formed UTF-8 character.
std::optional<char32_t> einzelnes_zeichen(std::string_view text);

enum class Maustaste : std::uint8_t { Links, Mitte, Rechts };

// "mitte" and "rechts" by name; every other text is the left button.
Maustaste maustaste_waehlen(std::string_view name);

// Pixel of a normalised position on one axis of a monitor: anfang + round((laenge - 1) * wert)
// with wert clamped to 0..1, in single precision, rounding half away from zero.
std::int32_t achse_abbilden(float wert, std::int32_t anfang, std::uint32_t laenge);

// Platforms that send the wheel one click at a time cap the clicks of one event, so a hostile
// step cannot flood the guest; the page sends -1, 0 or 1.
inline constexpr std::uint32_t hoechstens_radklicks = 10;
std::uint32_t radklicks(std::int32_t schritt);

}  // namespace tandolin::eingabe_abbildung
