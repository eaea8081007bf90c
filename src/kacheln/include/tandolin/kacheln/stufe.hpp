#pragma once

#include <array>
#include <cstdint>

namespace tandolin {

// Picture levels, from best to most frugal.
enum class Stufe : std::uint8_t { Klar = 1, Sparsam = 2, Notfall = 3 };

// The four values of a level that steer one frame; the tile encoder compares all four with
// the previous frame's.
struct Stufenwerte {
    std::uint32_t max_breite = 0;  // wider pictures are scaled down to this width
    std::uint32_t bilder_pro_sekunde = 0;
    std::uint8_t jpeg_qualitaet = 0;  // 1..100
    bool grau = false;                // tiles as 8-bit grey
    bool operator==(const Stufenwerte&) const = default;
};

// One row of the level table.
struct Stufenzeile {
    Stufe stufe = Stufe::Klar;
    Stufenwerte werte;
    // Consecutive fast frames the automatic mode must exceed before it moves one level up.
    std::uint32_t aufstieg_nach = 0;
};

inline constexpr std::array<Stufenzeile, 3> stufentabelle{{
    {Stufe::Klar, {1920, 12, 78, false}, 180},
    {Stufe::Sparsam, {1280, 6, 58, false}, 90},
    {Stufe::Notfall, {960, 2, 45, true}, 30},
}};

constexpr const Stufenzeile& stufenzeile(Stufe stufe) {
    return stufentabelle[static_cast<std::uint8_t>(stufe) - 1];
}

}  // namespace tandolin
