#include "tandolin/kacheln/kacheln.hpp"

#include <tandolin/pruefen.hpp>

#include <algorithm>
#include <cstring>

#include "jpeg_kachel.hpp"

namespace tandolin {

struct KachelWerkzeug {
    Skalierer skalierer;
    JpegKachel jpeg;
    std::vector<std::uint32_t> spalten;            // the changed tiles of one band: columns
    std::vector<const std::uint8_t*> kacheln;      // top left pixels
    std::vector<std::vector<std::uint8_t>> jpegs;  // and their JPEG data
};

Kachelzustand::Kachelzustand() = default;
Kachelzustand::~Kachelzustand() = default;
Kachelzustand::Kachelzustand(Kachelzustand&&) noexcept = default;
Kachelzustand& Kachelzustand::operator=(Kachelzustand&&) noexcept = default;

namespace {

// Marks the changed tiles of the band of tile rows starting at y. Row by row from the top, raw
// bytes; the first row that differs settles a tile and its later rows are not looked at. A
// picture row that is equal as a whole is equal in every tile, so one comparison covers it.
void band_vergleichen(const Bild& neu, const Bild& alt, std::uint32_t y, std::uint32_t h,
                      std::vector<char>& geaendert) {
    const std::size_t abstand = std::size_t{neu.breite} * 4;
    const std::size_t spalten = geaendert.size();
    std::fill(geaendert.begin(), geaendert.end(), 0);
    std::size_t offen = spalten;
    for (std::uint32_t r = y; r < y + h && offen > 0; ++r) {
        const std::uint8_t* n = neu.pixel.data() + r * abstand;
        const std::uint8_t* a = alt.pixel.data() + r * abstand;
        if (std::memcmp(n, a, abstand) == 0) continue;
        for (std::size_t k = 0; k < spalten; ++k) {
            if (geaendert[k]) continue;
            const std::size_t x = k * kachelgroesse * 4;
            const std::size_t b = std::min<std::size_t>(kachelgroesse * 4, abstand - x);
            if (std::memcmp(n + x, a + x, b) != 0) geaendert[k] = 1, --offen;
        }
    }
}

// Encodes the changed tiles of one band in grid order: the tiles of the band's full width
// together as one strip, read by the compressor in place; the last column may be narrower
// and is compressed on its own.
void band_kodieren(const Bild& bild, std::uint32_t y, std::uint32_t kh,
                   const std::vector<char>& geaendert, const Stufenwerte& werte,
                   KachelWerkzeug& werkzeug, std::vector<Bildnachricht>& aus) {
    const std::uint32_t w = bild.breite;
    const std::size_t abstand = std::size_t{w} * 4;
    werkzeug.spalten.clear();
    werkzeug.kacheln.clear();
    for (std::size_t k = 0; k < geaendert.size(); ++k) {
        if (!geaendert[k]) continue;
        werkzeug.spalten.push_back(static_cast<std::uint32_t>(k));
        werkzeug.kacheln.push_back(bild.pixel.data() + y * abstand + k * kachelgroesse * 4);
    }
    const std::size_t anzahl = werkzeug.spalten.size();
    if (anzahl == 0) return;
    const std::uint32_t letzte_breite =
        std::min(kachelgroesse, w - werkzeug.spalten.back() * kachelgroesse);
    const std::size_t volle = anzahl - (letzte_breite < kachelgroesse ? 1 : 0);
    werkzeug.jpegs.clear();
    werkzeug.jpeg.kodieren_streifen(werkzeug.kacheln.data(), abstand, kachelgroesse, kh,
                                    static_cast<std::uint32_t>(volle), werte.jpeg_qualitaet,
                                    werte.grau, werkzeug.jpegs);
    if (volle < anzahl)
        werkzeug.jpegs.push_back(werkzeug.jpeg.kodieren(
            werkzeug.kacheln.back(), abstand, letzte_breite, kh, werte.jpeg_qualitaet, werte.grau));
    for (std::size_t j = 0; j < anzahl; ++j) {
        const std::uint32_t x = werkzeug.spalten[j] * kachelgroesse;
        aus.emplace_back(Kachel{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                static_cast<std::uint16_t>(std::min(kachelgroesse, w - x)),
                                static_cast<std::uint16_t>(kh), std::move(werkzeug.jpegs[j])});
    }
}

}  // namespace

const Bild* Kachelzustand::letztes_bild() const {
    if (skaliert_) return &*skaliert_;
    return letzte_groesse_ ? &leinwand.bild() : nullptr;
}

std::vector<Bildnachricht> kacheln_kodieren(Kachelzustand& zustand, const Stufenwerte& werte,
                                            bool vollbild) {
    if (!zustand.werkzeug_) zustand.werkzeug_ = std::make_unique<KachelWerkzeug>();
    KachelWerkzeug& werkzeug = *zustand.werkzeug_;
    Leinwand& leinwand = zustand.leinwand;
    const Bild& aufnahme = leinwand.bild();

    const Bildgroesse groesse =
        skalierte_groesse(aufnahme.breite, aufnahme.hoehe, werte.max_breite);
    std::optional<Bild> skaliert;
    if (groesse.breite != aufnahme.breite)
        skaliert = werkzeug.skalierer.skalieren(aufnahme, groesse);
    const Bild& bild = skaliert ? *skaliert : aufnahme;

    // Every tile when asked to, on the first frame, when the level's values or the tiled size
    // changed, or when the picture was scaled last time and not now or the other way round: the
    // canvas keeps the changes of the unscaled picture, a scaled one is compared with the
    // previous scaled one.
    const bool voll = vollbild || !zustand.letzte_werte || *zustand.letzte_werte != werte ||
                      zustand.letzte_groesse_ != groesse ||
                      skaliert.has_value() != zustand.skaliert_.has_value();
    const std::uint32_t w = bild.breite;
    const std::uint32_t h = bild.hoehe;
    std::vector<Bildnachricht> aus;
    aus.reserve(voll ? 2 + std::size_t{(w + kachelgroesse - 1) / kachelgroesse} *
                               ((h + kachelgroesse - 1) / kachelgroesse)
                     : 16);
    aus.emplace_back(Beginn{static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)});
    std::vector<char> geaendert((w + kachelgroesse - 1) / kachelgroesse, 1);
    for (std::uint32_t y = 0; y < h; y += kachelgroesse) {
        const std::uint32_t kh = std::min(kachelgroesse, h - y);
        if (!voll && skaliert) {
            band_vergleichen(bild, *zustand.skaliert_, y, kh, geaendert);
        } else if (!voll) {
            const auto marken = leinwand.geaendert(y / kachelgroesse);
            std::copy(marken.begin(), marken.end(), geaendert.begin());
        }
        band_kodieren(bild, y, kh, geaendert, werte, werkzeug, aus);
    }
    aus.emplace_back(Ende{});

    leinwand.genommen();
    zustand.skaliert_ = std::move(skaliert);
    zustand.letzte_groesse_ = groesse;
    zustand.letzte_werte = werte;
    return aus;
}

std::vector<Bildnachricht> kacheln_kodieren(Kachelzustand& zustand, const Bild& aufnahme,
                                            const Stufenwerte& werte, bool vollbild) {
    // A picture of another size than it claims is a fault of the caller, not of the peer.
    TANDOLIN_PRUEFEN(aufnahme.pixel.size() == std::size_t{aufnahme.breite} * aufnahme.hoehe * 4);
    zustand.leinwand.uebernehmen(aufnahme);
    return kacheln_kodieren(zustand, werte, vollbild);
}

}  // namespace tandolin
