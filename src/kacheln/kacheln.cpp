#include "tandolin/kacheln/kacheln.hpp"

#include <cstdlib>
#include <cstring>

#include "jpeg_kachel.hpp"
#include "tandolin/kacheln/skalieren.hpp"

namespace tandolin {

struct KachelWerkzeug {
    Skalierer skalierer;
    JpegKachel jpeg;
};

Kachelzustand::Kachelzustand() = default;
Kachelzustand::~Kachelzustand() = default;
Kachelzustand::Kachelzustand(Kachelzustand&&) noexcept = default;
Kachelzustand& Kachelzustand::operator=(Kachelzustand&&) noexcept = default;

namespace {

// Row by row from the top; the first row that differs settles it.
bool kachel_geaendert(const Bild& neu, const Bild& alt, std::uint32_t x, std::uint32_t y,
                      std::uint32_t b, std::uint32_t h) {
    const std::size_t abstand = std::size_t{neu.breite} * 4;
    const std::size_t versatz = y * abstand + std::size_t{x} * 4;
    const std::uint8_t* n = neu.pixel.data() + versatz;
    const std::uint8_t* a = alt.pixel.data() + versatz;
    for (std::uint32_t r = 0; r < h; ++r, n += abstand, a += abstand)
        if (std::memcmp(n, a, std::size_t{b} * 4) != 0) return true;
    return false;
}

bool ist_vollbild(const Kachelzustand& zustand, const Bild& bild, const Stufenwerte& werte,
                  bool angefordert) {
    if (angefordert || !zustand.letztes_bild || !zustand.letzte_werte) return true;
    if (*zustand.letzte_werte != werte) return true;
    return zustand.letztes_bild->breite != bild.breite || zustand.letztes_bild->hoehe != bild.hoehe;
}

}  // namespace

std::vector<Bildnachricht> kacheln_kodieren(Kachelzustand& zustand, Bild aufnahme,
                                            const Stufenwerte& werte, bool vollbild) {
    // A picture of another size than it claims is a fault of the caller, not of the peer.
    if (aufnahme.pixel.size() != std::size_t{aufnahme.breite} * aufnahme.hoehe * 4) std::abort();
    if (!zustand.werkzeug_) zustand.werkzeug_ = std::make_unique<KachelWerkzeug>();
    KachelWerkzeug& werkzeug = *zustand.werkzeug_;

    const Bildgroesse groesse =
        skalierte_groesse(aufnahme.breite, aufnahme.hoehe, werte.max_breite);
    Bild bild = groesse.breite == aufnahme.breite ? std::move(aufnahme)
                                                  : werkzeug.skalierer.skalieren(aufnahme, groesse);

    const bool voll = ist_vollbild(zustand, bild, werte, vollbild);
    const std::uint32_t w = bild.breite;
    const std::uint32_t h = bild.hoehe;
    std::vector<Bildnachricht> aus;
    aus.reserve(voll ? 2 + std::size_t{(w + kachelgroesse - 1) / kachelgroesse} *
                               ((h + kachelgroesse - 1) / kachelgroesse)
                     : 16);
    aus.emplace_back(Beginn{static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)});
    const std::size_t abstand = std::size_t{w} * 4;
    for (std::uint32_t y = 0; y < h; y += kachelgroesse) {
        const std::uint32_t kh = std::min(kachelgroesse, h - y);
        for (std::uint32_t x = 0; x < w; x += kachelgroesse) {
            const std::uint32_t kb = std::min(kachelgroesse, w - x);
            if (!voll && !kachel_geaendert(bild, *zustand.letztes_bild, x, y, kb, kh)) continue;
            const std::uint8_t* start = bild.pixel.data() + y * abstand + std::size_t{x} * 4;
            aus.emplace_back(Kachel{
                static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                static_cast<std::uint16_t>(kb), static_cast<std::uint16_t>(kh),
                werkzeug.jpeg.kodieren(start, abstand, kb, kh, werte.jpeg_qualitaet, werte.grau)});
        }
    }
    aus.emplace_back(Ende{});

    zustand.letztes_bild = std::move(bild);
    zustand.letzte_werte = werte;
    return aus;
}

}  // namespace tandolin
