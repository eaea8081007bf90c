#pragma once
// Header only: the screen captures of every platform write into it and link no module's code.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "tandolin/kacheln/bild.hpp"

namespace tandolin {

// Edge length of the square tiles.
inline constexpr std::uint32_t kachelgroesse = 64;

// The screen's picture as captured last, which each capture brings up to date in place, row by
// row, and the tiles whose pixels changed since the tile encoder last took it. A row equal to the
// one held costs a read of both and no write; of a changed row only the pieces of the tiles that
// differ are written. So a screen where little changes is neither copied nor compared in a second
// pass.
class Leinwand {
  public:
    // Starts a capture of a picture of this size. At another size the picture starts anew and
    // every tile counts as changed.
    void beginnen(std::uint32_t breite, std::uint32_t hoehe) {
        herkunft_ = 0;
        const std::size_t groesse = std::size_t{breite} * hoehe * 4;
        if (breite == bild_.breite && hoehe == bild_.hoehe && bild_.pixel.size() == groesse) return;
        bild_.breite = breite;
        bild_.hoehe = hoehe;
        bild_.pixel.assign(groesse, 0);
        spalten_ = (breite + kachelgroesse - 1) / kachelgroesse;
        geaendert_.assign(std::size_t{spalten_} * ((hoehe + kachelgroesse - 1) / kachelgroesse), 1);
    }

    // Row y (below the height given to beginnen) from breite pixels R, G, B, A.
    void zeile(std::uint32_t y, const std::uint8_t* rgba) {
        const std::size_t abstand = std::size_t{bild_.breite} * 4;
        std::uint8_t* alt = bild_.pixel.data() + y * abstand;
        if (abstand == 0 || std::memcmp(alt, rgba, abstand) == 0) return;
        char* marken = geaendert_.data() + std::size_t{y / kachelgroesse} * spalten_;
        constexpr std::size_t stueck = std::size_t{kachelgroesse} * 4;
        for (std::size_t x = 0, k = 0; x < abstand; x += stueck, ++k) {
            if (abgleichen(alt + x, rgba + x, std::min(stueck, abstand - x))) marken[k] = 1;
        }
    }

    // A whole picture: its size and every row.
    void uebernehmen(const Bild& neu) {
        beginnen(neu.breite, neu.hoehe);
        const std::size_t abstand = std::size_t{neu.breite} * 4;
        for (std::uint32_t y = 0; y < neu.hoehe; ++y) zeile(y, neu.pixel.data() + y * abstand);
    }

    const Bild& bild() const { return bild_; }

    // One flag per tile column of the tile row that starts at picture row band * kachelgroesse:
    // whether a pixel of that tile changed since the encoder last took the picture.
    std::span<const char> geaendert(std::uint32_t band) const {
        return {geaendert_.data() + std::size_t{band} * spalten_, spalten_};
    }
    // The encoder has taken the picture as it is now: changes count from here.
    void genommen() { std::fill(geaendert_.begin(), geaendert_.end(), 0); }

    // Set by a capture that can bring this picture up to date later from reports of what was
    // drawn since; every beginnen clears it, so that no capture takes another writer's picture
    // for its own.
    std::uint64_t herkunft() const { return herkunft_; }
    void herkunft_setzen(std::uint64_t herkunft) { herkunft_ = herkunft; }

  private:
    // Copies b bytes from neu to alt in one pass over both and tells whether they differed.
    static bool abgleichen(std::uint8_t* alt, const std::uint8_t* neu, std::size_t b) {
        using Block = std::uint64_t __attribute__((vector_size(16)));
        Block d{};
        std::size_t i = 0;
        for (; i + 16 <= b; i += 16) {
            Block a, n;
            std::memcpy(&a, alt + i, 16);
            std::memcpy(&n, neu + i, 16);
            d |= a ^ n;
            std::memcpy(alt + i, &n, 16);
        }
        bool anders = (d[0] | d[1]) != 0;
        for (; i < b; ++i) {
            anders |= alt[i] != neu[i];
            alt[i] = neu[i];
        }
        return anders;
    }

    Bild bild_;
    std::uint32_t spalten_ = 0;
    std::vector<char> geaendert_;  // tile rows from the top, each spalten_ flags
    std::uint64_t herkunft_ = 0;
};

}  // namespace tandolin
