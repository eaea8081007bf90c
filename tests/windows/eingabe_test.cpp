// Input injection as a window receives it: cursor positions, buttons, wheel, keys by name, keys by
// the layout, characters as Unicode, and the keys released when the device goes.

#include "pruefung.hpp"
#include "testfenster.hpp"

#include "eingabe_win32_abbildung.hpp"
#include "rechenfaelle.hpp"

#include <tandolin/main/eingabe.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// The window is 200 x 150 pixels, so its centre is at (300, 225) on the screen and at (100, 75) in
// client coordinates. The cursor position set in Aufbau and the coordinates checked for the
// buttons both follow from this rectangle and must change with it.
const RECT fensterlage{200, 150, 400, 300};

// The window in front, the cursor over its centre.
struct Aufbau {
    // Members go in reverse order: the device is destroyed first, so the keys it releases are sent
    // while this window still exists.
    Testfenster fenster{fensterlage, RGB(250, 250, 250), RGB(220, 220, 220)};
    std::unique_ptr<tandolin::Eingabegeraet> geraet = tandolin::eingabegeraet_erzeugen();

    // Focus comes first, because key messages go to the focused window. The closing leeren()
    // empties the record, so that a case counts nothing but its own input.
    Aufbau() {
        PRUEFE(fenster.nach_vorne());
        SetCursorPos(300, 225);
        leeren();
    }
    // Prints the error chain on failure, since the PRUEFE around the call shows only its own
    // expression.
    bool geben(const tandolin::Eingabe& e) {
        auto ergebnis = geraet->eingabe_ausfuehren(e, 640, 480);
        if (!ergebnis) std::printf("  %s\n", ergebnis.fehler().kette().c_str());
        return ergebnis.ok();
    }
    // Hands over what the window recorded since the previous call. If the marker does not arrive,
    // the case is marked as failed, but the messages received so far are still returned.
    std::vector<Nachricht> empfangen() {
        std::vector<Nachricht> n;
        PRUEFE(fenster.bis_zur_marke(n));
        return n;
    }
    void leeren() { (void)empfangen(); }
};

// Keeps the order of arrival, on which the checks by index rely. A kind listed twice in arten
// would be copied twice.
std::vector<Nachricht> nur(const std::vector<Nachricht>& n, std::initializer_list<UINT> arten) {
    std::vector<Nachricht> auswahl;
    for (const Nachricht& m : n) {
        for (UINT a : arten) {
            if (m.art == a) auswahl.push_back(m);
        }
    }
    return auswahl;
}

// WM_CHAR carries one UTF-16 unit in wParam, so a character beyond the basic plane arrives as two
// messages and becomes a surrogate pair here.
std::u16string zeichen(const std::vector<Nachricht>& n) {
    std::u16string text;
    for (const Nachricht& m : nur(n, {WM_CHAR})) text += static_cast<char16_t>(m.w);
    return text;
}

// Bit 24 of lParam in a key message is the extended-key flag.
bool erweitert(const Nachricht& m) {
    return (m.l >> 24) & 1;
}
// Bits 16 to 23 of lParam hold the scan code.
unsigned scancode(const Nachricht& m) {
    return (m.l >> 16) & 0xFF;
}

}  // namespace

// Positions are fractions of the screen: 0 is the first pixel, 1 the last, and values outside are
// clamped. With a width of 1920, 0.5 gives 1919 * 0.5 = 959.5 and so pixel 960.
FALL(maus_auf_den_hauptbildschirm) {
    Aufbau a;
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    struct {
        float x, y;
        LONG px, py;
    } const faelle[] = {
        {0, 0, 0, 0},
        {1, 1, w - 1, h - 1},
        {-3, 7, 0, h - 1},
        // an odd (w - 1) puts the middle on a half pixel, which rounds away from zero
        {0.5f, 0.25f, std::lround((w - 1) * 0.5f), std::lround((h - 1) * 0.25f)},
    };
    for (const auto& f : faelle) {
        PRUEFE(a.geben(tandolin::Maus{f.x, f.y}));
        // Waiting for the marker key lets the injected movement take effect before the cursor is
        // read.
        a.leeren();
        POINT p{};
        GetCursorPos(&p);
        PRUEFE_GLEICH(p.x, f.px);
        PRUEFE_GLEICH(p.y, f.py);
    }
}

FALL(knoepfe_am_ort_des_zeigers) {
    Aufbau a;
    struct {
        const char* knopf;
        UINT unten, oben;
    } const faelle[] = {
        {"links", WM_LBUTTONDOWN, WM_LBUTTONUP},  {"LINKS", WM_LBUTTONDOWN, WM_LBUTTONUP},
        {"", WM_LBUTTONDOWN, WM_LBUTTONUP},       {"mitte", WM_MBUTTONDOWN, WM_MBUTTONUP},
        {"rechts", WM_RBUTTONDOWN, WM_RBUTTONUP},
    };
    for (const auto& f : faelle) {
        std::printf("  knopf \"%s\"\n", f.knopf);
        PRUEFE(a.geben(tandolin::Knopf{f.knopf, true}));
        PRUEFE(a.geben(tandolin::Knopf{f.knopf, false}));
        // All three buttons are in the filter, so a message from the wrong button spoils the count
        // instead of going unnoticed.
        const auto n = nur(a.empfangen(), {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MBUTTONDOWN,
                                           WM_MBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP});
        PRUEFE_GLEICH(n.size(), 2u);
        if (n.size() != 2) continue;
        PRUEFE_GLEICH(n[0].art, f.unten);
        PRUEFE_GLEICH(n[1].art, f.oben);
        // At the cursor, in client coordinates of the window.
        PRUEFE_GLEICH(static_cast<short>(LOWORD(n[0].l)), 100);
        PRUEFE_GLEICH(static_cast<short>(HIWORD(n[0].l)), 75);
        PRUEFE_GLEICH(n[0].zusatz, 100);
    }
}

