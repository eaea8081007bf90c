#pragma once
// The automatic picture level: a pure function of the current level, the count of consecutive
// fast frames and how long the last frame took to write.

#include <tandolin/kacheln/stufe.hpp>
#include <tandolin/proto/steuer.hpp>

#include <cstdint>

namespace tandolin {

struct Autostand {
    Stufe stufe = Stufe::Klar;
    std::uint32_t schnelle_bilder = 0;
    bool operator==(const Autostand&) const = default;
};

// After a frame written in `sendezeit_ms` whole milliseconds: slower than two intervals moves
// one level down, faster than a third of one counts, and more than `aufstieg_nach` fast frames
// in a row move one level up.
Autostand stufe_anpassen(Autostand stand, std::int64_t sendezeit_ms);

// The level a frame is taken at under a quality mode.
Stufe stufe_fuer(Qualitaet modus, Stufe auto_stufe);

}  // namespace tandolin
