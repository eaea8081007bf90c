#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "grau.hpp"
#include "jpeg_kachel.hpp"
#include "jpeg_lesen.hpp"
#include "tandolin/kacheln/kacheln.hpp"

namespace tandolin {
namespace {

using test::Segment;

// The example tables of the JPEG standard (Annex K), quantisation tables in natural order.
constexpr std::array<int, 64> luminanz = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> chrominanz = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
constexpr std::array<int, 64> zickzack = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct Huffman {
    std::vector<std::uint8_t> anzahl, werte;
};
std::vector<std::uint8_t> folge(int n) {
    std::vector<std::uint8_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}
const Huffman dc_luminanz{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, folge(12)};
const Huffman dc_chrominanz{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, folge(12)};
const Huffman ac_luminanz{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const Huffman ac_chrominanz{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

int skalierung(int q) {
    return q < 50 ? 5000 / q : 200 - 2 * q;
}

// A DQT segment's data: table id, then 64 entries in zigzag order.
std::vector<std::uint8_t> dqt(int id, const std::array<int, 64>& tabelle, int q) {
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(id)};
    for (int i : zickzack)
        d.push_back(
            static_cast<std::uint8_t>(std::clamp((tabelle[i] * skalierung(q) + 50) / 100, 1, 255)));
    return d;
}

std::vector<std::uint8_t> dht(int klasse_id, const Huffman& h) {
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(klasse_id)};
    d.insert(d.end(), h.anzahl.begin(), h.anzahl.end());
    d.insert(d.end(), h.werte.begin(), h.werte.end());
    return d;
}

// The one tile of a picture no larger than a tile.
std::vector<std::uint8_t> eine_kachel(Bild bild, Stufenwerte werte) {
    Kachelzustand z;
    auto n = kacheln_kodieren(z, std::move(bild), werte, false);
    EXPECT_EQ(n.size(), 3u);
    return n.size() == 3 ? std::get<Kachel>(n[1]).jpeg : std::vector<std::uint8_t>{};
}

TEST(Jpeg, SkalierungDerStufen) {
    EXPECT_EQ(skalierung(78), 44);
    EXPECT_EQ(skalierung(58), 84);
    EXPECT_EQ(skalierung(45), 111);
}

// The whole header, segment by segment, for each level and the clamped qualities.
TEST(Jpeg, AufbauDerKachel) {
    struct Fall {
        int qualitaet;  // as given
        int wirksam;    // after clamping
        bool grau;
    };
    const Fall faelle[] = {{78, 78, false}, {58, 58, false},  {45, 45, true}, {45, 45, false},
                           {0, 1, false},   {255, 100, true}, {1, 1, true},   {100, 100, false}};
    // One state for all cases: its compressor is set up anew at every change of quality or
    // colour, and each change makes a full frame.
    Kachelzustand z;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(testing::Message() << "q " << f.qualitaet << (f.grau ? " grau" : " farbig"));
        auto n =
            kacheln_kodieren(z, test::zufallsbild(37, 21, 9),
                             {1920, 12, static_cast<std::uint8_t>(f.qualitaet), f.grau}, false);
        ASSERT_EQ(n.size(), 3u);
        const auto& jpeg = std::get<Kachel>(n[1]).jpeg;
        const auto s = test::segmente_lesen(jpeg);
        ASSERT_TRUE(s.has_value());
        std::vector<Segment> erwartet = {
            {0xD8, {}},
            {0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}},
        };
        if (f.grau) {
            erwartet.push_back({0xC0, {8, 0, 21, 0, 37, 1, 1, 0x11, 0}});
            erwartet.push_back({0xDB, dqt(0, luminanz, f.wirksam)});
            erwartet.push_back({0xC4, dht(0x00, dc_luminanz)});
            erwartet.push_back({0xC4, dht(0x10, ac_luminanz)});
            erwartet.push_back({0xDA, {1, 1, 0x00, 0, 63, 0}});
        } else {
            erwartet.push_back({0xC0, {8, 0, 21, 0, 37, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}});
            erwartet.push_back({0xDB, dqt(0, luminanz, f.wirksam)});
            erwartet.push_back({0xDB, dqt(1, chrominanz, f.wirksam)});
            erwartet.push_back({0xC4, dht(0x00, dc_luminanz)});
            erwartet.push_back({0xC4, dht(0x10, ac_luminanz)});
            erwartet.push_back({0xC4, dht(0x01, dc_chrominanz)});
            erwartet.push_back({0xC4, dht(0x11, ac_chrominanz)});
            erwartet.push_back({0xDA, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}});
        }
        ASSERT_EQ(s->size(), erwartet.size());
        for (std::size_t i = 0; i < erwartet.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "segment " << i);
            EXPECT_EQ((*s)[i].marke, erwartet[i].marke);
            EXPECT_EQ((*s)[i].daten, erwartet[i].daten);
        }
    }
}

