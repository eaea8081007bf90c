#include <gtest/gtest.h>

#include "x11_umgebung.hpp"

#include <tandolin/main/eingabe.hpp>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

namespace tandolin {
namespace {

using std::chrono::minutes;

constexpr long maske = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask;

struct Erwartet {
    int typ;
    unsigned int detail;  // button or key symbol
};

// The keysym a receiver reads for a key event under the mapping it knows now.
KeySym symbol(XEvent& e) {
    return XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) != 0 ? 1 : 0);
}

class Eingabetest : public testing::Test {
  protected:
    void ausfuehren(const Eingabe& e) {
        auto ok = geraet_->eingabe_ausfuehren(e, 0, 0);
        ASSERT_TRUE(ok) << ok.fehler().kette();
    }
    void taste(const char* name, bool unten) { ausfuehren(Taste{name, unten}); }
    void tippen(const char* name) {
        taste(name, true);
        taste(name, false);
    }

    // The events arrive as expected and then the marker, a middle click, with nothing between.
    void empfangen(const std::vector<Erwartet>& erwartet) {
        ausfuehren(Knopf{"mitte", true});
        std::vector<Erwartet> alle = erwartet;
        alle.push_back({ButtonPress, Button2});
        for (std::size_t i = 0; i < alle.size(); ++i) {
            auto e = fenster_.naechstes();
            ASSERT_TRUE(e) << "event " << i << " did not come";
            EXPECT_EQ(e->type, alle[i].typ) << "event " << i;
            const bool taste = e->type == KeyPress || e->type == KeyRelease;
            EXPECT_EQ(taste ? symbol(*e) : e->xbutton.button, alle[i].detail) << "event " << i;
        }
        ausfuehren(Knopf{"mitte", false});
        ASSERT_TRUE(fenster_.naechstes());
    }

    // How many key codes the server maps to the symbol right now.
    int belegt_mit(KeySym s) { return test::belegt_mit(fenster_.dpy(), s); }

    test::Xvfb xvfb_{1920, 1080};
    test::Testfenster fenster_{maske};
    std::unique_ptr<Eingabegeraet> geraet_ = eingabegeraet_erzeugen();
};

TEST(Maus, LandsOnTheMappedPixel) {
    struct Fall {
        float x, y;
        int px1920, py1080, px2560, py1440;
    };
    const Fall faelle[] = {
        {0, 0, 0, 0, 0, 0},
        {1, 1, 1919, 1079, 2559, 1439},
        {0.5f, 0.5f, 960, 540, 1280, 720},  // 959.5 and 1279.5 round up
        {-0.5f, 3, 0, 1079, 0, 1439},
        {1.5f, -2, 1919, 0, 2559, 0},
        {0.25f, 0.75f, 480, 809, 640, 1079},
    };
    for (bool gross : {false, true}) {
        test::Xvfb xvfb(gross ? 2560 : 1920, gross ? 1440 : 1080);
        auto geraet = eingabegeraet_erzeugen();
        Display* dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        for (const Fall& f : faelle) {
            ASSERT_TRUE(geraet->eingabe_ausfuehren(Maus{f.x, f.y}, 0, 0));
            Window w1, w2;
            int x, y, wx, wy;
            unsigned int m;
            XQueryPointer(dpy, DefaultRootWindow(dpy), &w1, &w2, &x, &y, &wx, &wy, &m);
            EXPECT_EQ(x, gross ? f.px2560 : f.px1920) << f.x << "," << f.y;
            EXPECT_EQ(y, gross ? f.py1440 : f.py1080) << f.x << "," << f.y;
        }
        XCloseDisplay(dpy);
    }
}

TEST_F(Eingabetest, ButtonsByName) {
    for (const auto& [name, knopf] : std::initializer_list<std::pair<const char*, unsigned>>{
             {"links", Button1}, {"LINKS", Button1}, {"", Button1}, {"rechts", Button3}}) {
        ausfuehren(Knopf{name, true});
        ausfuehren(Knopf{name, false});
        empfangen({{ButtonPress, knopf}, {ButtonRelease, knopf}});
    }
}

