#pragma once
// The four interfaces through which the session code reaches the user interface, the screen and
// the input device, and the values that cross them. The shell implements them; every
// implementation must be safe for calls from several threads.

#include <tandolin/einmal_kanal.hpp>
#include <tandolin/fehler.hpp>
#include <tandolin/kacheln/leinwand.hpp>
#include <tandolin/proto/bildnachricht.hpp>
#include <tandolin/proto/eingabe.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tandolin {

// One captured screen picture: R, G, B, A per pixel, rows from the top, no gap between rows,
// with a mark for each tile whose pixels changed since the tile encoder last took it. The frame
// sender keeps it from frame to frame and each capture brings it up to date in place.
using Aufnahme = Leinwand;

namespace gast {
struct Wartet {};
struct Verbunden {
    std::string helfer;  // the admitted helper's cleaned name
};
struct Beendet {
    std::string grund;
};
}  // namespace gast
using GastEreignis = std::variant<gast::Wartet, gast::Verbunden, gast::Beendet>;

namespace helfer {
struct Verbunden {
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;
};
struct Steuern {
    bool erlaubt = false;
};
struct Beendet {
    std::string grund;
};
}  // namespace helfer
using HelferEreignis = std::variant<helfer::Verbunden, helfer::Steuern, helfer::Beendet>;

using Antwortsender = EinmalKanal<bool>::Sender;  // true: admit; dropped without value: decline

class GastOberflaeche {
  public:
    virtual ~GastOberflaeche() = default;
    virtual void gast_melden(GastEreignis ereignis) = 0;  // returns soon, never fails
    // Returns at once; the user's answer arrives later through the sender.
    virtual void gast_fragen(std::string name, Antwortsender antwort) = 0;
};

class HelferOberflaeche {
  public:
    virtual ~HelferOberflaeche() = default;
    virtual void helfer_melden(HelferEreignis ereignis) = 0;
    // Calls of one session reach the page in the order they are made.
    virtual void bild_melden(Bildnachricht nachricht) = 0;
};

// A capture that reads only the rows the platform reports as drawn reads the whole screen at
// least every this many captures, so that a change the report missed shows within a second at
// Klar.
inline constexpr unsigned ganz_lesen_nach = 12;

class Bildquelle {
  public:
    virtual ~Bildquelle() = default;
    // Brings `bild` up to the whole primary monitor's picture (Leinwand::beginnen, then each row
    // that may have changed). `bild` is the caller's:
    // it holds what an earlier call wrote into it, or nothing. After a failed call each row is
    // as it was or as the screen showed it. Called on a blocking worker, one call at a time.
    virtual Ergebnis<void> bildschirm_aufnehmen(Aufnahme& bild) = 0;
};

class Eingabegeraet {
  public:
    virtual ~Eingabegeraet() = default;
    // Applies one input on this computer; breite/hoehe: the size of the session's first
    // picture. Called on a blocking worker, one input at a time, in arrival order.
    virtual Ergebnis<void> eingabe_ausfuehren(const Eingabe& eingabe, std::uint32_t breite,
                                              std::uint32_t hoehe) = 0;
};

}  // namespace tandolin
