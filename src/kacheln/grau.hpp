#pragma once

#include <cstddef>
#include <cstdint>

namespace tandolin {

inline constexpr std::uint32_t kachel_max_breite = 64;
inline constexpr std::uint32_t kachel_max_hoehe = 64;

// RGBA to 8-bit grey with the BT.709 luma weights on the stored values, rounded half up.
// Rows are `abstand` bytes apart in `pixel` and `zielabstand` bytes apart in `ziel`.
void grau_umwandeln(const std::uint8_t* pixel, std::size_t abstand, std::uint32_t breite,
                    std::uint32_t hoehe, std::uint8_t* ziel, std::size_t zielabstand);

}  // namespace tandolin
