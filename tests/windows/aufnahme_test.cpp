// Screen capture of the desktop as Windows shows it: monitor, rectangle and the pixels of a window
// painted in a known pattern.

#include "pruefung.hpp"
#include "testfenster.hpp"

#include <tandolin/main/bildschirm.hpp>

#include <psapi.h>

namespace {

// As GetDIBits delivers it: blue 10, green 20, red 30.
constexpr COLORREF farbe_oben = RGB(30, 20, 10);
constexpr COLORREF farbe_unten = RGB(200, 150, 100);

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb pixel(const tandolin::Bild& a, int x, int y) {
    const std::size_t i =
        (static_cast<std::size_t>(y) * a.breite + static_cast<std::size_t>(x)) * 4;
    return {a.pixel[i], a.pixel[i + 1], a.pixel[i + 2]};
}

bool gleich(const tandolin::Bild& a, int x, int y, Rgb erwartet) {
    const Rgb p = pixel(a, x, y);
    if (p == erwartet) return true;
    std::printf("  pixel %d,%d is %d,%d,%d, expected %d,%d,%d\n", x, y, p.r, p.g, p.b, erwartet.r,
                erwartet.g, erwartet.b);
    return false;
}

}  // namespace

FALL(hauptbildschirm_und_rechteck) {
    auto b = tandolin::hauptbildschirm_finden();
    PRUEFE(b.ok());
    if (!b) return;
    auto r = tandolin::bildschirm_rechteck(*b);
    PRUEFE(r.ok());
    if (!r) return;
    PRUEFE_GLEICH(r->links, 0);
    PRUEFE_GLEICH(r->oben, 0);
    PRUEFE_GLEICH(r->breite, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
    PRUEFE_GLEICH(r->hoehe, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));

    // A handle that names no monitor has no rectangle.
    PRUEFE(!tandolin::bildschirm_rechteck(tandolin::Bildschirm{0x1234}).ok());
}

FALL(aufnahme_eines_fensters) {
    const RECT lage{40, 30, 120, 90};  // 80 x 60, upper half rows 30..59
    Testfenster fenster(lage, farbe_oben, farbe_unten);
    // The window is on the screen once the desktop shows its colour.
    HDC bildschirm = GetDC(nullptr);
    const bool sichtbar = nachrichten_bis([&] {
        return GetPixel(bildschirm, 60, 40) == farbe_oben &&
               GetPixel(bildschirm, 60, 80) == farbe_unten;
    });
    ReleaseDC(nullptr, bildschirm);
    PRUEFE(sichtbar);

    auto quelle = tandolin::bildquelle_erzeugen();
    tandolin::Leinwand leinwand;
    auto aufnahme = quelle->bildschirm_aufnehmen(leinwand);
    PRUEFE(aufnahme.ok());
    if (!aufnahme) return std::printf("  %s\n", aufnahme.fehler().kette().c_str()), void();
    const tandolin::Bild* a = &leinwand.bild();
    PRUEFE_GLEICH(a->breite, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
    PRUEFE_GLEICH(a->hoehe, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
    PRUEFE_GLEICH(a->pixel.size(), std::size_t{a->breite} * a->hoehe * 4);

    const Rgb oben{30, 20, 10};
    const Rgb unten{200, 150, 100};
    // Corners of both halves: the first row of the picture is the top of the screen.
    PRUEFE(gleich(*a, 40, 30, oben));
    PRUEFE(gleich(*a, 119, 59, oben));
    PRUEFE(gleich(*a, 40, 60, unten));
    PRUEFE(gleich(*a, 119, 89, unten));
    PRUEFE(!(pixel(*a, 39, 30) == oben));
    PRUEFE(!(pixel(*a, 120, 89) == unten));
    PRUEFE(!(pixel(*a, 40, 90) == unten));

    // The same source captures again, into a new canvas and into the one that holds the picture.
    tandolin::Leinwand neu;
    PRUEFE(quelle->bildschirm_aufnehmen(neu).ok() && neu.bild() == *a);
    PRUEFE(quelle->bildschirm_aufnehmen(leinwand).ok() && leinwand.bild() == neu.bild());
}

// Each capture's bitmap is as large as the screen: one left behind per capture shows in the
// process's memory long before 30 captures are done.
FALL(aufnahme_laesst_keine_grafikobjekte_zurueck) {
    auto quelle = tandolin::bildquelle_erzeugen();
    const auto belegt = [] {
        PROCESS_MEMORY_COUNTERS_EX z{};
        z.cb = sizeof(z);
        GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&z),
                             sizeof(z));
        return z.PagefileUsage;  // the private bytes; Wine leaves PrivateUsage 0
    };
    tandolin::Leinwand leinwand;
    PRUEFE(quelle->bildschirm_aufnehmen(leinwand).ok());
    const SIZE_T vorher = belegt();
    const SIZE_T bild = static_cast<SIZE_T>(GetSystemMetrics(SM_CXSCREEN)) *
                        static_cast<SIZE_T>(GetSystemMetrics(SM_CYSCREEN)) * 4;
    for (int i = 0; i < 30; ++i) PRUEFE(quelle->bildschirm_aufnehmen(leinwand).ok());
    const SIZE_T nachher = belegt();
    PRUEFE(vorher > 0);
    PRUEFE(nachher < vorher + 10 * bild);
}
