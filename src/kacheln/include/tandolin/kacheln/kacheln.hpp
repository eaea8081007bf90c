#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tandolin/kacheln/bild.hpp"
#include "tandolin/kacheln/leinwand.hpp"
#include "tandolin/kacheln/skalieren.hpp"
#include "tandolin/kacheln/stufe.hpp"
#include "tandolin/proto/bildnachricht.hpp"

namespace tandolin {

struct KachelWerkzeug;

// The tile encoder's memory of the previous frame of one picture stream. Owned by the frame
// sender and lent to the capture and the encoder for each frame; it moves, it is never copied.
class Kachelzustand {
  public:
    Kachelzustand();
    ~Kachelzustand();
    Kachelzustand(Kachelzustand&&) noexcept;
    Kachelzustand& operator=(Kachelzustand&&) noexcept;

    Leinwand leinwand;  // the screen as captured; each capture brings it up to date
    std::optional<Stufenwerte> letzte_werte;

    // The previous frame's picture as tiled: the canvas, or its scaled copy when the level
    // scaled it; none before the first frame.
    const Bild* letztes_bild() const;

  private:
    friend std::vector<Bildnachricht> kacheln_kodieren(Kachelzustand&, const Stufenwerte&, bool);
    std::optional<Bildgroesse> letzte_groesse_;
    std::optional<Bild> skaliert_;  // the previous frame's picture if it was scaled
    // Scaling weights and the JPEG compressor, reused from frame to frame.
    std::unique_ptr<KachelWerkzeug> werkzeug_;
};

// Turns the canvas's picture into the messages of one frame: Beginn, a Kachel for each tile
// that changed since the previous frame (every tile when the frame is full), Ende. `zustand`
// moves forward by one frame. Never fails: a tile whose JPEG cannot be made is sent with empty
// data.
std::vector<Bildnachricht> kacheln_kodieren(Kachelzustand& zustand, const Stufenwerte& werte,
                                            bool vollbild);

// The same for a picture given whole: it is taken into the canvas first.
std::vector<Bildnachricht> kacheln_kodieren(Kachelzustand& zustand, const Bild& aufnahme,
                                            const Stufenwerte& werte, bool vollbild);

}  // namespace tandolin
