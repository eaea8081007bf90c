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

// The picture as one JPEG the plain way: libjpeg converts RGBA to colour itself, or takes the
// grey values given in R; 1 x 1 sampling, the IJG quality scaling, the standard Huffman
// tables. Its segments in libjpeg's own order (the tables before SOF0).
std::vector<std::uint8_t> einfach_kodieren(const Bild& bild, int qualitaet, bool grau);

// A picture of noise from a seed.
Bild zufallsbild(std::uint32_t breite, std::uint32_t hoehe, std::uint32_t saat);

}  // namespace tandolin::test
