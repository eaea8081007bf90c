#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tandolin/kacheln/bild.hpp"

namespace tandolin::test {

// One marker segment of a JPEG file; `daten` is what follows the length field.
struct Segment {
    std::uint8_t marke = 0;
    std::vector<std::uint8_t> daten;
};

// The segments from SOI to SOS (SOI without data); nullopt if the bytes do not parse.
std::optional<std::vector<Segment>> segmente_lesen(const std::vector<std::uint8_t>& jpeg);

// Decodes with libjpeg into RGBA (grey repeated into R, G, B; alpha 255).
std::optional<Bild> dekodieren(const std::vector<std::uint8_t>& jpeg);

// A picture of noise from a seed.
Bild zufallsbild(std::uint32_t breite, std::uint32_t hoehe, std::uint32_t saat);

}  // namespace tandolin::test
