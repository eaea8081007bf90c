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

// Both capture paths give exactly the painted bytes as R, G, B, A, top row first, into a new
// picture and into one that holds an earlier screen: then they mark the changed tiles and only
// those.
TEST_P(Bildschirmtest, CaptureGivesThePaintedPixels) {
    const auto [breite, hoehe] = GetParam();
    test::Testfenster fenster(ExposureMask);
    muster_malen(fenster, breite, hoehe);
    std::vector<Leinwand> fruehere(2);  // the earlier screen, taken as a session's encoder would
    for (Leinwand& l : fruehere) {
        ASSERT_TRUE(x11::bildquelle_erzeugen(true)->bildschirm_aufnehmen(l));
        l.genommen();
    }
    // The pattern changes in one pixel of tile (1, 2) and in the screen's last pixel.
    const auto neu = [&](std::uint32_t x, std::uint32_t y) {
        return (x == 100 && y == 150) || (x == breite - 1 && y == hoehe - 1) ? 0x123456u
                                                                             : muster(x, y);
    };
    muster_malen(fenster, breite, hoehe, neu);

    for (bool shm : {true, false}) {
        for (bool vorher : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "shm " << shm << ", into an earlier picture " << vorher);
            Leinwand neue;
            Leinwand& leinwand = vorher ? fruehere[shm] : neue;
            auto aufnahme = x11::bildquelle_erzeugen(shm)->bildschirm_aufnehmen(leinwand);
            ASSERT_TRUE(aufnahme) << aufnahme.fehler().kette();
            const Bild& a = leinwand.bild();
            ASSERT_EQ(a.breite, breite);
            ASSERT_EQ(a.hoehe, hoehe);
            ASSERT_EQ(a.pixel.size(), std::size_t{breite} * hoehe * 4);
            std::size_t falsch = 0;
            for (std::uint32_t y = 0; y < hoehe; ++y) {
                for (std::uint32_t x = 0; x < breite; ++x) {
                    const std::uint32_t p = neu(x, y);
                    const std::uint8_t* ist = &a.pixel[(std::size_t{y} * breite + x) * 4];
                    const std::uint8_t soll[4] = {std::uint8_t(p >> 16), std::uint8_t(p >> 8),
                                                  std::uint8_t(p), 0};
                    if (std::memcmp(ist, soll, 4) != 0 && falsch++ < 3) {
                        ADD_FAILURE() << "pixel " << x << "," << y;
                    }
                }
            }
            EXPECT_EQ(falsch, 0u);
            if (!vorher) continue;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> geaendert;
            for (std::uint32_t band = 0; band * kachelgroesse < hoehe; ++band) {
                const auto marken = leinwand.geaendert(band);
                for (std::uint32_t k = 0; k < marken.size(); ++k)
                    if (marken[k]) geaendert.emplace_back(k, band);
            }
            const std::vector<std::pair<std::uint32_t, std::uint32_t>> soll{
                {1, 2}, {(breite - 1) / kachelgroesse, (hoehe - 1) / kachelgroesse}};
            EXPECT_EQ(geaendert, soll);
        }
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
