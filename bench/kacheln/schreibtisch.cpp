/*
 * Paints an artificial desktop from back to front, each layer simply overwriting what lies beneath
 * it. Every shape ends in the single-pixel write of the canvas, which clips to the picture and
 * clamps the colour, so callers may overshoot either. One random generator is handed by reference
 * through all text and photo drawing; adding, removing or reordering a draw therefore changes
 * everything random painted after it, and with it the encoded sizes measured on the picture.
 */
#include "schreibtisch.hpp"

#include <algorithm>
#include <random>
#include <vector>

namespace tandolin::bench {

namespace {

// Plain ints, so that sums and grain may leave 0 to 255 until the pixel is written.
struct Farbe {
    int r, g, b;
};

class Leinwand {
  public:
    Leinwand(std::uint32_t b, std::uint32_t h)
        : bild{b, h, std::vector<std::uint8_t>(std::size_t{b} * h * 4, 255)} {}

    void punkt(int x, int y, Farbe f) {
        if (x < 0 || y < 0 || x >= int(bild.breite) || y >= int(bild.hoehe)) return;
        // Four bytes a pixel, rows without padding: at width 1920, point (10, 2) starts at byte (2
        // * 1920 + 10) * 4 = 15400.
        std::uint8_t* p = &bild.pixel[(std::size_t(y) * bild.breite + x) * 4];
        p[0] = std::uint8_t(std::clamp(f.r, 0, 255));
        p[1] = std::uint8_t(std::clamp(f.g, 0, 255));
        p[2] = std::uint8_t(std::clamp(f.b, 0, 255));
        p[3] = 255;
    }
    void rechteck(int x, int y, int b, int h, Farbe f) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + b; ++i) punkt(i, j, f);
    }
    void rahmen(int x, int y, int b, int h, Farbe f) {
        rechteck(x, y, b, 1, f);
        rechteck(x, y + h - 1, b, 1, f);
        rechteck(x, y, 1, h, f);
        rechteck(x + b - 1, y, 1, h, f);
    }
    Bild bild;
};

// Text as rows of small random glyphs (5 x 8 in a 7 x 16 cell) with word gaps.
void text(Leinwand& l, std::mt19937& z, int x, int y, int b, int h, Farbe f) {
    // 64 glyphs of eight rows, one byte a row, of which the low five bits are the columns.
    std::vector<std::uint8_t> glyphen(64 * 8);
    for (auto& g : glyphen) g = std::uint8_t(z() & 0x1F);
    // Only lines that fit whole are drawn: a height of 20 gives one line, 32 gives two.
    for (int zeile = y; zeile + 16 <= y + h; zeile += 16) {
        // At least 1, since a width under 7 would otherwise divide by zero. A width of 100 gives 0
        // to 13 cells, so no line leaves its box.
        const int laenge = int(z() % unsigned(std::max(1, b / 7)));
        for (int i = 0; i < laenge; ++i) {
            if (z() % 6 == 0) continue;  // a space
            const std::uint8_t* g = &glyphen[(z() % 64) * 8];
            for (int gy = 0; gy < 8; ++gy)
                for (int gx = 0; gx < 5; ++gx)
                    if (g[gy] >> gx & 1) l.punkt(x + i * 7 + gx, zeile + 4 + gy, f);
        }
    }
}

// Smooth noise from a coarse random grid, bilinearly interpolated, plus grain.
void foto(Leinwand& l, std::mt19937& z, int x, int y, int b, int h) {
    constexpr int raster = 24;
    // Two extra nodes, because each pixel also reads the node to its right and below: at width 50
    // the last cell is 2, its neighbour 3, and four nodes exist.
    const int gb = b / raster + 2, gh = h / raster + 2;
    std::vector<Farbe> gitter(std::size_t(gb) * gh);
    for (auto& f : gitter) f = {int(z() % 256), int(z() % 200), int(z() % 160)};
    std::uniform_int_distribution<int> korn(-10, 10);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < b; ++i) {
            const int gx = i / raster, gy = j / raster;
            // Position within the cell as a fraction: column 30 lies in cell 1 at 6 / 24 = 0.25.
            const double fx = double(i % raster) / raster, fy = double(j % raster) / raster;
            // Blends along x on the upper and lower node rows, then along y. Grain is drawn anew
            // for each channel, so it is coloured.
            auto mischen = [&](auto kanal) {
                const double a =
                    kanal(gitter[gy * gb + gx]) * (1 - fx) + kanal(gitter[gy * gb + gx + 1]) * fx;
                const double c = kanal(gitter[(gy + 1) * gb + gx]) * (1 - fx) +
                                 kanal(gitter[(gy + 1) * gb + gx + 1]) * fx;
                return int(a * (1 - fy) + c * fy) + korn(z);
            };
            l.punkt(x + i, y + j,
                    {mischen([](Farbe f) { return f.r; }), mischen([](Farbe f) { return f.g; }),
                     mischen([](Farbe f) { return f.b; })});
        }
}

void fenster(Leinwand& l, std::mt19937& z, int x, int y, int b, int h, Farbe titel) {
    // Drawn first and offset by four, so only a strip at the right and bottom stays visible.
    l.rechteck(x + 4, y + 4, b, h, {40, 40, 50});  // shadow
    l.rechteck(x, y, b, h, {250, 250, 248});
    for (int j = 0; j < 28; ++j)
        l.rechteck(x, y + j, b, 1, {titel.r + j, titel.g + j, titel.b + j});
    text(l, z, x + 10, y + 4, b / 3, 20, {255, 255, 255});
    // Follows the fill and title bar, which would otherwise cover it.
    l.rahmen(x, y, b, h, {90, 90, 100});
    l.rechteck(x + 1, y + 28, b - 2, 24, {232, 232, 236});  // tool bar
    for (int i = 0; i < 8; ++i) l.rechteck(x + 8 + i * 28, y + 32, 18, 16, {70 + i * 20, 120, 180});
    text(l, z, x + 12, y + 60, b - 24, h - 70, {30, 30, 30});
}

}  // namespace

Bild schreibtisch(std::uint32_t breite, std::uint32_t hoehe, std::uint32_t saat) {
    std::mt19937 z(saat);
    Leinwand l(breite, hoehe);
    const int b = int(breite), h = int(hoehe);
    // At width 1920, column 960 adds 960 * 60 / 1920 = 30 to red and blue.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < b; ++x)
            l.punkt(x, y, {20 + x * 60 / b, 60 + y * 80 / h, 140 + x * 60 / b});
    for (int i = 0; i < 6; ++i)
        l.rechteck(24, 24 + i * 90, 48, 48, {200 - i * 20, 80 + i * 25, 60});
    fenster(l, z, b * 5 / 100, h * 8 / 100, b * 45 / 100, h * 70 / 100, {40, 90, 160});
    // Overlaps the first window: at width 1920 that one ends at column 960 and this one starts at
    // 768.
    fenster(l, z, b * 40 / 100, h * 20 / 100, b * 55 / 100, h * 65 / 100, {60, 60, 70});
    // Lies within the second window and covers part of its text.
    foto(l, z, b * 45 / 100, h * 32 / 100, b * 45 / 100, h * 45 / 100);
    l.rechteck(0, h - 40, b, 40, {30, 32, 40});  // task bar
    for (int i = 0; i < 10; ++i)
        l.rechteck(8 + i * 44, h - 34, 28, 28, {90 + i * 15, 140, 200 - i * 10});
    text(l, z, b - 120, h - 30, 100, 20, {230, 230, 230});
    return l.bild;
}

}  // namespace tandolin::bench
