#pragma once

#include <cstdint>

#include "tandolin/kacheln/bild.hpp"

namespace tandolin::bench {

// A desktop-like picture: gradient background, windows with frames, title bars and text, a
// task bar, and a photo-like area of smoothed noise. The same seed gives the same picture.
Bild schreibtisch(std::uint32_t breite, std::uint32_t hoehe, std::uint32_t saat = 1);

}  // namespace tandolin::bench
