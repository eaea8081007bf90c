#include <gtest/gtest.h>

#include "anzeige_x11.hpp"
#include "bildschirm_x11.hpp"
#include "x11_umgebung.hpp"

#include <tandolin/main/bildschirm.hpp>
#include <tandolin/main/eingabe.hpp>

#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace tandolin {
namespace {

struct Groesse {
    std::uint32_t breite;
    std::uint32_t hoehe;
};

std::string groesse_name(const testing::TestParamInfo<Groesse>& info) {
    return std::to_string(info.param.breite) + "x" + std::to_string(info.param.hoehe);
}

// Every pixel different from its neighbours and from the pixels of other rows.
std::uint32_t muster(std::uint32_t x, std::uint32_t y) {
    return ((x * 2654435761u) ^ (y * 40503u + y * y)) & 0xFFFFFFu;
}

// Covers the screen with a window and paints the pattern into it.
void muster_malen(
    test::Testfenster& f, std::uint32_t breite, std::uint32_t hoehe,
    const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& farbe = muster) {
    Display* dpy = f.dpy();
    const int nr = DefaultScreen(dpy);
    auto* daten = static_cast<char*>(std::malloc(std::size_t{breite} * hoehe * 4));
    XImage* bild =
        XCreateImage(dpy, DefaultVisual(dpy, nr), 24, ZPixmap, 0, daten, breite, hoehe, 32, 0);
    for (std::uint32_t y = 0; y < hoehe; ++y) {
        for (std::uint32_t x = 0; x < breite; ++x) XPutPixel(bild, x, y, farbe(x, y));
    }
    GC gc = XCreateGC(dpy, f.fenster(), 0, nullptr);
    XPutImage(dpy, f.fenster(), gc, bild, 0, 0, 0, 0, breite, hoehe);
    XFreeGC(dpy, gc);
    XDestroyImage(bild);
    XSync(dpy, False);  // the server has painted it before the capture asks
}

class Bildschirmtest : public testing::TestWithParam<Groesse> {
  protected:
    test::Xvfb xvfb_{GetParam().breite, GetParam().hoehe};
};

TEST_P(Bildschirmtest, PrimaryMonitorWhetherMarkedOrNot) {
    const Bildschirmrechteck ganz{0, 0, GetParam().breite, GetParam().hoehe};
    // Xvfb marks no output primary at first: the first active output counts.
    for (bool markiert : {false, true}) {
        if (markiert) {
            ASSERT_EQ(xvfb_.befehl("xrandr --output screen --primary"), 0);
        }
        auto bildschirm = hauptbildschirm_finden();
        ASSERT_TRUE(bildschirm) << bildschirm.fehler().kette();
        EXPECT_NE(bildschirm->kennung, 0u);
        auto rechteck = bildschirm_rechteck(*bildschirm);
        ASSERT_TRUE(rechteck) << rechteck.fehler().kette();
        EXPECT_EQ(*rechteck, ganz);
    }
    EXPECT_FALSE(bildschirm_rechteck(Bildschirm{0x7FFFFFF}));
}

using Farbe = std::function<std::uint32_t(std::uint32_t, std::uint32_t)>;

// Whether the picture holds exactly the colours as R, G, B, A, top row first.
void pruefen(const Bild& a, std::uint32_t breite, std::uint32_t hoehe, const Farbe& farbe) {
    ASSERT_EQ(a.breite, breite);
    ASSERT_EQ(a.hoehe, hoehe);
    ASSERT_EQ(a.pixel.size(), std::size_t{breite} * hoehe * 4);
    std::size_t falsch = 0;
    for (std::uint32_t y = 0; y < hoehe; ++y) {
        for (std::uint32_t x = 0; x < breite; ++x) {
            const std::uint32_t p = farbe(x, y);
            const std::uint8_t* ist = &a.pixel[(std::size_t{y} * breite + x) * 4];
            const std::uint8_t soll[4] = {std::uint8_t(p >> 16), std::uint8_t(p >> 8),
                                          std::uint8_t(p), 0};
            if (std::memcmp(ist, soll, 4) != 0 && falsch++ < 3) {
                ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(falsch, 0u);
}

// The tiles (column, tile row) the canvas has marked changed.
std::vector<std::pair<std::uint32_t, std::uint32_t>> markiert(const Leinwand& l) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> aus;
    for (std::uint32_t band = 0; band * kachelgroesse < l.bild().hoehe; ++band) {
        const auto marken = l.geaendert(band);
        for (std::uint32_t k = 0; k < marken.size(); ++k)
            if (marken[k]) aus.emplace_back(k, band);
    }
    return aus;
}

// Both capture paths give exactly the painted bytes, into a new picture and into one that holds
// an earlier screen; into that they mark the changed tiles and only those. The source reads only
// what was drawn into since its last picture, and all of a picture it did not write last.
TEST_P(Bildschirmtest, CaptureGivesThePaintedPixels) {
    const auto [breite, hoehe] = GetParam();
    test::Testfenster fenster(ExposureMask);
    Display* dpy = fenster.dpy();
    const auto punkt = [&](std::uint32_t x, std::uint32_t y, std::uint32_t farbe) {
        GC gc = XCreateGC(dpy, fenster.fenster(), 0, nullptr);
        XSetForeground(dpy, gc, farbe);
        XFillRectangle(dpy, fenster.fenster(), gc, int(x), int(y), 1, 1);
        XFreeGC(dpy, gc);
        XSync(dpy, False);
    };
    const Farbe erstes = muster;
    // One pixel of tile (1, 2) and the screen's last one changed, then a pixel of tile (3, 0).
    const Farbe zweites = [&](std::uint32_t x, std::uint32_t y) {
        return (x == 100 && y == 150) || (x == breite - 1 && y == hoehe - 1) ? 0x123456u
                                                                             : muster(x, y);
    };
    const Farbe drittes = [&](std::uint32_t x, std::uint32_t y) {
        return x == 200 && y == 5 ? 0xABCDEFu : zweites(x, y);
    };
    using Marken = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    for (bool shm : {true, false}) {
        SCOPED_TRACE(testing::Message() << "shm " << shm);
        muster_malen(fenster, breite, hoehe, erstes);
        auto quelle = x11::bildquelle_erzeugen(shm);
        Leinwand frueher;  // taken as a session's encoder takes it
        ASSERT_TRUE(quelle->bildschirm_aufnehmen(frueher));
        pruefen(frueher.bild(), breite, hoehe, erstes);
        frueher.genommen();

        punkt(100, 150, 0x123456u);
        punkt(breite - 1, hoehe - 1, 0x123456u);
        Leinwand neu;
        ASSERT_TRUE(quelle->bildschirm_aufnehmen(neu));
        pruefen(neu.bild(), breite, hoehe, zweites);
        // The last picture was the other one: this one is read whole.
        ASSERT_TRUE(quelle->bildschirm_aufnehmen(frueher));
        pruefen(frueher.bild(), breite, hoehe, zweites);
        EXPECT_EQ(markiert(frueher),
                  (Marken{{1, 2}, {(breite - 1) / kachelgroesse, (hoehe - 1) / kachelgroesse}}));

        frueher.genommen();
        punkt(200, 5, 0xABCDEFu);
        ASSERT_TRUE(quelle->bildschirm_aufnehmen(frueher));
        pruefen(frueher.bild(), breite, hoehe, drittes);
        EXPECT_EQ(markiert(frueher), (Marken{{3, 0}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Groessen, Bildschirmtest,
                         testing::Values(Groesse{1920, 1080}, Groesse{2560, 1440}), groesse_name);

// Monitors defined on one wide output, the primary one right of the other and lower: capture
// takes exactly its pixels, and the middle of the picture is the middle of that monitor.
TEST(Bildschirm, PrimaryMonitorAtAnOffset) {
    test::Xvfb xvfb(3200, 1080);
    ASSERT_EQ(xvfb.befehl("xrandr --setmonitor links 1920/508x1080/286+0+0 none"), 0);
    ASSERT_EQ(xvfb.befehl("xrandr --setmonitor '*rechts' 1280/339x1024/271+1920+56 none"), 0);
    const Bildschirmrechteck rechts{1920, 56, 1280, 1024};
    auto bildschirm = hauptbildschirm_finden();
    ASSERT_TRUE(bildschirm) << bildschirm.fehler().kette();
    auto rechteck = bildschirm_rechteck(*bildschirm);
    ASSERT_TRUE(rechteck) << rechteck.fehler().kette();
    EXPECT_EQ(*rechteck, rechts);

    test::Testfenster fenster(ExposureMask);
    muster_malen(fenster, 3200, 1080);
    for (bool shm : {true, false}) {
        Leinwand leinwand;
        auto aufnahme = x11::bildquelle_erzeugen(shm)->bildschirm_aufnehmen(leinwand);
        ASSERT_TRUE(aufnahme) << aufnahme.fehler().kette();
        const Bild* a = &leinwand.bild();
        ASSERT_EQ(a->breite, rechts.breite);
        ASSERT_EQ(a->hoehe, rechts.hoehe);
        std::size_t falsch = 0;
        for (std::uint32_t y = 0; y < rechts.hoehe; ++y) {
            for (std::uint32_t x = 0; x < rechts.breite; ++x) {
                const std::uint32_t p = muster(x + 1920, y + 56);
                const std::uint8_t* ist = &a->pixel[(std::size_t{y} * rechts.breite + x) * 4];
                falsch += ist[0] != std::uint8_t(p >> 16) || ist[1] != std::uint8_t(p >> 8) ||
                          ist[2] != std::uint8_t(p);
            }
        }
        EXPECT_EQ(falsch, 0u) << "shm " << shm;
    }

    auto geraet = eingabegeraet_erzeugen();
    ASSERT_TRUE(geraet->eingabe_ausfuehren(Maus{0.5f, 0.5f}, 0, 0));
    Window w1, w2;
    int x, y, wx, wy;
    unsigned int m;
    XQueryPointer(fenster.dpy(), DefaultRootWindow(fenster.dpy()), &w1, &w2, &x, &y, &wx, &wy, &m);
    EXPECT_EQ(x, 1920 + 640);  // 639.5 rounds up
    EXPECT_EQ(y, 56 + 512);    // 511.5
}

// A new resolution takes effect with the next capture, smaller and back again.
TEST(Bildschirm, CaptureFollowsAChangedResolution) {
    test::Xvfb xvfb(1920, 1080);
    auto quelle = bildquelle_erzeugen();
    Leinwand leinwand;  // one for all captures, as in a session
    const auto groesse = [&] {
        auto a = quelle->bildschirm_aufnehmen(leinwand);
        EXPECT_TRUE(a) << a.fehler().kette();
        return a ? std::pair{leinwand.bild().breite, leinwand.bild().hoehe} : std::pair{0u, 0u};
    };
    EXPECT_EQ(groesse(), std::pair(1920u, 1080u));
    ASSERT_EQ(xvfb.befehl("xrandr --newmode 1280x720 0 1280 0 0 0 720 0 0 0"), 0);
    ASSERT_EQ(xvfb.befehl("xrandr --addmode screen 1280x720"), 0);
    ASSERT_EQ(xvfb.befehl("xrandr --output screen --mode 1280x720"), 0);
    EXPECT_EQ(groesse(), std::pair(1280u, 720u));
    auto rechteck = bildschirm_rechteck(*hauptbildschirm_finden());
    EXPECT_EQ(rechteck->breite, 1280u);
    ASSERT_EQ(xvfb.befehl("xrandr --output screen --mode 1920x1080"), 0);
    EXPECT_EQ(groesse(), std::pair(1920u, 1080u));
}

// A display that is not there or goes away fails the capture; the process lives on, and the
// next capture on a server that is back works again.
TEST(Bildschirm, MissingOrLostDisplayFailsTheCaptureOnly) {
    auto quelle = bildquelle_erzeugen();
    Leinwand leinwand;
    {
        test::Xvfb xvfb(1920, 1080);
        ASSERT_TRUE(quelle->bildschirm_aufnehmen(leinwand));
        xvfb.beenden();
        auto weg = quelle->bildschirm_aufnehmen(leinwand);
        ASSERT_FALSE(weg);
        // Another server may take the freed display number at once.
        unsetenv("DISPLAY");
        auto nochmal = quelle->bildschirm_aufnehmen(leinwand);
        ASSERT_FALSE(nochmal);
        EXPECT_EQ(nochmal.fehler().nachricht(), "Bildschirme nicht lesbar");
        EXPECT_EQ(hauptbildschirm_finden().fehler().nachricht(), "Bildschirme nicht lesbar");
    }
    test::Xvfb neu(1280, 1024);
    auto aufnahme = quelle->bildschirm_aufnehmen(leinwand);
    ASSERT_TRUE(aufnahme) << aufnahme.fehler().kette();
    EXPECT_EQ(leinwand.bild().breite, 1280u);
}

// An X error on our connection is the result of the call that caused it, reported once; the
// process goes on.
TEST(Anzeige, XErrorFailsTheCallNotTheProcess) {
    test::Xvfb xvfb(640, 480);
    auto anzeige = x11::Anzeige::oeffnen();
    ASSERT_TRUE(anzeige) << anzeige.fehler().kette();
    XMapWindow((*anzeige)->dpy(), 0x7FFFFFF);  // no such window
    const auto fehler = (*anzeige)->abgleichen();
    ASSERT_TRUE(fehler);
    EXPECT_NE(fehler->find("BadWindow"), std::string::npos) << *fehler;
    EXPECT_FALSE((*anzeige)->abgleichen());
    EXPECT_TRUE(x11::hauptbildschirm_rechteck(**anzeige));
}

}  // namespace
}  // namespace tandolin