// A vertical step changes its sign and a horizontal one keeps it, at 120 per step: {1, -1} gives
// +120 on both wheels, the vertical one first. An axis at 0 sends no message.
FALL(rad_senkrecht_dann_waagrecht) {
    Aufbau a;
    struct {
        tandolin::Rad rad;
        std::vector<std::pair<UINT, short>> erwartet;
    } const faelle[] = {
        {{0, 1}, {{WM_MOUSEWHEEL, -120}}},
        {{1, -1}, {{WM_MOUSEWHEEL, 120}, {WM_MOUSEHWHEEL, 120}}},
        {{-2, 0}, {{WM_MOUSEHWHEEL, -240}}},
        {{0, 0}, {}},
    };
    for (const auto& f : faelle) {
        PRUEFE(a.geben(f.rad));
        const auto n = nur(a.empfangen(), {WM_MOUSEWHEEL, WM_MOUSEHWHEEL});
        PRUEFE_GLEICH(n.size(), f.erwartet.size());
        // Bounded by both lists, so a wrong count is reported above without reading past the
        // shorter one.
        for (std::size_t i = 0; i < n.size() && i < f.erwartet.size(); ++i) {
            PRUEFE_GLEICH(n[i].art, f.erwartet[i].first);
            PRUEFE_GLEICH(GET_WHEEL_DELTA_WPARAM(n[i].w), f.erwartet[i].second);
            PRUEFE_GLEICH(n[i].zusatz, 100);
        }
    }
}

// Arrow and navigation keys share their scan codes with the numeric keypad, and only the extended
// flag tells them apart. That is why the flag is checked beside the scan code.
FALL(tasten_nach_namen) {
    Aufbau a;
    struct {
        const char* name;
        WPARAM taste;
        bool erweitert;
    } const faelle[] = {
        {"Enter", VK_RETURN, false},   {"Tab", VK_TAB, false},       {" ", VK_SPACE, false},
        {"Backspace", VK_BACK, false}, {"Escape", VK_ESCAPE, false}, {"ArrowLeft", VK_LEFT, true},
        {"ArrowDown", VK_DOWN, true},  {"PageUp", VK_PRIOR, true},   {"Home", VK_HOME, true},
        {"Delete", VK_DELETE, true},   {"F1", VK_F1, false},         {"F12", VK_F12, false},
    };
    for (const auto& f : faelle) {
        std::printf("  taste \"%s\"\n", f.name);
        PRUEFE(a.geben(tandolin::Taste{f.name, true}));
        PRUEFE(a.geben(tandolin::Taste{f.name, false}));
        const auto n = nur(a.empfangen(), {WM_KEYDOWN, WM_KEYUP});
        PRUEFE_GLEICH(n.size(), 2u);
        if (n.size() != 2) continue;
        PRUEFE_GLEICH(n[0].art, static_cast<UINT>(WM_KEYDOWN));
        PRUEFE_GLEICH(n[1].art, static_cast<UINT>(WM_KEYUP));
        for (const Nachricht& m : n) {
            PRUEFE_GLEICH(m.w, f.taste);
            PRUEFE_GLEICH(erweitert(m), f.erweitert);
            PRUEFE_GLEICH(scancode(m),
                          MapVirtualKeyW(static_cast<UINT>(f.taste), MAPVK_VK_TO_VSC) & 0xFF);
            PRUEFE_GLEICH(m.zusatz, 100);
        }
    }
}

// An unknown name still counts as success; it just sends nothing. Names are case-sensitive: "tab"
// fails to match where "Tab" does. "\xC3" is the first byte of a two-byte UTF-8 sequence with the
// second one missing. WM_CHAR is in the filter to catch text sent as Unicode, too.
FALL(unbekannte_tasten_senden_nichts) {
    Aufbau a;
    for (const char* name : {"Insert", "F13", "ab", "", "tab", "enter", "\xC3"}) {
        PRUEFE(a.geben(tandolin::Taste{name, true}));
        PRUEFE(a.geben(tandolin::Taste{name, false}));
    }
    PRUEFE(nur(a.empfangen(), {WM_KEYDOWN, WM_KEYUP, WM_CHAR}).empty());
}