TEST_F(Eingabetest, WheelClicksInBothAxes) {
    const auto klicks = [](unsigned knopf, int n) {
        std::vector<Erwartet> e;
        for (int i = 0; i < n; ++i) {
            e.push_back({ButtonPress, knopf});
            e.push_back({ButtonRelease, knopf});
        }
        return e;
    };
    ausfuehren(Rad{0, 1});
    empfangen(klicks(5, 1));
    ausfuehren(Rad{1, -1});  // vertical first, then horizontal
    auto beide = klicks(4, 1);
    for (const auto& e : klicks(7, 1)) beide.push_back(e);
    empfangen(beide);
    ausfuehren(Rad{-2, 0});
    empfangen(klicks(6, 2));
    ausfuehren(Rad{0, 0});
    empfangen({});
    ausfuehren(Rad{0, 1000});  // capped
    empfangen(klicks(5, 10));
}

TEST_F(Eingabetest, KeysByName) {
    const std::pair<const char*, KeySym> faelle[] = {
        {"Backspace", XK_BackSpace},
        {"Tab", XK_Tab},
        {"Enter", XK_Return},
        {"Escape", XK_Escape},
        {" ", XK_space},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"End", XK_End},
        {"Home", XK_Home},
        {"ArrowLeft", XK_Left},
        {"ArrowUp", XK_Up},
        {"ArrowRight", XK_Right},
        {"ArrowDown", XK_Down},
        {"Delete", XK_Delete},
        {"F1", XK_F1},
        {"F12", XK_F12},
        {"Control", XK_Control_L},
        {"Alt", XK_Alt_L},
        {"Meta", XK_Super_L},
        {"Shift", XK_Shift_L},
        {"CapsLock", XK_Caps_Lock},
    };
    for (const auto& [name, ks] : faelle) {
        tippen(name);
        empfangen({{KeyPress, static_cast<unsigned>(ks)}, {KeyRelease, static_cast<unsigned>(ks)}});
    }
    // Names outside the table, and texts of more than one character, send nothing.
    for (const char* nichts : {"Insert", "F13", "tab", "ab", "", "\x01"}) tippen(nichts);
    empfangen({});
}

// The helper sends Shift itself; the letter key is pressed as it is.
TEST_F(Eingabetest, LettersPlainAndCapital) {
    tippen("a");
    taste("Shift", true);
    tippen("A");
    taste("Shift", false);
    empfangen({{KeyPress, XK_a},
               {KeyRelease, XK_a},
               {KeyPress, XK_Shift_L},
               {KeyPress, XK_A},
               {KeyRelease, XK_A},
               {KeyRelease, XK_Shift_L}});
}

// The characters a receiver reads through the input method, as applications do, up to the
// marker (a middle click).
std::string zeichen_lesen(test::Testfenster& fenster) {
    XIM im = XOpenIM(fenster.dpy(), nullptr, nullptr, nullptr);
    EXPECT_NE(im, nullptr);
    if (im == nullptr) return {};
    XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                       fenster.fenster(), XNFocusWindow, fenster.fenster(), nullptr);
    std::string gelesen;
    while (auto e = fenster.naechstes()) {
        if (e->type == ButtonPress) break;
        if (e->type != KeyPress) continue;
        char puffer[32];
        KeySym ks = NoSymbol;
        Status status = 0;
        const int n = Xutf8LookupString(ic, &e->xkey, puffer, sizeof puffer, &ks, &status);
        if (status == XLookupChars || status == XLookupBoth) gelesen.append(puffer, n);
    }
    XDestroyIC(ic);
    XCloseIM(im);
    return gelesen;
}