double psnr(const Bild& a, const Bild& b, bool nur_erster_kanal) {
    double summe = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixel.size(); ++i) {
        if (i % 4 == 3 || (nur_erster_kanal && i % 4 != 0)) continue;
        const double d = double(a.pixel[i]) - b.pixel[i];
        summe += d * d;
        ++n;
    }
    return summe == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (summe / n));
}

// A screen-like picture: gradients, a sharp-edged box, a little noise.
Bild bildschirmartig(std::uint32_t b, std::uint32_t h) {
    Bild bild = test::zufallsbild(b, h, 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < b; ++x) {
            std::uint8_t* p = &bild.pixel[(y * b + x) * 4];
            const bool kasten = x > b / 3 && x < b / 2 && y > h / 4 && y < h / 2;
            const int rauschen = p[0] % 5;
            p[0] = static_cast<std::uint8_t>(kasten ? 250 : x * 200 / b + rauschen);
            p[1] = static_cast<std::uint8_t>(kasten ? 30 : y * 200 / h + rauschen);
            p[2] = static_cast<std::uint8_t>(128 + rauschen);
        }
    return bild;
}

Bild ausschnitt(const Bild& bild, const Kachel& k) {
    Bild t{k.b, k.h, {}};
    for (std::uint32_t y = 0; y < k.h; ++y) {
        const auto* z = &bild.pixel[((k.y + y) * bild.breite + k.x) * 4];
        t.pixel.insert(t.pixel.end(), z, z + k.b * 4);
    }
    return t;
}

Bild grau_von(const Bild& bild) {
    Bild g = bild;
    for (std::size_t i = 0; i < g.pixel.size(); i += 4) {
        const double y = 0.2126 * g.pixel[i] + 0.7152 * g.pixel[i + 1] + 0.0722 * g.pixel[i + 2];
        g.pixel[i] = g.pixel[i + 1] = g.pixel[i + 2] = static_cast<std::uint8_t>(std::lround(y));
    }
    return g;
}

// Every tile decodes to its own size and close to its pixels.
TEST(Jpeg, DekodiertNaheAmOriginal) {
    const Bild bild = bildschirmartig(200, 130);
    for (const Stufenwerte& w :
         {stufenzeile(Stufe::Klar).werte, stufenzeile(Stufe::Notfall).werte}) {
        SCOPED_TRACE(w.grau ? "grau" : "farbig");
        const Bild vergleich = w.grau ? grau_von(bild) : bild;
        Kachelzustand z;
        const auto n = kacheln_kodieren(z, bild, w, false);
        ASSERT_EQ(n.size(), 2u + 4 * 3);
        for (std::size_t i = 1; i + 1 < n.size(); ++i) {
            const Kachel& k = std::get<Kachel>(n[i]);
            const auto d = test::dekodieren(k.jpeg);
            ASSERT_TRUE(d.has_value());
            ASSERT_EQ(d->breite, k.b);
            ASSERT_EQ(d->hoehe, k.h);
            EXPECT_GT(psnr(*d, ausschnitt(vergleich, k), w.grau), 32.0) << k.x << "," << k.y;
        }
    }
}

