#pragma once
// The arithmetic and the tables of input injection on Windows, free of any Windows header so that
// they can be tested on every platform. The constants carry the values of the Windows API.

#include "eingabe_abbildung.hpp"

#include <cstdint>
#include <string>

namespace tandolin::eingabe_win32 {

inline constexpr std::uint32_t maus_bewegung = 0x0001;  // MOUSEEVENTF_MOVE
inline constexpr std::uint32_t maus_absolut = 0x8000;   // MOUSEEVENTF_ABSOLUTE
inline constexpr std::uint32_t maus_rad = 0x0800;       // MOUSEEVENTF_WHEEL
inline constexpr std::uint32_t maus_rad_quer = 0x1000;  // MOUSEEVENTF_HWHEEL
inline constexpr std::int32_t rad_raste = 120;          // WHEEL_DELTA: one notch
inline constexpr std::uintptr_t zusatzinfo = 100;       // dwExtraInfo of every injected event

struct Tastencode {
    std::uint16_t virtuell = 0;  // virtual-key code
    bool erweitert = false;      // sent with KEYEVENTF_EXTENDEDKEY
    bool operator==(const Tastencode&) const = default;
};

// The virtual key of a named key.
Tastencode tastencode(eingabe_abbildung::Sondertaste taste);

// The mouse-event flag that presses (unten) or releases a button.
std::uint32_t knopf_flagge(eingabe_abbildung::Maustaste knopf, bool unten);

// A pixel coordinate in the 0..65535 range of an absolute move over a screen `ausdehnung` pixels
// long: pixel * 65535 / (ausdehnung - 1), rounded to the nearest integer, half away from zero.
// A screen of one pixel has only the coordinate 0. Saturates at the limits of 32 bits.
std::int32_t normieren(std::int32_t pixel, std::int32_t ausdehnung);

// The mouseData of a wheel event: schritt * faktor in 32 bits, wrapping around on overflow.
std::uint32_t raddaten(std::int32_t schritt, std::int32_t faktor);

// The UTF-16 units of a code point (two for one outside the Basic Multilingual Plane).
std::u16string utf16(char32_t zeichen);

}  // namespace tandolin::eingabe_win32