// The key of the layout and group in effect types the character, at whatever level it has there;
// the modifiers the helper holds are changed for the press where the level needs it. A character
// the active group lacks goes through a spare key code.
TEST_F(Eingabetest, CharactersArriveOnEveryLayout) {
    setlocale(LC_CTYPE, "C.UTF-8");
    XSetLocaleModifiers("@im=none");
    struct Fall {
        const char* layout;
        int gruppe;
        std::vector<const char*> tasten;  // "+Shift" and "-Shift" press and release Shift
        std::string erwartet;
        int gebunden = 0;  // characters typed through a spare key code
    };
    const Fall faelle[] = {
        {"us", 0, {"a", "z", "y", "A", "@", "{", "\\", "1", "!"}, "azyA@{\\1!"},
        // The helper holds Shift for "@" on its own layout; here it comes from the third level.
        {"us", 0, {"+Shift", "A", "!", "-Shift", "a"}, "A!a"},
        {"de",
         0,
         {"a", "z", "y", "Z", "\xC3\xA4", "\xC3\x9F", "@", "\xE2\x82\xAC", "\\", "{", "~", "|"},
         "azyZ\xC3\xA4\xC3\x9F@\xE2\x82\xAC\\{~|"},
        {"de", 0, {"+Shift", "@", "\"", "-Shift", "Q"}, "@\"Q"},
        {"us,ru", 0, {"a", "z", "y"}, "azy"},
        {"us,ru",
         1,
         {"\xD1\x84", "\xD1\x8F", "\xD0\xBD", "\xD0\xA4", "a", "z"},
         "\xD1\x84\xD1\x8F\xD0\xBD\xD0\xA4"
         "az",
         2},
    };
    for (const Fall& f : faelle) {
        const std::string befehl = std::string("setxkbmap -layout ") + f.layout;
        ASSERT_EQ(xvfb_.befehl(befehl), 0) << befehl;
        XkbLockGroup(fenster_.dpy(), XkbUseCoreKbd, f.gruppe);
        XSync(fenster_.dpy(), False);
        // The bindings stay until the device goes: this receiver reads late, and they are
        // counted.
        geraet_ = eingabegeraet_erzeugen({.zeichenbindung_halten = minutes(10)});
        const int vorher = test::belegte_tasten(fenster_.dpy());
        for (const char* t : f.tasten) {
            if (t[0] == '+' || t[0] == '-') {
                taste(t + 1, t[0] == '+');
            } else {
                tippen(t);
            }
        }
        ausfuehren(Knopf{"mitte", true});
        EXPECT_EQ(zeichen_lesen(fenster_), f.erwartet) << f.layout << " group " << f.gruppe;
        EXPECT_EQ(test::belegte_tasten(fenster_.dpy()) - vorher, f.gebunden)
            << f.layout << " group " << f.gruppe;
        ausfuehren(Knopf{"mitte", false});
    }
}

// A character no key types goes through a spare key code bound to it for the keystroke.
TEST_F(Eingabetest, CharacterWithoutAKey) {
    geraet_ = eingabegeraet_erzeugen({.zeichenbindung_halten = minutes(10)});
    constexpr KeySym euro = 0x010020AC;
    constexpr KeySym tag_zeichen = 0x010065E5;  // 日
    ASSERT_EQ(belegt_mit(euro), 0);
    tippen("\xE2\x82\xAC");
    tippen("\xE6\x97\xA5");
    tippen("\xE2\x82\xAC");  // again, on the binding it still has
    empfangen({{KeyPress, euro},
               {KeyRelease, euro},
               {KeyPress, tag_zeichen},
               {KeyRelease, tag_zeichen},
               {KeyPress, euro},
               {KeyRelease, euro}});
    EXPECT_EQ(belegt_mit(euro), 1);
    geraet_.reset();  // gives the bindings back
    EXPECT_EQ(belegt_mit(euro), 0);
    EXPECT_EQ(belegt_mit(tag_zeichen), 0);
}

