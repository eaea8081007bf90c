#pragma once
// Cases of the input arithmetic, checked natively by GoogleTest and again by the Windows test
// program, so both compilers' builds of it agree.

#include <cstdint>
#include <limits>

namespace rechenfaelle {

inline constexpr std::int32_t groesste = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int32_t kleinste = std::numeric_limits<std::int32_t>::min();

struct Normierung {
    std::int32_t pixel, ausdehnung, erwartet;
};
inline constexpr Normierung normierungsfaelle[] = {
    {960, 1920, 32785},  // (960 * 65535 + 959) / 1919, truncated
    {0, 1920, 0},
    {1919, 1920, 65535},
    {1, 1920, 34},    // 34.15
    {1, 3, 32768},    // 32767.5: half away from zero
    {-1, 3, -32768},  // and below zero as well
    {-1, 1920, -34},
    {0, 1, 0},  // one pixel, no division by zero
    {5, 0, 0},
    {groesste, 2, groesste},  // saturates
    {kleinste, 2, kleinste},
};

struct Rad {
    std::int32_t schritt, faktor;
    std::uint32_t erwartet;
};
inline constexpr Rad radfaelle[] = {
    {1, -120, 0xFFFFFF88u},  // -120: scrolling down turns the wheel towards the user
    {-1, -120, 120u},       {1, 120, 120u}, {3, 120, 360u}, {groesste, -120, 120u},  // wraps around
    {kleinste, 120, 0u},
};

}  // namespace rechenfaelle
