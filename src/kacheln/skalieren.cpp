#include "tandolin/kacheln/skalieren.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tandolin {

Bildgroesse skalierte_groesse(std::uint32_t breite, std::uint32_t hoehe, std::uint32_t max_breite) {
    if (breite <= max_breite) return {breite, hoehe};
    const std::uint64_t h = std::uint64_t{max_breite} * hoehe / breite;
    return {max_breite, h == 0 ? 1u : static_cast<std::uint32_t>(h)};
}

namespace {

// Triangle filter weights for `ziel` lines taken from `quelle` lines; the support widens with
// the reduction so that every source line contributes.
void gewichte_berechnen(Skalierer::Gewichte& g, std::uint32_t quelle, std::uint32_t ziel) {
    const double r = static_cast<double>(quelle) / ziel;
    const double s = std::max(1.0, r);
    std::vector<std::uint32_t> von(ziel), bis(ziel);
    std::uint32_t breite = 1;
    for (std::uint32_t i = 0; i < ziel; ++i) {
        const double c = (i + 0.5) * r;
        const double a = std::max(0.0, std::floor(c - s));
        const double e = std::min(static_cast<double>(quelle), std::ceil(c + s));
        von[i] = static_cast<std::uint32_t>(std::min(a, static_cast<double>(quelle - 1)));
        bis[i] = std::max(von[i] + 1, static_cast<std::uint32_t>(e));
        breite = std::max(breite, bis[i] - von[i]);
    }
    g.quelle = quelle;
    g.ziel = ziel;
    g.breite = breite;
    g.anfang.assign(ziel, 0);
    g.gewicht.assign(std::size_t{ziel} * breite, 0.0f);
    std::vector<double> w(breite);
    for (std::uint32_t i = 0; i < ziel; ++i) {
        const double c = (i + 0.5) * r;
        const std::uint32_t n = bis[i] - von[i];
        double summe = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            const double j = von[i] + k;
            w[k] = std::max(0.0, 1.0 - std::abs((j - (c - 0.5)) / s));
            summe += w[k];
        }
        if (summe <= 0) summe = 1;  // cannot happen: the line under the centre always counts
        // Shift the window left at the far edge so that every target line reads `breite`
        // lines inside the picture; the extra lines get weight 0.
        const std::uint32_t anfang = std::min(von[i], quelle - breite);
        g.anfang[i] = anfang;
        float* ziel_w = &g.gewicht[std::size_t{i} * breite + (von[i] - anfang)];
        for (std::uint32_t k = 0; k < n; ++k) ziel_w[k] = static_cast<float>(w[k] / summe);
    }
}

void sicherstellen(Skalierer::Gewichte& g, std::uint32_t quelle, std::uint32_t ziel) {
    if (g.quelle != quelle || g.ziel != ziel || g.anfang.empty())
        gewichte_berechnen(g, quelle, ziel);
}

// acc[x] = sum of weight * source byte over the contributing rows.
void senkrecht_filtern(const Bild& quelle, const Skalierer::Gewichte& g, std::uint32_t i,
                       float* __restrict acc) {
    const std::size_t n = std::size_t{quelle.breite} * 4;
    const float* w = &g.gewicht[std::size_t{i} * g.breite];
    const std::uint8_t* zeile0 = quelle.pixel.data() + g.anfang[i] * n;
    bool erste = true;
    for (std::uint32_t k = 0; k < g.breite; ++k) {
        const float wk = w[k];
        if (wk == 0.0f) continue;  // adds nothing
        const std::uint8_t* __restrict src = zeile0 + k * n;
        if (erste) {
            for (std::size_t x = 0; x < n; ++x) acc[x] = wk * static_cast<float>(src[x]);
            erste = false;
        } else {
            for (std::size_t x = 0; x < n; ++x) acc[x] += wk * static_cast<float>(src[x]);
        }
    }
}

