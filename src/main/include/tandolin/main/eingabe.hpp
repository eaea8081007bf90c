#pragma once
// Input injection onto the primary monitor and the keyboard of this computer.

#include <tandolin/sitzung/oberflaechen.hpp>

#include <chrono>
#include <memory>

namespace tandolin {

// A character that no key of the current layout types goes through a spare key code that is
// bound to it for the keystroke. The binding stays this long after the key's release, because
// receivers that look the key up a moment late would otherwise lose the character.
inline constexpr std::chrono::milliseconds zeichenbindung_halten_vorgabe{20};

struct Eingabeeinstellungen {
    std::chrono::milliseconds zeichenbindung_halten = zeichenbindung_halten_vorgabe;
};

// An input device. It keeps the keys (and, on X11, the mouse buttons) it holds pressed and
// releases them, in the order they were pressed, when it is destroyed. Creating it never fails; an
// input that cannot reach the display fails with a Fehler and the next one tries again.
std::unique_ptr<Eingabegeraet> eingabegeraet_erzeugen(Eingabeeinstellungen einstellungen = {});

}  // namespace tandolin
