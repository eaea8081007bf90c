#include "grau.hpp"

namespace tandolin {

void grau_umwandeln(const std::uint8_t* pixel, std::size_t abstand, std::uint32_t breite,
                    std::uint32_t hoehe, std::uint8_t* ziel) {
    // Weights in ten-thousandths are exact; the sum is never negative, so adding half and
    // dividing rounds halves away from zero. The largest result is 255.
    for (std::uint32_t y = 0; y < hoehe; ++y) {
        const std::uint8_t* __restrict p = pixel + y * abstand;
        std::uint8_t* __restrict z = ziel + std::size_t{y} * breite;
        for (std::uint32_t x = 0; x < breite; ++x) {
            const std::uint32_t summe =
                2126u * p[4 * x] + 7152u * p[4 * x + 1] + 722u * p[4 * x + 2];
            z[x] = static_cast<std::uint8_t>((summe + 5000u) / 10000u);
        }
    }
}

}  // namespace tandolin