// libjpeg's segment order with SOF0 moved in front of the quantisation tables.
std::vector<std::uint8_t> sof_vorn(const std::vector<std::uint8_t>& d) {
    auto ende = [&](std::size_t p) { return p + 2 + (std::size_t{d[p + 2]} << 8 | d[p + 3]); };
    const std::size_t app0 = ende(2);
    std::size_t tabellen = app0;
    while (d[tabellen + 1] == 0xDB) tabellen = ende(tabellen);
    const std::size_t sof = ende(tabellen);
    std::vector<std::uint8_t> aus(d.begin(), d.begin() + app0);
    aus.insert(aus.end(), d.begin() + tabellen, d.begin() + sof);
    aus.insert(aus.end(), d.begin() + app0, d.begin() + tabellen);
    aus.insert(aus.end(), d.begin() + sof, d.end());
    return aus;
}

// However the encoder hands tiles to libjpeg (a band's tiles together, grey as raw component
// data), each tile is byte for byte the JPEG that libjpeg makes of that tile on its own the
// plain way: full-width tiles, a narrow last column, last rows whose height is a multiple of
// 8 (56) and ones that are not (2, 10), noise (marker bytes in the data) and a screen, gaps
// between changed tiles, colour and grey, the extremes of quality.
TEST(Jpeg, JedeKachelWieAllein) {
    struct Fall {
        Bild bild;
        Stufenwerte werte;
    };
    const Fall faelle[] = {
        {test::zufallsbild(328, 184, 6), {1920, 12, 78, false}},
        {test::zufallsbild(328, 184, 6), {1920, 12, 100, true}},
        {test::zufallsbild(200, 130, 7), {1920, 12, 1, false}},
        {test::zufallsbild(200, 138, 8), stufenzeile(Stufe::Notfall).werte},
        {bildschirmartig(256, 248), stufenzeile(Stufe::Notfall).werte},
        {bildschirmartig(256, 248), {1920, 12, 100, false}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(testing::Message()
                     << f.bild.breite << "x" << f.bild.hoehe << " q " << int(f.werte.jpeg_qualitaet)
                     << (f.werte.grau ? " grau" : ""));
        Bild geaendert = f.bild;  // every other tile of the first row, after the full frame
        for (std::uint32_t x = 0; x < f.bild.breite; x += 128) geaendert.pixel[x * 4] ^= 1;
        Kachelzustand z;
        const auto voll = kacheln_kodieren(z, f.bild, f.werte, false);
        const auto teil = kacheln_kodieren(z, geaendert, f.werte, false);
        ASSERT_EQ(teil.size(), 2 + (f.bild.breite + 127) / 128);
        for (const auto* frame : {&voll, &teil})
            for (const Bildnachricht& m : *frame) {
                const auto* k = std::get_if<Kachel>(&m);
                if (k == nullptr) continue;
                Bild kachel = ausschnitt(frame == &voll ? f.bild : geaendert, *k);
                if (f.werte.grau) {
                    std::vector<std::uint8_t> g(std::size_t{k->b} * k->h);
                    grau_umwandeln(kachel.pixel.data(), std::size_t{k->b} * 4, k->b, k->h, g.data(),
                                   k->b);
                    for (std::size_t i = 0; i < g.size(); ++i) kachel.pixel[i * 4] = g[i];
                }
                const auto allein =
                    sof_vorn(test::einfach_kodieren(kachel, f.werte.jpeg_qualitaet, f.werte.grau));
                ASSERT_EQ(k->jpeg, allein) << "tile " << k->x << "," << k->y;
            }
    }
}

// Every colour a pixel can have gets the exactly rounded BT.709 grey, through the same rows
// (several vector lanes and a remainder per row) that a tile gives the conversion.
TEST(Jpeg, GrauwerteFuerJedeFarbe) {
    constexpr std::uint32_t breite = 61, hoehe = 64;
    std::vector<std::uint8_t> px(std::size_t{breite + 1} * hoehe * 4);  // a gap after each row
    std::vector<std::uint8_t> aus(std::size_t{breite} * hoehe);
    std::uint32_t farbe = 0;
    while (farbe < (1u << 24)) {
        const std::uint32_t erste = farbe;
        for (std::uint32_t i = 0; i < breite * hoehe; ++i, ++farbe) {
            const std::size_t o = (i / breite) * (breite + 1) * 4 + (i % breite) * 4;
            const std::uint32_t f = farbe & 0xFFFFFF;
            px[o] = f >> 16, px[o + 1] = f >> 8 & 0xFF, px[o + 2] = f & 0xFF, px[o + 3] = i & 0xFF;
        }
        grau_umwandeln(px.data(), (breite + 1) * 4, breite, hoehe, aus.data(), breite);
        for (std::uint32_t i = 0; i < breite * hoehe; ++i) {
            const std::uint32_t f = (erste + i) & 0xFFFFFF;
            const std::uint32_t soll =
                (2126u * (f >> 16) + 7152u * (f >> 8 & 0xFF) + 722u * (f & 0xFF) + 5000u) / 10000u;
            if (aus[i] != soll) FAIL() << "colour " << std::hex << f << ": " << int(aus[i]);
        }
    }
}

// Grey uses the BT.709 weights (pure red is 54, not 76 as with the JFIF weights).
TEST(Jpeg, GrauwerteNachBt709) {
    struct Fall {
        std::uint8_t r, g, b, grau;
    };
    // (0, 14, 76) and (13, 0, 121) land exactly on a half and round up.
    const Fall faelle[] = {{255, 0, 0, 54},      {0, 255, 0, 182},    {0, 0, 255, 18},
                           {255, 255, 255, 255}, {0, 0, 0, 0},        {0, 14, 76, 16},
                           {13, 0, 121, 12},     {100, 100, 100, 100}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(testing::Message() << int(f.r) << "," << int(f.g) << "," << int(f.b));
        const std::uint8_t px[8] = {f.r, f.g, f.b, 0, f.r, f.g, f.b, 255};
        std::uint8_t aus[2] = {1, 1};
        grau_umwandeln(px, 8, 2, 1, aus, 2);
        EXPECT_EQ(aus[0], f.grau);
        EXPECT_EQ(aus[1], f.grau);  // alpha is ignored

        // And through a whole flat tile: the decoded grey stays within the quantiser's step.
        Bild flach{16, 16, {}};
        for (int i = 0; i < 256; ++i) flach.pixel.insert(flach.pixel.end(), {f.r, f.g, f.b, 255});
        const auto d = test::dekodieren(eine_kachel(flach, stufenzeile(Stufe::Notfall).werte));
        ASSERT_TRUE(d.has_value());
        EXPECT_NEAR(d->pixel[0], f.grau, 2);
    }
}

}  // namespace
}  // namespace tandolin

namespace tandolin {
namespace {

// A tile the compressor cannot take gives empty data, and the compressor goes on working.
TEST(Jpeg, FehlschlagLeerUndWeiter) {
    const Bild bild = test::zufallsbild(64, 64, 3);
    JpegKachel j;
    EXPECT_TRUE(j.kodieren(bild.pixel.data(), 256, 0, 64, 78, false).empty());
    EXPECT_TRUE(j.kodieren(bild.pixel.data(), 256, 65, 1, 78, false).empty());
    const auto gut = j.kodieren(bild.pixel.data(), 256, 64, 64, 78, false);
    const auto d = test::dekodieren(gut);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->breite, 64u);
}

}  // namespace
}  // namespace tandolin
