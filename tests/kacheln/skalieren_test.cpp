#include "tandolin/kacheln/skalieren.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "jpeg_lesen.hpp"

namespace tandolin {
namespace {

TEST(SkalierteGroesse, Beispiele) {
    struct Fall {
        std::uint32_t b, h, max, erwartet_b, erwartet_h;
    };
    const Fall faelle[] = {
        {2560, 1440, 1920, 1920, 1080},
        {2560, 1440, 1280, 1280, 720},
        {2560, 1440, 960, 960, 540},
        {1366, 768, 960, 960, 539},
        {3440, 1440, 1920, 1920, 803},
        {1920, 1080, 1920, 1920, 1080},  // exactly max: kept
        {800, 5000, 1920, 800, 5000},    // never enlarged, height not limited
        {5000, 2, 960, 960, 1},          // a height of 0 becomes 1
        // The product needs 64 bits.
        {4000000000u, 3000000000u, 3999999999u, 3999999999u, 2999999999u},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(testing::Message() << f.b << "x" << f.h << " at " << f.max);
        EXPECT_EQ(skalierte_groesse(f.b, f.h, f.max), (Bildgroesse{f.erwartet_b, f.erwartet_h}));
    }
}

Bild bild_aus(std::uint32_t b, std::uint32_t h, std::vector<std::uint8_t> pixel) {
    return Bild{b, h, std::move(pixel)};
}

// Two pixels into one: r = 2, both weights 0.75, so each counts half. Halves round away
// from zero (2.5 -> 3, not to the even 2); alpha is filtered like the colours.
TEST(Skalierer, HalbeRundenAufwaerts) {
    Skalierer s;
    const Bild aus = s.skalieren(bild_aus(2, 1, {2, 0, 254, 10, 3, 1, 255, 11}), {1, 1});
    EXPECT_EQ(aus.pixel, (std::vector<std::uint8_t>{3, 1, 255, 11}));
}

// 4 x 1 -> 2 x 1: r = s = 2; target 0 reads sources 0..2 with 0.75, 0.75, 0.25, target 1
// reads 1..3 with 0.25, 0.75, 0.75, each divided by 1.75.
TEST(Skalierer, VierZuZweiVonHand) {
    Skalierer s;
    const Bild aus = s.skalieren(
        bild_aus(4, 1, {10, 0, 7, 255, 20, 70, 7, 0, 30, 140, 7, 255, 40, 210, 7, 0}), {2, 1});
    // R: 120/7 = 17.1, 230/7 = 32.9; G: 350/7 = 50, 1120/7 = 160;
    // A: (3*255 + 255)/7 = 145.7, (3*255)/7 = 109.3
    EXPECT_EQ(aus.pixel, (std::vector<std::uint8_t>{17, 50, 7, 146, 33, 160, 7, 109}));
}

// 5 x 4 -> 3 x 2. Vertically r = 2: rows 0..2 with 3/7, 3/7, 1/7 and rows 1..3 with 1/7, 3/7,
// 3/7. Horizontally r = s = 5/3: columns 0..2 with 4/7, 3/7, 0; columns 0..4 with 0, 2/9,
// 5/9, 2/9, 0; columns 2..4 with 0, 3/7, 4/7. A picture a(x) + b(y) filters to A(x) + B(y):
// a = 14x gives A = 6, 28, 50; b = 10y gives B = 50/7, 160/7.
TEST(Skalierer, FuenfMalVierVonHand) {
    std::vector<std::uint8_t> pixel;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const int v = 14 * x + 10 * y;
            pixel.insert(pixel.end(),
                         {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), 100,
                          static_cast<std::uint8_t>(14 * x)});
        }
    for (bool breit : {false, breite_vektoren_verfuegbar()}) {
        Skalierer s(breit);
        const Bild aus = s.skalieren(bild_aus(5, 4, pixel), {3, 2});
        ASSERT_EQ(aus.breite, 3u);
        ASSERT_EQ(aus.hoehe, 2u);
        // Row 0: 13.14, 35.14, 57.14; row 1: 28.86, 50.86, 72.86.
        EXPECT_EQ(aus.pixel,
                  (std::vector<std::uint8_t>{13, 242, 100, 6, 35, 220, 100, 28, 57, 198, 100, 50,
                                             29, 226, 100, 6, 51, 204, 100, 28, 73, 182, 100, 50}));
    }
}

