#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tandolin {

// One remote input event. The order of the variants is part of the wire format.
struct Maus {
    float x = 0;  // 0 = left edge, 1 = right edge of the shown picture
    float y = 0;
    bool operator==(const Maus&) const = default;
};
struct Taste {
    std::string taste;  // key name as the page reports it ("Enter", "a", " ")
    bool unten = false;
    bool operator==(const Taste&) const = default;
};
struct Knopf {
    std::string knopf;  // "links", "mitte", "rechts"
    bool unten = false;
    bool operator==(const Knopf&) const = default;
};
struct Rad {
    std::int32_t dx = 0;
    std::int32_t dy = 0;  // positive scrolls down
    bool operator==(const Rad&) const = default;
};

using Eingabe = std::variant<Maus, Taste, Knopf, Rad>;

}  // namespace tandolin
