#include "tandolin/kacheln/skalieren.hpp"

#include <tandolin/pruefen.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    struct Linie {
        std::uint32_t von;
        std::vector<float> w;
    };
    std::vector<Linie> linien(ziel);
    std::uint32_t breite = 1;
    std::vector<double> w;
    for (std::uint32_t i = 0; i < ziel; ++i) {
        const double c = (i + 0.5) * r;
        const double a = std::max(0.0, std::floor(c - s));
        const double e = std::min(static_cast<double>(quelle), std::ceil(c + s));
        const auto von = static_cast<std::uint32_t>(std::min(a, static_cast<double>(quelle - 1)));
        const std::uint32_t bis = std::max(von + 1, static_cast<std::uint32_t>(e));
        w.assign(bis - von, 0.0);
        double summe = 0;
        for (std::uint32_t k = 0; k < w.size(); ++k) {
            const double j = von + k;
            w[k] = std::max(0.0, 1.0 - std::abs((j - (c - 0.5)) / s));
            summe += w[k];
        }
        if (summe <= 0) summe = 1;  // cannot happen: the line under the centre always counts
        // Lines of weight 0 at either end add exactly nothing; leaving them out saves work.
        std::size_t vorn = 0, hinten = w.size();
        while (hinten - vorn > 1 && w[vorn] == 0) ++vorn;
        while (hinten - vorn > 1 && w[hinten - 1] == 0) --hinten;
        Linie& l = linien[i];
        l.von = von + static_cast<std::uint32_t>(vorn);
        for (std::size_t k = vorn; k < hinten; ++k) l.w.push_back(static_cast<float>(w[k] / summe));
        breite = std::max(breite, static_cast<std::uint32_t>(l.w.size()));
    }
    g.quelle = quelle;
    g.ziel = ziel;
    g.breite = breite;
    g.anfang.assign(ziel, 0);
    g.gewicht.assign(std::size_t{ziel} * breite, 0.0f);
    for (std::uint32_t i = 0; i < ziel; ++i) {
        // Shift the window left at the far edge so that every target line reads `breite`
        // lines inside the picture; the extra lines get weight 0.
        const Linie& l = linien[i];
        const std::uint32_t anfang = std::min(l.von, quelle - breite);
        g.anfang[i] = anfang;
        std::copy(l.w.begin(), l.w.end(),
                  g.gewicht.begin() + std::size_t{i} * breite + (l.von - anfang));
    }
    // For two target lines at a time: per pair and tap, the even line's weight four times,
    // then the odd line's. An odd count gets a pad line of weight 0 reading line 0.
    g.anfang.push_back(0);
    g.paare.assign((std::size_t{ziel} + 1) / 2 * breite * 8, 0.0f);
    for (std::uint32_t i = 0; i < ziel; ++i)
        for (std::uint32_t t = 0; t < breite; ++t)
            for (int c = 0; c < 4; ++c)
                g.paare[(i / 2 * breite + t) * 8 + (i % 2) * 4 + c] =
                    g.gewicht[std::size_t{i} * breite + t];
}

void sicherstellen(Skalierer::Gewichte& g, std::uint32_t quelle, std::uint32_t ziel) {
    if (g.quelle != quelle || g.ziel != ziel || g.anfang.empty())
        gewichte_berechnen(g, quelle, ziel);
}

// Target pixels per piece of a row.
constexpr std::uint32_t stueck = 128;

// Four floats: one RGBA pixel; eight: two. GCC and Clang map these onto the target's vector
// registers.
using V4f = float __attribute__((vector_size(16)));
using V8f = float __attribute__((vector_size(32)));

#define INNEN [[gnu::always_inline]] inline

// out[x] = sum over the taps of weight * source byte, for x in [von, bis). A fixed tap count
// keeps the sum in registers and lets the loop over x vectorise.
template <std::uint32_t B>
INNEN void senkrecht_fest(const std::uint8_t* const* zeilen, const float* w, std::size_t von,
                          std::size_t bis, float* __restrict aus) {
    const std::uint8_t* __restrict z[B];
    float g[B];
    for (std::uint32_t t = 0; t < B; ++t) z[t] = zeilen[t], g[t] = w[t];
    for (std::size_t x = von; x < bis; ++x) {
        float a = 0.0f;
        for (std::uint32_t t = 0; t < B; ++t) a += g[t] * static_cast<float>(z[t][x]);
        aus[x] = a;
    }
}