// The formula in double precision, straight as written, over the whole picture.
std::vector<double> referenz(const Bild& q, std::uint32_t zb, std::uint32_t zh) {
    auto filter = [](std::uint32_t n, std::uint32_t m, std::uint32_t i) {
        const double r = double(n) / m, s = std::max(1.0, r), c = (i + 0.5) * r;
        const auto lo = std::uint32_t(std::max(0.0, std::floor(c - s)));
        auto hi = std::uint32_t(std::min(double(n), std::ceil(c + s)));
        hi = std::max(hi, lo + 1);
        std::vector<std::pair<std::uint32_t, double>> w;
        double summe = 0;
        for (std::uint32_t j = lo; j < hi; ++j) {
            w.push_back({j, std::max(0.0, 1 - std::abs((j - (c - 0.5)) / s))});
            summe += w.back().second;
        }
        for (auto& p : w) p.second /= summe;
        return w;
    };
    std::vector<double> mitte(std::size_t{q.breite} * zh * 4, 0.0);
    for (std::uint32_t i = 0; i < zh; ++i)
        for (auto [j, w] : filter(q.hoehe, zh, i))
            for (std::size_t x = 0; x < std::size_t{q.breite} * 4; ++x)
                mitte[i * q.breite * 4 + x] += w * q.pixel[j * q.breite * 4 + x];
    std::vector<double> aus(std::size_t{zb} * zh * 4, 0.0);
    for (std::uint32_t k = 0; k < zb; ++k)
        for (auto [j, w] : filter(q.breite, zb, k))
            for (std::uint32_t y = 0; y < zh; ++y)
                for (int c = 0; c < 4; ++c)
                    aus[(y * zb + k) * 4 + c] += w * mitte[(y * q.breite + j) * 4 + c];
    return aus;
}

TEST(Skalierer, GleichDerFormel) {
    struct Fall {
        std::uint32_t b, h, max;
    };
    // Whole and broken ratios, large reductions (wide support), a one-row picture.
    const Fall faelle[] = {{97, 61, 40},  {300, 7, 128}, {1366, 24, 960}, {130, 130, 64},
                           {640, 33, 61}, {257, 1, 100}, {64, 200, 63}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(testing::Message() << f.b << "x" << f.h << " at " << f.max);
        const Bild q = test::zufallsbild(f.b, f.h, f.b * 7 + f.h);
        const Bildgroesse z = skalierte_groesse(f.b, f.h, f.max);
        const std::vector<double> ref = referenz(q, z.breite, z.hoehe);
        // Both builds of the loops: the baseline one and, where the processor has it, AVX2.
        for (bool breit : {false, breite_vektoren_verfuegbar()}) {
            SCOPED_TRACE(breit ? "breit" : "basis");
            Skalierer s(breit);
            const Bild aus = s.skalieren(q, z);
            ASSERT_EQ(aus.pixel.size(), ref.size());
            int abweichungen = 0;
            for (std::size_t i = 0; i < ref.size(); ++i) {
                const double v = std::clamp(ref[i], 0.0, 255.0);
                const double erwartet = std::floor(v + 0.5);
                // Only a value within float noise of a half may round either way.
                const bool knapp = std::abs(v - std::floor(v) - 0.5) < 1e-3;
                if (aus.pixel[i] != erwartet && !(knapp && std::abs(aus.pixel[i] - v) < 0.6))
                    ++abweichungen;
            }
            EXPECT_EQ(abweichungen, 0);
        }
    }
}

// The weights are kept between pictures; a change of sizes must not reuse stale ones.
TEST(Skalierer, WiederverwendungUndGroessenwechsel) {
    const Bild a = test::zufallsbild(200, 100, 1);
    const Bild b = test::zufallsbild(150, 120, 2);
    Skalierer geteilt;
    for (int runde = 0; runde < 2; ++runde) {
        for (auto [bild, ziel] : {std::pair{&a, Bildgroesse{64, 32}},
                                  {&b, Bildgroesse{64, 51}},
                                  {&a, Bildgroesse{100, 50}}}) {
            Skalierer frisch;
            EXPECT_EQ(geteilt.skalieren(*bild, ziel), frisch.skalieren(*bild, ziel));
        }
    }
}

}  // namespace
}  // namespace tandolin
