#pragma once

#include <cstdint>
#include <variant>
#include <vector>

namespace tandolin {

// Picture-stream messages. One frame: Beginn, zero or more Kachel, Ende.
struct Beginn {
    std::uint16_t b = 0;  // picture as sent, after scaling
    std::uint16_t h = 0;
    bool operator==(const Beginn&) const = default;
};
struct Kachel {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t b = 0;
    std::uint16_t h = 0;
    std::vector<std::uint8_t> jpeg;  // one complete JPEG image of b x h pixels
    bool operator==(const Kachel&) const = default;
};
struct Ende {
    bool operator==(const Ende&) const = default;
};

using Bildnachricht = std::variant<Beginn, Kachel, Ende>;

}  // namespace tandolin
