#pragma once
// Screen capture of the primary monitor. Monitor and geometry are looked up afresh for every call,
// so a change of the primary monitor or its resolution takes effect with the next capture.

#include <tandolin/fehler.hpp>
#include <tandolin/sitzung/oberflaechen.hpp>

#include <cstdint>
#include <memory>

namespace tandolin {

// A platform handle of one monitor.
struct Bildschirm {
    std::uint64_t kennung = 0;
    bool operator==(const Bildschirm&) const = default;
};

// Position and size in physical pixels of the whole desktop.
struct Bildschirmrechteck {
    std::int32_t links = 0;
    std::int32_t oben = 0;
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;
    bool operator==(const Bildschirmrechteck&) const = default;
};

// The primary monitor: "Kein Bildschirm gefunden" when there is none, "Bildschirme nicht lesbar"
// when the monitors cannot be listed.
Ergebnis<Bildschirm> hauptbildschirm_finden();
Ergebnis<Bildschirmrechteck> bildschirm_rechteck(Bildschirm bildschirm);

// A screen source over the primary monitor. Creating it never fails; a capture that cannot reach
// the display fails with a Fehler and the next one tries again.
std::unique_ptr<Bildquelle> bildquelle_erzeugen();

}  // namespace tandolin