INNEN void senkrecht_filtern(const std::uint8_t* const* zeilen, const float* w, std::uint32_t b,
                             std::size_t von, std::size_t bis, float* __restrict aus) {
    switch (b) {
        case 1:
            return senkrecht_fest<1>(zeilen, w, von, bis, aus);
        case 2:
            return senkrecht_fest<2>(zeilen, w, von, bis, aus);
        case 3:
            return senkrecht_fest<3>(zeilen, w, von, bis, aus);
        case 4:
            return senkrecht_fest<4>(zeilen, w, von, bis, aus);
        case 5:
            return senkrecht_fest<5>(zeilen, w, von, bis, aus);
        case 6:
            return senkrecht_fest<6>(zeilen, w, von, bis, aus);
        default:
            break;
    }
    for (std::size_t x = von; x < bis; ++x) aus[x] = 0.0f;
    for (std::uint32_t t = 0; t < b; ++t) {
        const std::uint8_t* __restrict z = zeilen[t];
        const float g = w[t];
        for (std::size_t x = von; x < bis; ++x) aus[x] += g * static_cast<float>(z[x]);
    }
}

// Clamps to 0..255 and rounds halves up (away from zero for these non-negative values).
INNEN std::uint8_t runden_einzeln(float w) {
    w = w < 0.0f ? 0.0f : w;
    w = w > 255.0f ? 255.0f : w;
    const std::int32_t ganz = static_cast<std::int32_t>(w);  // truncation is floor here
    const float rest = w - static_cast<float>(ganz);
    return static_cast<std::uint8_t>(ganz + (rest >= 0.5f ? 1 : 0));
}

#if defined(__SSE2__)
// The same, 16 values a step. Written out because the compiler narrows int to byte with a
// mask and shuffles, where the values (already 0..255) allow the saturating packs.
INNEN __m128i runden_vier(__m128 w) {
    w = _mm_min_ps(_mm_max_ps(w, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i ganz = _mm_cvttps_epi32(w);
    const __m128 rest = _mm_sub_ps(w, _mm_cvtepi32_ps(ganz));
    const __m128i auf = _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f)));
    return _mm_sub_epi32(ganz, auf);  // true is -1
}

INNEN void runden(const float* __restrict v, std::size_t n, std::uint8_t* __restrict ziel) {
    std::size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i a = runden_vier(_mm_loadu_ps(v + x));
        const __m128i b = runden_vier(_mm_loadu_ps(v + x + 4));
        const __m128i c = runden_vier(_mm_loadu_ps(v + x + 8));
        const __m128i d = runden_vier(_mm_loadu_ps(v + x + 12));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ziel + x), bytes);
    }
    for (; x < n; ++x) ziel[x] = runden_einzeln(v[x]);
}
#else
INNEN void runden(const float* __restrict v, std::size_t n, std::uint8_t* __restrict ziel) {
    for (std::size_t x = 0; x < n; ++x) ziel[x] = runden_einzeln(v[x]);
}
#endif

// Two target pixels per step, their four channels each as one vector of eight. The weights
// come four times over, as the lanes need them (see paare).
template <std::uint32_t B>
INNEN void waagrecht_fest(const float* __restrict zeile, const Skalierer::Gewichte& g,
                          std::uint32_t von, std::uint32_t bis, float* __restrict ziel) {
    const std::uint32_t* anfang = g.anfang.data();
    const float* paare = g.paare.data();
    for (std::uint32_t k = von; k < bis; k += 2) {  // von is even
        const float* p0 = zeile + std::size_t{anfang[k]} * 4;
        const float* p1 = zeile + std::size_t{anfang[k + 1]} * 4;  // paare has a pad pixel
        const float* w = paare + std::size_t{k / 2} * B * 8;
        V8f a = {0, 0, 0, 0, 0, 0, 0, 0};
        for (std::uint32_t t = 0; t < B; ++t) {
            V4f x0, x1;
            V8f gw;
            std::memcpy(&x0, p0 + 4 * t, sizeof x0);
            std::memcpy(&x1, p1 + 4 * t, sizeof x1);
            std::memcpy(&gw, w + 8 * t, sizeof gw);
            a += gw * __builtin_shufflevector(x0, x1, 0, 1, 2, 3, 4, 5, 6, 7);
        }
        std::memcpy(ziel + std::size_t{k} * 4, &a, sizeof a);
    }
}

INNEN void waagrecht_filtern(const float* __restrict zeile, const Skalierer::Gewichte& g,
                             std::uint32_t von, std::uint32_t bis, float* __restrict ziel) {
    switch (g.breite) {
        case 1:
            return waagrecht_fest<1>(zeile, g, von, bis, ziel);
        case 2:
            return waagrecht_fest<2>(zeile, g, von, bis, ziel);
        case 3:
            return waagrecht_fest<3>(zeile, g, von, bis, ziel);
        case 4:
            return waagrecht_fest<4>(zeile, g, von, bis, ziel);
        case 5:
            return waagrecht_fest<5>(zeile, g, von, bis, ziel);
        case 6:
            return waagrecht_fest<6>(zeile, g, von, bis, ziel);
        default:
            break;
    }
    for (std::uint32_t k = von; k < bis; ++k) {
        const float* p = zeile + std::size_t{g.anfang[k]} * 4;
        const float* w = &g.gewicht[std::size_t{k} * g.breite];
        V4f a = {0, 0, 0, 0};
        for (std::uint32_t t = 0; t < g.breite; ++t) {
            V4f x;
            std::memcpy(&x, p + 4 * t, sizeof x);
            a += w[t] * x;
        }
        std::memcpy(ziel + std::size_t{k} * 4, &a, sizeof a);
    }
}

