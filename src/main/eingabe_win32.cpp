// Input injection with SendInput: absolute moves onto the primary monitor, buttons, the wheel and
// keys by name or by character.

#include "eingabe_win32_abbildung.hpp"

#include <tandolin/main/bildschirm.hpp>
#include <tandolin/main/eingabe.hpp>

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tandolin {

namespace {

namespace abb = eingabe_abbildung;
namespace w32 = eingabe_win32;

Fehler eingabefehler(const char* grund) {
    return Fehler(std::string("simulating input failed: (") + grund + ")");
}

// Every injected event passes through here to get the common dwExtraInfo mark. The type decides
// which union member is written, so callers must set it first. A time of 0 lets the system supply
// the timestamp.
Ergebnis<void> senden(std::vector<INPUT>& ereignisse) {
    for (INPUT& e : ereignisse) {
        if (e.type == INPUT_MOUSE) {
            e.mi.time = 0;
            e.mi.dwExtraInfo = w32::zusatzinfo;
        } else {
            e.ki.time = 0;
            e.ki.dwExtraInfo = w32::zusatzinfo;
        }
    }
    const UINT gesendet =
        SendInput(static_cast<UINT>(ereignisse.size()), ereignisse.data(), sizeof(INPUT));
    // SendInput returns how many events it inserted, so after this error a part of the batch may
    // already have taken effect.
    if (gesendet != ereignisse.size()) {
        return eingabefehler("not all input events were sent. they may have been blocked by UIPI");
    }
    return {};
}

Ergebnis<void> maus_senden(LONG dx, LONG dy, DWORD daten, DWORD flaggen) {
    std::vector<INPUT> e(1);
    e[0].type = INPUT_MOUSE;
    e[0].mi.dx = dx;
    e[0].mi.dy = dy;
    e[0].mi.mouseData = daten;
    e[0].mi.dwFlags = flaggen;
    return senden(e);
}

// The keyboard layout of the thread that owns the foreground window, looked up for every event.
HKL vordergrund_layout() {
    return GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
}

// One key the device holds pressed: a virtual key, or a character typed as Unicode.
struct Gedrueckt {
    // Stays at its default when einheiten is filled. Equality compares both members, which is how
    // a release finds the entry of its press.
    w32::Tastencode code;
    std::u16string einheiten;  // not empty: a Unicode character
    bool operator==(const Gedrueckt&) const = default;
};

Ergebnis<void> taste_senden(const Gedrueckt& taste, bool unten) {
    const DWORD hoch = unten ? 0 : KEYEVENTF_KEYUP;
    std::vector<INPUT> e;
    // A character outside the Basic Multilingual Plane needs two events, one per surrogate. Both
    // go out in a single SendInput call, so no other input can fall between them.
    if (!taste.einheiten.empty()) {
        for (char16_t einheit : taste.einheiten) {
            INPUT i{};
            i.type = INPUT_KEYBOARD;
            i.ki.wScan = einheit;
            i.ki.dwFlags = KEYEVENTF_UNICODE | hoch;
            e.push_back(i);
        }
    } else {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = taste.code.virtuell;
        i.ki.wScan = static_cast<WORD>(
            MapVirtualKeyExW(taste.code.virtuell, MAPVK_VK_TO_VSC_EX, vordergrund_layout()));
        i.ki.dwFlags = (taste.code.erweitert ? KEYEVENTF_EXTENDEDKEY : 0) | hoch;
        e.push_back(i);
    }
    return senden(e);
}

// The key a text names: a key of the table, or the key that types the one character on the
// foreground window's layout, or that character as Unicode. Nothing for any other text.
std::optional<Gedrueckt> taste_waehlen(const std::string& text) {
    // Names come first, so " " becomes the space key instead of going through the layout lookup.
    if (const auto name = abb::sondertaste_finden(text)) {
        return Gedrueckt{w32::tastencode(*name), {}};
    }
    const auto zeichen = abb::einzelnes_zeichen(text);
    if (!zeichen) return std::nullopt;
    if (*zeichen < 0x10000) {
        // The low byte is the virtual key and -1 means the layout has no key for the character.
        // The high byte, the shift state needed, is not used: where "a" and "A" share a key both
        // give the same code, and the modifiers held at that moment decide which one is typed.
        const SHORT taste = VkKeyScanExW(static_cast<WCHAR>(*zeichen), vordergrund_layout());
        if (taste != -1 && (taste & 0xFF) != 0xFF) {
            return Gedrueckt{{static_cast<std::uint16_t>(taste & 0xFF), false}, {}};
        }
    }
    return Gedrueckt{{}, w32::utf16(*zeichen)};
}

class Windowseingabe final : public Eingabegeraet {
  public:
    ~Windowseingabe() override {
        // Keys still held would otherwise stay down for the whole desktop after the device is
        // gone. The lock is not taken, so no eingabe_ausfuehren may be running.
        for (const Gedrueckt& taste : gedrueckt_) (void)taste_senden(taste, false);
    }

    Ergebnis<void> eingabe_ausfuehren(const Eingabe& eingabe, std::uint32_t,
                                      std::uint32_t) override {
        // Serialises callers, which protects gedrueckt_ and keeps the two wheel events of one Rad
        // together among calls on this device.
        std::lock_guard sperre(mutex_);
        return std::visit([this](const auto& e) { return ausfuehren(e); }, eingabe);
    }

  private:
    Ergebnis<void> ausfuehren(const Maus& m) {
        auto haupt = hauptbildschirm_finden();
        if (!haupt) return std::move(haupt).fehler();
        auto r = bildschirm_rechteck(*haupt);
        if (!r) return std::move(r).fehler();
        // The rectangle is read anew for each move, so a changed resolution counts at once. With
        // links 0 and breite 1920, x = 0.5 gives pixel 960, which normieren turns into 32785 of
        // 65535.
        const std::int32_t px = abb::achse_abbilden(m.x, r->links, r->breite);
        const std::int32_t py = abb::achse_abbilden(m.y, r->oben, r->hoehe);
        const int breite = GetSystemMetrics(SM_CXSCREEN);
        const int hoehe = GetSystemMetrics(SM_CYSCREEN);
        if (breite == 0 || hoehe == 0) {
            return eingabefehler("could not get the dimensions of the screen");
        }
        return maus_senden(w32::normieren(px, breite), w32::normieren(py, hoehe), 0,
                           w32::maus_bewegung | w32::maus_absolut);
    }

    Ergebnis<void> ausfuehren(const Knopf& k) {
        // Without a move flag the zero offsets leave the pointer alone, so the button acts
        // wherever the pointer is now.
        return maus_senden(0, 0, 0, w32::knopf_flagge(abb::maustaste_waehlen(k.knopf), k.unten));
    }

    Ergebnis<void> ausfuehren(const Rad& r) {
        if (r.dy != 0) {
            // Windows counts a turn away from the user as positive, so dy is negated: dy = 1 sends
            // -120 and scrolls down. The horizontal wheel already counts right as positive. If the
            // vertical event fails, the horizontal one is not sent.
            auto e = maus_senden(0, 0, w32::raddaten(r.dy, -w32::rad_raste), w32::maus_rad);
            if (!e) return e;
        }
        if (r.dx != 0) {
            return maus_senden(0, 0, w32::raddaten(r.dx, w32::rad_raste), w32::maus_rad_quer);
        }
        return {};
    }

    Ergebnis<void> ausfuehren(const Taste& t) {
        const auto taste = taste_waehlen(t.taste);
        // Text that names no key is ignored and counts as success.
        if (!taste) return {};
        auto e = taste_senden(*taste, t.unten);
        if (t.unten) {
            // Recorded even if sending failed, so the destructor still releases the key. Repeated
            // presses add equal entries, and one release erases them all.
            gedrueckt_.push_back(*taste);
        } else {
            std::erase(gedrueckt_, *taste);
        }
        return e;
    }

    std::mutex mutex_;
    std::vector<Gedrueckt> gedrueckt_;  // in the order pressed
};

}  // namespace

std::unique_ptr<Eingabegeraet> eingabegeraet_erzeugen(Eingabeeinstellungen) {
    return std::make_unique<Windowseingabe>();
}

}  // namespace tandolin
