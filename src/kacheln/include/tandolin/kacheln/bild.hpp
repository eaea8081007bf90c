#pragma once

#include <cstdint>
#include <vector>

namespace tandolin {

// An RGBA picture: 4 bytes per pixel (R, G, B, A), rows from the top, no gaps.
struct Bild {
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;
    std::vector<std::uint8_t> pixel;  // breite * hoehe * 4 bytes
    bool operator==(const Bild&) const = default;
};

}  // namespace tandolin