// The letter must arrive as a real key with virtual key and scan code, not just as text. Its
// WM_CHAR comes from TranslateMessage in the message loop of nachrichten_bis.
FALL(zeichen_ueber_das_tastaturlayout) {
    Aufbau a;
    PRUEFE(a.geben(tandolin::Taste{"a", true}));
    PRUEFE(a.geben(tandolin::Taste{"a", false}));
    auto n = a.empfangen();
    PRUEFE(zeichen(n) == u"a");
    const auto tasten = nur(n, {WM_KEYDOWN, WM_KEYUP});
    PRUEFE_GLEICH(tasten.size(), 2u);
    if (!tasten.empty()) {
        PRUEFE_GLEICH(tasten[0].w, WPARAM{'A'});
        PRUEFE_GLEICH(scancode(tasten[0]), MapVirtualKeyW('A', MAPVK_VK_TO_VSC));
    }

    // The helper's Shift acts on the letter that follows.
    for (auto [t, unten] :
         {std::pair{"Shift", true}, {"a", true}, {"a", false}, {"Shift", false}}) {
        PRUEFE(a.geben(tandolin::Taste{t, unten}));
    }
    n = a.empfangen();
    PRUEFE(zeichen(n) == u"A");

    // Sent after Shift was released, the digit must come out unshifted.
    PRUEFE(a.geben(tandolin::Taste{"7", true}));
    PRUEFE(a.geben(tandolin::Taste{"7", false}));
    PRUEFE(zeichen(a.empfangen()) == u"7");
}

FALL(zeichen_als_unicode) {
    Aufbau a;
    const HKL layout = GetKeyboardLayout(0);
    // Precondition of the case: if the layout had a key for U+263A, the character could go out as
    // an ordinary key press.
    PRUEFE_GLEICH(VkKeyScanExW(0x263A, layout), -1);  // no key types it
    // A smiling face in the plane, and one beyond it as two units.
    for (const char* text : {"\xE2\x98\xBA", "\xF0\x9F\x98\x80"}) {
        PRUEFE(a.geben(tandolin::Taste{text, true}));
        PRUEFE(a.geben(tandolin::Taste{text, false}));
    }
    const auto n = a.empfangen();
    PRUEFE(zeichen(n) == u"\u263A\U0001F600");
    // Characters injected as Unicode arrive with the virtual key VK_PACKET. U+1F600 is sent as the
    // units D83D and DE00, which the text check above sees joined.
    for (const Nachricht& m : nur(n, {WM_KEYDOWN, WM_KEYUP})) {
        PRUEFE_GLEICH(m.w, WPARAM{VK_PACKET});
        PRUEFE_GLEICH(m.zusatz, 100);
    }
}

FALL(gehaltene_tasten_los_wenn_das_geraet_geht) {
    Aufbau a;
    // Only the first element names its type; the braces after it are converted to the same
    // std::pair<const char*, bool>.
    for (auto [t, unten] :
         {std::pair{"Control", true}, {"Shift", true}, {"x", true}, {"x", false}, {"End", true}}) {
        PRUEFE(a.geben(tandolin::Taste{t, unten}));
    }
    // Drops the presses, so that what follows the reset is the work of the device's destructor
    // alone.
    a.leeren();
    a.geraet.reset();
    auto n = nur(a.empfangen(), {WM_KEYDOWN, WM_KEYUP});
    // In the order pressed; the letter was released already.
    PRUEFE_GLEICH(n.size(), 3u);
    const WPARAM erwartet[] = {VK_CONTROL, VK_SHIFT, VK_END};
    for (std::size_t i = 0; i < n.size() && i < 3; ++i) {
        PRUEFE_GLEICH(n[i].art, static_cast<UINT>(WM_KEYUP));
        PRUEFE_GLEICH(n[i].w, erwartet[i]);
    }
    // End was pressed as an extended key, so its release has to carry the flag as well.
    if (n.size() == 3) PRUEFE(erweitert(n[2]));

    // A release removes every entry of its key: nothing is left to release.
    a.geraet = tandolin::eingabegeraet_erzeugen();
    for (auto [t, unten] : {std::pair{"Shift", true}, {"Shift", true}, {"Shift", false}}) {
        PRUEFE(a.geben(tandolin::Taste{t, unten}));
    }
    a.leeren();
    a.geraet.reset();
    PRUEFE(nur(a.empfangen(), {WM_KEYDOWN, WM_KEYUP}).empty());
}

// Runs the shared tables through the build for Windows. The last check chains both steps: 0.5 of
// 1920 pixels is pixel 960, and (960 * 65535 + 959) / 1919 gives 32785.
FALL(rechnung_wie_auf_anderen_plattformen) {
    namespace w32 = tandolin::eingabe_win32;
    for (const auto& f : rechenfaelle::normierungsfaelle) {
        PRUEFE_GLEICH(w32::normieren(f.pixel, f.ausdehnung), f.erwartet);
    }
    for (const auto& f : rechenfaelle::radfaelle)
        PRUEFE_GLEICH(w32::raddaten(f.schritt, f.faktor), f.erwartet);
    // The middle of a monitor 1920 pixels wide.
    PRUEFE_GLEICH(w32::normieren(tandolin::eingabe_abbildung::achse_abbilden(0.5f, 0, 1920), 1920),
                  32785);
}