// With the usual hold time the binding goes back by itself, without a further input.
TEST_F(Eingabetest, BindingGoesBackAfterTheHoldTime) {
    constexpr KeySym euro = 0x010020AC;
    // Every change of the mapping reaches the clients as a keyboard-extension map event.
    Display* beobachter = XOpenDisplay(nullptr);
    ASSERT_NE(beobachter, nullptr);
    int opcode = 0, ereignisbasis = 0, fehlerbasis = 0, haupt = XkbMajorVersion,
        neben = XkbMinorVersion;
    ASSERT_TRUE(
        XkbQueryExtension(beobachter, &opcode, &ereignisbasis, &fehlerbasis, &haupt, &neben));
    XkbSelectEvents(beobachter, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(beobachter, False);
    const auto start = std::chrono::steady_clock::now();
    tippen("\xE2\x82\xAC");
    while (test::belegt_mit(beobachter, euro) != 0) {
        ASSERT_TRUE(test::ereignis_abwarten(beobachter, ereignisbasis)) << "not given back";
    }
    XCloseDisplay(beobachter);
    EXPECT_GE(std::chrono::steady_clock::now() - start, zeichenbindung_halten_vorgabe);
}

TEST_F(Eingabetest, HeldKeysAreReleasedInOrderWhenTheDeviceGoes) {
    taste("Shift", true);
    taste("A", true);
    taste("Control", true);
    taste("Control", false);
    geraet_.reset();
    geraet_ = eingabegeraet_erzeugen();
    empfangen({{KeyPress, XK_Shift_L},
               {KeyPress, XK_A},
               {KeyPress, XK_Control_L},
               {KeyRelease, XK_Control_L},
               {KeyRelease, XK_Shift_L},
               {KeyRelease, XK_a}});
}

// A held mouse button goes up with the device too, in the order of the presses, and afterwards
// the server has nothing down.
TEST_F(Eingabetest, HeldButtonsAreReleasedWithTheKeysWhenTheDeviceGoes) {
    ausfuehren(Knopf{"rechts", true});
    taste("Control", true);
    ausfuehren(Knopf{"links", true});
    ausfuehren(Knopf{"links", false});
    ausfuehren(Knopf{"LINKS", true});  // the left button again, under another name
    geraet_.reset();
    geraet_ = eingabegeraet_erzeugen();
    empfangen({{ButtonPress, Button3},
               {KeyPress, XK_Control_L},
               {ButtonPress, Button1},
               {ButtonRelease, Button1},
               {ButtonPress, Button1},
               {ButtonRelease, Button3},
               {KeyRelease, XK_Control_L},
               {ButtonRelease, Button1}});

    Display* dpy = fenster_.dpy();
    std::array<char, 32> tasten{};
    XQueryKeymap(dpy, tasten.data());
    EXPECT_TRUE(std::all_of(tasten.begin(), tasten.end(), [](char c) { return c == 0; }));
    Window w = 0;
    int i = 0;
    unsigned int zustand = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &w, &w, &i, &i, &i, &i, &zustand);
    EXPECT_EQ(zustand & (Button1Mask | Button2Mask | Button3Mask), 0u);
}

// Several threads on one device and one screen source at once.
TEST_F(Eingabetest, SafeForCallsFromSeveralThreads) {
    std::vector<std::thread> faeden;
    for (int t = 0; t < 4; ++t) {
        faeden.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_TRUE(geraet_->eingabe_ausfuehren(Maus{t * 0.25f, i / 50.0f}, 0, 0));
                EXPECT_TRUE(
                    geraet_->eingabe_ausfuehren(Taste{i % 2 ? "b" : "\xC3\xB1", i < 49}, 0, 0));
            }
        });
    }
    for (auto& f : faeden) f.join();
    geraet_.reset();
}

TEST(Eingabe, LostDisplayFailsTheInputOnly) {
    auto geraet = eingabegeraet_erzeugen();
    test::Xvfb xvfb(1920, 1080);
    ASSERT_TRUE(geraet->eingabe_ausfuehren(Taste{"a", true}, 0, 0));
    xvfb.beenden();
    unsetenv("DISPLAY");  // another server may take the freed number at once
    EXPECT_FALSE(geraet->eingabe_ausfuehren(Maus{0.5f, 0.5f}, 0, 0));
    auto f = geraet->eingabe_ausfuehren(Taste{"a", false}, 0, 0);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.fehler().nachricht().rfind("simulating input failed: (", 0), 0u)
        << f.fehler().nachricht();
    EXPECT_EQ(f.fehler().nachricht().back(), ')');
}

}  // namespace
}  // namespace tandolin
