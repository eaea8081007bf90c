#pragma once

#include <cstdint>
#include <vector>

#include "tandolin/kacheln/bild.hpp"

namespace tandolin {

struct Bildgroesse {
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;
    bool operator==(const Bildgroesse&) const = default;
};

// The size a picture is sent at: pictures wider than max_breite shrink to that width, keeping
// the aspect ratio (height rounded down, at least 1); others keep their size.
Bildgroesse skalierte_groesse(std::uint32_t breite, std::uint32_t hoehe, std::uint32_t max_breite);

// Whether this processor runs the scaler's wide-vector (AVX2) loops.
bool breite_vektoren_verfuegbar();

// Resizes RGBA pictures with the triangle filter, separably: vertically into 32-bit floats,
// then horizontally into bytes. The weights are kept for the next picture of the same sizes,
// which is the usual case from one frame to the next.
class Skalierer {
  public:
    // The wide-vector loops are taken where available; tests ask for the baseline ones too.
    explicit Skalierer(bool breite_vektoren = breite_vektoren_verfuegbar());

    Bild skalieren(const Bild& quelle, Bildgroesse ziel);

    // Filter weights of one direction: for each target line the first source line and a
    // fixed number of weights (zero-padded) that sum to 1.
    struct Gewichte {
        std::uint32_t quelle = 0;
        std::uint32_t ziel = 0;
        std::uint32_t breite = 0;  // weights per target line
        std::vector<std::uint32_t> anfang;
        std::vector<float> gewicht;  // ziel * breite
        std::vector<float> paare;    // the same, laid out for two target lines at a time
    };

  private:
    bool breit_;
    Gewichte senkrecht_;
    Gewichte waagrecht_;
    std::vector<float> zeile_;     // one vertically filtered row
    std::vector<float> ergebnis_;  // one target row before rounding
};

}  // namespace tandolin