// One target row: the vertical pass into floats, the horizontal pass, the rounding.
INNEN void zeile_skalieren_innen(const std::uint8_t* const* zeilen, const float* w, std::uint32_t b,
                                 const Skalierer::Gewichte& waagrecht, float* __restrict mitte,
                                 float* __restrict ergebnis, std::uint8_t* __restrict ziel) {
    // In pieces of the row, so that the vertical result is still in the first-level cache
    // when the horizontal pass reads it; the pieces' results are those of the whole row.
    for (std::uint32_t k0 = 0; k0 < waagrecht.ziel; k0 += stueck) {
        const std::uint32_t k1 = std::min(waagrecht.ziel, k0 + stueck);
        const std::size_t von = std::size_t{waagrecht.anfang[k0]} * 4;
        const std::size_t bis = std::size_t{waagrecht.anfang[k1 - 1] + waagrecht.breite} * 4;
        senkrecht_filtern(zeilen, w, b, von, bis, mitte);
        waagrecht_filtern(mitte, waagrecht, k0, k1, ergebnis);
        runden(ergebnis + std::size_t{k0} * 4, std::size_t{k1 - k0} * 4,
               ziel + std::size_t{k0} * 4);
    }
}

using Zeilenfunktion = void (*)(const std::uint8_t* const*, const float*, std::uint32_t,
                                const Skalierer::Gewichte&, float*, float*, std::uint8_t*);

void zeile_basis(const std::uint8_t* const* zeilen, const float* w, std::uint32_t b,
                 const Skalierer::Gewichte& waagrecht, float* mitte, float* ergebnis,
                 std::uint8_t* ziel) {
    zeile_skalieren_innen(zeilen, w, b, waagrecht, mitte, ergebnis, ziel);
}

#if defined(__x86_64__)
// The same loops built for AVX2, taken where the processor has it.
__attribute__((target("avx2"))) void zeile_avx2(const std::uint8_t* const* zeilen, const float* w,
                                                std::uint32_t b,
                                                const Skalierer::Gewichte& waagrecht, float* mitte,
                                                float* ergebnis, std::uint8_t* ziel) {
    zeile_skalieren_innen(zeilen, w, b, waagrecht, mitte, ergebnis, ziel);
}

Zeilenfunktion zeilenfunktion(bool breit) {
    return breit ? zeile_avx2 : zeile_basis;
}

}  // namespace

bool breite_vektoren_verfuegbar() {
    return __builtin_cpu_supports("avx2");
}
#else
Zeilenfunktion zeilenfunktion(bool) {
    return zeile_basis;
}

}  // namespace

bool breite_vektoren_verfuegbar() {
    return false;
}
#endif

Skalierer::Skalierer(bool breite_vektoren) : breit_(breite_vektoren) {}

Bild Skalierer::skalieren(const Bild& quelle, Bildgroesse ziel) {
    Bild aus;
    aus.breite = ziel.breite;
    aus.hoehe = ziel.hoehe;
    if (ziel.breite == 0 || ziel.hoehe == 0 || quelle.breite == 0 || quelle.hoehe == 0) {
        aus.pixel.assign(std::size_t{ziel.breite} * ziel.hoehe * 4, 0);
        return aus;
    }
    TANDOLIN_PRUEFEN(quelle.pixel.size() == std::size_t{quelle.breite} * quelle.hoehe * 4);
    sicherstellen(senkrecht_, quelle.hoehe, ziel.hoehe);
    sicherstellen(waagrecht_, quelle.breite, ziel.breite);
    const std::size_t n = std::size_t{quelle.breite} * 4;
    const std::uint32_t b = senkrecht_.breite;
    zeile_.resize(n);
    ergebnis_.resize(std::size_t{ziel.breite + 1} * 4);  // room for the pad pixel
    aus.pixel.resize(std::size_t{ziel.breite} * ziel.hoehe * 4);
    std::vector<const std::uint8_t*> zeilen(b);
    const Zeilenfunktion zeile = zeilenfunktion(breit_);
    for (std::uint32_t i = 0; i < ziel.hoehe; ++i) {
        for (std::uint32_t t = 0; t < b; ++t)
            zeilen[t] = quelle.pixel.data() + (senkrecht_.anfang[i] + t) * n;
        zeile(zeilen.data(), &senkrecht_.gewicht[std::size_t{i} * b], b, waagrecht_, zeile_.data(),
              ergebnis_.data(), aus.pixel.data() + std::size_t{i} * ziel.breite * 4);
    }
    return aus;
}

}  // namespace tandolin
