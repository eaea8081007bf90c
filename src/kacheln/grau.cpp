#include "grau.hpp"

#include <cstring>

namespace tandolin {

namespace {

// Weights in ten-thousandths are exact. The weighted sum plus one half is an integer below
// 2^24, so it is exact in single precision as well, and truncating its product with 1/10000
// gives the integer quotient for every sum that three bytes can make (checked for all of them
// by the tests): halves round away from zero, and the largest result is 255. Whole pixels are
// read as 32-bit words so that the loop runs on vector lanes.
[[gnu::always_inline]] inline void grau_innen(const std::uint8_t* pixel, std::size_t abstand,
                                              std::uint32_t breite, std::uint32_t hoehe,
                                              std::uint8_t* ziel, std::size_t zielabstand) {
    for (std::uint32_t y = 0; y < hoehe; ++y) {
        const std::uint8_t* __restrict p = pixel + y * abstand;
        std::uint8_t* __restrict z = ziel + y * zielabstand;
        for (std::size_t x = 0; x < breite; ++x) {
            std::uint32_t v;
            std::memcpy(&v, p + 4 * x, 4);
            const auto r = static_cast<float>(v & 0xFF);
            const auto g = static_cast<float>(v >> 8 & 0xFF);
            const auto b = static_cast<float>(v >> 16 & 0xFF);
            const float summe = 2126.0f * r + 7152.0f * g + 722.0f * b + 5000.0f;
            z[x] = static_cast<std::uint8_t>(static_cast<std::int32_t>(summe * (1.0f / 10000.0f)));
        }
    }
}

using Grau = void (*)(const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t, std::uint8_t*,
                      std::size_t);

void grau_basis(const std::uint8_t* pixel, std::size_t abstand, std::uint32_t breite,
                std::uint32_t hoehe, std::uint8_t* ziel, std::size_t zielabstand) {
    grau_innen(pixel, abstand, breite, hoehe, ziel, zielabstand);
}

#if defined(__x86_64__)
// The same loop built for AVX2, taken where the processor has it.
__attribute__((target("avx2"))) void grau_avx2(const std::uint8_t* pixel, std::size_t abstand,
                                               std::uint32_t breite, std::uint32_t hoehe,
                                               std::uint8_t* ziel, std::size_t zielabstand) {
    grau_innen(pixel, abstand, breite, hoehe, ziel, zielabstand);
}

Grau grau_waehlen() {
    return __builtin_cpu_supports("avx2") ? grau_avx2 : grau_basis;
}
#else
Grau grau_waehlen() {
    return grau_basis;
}
#endif

const Grau grau_gewaehlt = grau_waehlen();

}  // namespace

void grau_umwandeln(const std::uint8_t* pixel, std::size_t abstand, std::uint32_t breite,
                    std::uint32_t hoehe, std::uint8_t* ziel, std::size_t zielabstand) {
    grau_gewaehlt(pixel, abstand, breite, hoehe, ziel, zielabstand);
}

}  // namespace tandolin