inline std::uint8_t runden(float v) {
    v = std::min(255.0f, std::max(0.0f, v));
    const int ganz = static_cast<int>(v);  // v >= 0: truncation is floor
    return static_cast<std::uint8_t>(ganz + (v - static_cast<float>(ganz) >= 0.5f ? 1 : 0));
}

// One pixel per step, its four channels as one vector; a fixed tap count lets the compiler
// unroll the taps.
template <std::uint32_t B>
void waagrecht_filtern_fest(const float* __restrict zeile, const Skalierer::Gewichte& g,
                            std::uint8_t* __restrict ziel) {
    for (std::uint32_t k = 0; k < g.ziel; ++k) {
        const float* w = &g.gewicht[std::size_t{k} * B];
        const float* p = zeile + std::size_t{g.anfang[k]} * 4;
        float acc[4] = {0, 0, 0, 0};
        for (std::uint32_t t = 0; t < B; ++t)
            for (int c = 0; c < 4; ++c) acc[c] += w[t] * p[t * 4 + c];
        for (int c = 0; c < 4; ++c) ziel[k * 4 + c] = runden(acc[c]);
    }
}

void waagrecht_filtern(const float* __restrict zeile, const Skalierer::Gewichte& g,
                       std::uint8_t* __restrict ziel) {
    switch (g.breite) {
        case 1:
            return waagrecht_filtern_fest<1>(zeile, g, ziel);
        case 2:
            return waagrecht_filtern_fest<2>(zeile, g, ziel);
        case 3:
            return waagrecht_filtern_fest<3>(zeile, g, ziel);
        case 4:
            return waagrecht_filtern_fest<4>(zeile, g, ziel);
        case 5:
            return waagrecht_filtern_fest<5>(zeile, g, ziel);
        case 6:
            return waagrecht_filtern_fest<6>(zeile, g, ziel);
        case 7:
            return waagrecht_filtern_fest<7>(zeile, g, ziel);
        case 8:
            return waagrecht_filtern_fest<8>(zeile, g, ziel);
        default:
            break;
    }
    for (std::uint32_t k = 0; k < g.ziel; ++k) {
        const float* w = &g.gewicht[std::size_t{k} * g.breite];
        const float* p = zeile + std::size_t{g.anfang[k]} * 4;
        float acc[4] = {0, 0, 0, 0};
        for (std::uint32_t t = 0; t < g.breite; ++t)
            for (int c = 0; c < 4; ++c) acc[c] += w[t] * p[t * 4 + c];
        for (int c = 0; c < 4; ++c) ziel[k * 4 + c] = runden(acc[c]);
    }
}

}  // namespace

Bild Skalierer::skalieren(const Bild& quelle, Bildgroesse ziel) {
    Bild aus;
    aus.breite = ziel.breite;
    aus.hoehe = ziel.hoehe;
    if (ziel.breite == 0 || ziel.hoehe == 0 || quelle.breite == 0 || quelle.hoehe == 0) {
        aus.pixel.assign(std::size_t{ziel.breite} * ziel.hoehe * 4, 0);
        return aus;
    }
    if (quelle.pixel.size() != std::size_t{quelle.breite} * quelle.hoehe * 4) std::abort();
    sicherstellen(senkrecht_, quelle.hoehe, ziel.hoehe);
    sicherstellen(waagrecht_, quelle.breite, ziel.breite);
    zeile_.resize(std::size_t{quelle.breite} * 4);
    aus.pixel.resize(std::size_t{ziel.breite} * ziel.hoehe * 4);
    for (std::uint32_t i = 0; i < ziel.hoehe; ++i) {
        // Row by row: the horizontal pass needs only its own row of the vertical result.
        senkrecht_filtern(quelle, senkrecht_, i, zeile_.data());
        waagrecht_filtern(zeile_.data(), waagrecht_,
                          aus.pixel.data() + std::size_t{i} * ziel.breite * 4);
    }
    return aus;
}

}  // namespace tandolin
