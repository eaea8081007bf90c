#include "tandolin/kacheln/kacheln.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <type_traits>

#include "jpeg_lesen.hpp"
#include "tandolin/kacheln/skalieren.hpp"

namespace tandolin {
namespace {

static_assert(!std::is_copy_constructible_v<Kachelzustand> &&
              std::is_nothrow_move_constructible_v<Kachelzustand>);

constexpr Stufenwerte klar = stufenzeile(Stufe::Klar).werte;
constexpr Stufenwerte sparsam = stufenzeile(Stufe::Sparsam).werte;
constexpr Stufenwerte notfall = stufenzeile(Stufe::Notfall).werte;

TEST(Stufen, Tabelle) {
    EXPECT_EQ(klar, (Stufenwerte{1920, 12, 78, false}));
    EXPECT_EQ(sparsam, (Stufenwerte{1280, 6, 58, false}));
    EXPECT_EQ(notfall, (Stufenwerte{960, 2, 45, true}));
    EXPECT_EQ(stufenzeile(Stufe::Klar).aufstieg_nach, 180u);
    EXPECT_EQ(stufenzeile(Stufe::Sparsam).aufstieg_nach, 90u);
    EXPECT_EQ(stufenzeile(Stufe::Notfall).aufstieg_nach, 30u);
}

// Position and size of every tile, without the data.
struct Platz {
    std::uint16_t x, y, b, h;
    bool operator==(const Platz&) const = default;
};

struct Rahmen {
    Beginn beginn;
    std::vector<Platz> kacheln;
    bool ende = false;
};

// Checks the frame's shape (Beginn, tiles, Ende) and that no tile's JPEG is empty.
Rahmen zerlegen(const std::vector<Bildnachricht>& n) {
    Rahmen r;
    EXPECT_GE(n.size(), 2u);
    if (n.size() < 2) return r;
    EXPECT_TRUE(std::holds_alternative<Beginn>(n.front()));
    EXPECT_TRUE(std::holds_alternative<Ende>(n.back()));
    if (auto* b = std::get_if<Beginn>(&n.front())) r.beginn = *b;
    r.ende = std::holds_alternative<Ende>(n.back());
    for (std::size_t i = 1; i + 1 < n.size(); ++i) {
        const Kachel* k = std::get_if<Kachel>(&n[i]);
        EXPECT_NE(k, nullptr);
        if (!k) continue;
        EXPECT_FALSE(k->jpeg.empty());
        r.kacheln.push_back({k->x, k->y, k->b, k->h});
    }
    return r;
}

std::vector<Platz> gitter(std::uint16_t w, std::uint16_t h) {
    std::vector<Platz> g;
    for (std::uint16_t y = 0; y < h; y += 64)
        for (std::uint16_t x = 0; x < w; x += 64)
            g.push_back({x, y, static_cast<std::uint16_t>(std::min(64, w - x)),
                         static_cast<std::uint16_t>(std::min(64, h - y))});
    return g;
}

TEST(Kacheln, GitterUndRandkacheln) {
    struct Fall {
        std::uint32_t b, h;
        Stufenwerte werte;
        std::uint16_t w, hh;
        std::size_t spalten, zeilen;
        std::uint16_t letzte_b, letzte_h;
    };
    const Fall faelle[] = {
        {1920, 1080, klar, 1920, 1080, 30, 17, 64, 56},
        {1366, 768, notfall, 960, 539, 15, 9, 64, 27},
        {100, 30, klar, 100, 30, 2, 1, 36, 30},
        {1, 1, klar, 1, 1, 1, 1, 1, 1},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(testing::Message() << f.b << "x" << f.h);
        Kachelzustand z;
        const Rahmen r =
            zerlegen(kacheln_kodieren(z, test::zufallsbild(f.b, f.h, 5), f.werte, false));
        EXPECT_EQ(r.beginn, (Beginn{f.w, f.hh}));
        ASSERT_EQ(r.kacheln.size(), f.spalten * f.zeilen);
        EXPECT_EQ(r.kacheln, gitter(f.w, f.hh));  // every tile, in grid order
        EXPECT_EQ(r.kacheln.back().b, f.letzte_b);
        EXPECT_EQ(r.kacheln.back().h, f.letzte_h);
        ASSERT_NE(z.letztes_bild(), nullptr);
        EXPECT_EQ(z.letztes_bild()->breite, f.w);
        EXPECT_EQ(z.letztes_bild()->hoehe, f.hh);
        EXPECT_EQ(z.letzte_werte, f.werte);
    }
}

TEST(Kacheln, LeeresBild) {
    Kachelzustand z;
    const auto n = kacheln_kodieren(z, Bild{}, klar, false);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(std::get<Beginn>(n[0]), (Beginn{0, 0}));
}

class Folge : public testing::Test {
  protected:
    static constexpr std::uint32_t B = 300, H = 200;  // 5 x 4 tiles, edges 44 and 8
    Bild erstes = test::zufallsbild(B, H, 11);
    Kachelzustand z;
    void SetUp() override { kacheln_kodieren(z, erstes, klar, false); }
    Rahmen naechstes(Bild b, const Stufenwerte& w = klar, bool voll = false) {
        return zerlegen(kacheln_kodieren(z, std::move(b), w, voll));
    }
};

TEST_F(Folge, GleicheBilderNurBeginnUndEnde) {
    const auto n = kacheln_kodieren(z, erstes, klar, false);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(std::get<Beginn>(n[0]), (Beginn{B, H}));
    EXPECT_TRUE(std::holds_alternative<Ende>(n[1]));
}

TEST_F(Folge, EinPixelGenauSeineKachel) {
    struct Fall {
        std::uint32_t x, y, byte;  // byte 3 = alpha only
        Platz kachel;
    };
    const Fall faelle[] = {
        {0, 0, 0, {0, 0, 64, 64}},        {63, 63, 1, {0, 0, 64, 64}},
        {64, 63, 2, {64, 0, 64, 64}},     {299, 199, 0, {256, 192, 44, 8}},
        {130, 100, 3, {128, 64, 64, 64}},  // an alpha change counts
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(testing::Message() << f.x << "," << f.y << " byte " << f.byte);
        Bild b = erstes;
        b.pixel[(f.y * B + f.x) * 4 + f.byte] ^= 1;
        const Rahmen r = naechstes(b);
        EXPECT_EQ(r.kacheln, (std::vector<Platz>{f.kachel}));
        naechstes(erstes);  // back to the first picture for the next case
    }
}

TEST_F(Folge, MehrereKachelnInGitterordnung) {
    Bild b = erstes;
    for (auto [x, y] : {std::pair{290, 150}, {5, 199}, {70, 10}}) b.pixel[(y * B + x) * 4] ^= 0x80;
    const Rahmen r = naechstes(b);
    EXPECT_EQ(r.kacheln,
              (std::vector<Platz>{{64, 0, 64, 64}, {256, 128, 44, 64}, {0, 192, 64, 8}}));
}

// The picture is brought up to date in place: every changed row of a tile is taken over, not
// only the one that shows the tile changed, so the tile is encoded from the new picture and the
// next frame compares with it.
TEST_F(Folge, GeaenderteKachelnGanzUebernommen) {
    Bild b = erstes;
    for (auto [x, y] : {std::pair{70, 70}, {120, 100}, {200, 100}})
        b.pixel[(y * B + x) * 4] ^= 0x80;
    const auto teil = kacheln_kodieren(z, b, klar, false);
    EXPECT_EQ(z.leinwand.bild(), b);
    Kachelzustand frisch;
    const auto voll = kacheln_kodieren(frisch, b, klar, false);
    const std::vector<Platz> soll{{64, 64, 64, 64}, {192, 64, 64, 64}};
    EXPECT_EQ(zerlegen(teil).kacheln, soll);
    for (const Bildnachricht& m : teil) {
        const auto* k = std::get_if<Kachel>(&m);
        if (k == nullptr) continue;
        const auto gleich = std::find_if(voll.begin(), voll.end(), [&](const Bildnachricht& v) {
            const auto* g = std::get_if<Kachel>(&v);
            return g != nullptr && g->x == k->x && g->y == k->y;
        });
        ASSERT_NE(gleich, voll.end());
        EXPECT_EQ(*k, std::get<Kachel>(*gleich)) << "tile " << k->x << "," << k->y;
    }
    EXPECT_EQ(naechstes(b).kacheln.size(), 0u);
    EXPECT_EQ(naechstes(erstes).kacheln, soll);
}

// The canvas keeps every change until the encoder takes it, and at a new size every tile
// counts as changed, whatever the new picture holds.
TEST(Leinwand, MarkenBisZumNehmen) {
    const auto marken = [](const Leinwand& l) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> aus;
        for (std::uint32_t band = 0; band * kachelgroesse < l.bild().hoehe; ++band)
            for (std::uint32_t k = 0; k < l.geaendert(band).size(); ++k)
                if (l.geaendert(band)[k]) aus.emplace_back(k, band);
        return aus;
    };
    using Marken = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const Bild schwarz{150, 70, std::vector<std::uint8_t>(150 * 70 * 4)};
    Leinwand l;
    l.uebernehmen(schwarz);
    EXPECT_EQ(marken(l), (Marken{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
    l.genommen();
    l.uebernehmen(schwarz);
    EXPECT_EQ(marken(l), Marken{});
    Bild b = schwarz;
    b.pixel[(69 * 150 + 149) * 4 + 3] = 1;  // the last byte, in the narrow corner tile
    l.uebernehmen(b);
    l.uebernehmen(schwarz);  // changed back before the encoder took it: still to be sent
    EXPECT_EQ(marken(l), (Marken{{2, 1}}));
    EXPECT_EQ(l.bild(), schwarz);
    l.genommen();
    l.uebernehmen(Bild{150, 69, std::vector<std::uint8_t>(150 * 69 * 4)});
    l.genommen();
    l.uebernehmen(schwarz);  // back at the first size: everything anew
    EXPECT_EQ(marken(l).size(), 6u);
    // A capture's mark on its picture goes with the next writer's start, even at the same size.
    l.herkunft_setzen(7);
    l.beginnen(150, 70);
    EXPECT_EQ(l.herkunft(), 0u);
}

TEST_F(Folge, VollbildBeiNeuenWertenGroesseOderAnforderung) {
    auto anders = [](auto f) {
        Stufenwerte w = klar;
        f(w);
        return w;
    };
    struct Fall {
        const char* name;
        Stufenwerte werte;
        bool anforderung;
    };
    const Fall faelle[] = {
        {"max_breite", anders([](Stufenwerte& w) { w.max_breite = 1919; }), false},
        {"bilder_pro_sekunde", anders([](Stufenwerte& w) { w.bilder_pro_sekunde = 6; }), false},
        {"jpeg_qualitaet", anders([](Stufenwerte& w) { w.jpeg_qualitaet = 77; }), false},
        {"grau", anders([](Stufenwerte& w) { w.grau = true; }), false},
        {"anforderung", klar, true},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(naechstes(erstes, f.werte, f.anforderung).kacheln.size(), 20u);
        EXPECT_EQ(z.letzte_werte, f.werte);
        naechstes(erstes);  // full again (values back to klar), then in step
        EXPECT_EQ(naechstes(erstes).kacheln.size(), 0u);
    }
    // Same values, other size: the previous picture cannot be compared.
    EXPECT_EQ(naechstes(test::zufallsbild(B, H - 1, 11)).kacheln.size(), 20u);
    // Same values and size, but scaled down this time: there is no scaled picture to compare.
    Stufenwerte schmal = klar;
    schmal.max_breite = B;
    naechstes(erstes, schmal);
    EXPECT_EQ(naechstes(test::zufallsbild(2 * B, 2 * H, 11), schmal).kacheln.size(), 20u);
}

// The change test runs on the scaled picture, and the state holds that picture.
TEST(Kacheln, VergleichNachDemSkalieren) {
    const Bild gross = test::zufallsbild(2000, 300, 3);
    Kachelzustand z;
    kacheln_kodieren(z, gross, notfall, false);
    ASSERT_NE(z.letztes_bild(), nullptr);
    Skalierer s;
    EXPECT_EQ(*z.letztes_bild(), s.skalieren(gross, {960, 144}));
    EXPECT_EQ(kacheln_kodieren(z, gross, notfall, false).size(), 2u);

    // Far from tile borders the filter keeps a change inside its tile.
    Bild b = gross;
    b.pixel[(100 * 2000 + 1000) * 4 + 1] ^= 0xFF;  // lands at about (480, 48)
    const Rahmen r = zerlegen(kacheln_kodieren(z, std::move(b), notfall, false));
    EXPECT_EQ(r.kacheln, (std::vector<Platz>{{448, 0, 64, 64}}));
}

// Two sessions encode at the same time on two workers; neither disturbs the other.
TEST(Kacheln, ZweiKodiererGleichzeitig) {
    const Bild a = test::zufallsbild(640, 200, 21);
    const Bild b = test::zufallsbild(700, 130, 22);
    auto lauf = [](const Bild& bild, Stufenwerte w) {
        Kachelzustand z;
        std::vector<std::vector<Bildnachricht>> aus;
        for (int i = 0; i < 3; ++i) {
            Bild naechstes = bild;
            naechstes.pixel[i * 4096] ^= 1;
            aus.push_back(kacheln_kodieren(z, std::move(naechstes), w, i == 2));
        }
        return aus;
    };
    const auto allein_a = lauf(a, klar);
    const auto allein_b = lauf(b, notfall);
    decltype(lauf(a, klar)) zugleich_a, zugleich_b;
    std::thread t1([&] { zugleich_a = lauf(a, klar); });
    std::thread t2([&] { zugleich_b = lauf(b, notfall); });
    t1.join();
    t2.join();
    EXPECT_EQ(zugleich_a, allein_a);
    EXPECT_EQ(zugleich_b, allein_b);
}

}  // namespace
}  // namespace tandolin
