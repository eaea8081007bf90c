#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tandolin/kacheln/bild.hpp"
#include "tandolin/kacheln/stufe.hpp"
#include "tandolin/proto/bildnachricht.hpp"

namespace tandolin {

// Edge length of the square tiles.
inline constexpr std::uint32_t kachelgroesse = 64;

struct KachelWerkzeug;

// The tile encoder's memory of the previous frame of one picture stream. Owned by the frame
// sender and lent to the encoder for each frame; it moves, it is never copied.
class Kachelzustand {
  public:
    Kachelzustand();
    ~Kachelzustand();
    Kachelzustand(Kachelzustand&&) noexcept;
    Kachelzustand& operator=(Kachelzustand&&) noexcept;

    std::optional<Bild> letztes_bild;  // the previous picture as tiled, after scaling
    std::optional<Stufenwerte> letzte_werte;

  private:
    friend std::vector<Bildnachricht> kacheln_kodieren(Kachelzustand&, Bild, const Stufenwerte&,
                                                       bool);
    // Scaling weights and the JPEG compressor, reused from frame to frame.
    std::unique_ptr<KachelWerkzeug> werkzeug_;
};

// Turns one captured picture into the messages of one frame: Beginn, a Kachel for each tile
// that changed since the previous frame (every tile when the frame is full), Ende. The picture
// is consumed; `zustand` moves forward by one frame. Never fails: a tile whose JPEG cannot be
// made is sent with empty data.
std::vector<Bildnachricht> kacheln_kodieren(Kachelzustand& zustand, Bild aufnahme,
                                            const Stufenwerte& werte, bool vollbild);

}  // namespace tandolin
