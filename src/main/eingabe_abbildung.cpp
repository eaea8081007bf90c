/*
 * Reduces the text and numbers of an input event to a named key or code point, a button, a pixel
 * or a click count. The functions keep no state, and text that names no key or character gives an
 * empty result. Callers try sondertaste_finden before einzelnes_zeichen, because a space is both a
 * named key and a character.
 */
#include "eingabe_abbildung.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace tandolin::eingabe_abbildung {

namespace {

using enum Sondertaste;

// Each row carries its own key, so the order is free, but a missing row would leave an empty name
// that matches empty text as Ruecktaste.
constexpr std::array<std::pair<std::string_view, Sondertaste>, sondertasten> namen{{
    {"Backspace", Ruecktaste},
    {"Tab", Tabulator},
    {"Enter", Eingabe},
    {"Shift", Umschalt},
    {"Control", Steuerung},
    {"Alt", Alt},
    {"CapsLock", Feststell},
    {"Escape", Escape},
    {" ", Leertaste},
    {"PageUp", BildAuf},
    {"PageDown", BildAb},
    {"End", Ende},
    {"Home", Pos1},
    {"ArrowLeft", Links},
    {"ArrowUp", Hoch},
    {"ArrowRight", Rechts},
    {"ArrowDown", Runter},
    {"Delete", Entfernen},
    {"Meta", Meta},
    {"F1", F1},
    {"F2", F2},
    {"F3", F3},
    {"F4", F4},
    {"F5", F5},
    {"F6", F6},
    {"F7", F7},
    {"F8", F8},
    {"F9", F9},
    {"F10", F10},
    {"F11", F11},
    {"F12", F12},
}};

// NaN becomes 0 and the rest is clamped before the cast, because converting a double outside the
// 32-bit range is undefined.
std::int32_t saettigend(double wert) {
    if (std::isnan(wert)) return 0;
    constexpr double unten = std::numeric_limits<std::int32_t>::min();
    constexpr double oben = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(wert, unten, oben));
}

}  // namespace

std::optional<Sondertaste> sondertaste_finden(std::string_view name) {
    for (const auto& [n, taste] : namen) {
        if (n == name) return taste;
    }
    return std::nullopt;
}

std::optional<char32_t> einzelnes_zeichen(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char erstes = b(0);
    std::size_t laenge;
    char32_t zeichen;
    if (erstes < 0x80) {
        laenge = 1;
        zeichen = erstes;
    } else if (erstes >= 0xC2 && erstes <= 0xDF) {
        laenge = 2;
        zeichen = erstes & 0x1F;
    } else if (erstes >= 0xE0 && erstes <= 0xEF) {
        laenge = 3;
        zeichen = erstes & 0x0F;
    } else if (erstes >= 0xF0 && erstes <= 0xF4) {
        laenge = 4;
        zeichen = erstes & 0x07;
    } else {
        return std::nullopt;
    }
    // Must precede the loop: it keeps b(i) in bounds and rejects text with more than one
    // character, such as "ab".
    if (text.size() != laenge) return std::nullopt;
    for (std::size_t i = 1; i < laenge; ++i) {
        if ((b(i) & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        zeichen = (zeichen << 6) | (b(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    constexpr char32_t kleinstes[] = {0, 0, 0x80, 0x800, 0x10000};
    if (zeichen < kleinstes[laenge] || zeichen > 0x10FFFF) return std::nullopt;
    if (zeichen >= 0xD800 && zeichen <= 0xDFFF) return std::nullopt;
    return zeichen;
}

Maustaste maustaste_waehlen(std::string_view name) {
    if (name == "mitte") return Maustaste::Mitte;
    if (name == "rechts") return Maustaste::Rechts;
    return Maustaste::Links;
}

std::int32_t achse_abbilden(float wert, std::int32_t anfang, std::uint32_t laenge) {
    // Without this, laenge - 1 would wrap to 4294967295.
    if (laenge == 0) return anfang;
    const float anteil = std::isnan(wert) ? wert : std::clamp(wert, 0.0f, 1.0f);
    // With anfang 1920, laenge 1080 and wert 0.5 this is 539.5, rounded to 540, so the pixel is
    // 2460. NaN ends as offset 0.
    const float produkt = static_cast<float>(laenge - 1) * anteil;
    const std::int32_t versatz = saettigend(std::round(produkt));
    return saettigend(static_cast<double>(anfang) + versatz);
}

std::uint32_t radklicks(std::int32_t schritt) {
    // Widened first because the absolute value of the smallest 32-bit number does not fit in 32
    // bits. A step of -3 gives 3, one of 500 gives 10.
    const std::int64_t betrag = std::abs(static_cast<std::int64_t>(schritt));
    return static_cast<std::uint32_t>(std::min<std::int64_t>(betrag, hoechstens_radklicks));
}

}  // namespace tandolin::eingabe_abbildung
