#include "anzeige_x11.hpp"
#include "eingabe_abbildung.hpp"

#include <tandolin/main/eingabe.hpp>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tandolin {
namespace {

namespace ab = eingabe_abbildung;
using Uhr = std::chrono::steady_clock;

Fehler simulieren_fehlgeschlagen(const std::string& grund) {
    return Fehler("simulating input failed: (" + grund + ")");
}

constexpr std::array<KeySym, ab::sondertasten> tastensymbole{
    XK_BackSpace, XK_Tab,   XK_Return, XK_Shift_L, XK_Control_L, XK_Alt_L, XK_Caps_Lock,
    XK_Escape,    XK_space, XK_Prior,  XK_Next,    XK_End,       XK_Home,  XK_Left,
    XK_Up,        XK_Right, XK_Down,   XK_Delete,  XK_Super_L,   XK_F1,    XK_F2,
    XK_F3,        XK_F4,    XK_F5,     XK_F6,      XK_F7,        XK_F8,    XK_F9,
    XK_F10,       XK_F11,   XK_F12,
};

// The key symbol for a name of the key table or a single character; nothing for anything else.
std::optional<KeySym> tastensymbol(std::string_view taste) {
    if (auto sonder = ab::sondertaste_finden(taste)) {
        return tastensymbole[static_cast<std::size_t>(*sonder)];
    }
    const auto zeichen = ab::einzelnes_zeichen(taste);
    if (!zeichen) return std::nullopt;
    // Latin-1 characters are their own key symbols; the rest have Unicode key symbols. Control
    // characters have neither.
    if ((*zeichen >= 0x20 && *zeichen <= 0x7E) || (*zeichen >= 0xA0 && *zeichen <= 0xFF)) {
        return KeySym{*zeichen};
    }
    if (*zeichen < 0x100) return std::nullopt;
    return KeySym{0x01000000 + *zeichen};
}

// Whether a key's symbol types what the symbol looked for stands for: the same symbol, or another
// one for the same character (the layouts give many characters legacy symbols, say the Cyrillic
// and the euro sign, where the lookup starts from the Unicode symbol).
bool gleich(KeySym auf_der_taste, KeySym gesucht) {
    if (auf_der_taste == gesucht) return true;
    const std::uint32_t zeichen = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(gesucht));
    return zeichen >= 0x20 && zeichen != 0x7F &&
           xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(auf_der_taste)) == zeichen;
}

// A key that types a character, and how the modifiers must change around its press so that it
// gives the character's level: the modifiers to add, and those on now that must be off.
struct Anschlag {
    KeyCode code = 0;
    unsigned int dazu = 0;
    unsigned int weg = 0;
};

// The keyboard as XKB has it at this moment: every key's groups, levels and actions, the active
// group and the modifiers in effect.
class Tastenbelegung {
  public:
    static Ergebnis<Tastenbelegung> lesen(x11::Anzeige& anzeige) {
        Tastenbelegung b;
        b.xkb_.reset(
            XkbGetMap(anzeige.dpy(),
                      XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbModifierMapMask,
                      XkbUseCoreKbd));
        const bool gelesen = XkbGetState(anzeige.dpy(), XkbUseCoreKbd, &b.zustand_) == Success;
        auto fehler = anzeige.fehler_abholen();
        if (fehler || !b.xkb_ || !gelesen) {
            return simulieren_fehlgeschlagen(fehler.value_or("the keyboard mapping is unreadable"));
        }
        return b;
    }

    // The key of the active group that types the symbol, preferring one whose level the present
    // modifiers already select, else the lowest level; nothing when no key of the group types it.
    std::optional<Anschlag> anschlag(KeySym symbol) const {
        std::optional<Anschlag> bester;
        int bester_level = 0;
        for (int k = xkb_->min_key_code; k <= xkb_->max_key_code; ++k) {
            const auto code = static_cast<KeyCode>(k);
            const auto gruppe = gruppe_von(code);
            if (!gruppe) continue;
            const XkbKeyTypePtr typ = XkbKeyKeyType(xkb_.get(), code, *gruppe);
            const int breite = XkbKeyGroupWidth(xkb_.get(), code, *gruppe);
            for (int level = 0; level < breite; ++level) {
                if (!gleich(XkbKeySymEntry(xkb_.get(), code, level, *gruppe), symbol)) continue;
                const unsigned int jetzt = zustand_.mods & typ->mods.mask;
                if (level_von(*typ, jetzt) == level) return Anschlag{code, 0, 0};
                const auto noetig = mods_fuer(*typ, level);
                if (!noetig || (bester && bester_level <= level)) continue;
                bester = Anschlag{code, *noetig & ~zustand_.mods, jetzt & ~*noetig};
                bester_level = level;
            }
        }
        return bester;
    }

    // The first of the keys that types the symbol in any group at any level; 0 when none does.
    KeyCode unter(KeySym symbol, const std::vector<KeyCode>& tasten) const {
        for (KeyCode code : tasten) {
            const KeySym* symbole = XkbKeySymsPtr(xkb_.get(), code);
            const KeySym* ende = symbole + XkbKeyNumSyms(xkb_.get(), code);
            if (std::any_of(symbole, ende, [&](KeySym s) { return gleich(s, symbol); })) {
                return code;
            }
        }
        return 0;
    }

    // The modifiers that stay on through a lock rather than a held key.
    unsigned int gesperrt() const { return zustand_.locked_mods; }

    // Keys whose plain presses set the modifiers; nothing when one of them has no such key.
    std::optional<std::vector<KeyCode>> setzen(unsigned int mods) const {
        std::vector<KeyCode> tasten;
        while (mods != 0) {
            const unsigned int bit = mods & (~mods + 1);
            KeyCode gefunden = 0;
            for (int k = xkb_->min_key_code; k <= xkb_->max_key_code && gefunden == 0; ++k) {
                if ((setzt_mods(static_cast<KeyCode>(k)) & bit) != 0) {
                    gefunden = static_cast<KeyCode>(k);
                }
            }
            if (gefunden == 0) return std::nullopt;
            tasten.push_back(gefunden);
            mods &= ~(setzt_mods(gefunden) | bit);
        }
        return tasten;
    }

    // The modifiers a plain press of the key sets.
    unsigned int setzt_mods(KeyCode code) const {
        const auto gruppe = gruppe_von(code);
        if (!gruppe) return 0;
        const XkbAction* aktion = XkbKeyActionEntry(xkb_.get(), code, 0, *gruppe);
        if (aktion == nullptr || aktion->type != XkbSA_SetMods) return 0;
        return (aktion->mods.flags & XkbSA_UseModMapMods) != 0 ? xkb_->map->modmap[code]
                                                               : aktion->mods.mask;
    }

    // A key without any symbol that is not in use; 0 when there is none.
    KeyCode frei(const std::vector<KeyCode>& besetzt) const {
        for (int k = xkb_->max_key_code; k >= xkb_->min_key_code; --k) {
            const auto code = static_cast<KeyCode>(k);
            const KeySym* symbole = XkbKeySymsPtr(xkb_.get(), code);
            const bool leer = std::all_of(symbole, symbole + XkbKeyNumSyms(xkb_.get(), code),
                                          [](KeySym s) { return s == NoSymbol; });
            if (leer && std::find(besetzt.begin(), besetzt.end(), code) == besetzt.end()) {
                return code;
            }
        }
        return 0;
    }

  private:
    struct Frei {
        void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
    };

    // The key's group that the active group selects, by the key's rule for groups it lacks.
    std::optional<int> gruppe_von(KeyCode code) const {
        const int anzahl = XkbKeyNumGroups(xkb_.get(), code);
        if (anzahl == 0) return std::nullopt;
        const int aktiv = zustand_.group;
        if (aktiv < anzahl) return aktiv;
        const unsigned char info = XkbKeyGroupInfo(xkb_.get(), code);
        switch (XkbOutOfRangeGroupAction(info)) {
            case XkbClampIntoRange:
                return anzahl - 1;
            case XkbRedirectIntoRange: {
                const int ziel = XkbOutOfRangeGroupNumber(info);
                return ziel < anzahl ? ziel : 0;
            }
            default:
                return aktiv % anzahl;
        }
    }

    static int level_von(const XkbKeyTypeRec& typ, unsigned int mods) {
        for (int i = 0; i < typ.map_count; ++i) {
            const XkbKTMapEntryRec& e = typ.map[i];
            if (e.active && e.mods.mask == mods) return e.level;
        }
        return 0;
    }

    // The fewest modifiers of the type that select the level, a lock only where nothing else
    // does; nothing when the level cannot be reached.
    static std::optional<unsigned int> mods_fuer(const XkbKeyTypeRec& typ, int level) {
        if (level == 0) return 0u;
        std::optional<unsigned int> beste;
        const auto gewicht = [](unsigned int m) {
            return std::popcount(m) + ((m & LockMask) != 0 ? 8 : 0);
        };
        for (int i = 0; i < typ.map_count; ++i) {
            const XkbKTMapEntryRec& e = typ.map[i];
            if (!e.active || e.level != level) continue;
            if (!beste || gewicht(e.mods.mask) < gewicht(*beste)) beste = e.mods.mask;
        }
        return beste;
    }

    std::unique_ptr<XkbDescRec, Frei> xkb_;
    XkbStateRec zustand_{};
};

class X11Eingabegeraet final : public Eingabegeraet {
  public:
    explicit X11Eingabegeraet(Eingabeeinstellungen e) : einstellungen_(e) {}
    ~X11Eingabegeraet() override;

    Ergebnis<void> eingabe_ausfuehren(const Eingabe& eingabe, std::uint32_t,
                                      std::uint32_t) override {
        std::lock_guard l(sperre_);
        if (auto verbunden = verbinden(); !verbunden) return verbunden;
        faellige_zurueckgeben(Uhr::now(), einstellungen_.zeichenbindung_halten);
        return std::visit([this](const auto& e) { return ausfuehren(e); }, eingabe);
    }

  private:
    // A spare key code that types a character no key of the layout types.
    struct Bindung {
        KeyCode code;
        KeySym symbol;
        std::optional<Uhr::time_point> losgelassen;  // empty while the key is down
    };

    // A key (its code) or a mouse button (its number) that this device holds down.
    struct Gedrueckt {
        bool knopf;
        unsigned int code;
        bool operator==(const Gedrueckt&) const = default;
    };
    void merken(Gedrueckt g) {
        if (std::find(gedrueckt_.begin(), gedrueckt_.end(), g) == gedrueckt_.end()) {
            gedrueckt_.push_back(g);
        }
    }
    std::vector<KeyCode> tasten_unten() const {
        std::vector<KeyCode> tasten;
        for (const Gedrueckt& g : gedrueckt_) {
            if (!g.knopf) tasten.push_back(static_cast<KeyCode>(g.code));
        }
        return tasten;
    }

    Ergebnis<void> verbinden();
    // Sends the faked events to the X server and reports what it refused.
    Ergebnis<void> uebermitteln();
    Ergebnis<void> ausfuehren(const Maus& maus);
    Ergebnis<void> ausfuehren(const Knopf& knopf);
    Ergebnis<void> ausfuehren(const Rad& rad);
    Ergebnis<void> ausfuehren(const Taste& taste);
    Ergebnis<void> druecken(KeySym symbol);
    Ergebnis<void> loslassen(KeySym symbol);
    void anschlagen(const Tastenbelegung& belegung, const Anschlag& anschlag,
                    const std::vector<KeyCode>& dazu);
    void klicken(unsigned int knopf, std::uint32_t anzahl);
    Bindung* bindung_fuer(KeySym symbol);
    void faellige_zurueckgeben(Uhr::time_point jetzt, Uhr::duration halten);
    void zeitgeber();

    const Eingabeeinstellungen einstellungen_;
    std::mutex sperre_;
    std::condition_variable wecker_;
    std::thread zeitgeber_;
    bool ende_ = false;
    std::unique_ptr<x11::Anzeige> anzeige_;
    std::vector<Gedrueckt> gedrueckt_;  // keys and buttons held, in the order of their press
    std::vector<Bindung> bindungen_;
};

// Keys and bindings outlive a broken connection: they are server state, and a new connection
// releases and restores them.
Ergebnis<void> X11Eingabegeraet::verbinden() {
    if (anzeige_ && !anzeige_->verloren()) return {};
    anzeige_.reset();
    auto neu = x11::Anzeige::oeffnen();
    if (!neu) return simulieren_fehlgeschlagen(neu.fehler().nachricht());
    int ereignis = 0, fehler = 0, haupt = 0, neben = 0;
    if (!XTestQueryExtension((*neu)->dpy(), &ereignis, &fehler, &haupt, &neben)) {
        return simulieren_fehlgeschlagen("the X server has no XTest extension");
    }
    anzeige_ = std::move(*neu);
    return {};
}

Ergebnis<void> X11Eingabegeraet::uebermitteln() {
    if (auto fehler = anzeige_->abgleichen()) return simulieren_fehlgeschlagen(*fehler);
    return {};
}

Ergebnis<void> X11Eingabegeraet::ausfuehren(const Maus& maus) {
    auto rechteck = x11::hauptbildschirm_rechteck(*anzeige_);
    if (!rechteck) return std::move(rechteck).fehler();
    const int x = ab::achse_abbilden(maus.x, rechteck->links, rechteck->breite);
    const int y = ab::achse_abbilden(maus.y, rechteck->oben, rechteck->hoehe);
    XTestFakeMotionEvent(anzeige_->dpy(), anzeige_->bildschirmnummer(), x, y, CurrentTime);
    return uebermitteln();
}

Ergebnis<void> X11Eingabegeraet::ausfuehren(const Knopf& knopf) {
    constexpr std::array<unsigned int, 3> knoepfe{Button1, Button2, Button3};
    const auto taste = static_cast<std::size_t>(ab::maustaste_waehlen(knopf.knopf));
    XTestFakeButtonEvent(anzeige_->dpy(), knoepfe[taste], knopf.unten, CurrentTime);
    const Gedrueckt gedrueckt{true, knoepfe[taste]};
    if (knopf.unten) {
        merken(gedrueckt);
    } else {
        std::erase(gedrueckt_, gedrueckt);
    }
    return uebermitteln();
}

void X11Eingabegeraet::klicken(unsigned int knopf, std::uint32_t anzahl) {
    for (std::uint32_t i = 0; i < anzahl; ++i) {
        XTestFakeButtonEvent(anzeige_->dpy(), knopf, True, CurrentTime);
        XTestFakeButtonEvent(anzeige_->dpy(), knopf, False, CurrentTime);
    }
}

// X has no wheel amounts, only clicks of buttons 4/5 (up/down) and 6/7 (left/right).
Ergebnis<void> X11Eingabegeraet::ausfuehren(const Rad& rad) {
    if (rad.dy != 0) {
        klicken(rad.dy > 0 ? 5 : 4, ab::radklicks(rad.dy));
        if (auto ok = uebermitteln(); !ok) return ok;
    }
    if (rad.dx != 0) {
        klicken(rad.dx > 0 ? 7 : 6, ab::radklicks(rad.dx));
        return uebermitteln();
    }
    return {};
}

Ergebnis<void> X11Eingabegeraet::ausfuehren(const Taste& taste) {
    const auto symbol = tastensymbol(taste.taste);
    if (!symbol) return {};
    return taste.unten ? druecken(*symbol) : loslassen(*symbol);
}

X11Eingabegeraet::Bindung* X11Eingabegeraet::bindung_fuer(KeySym symbol) {
    auto it = std::find_if(bindungen_.begin(), bindungen_.end(),
                           [&](const Bindung& b) { return b.symbol == symbol; });
    return it != bindungen_.end() ? &*it : nullptr;
}

// The helper sends the modifiers it holds as keys of their own. Where they do not select the
// character's level on this keyboard (a capital without Shift, a character of the third level, a
// character that needs Shift here but not on the helper's side), the modifiers are changed for the
// press only: the receiver reads the level from the press.
Ergebnis<void> X11Eingabegeraet::druecken(KeySym symbol) {
    KeyCode code = 0;
    if (Bindung* bindung = bindung_fuer(symbol)) {
        bindung->losgelassen.reset();
        code = bindung->code;
        XTestFakeKeyEvent(anzeige_->dpy(), code, True, CurrentTime);
    } else {
        auto belegung = Tastenbelegung::lesen(*anzeige_);
        if (!belegung) return std::move(belegung).fehler();
        const auto anschlag = belegung->anschlag(symbol);
        const auto dazu = anschlag ? belegung->setzen(anschlag->dazu) : std::nullopt;
        if (dazu) {
            code = anschlag->code;
            anschlagen(*belegung, *anschlag, *dazu);
        } else {
            std::vector<KeyCode> besetzt;
            for (const Bindung& b : bindungen_) besetzt.push_back(b.code);
            code = belegung->frei(besetzt);
            if (code == 0) return simulieren_fehlgeschlagen("no spare key code for the character");
            std::array<KeySym, 2> stufen{symbol, symbol};
            XChangeKeyboardMapping(anzeige_->dpy(), code, 2, stufen.data(), 1);
            bindungen_.push_back(Bindung{code, symbol, std::nullopt});
            XTestFakeKeyEvent(anzeige_->dpy(), code, True, CurrentTime);
        }
    }
    merken({false, code});
    return uebermitteln();
}

// Held keys whose modifiers are in the way are released and pressed again, locked ones unlocked
// and locked again, missing ones pressed and released.
void X11Eingabegeraet::anschlagen(const Tastenbelegung& belegung, const Anschlag& anschlag,
                                  const std::vector<KeyCode>& dazu) {
    Display* dpy = anzeige_->dpy();
    const unsigned int entsperren = anschlag.weg & belegung.gesperrt();
    std::vector<KeyCode> geloest;
    for (KeyCode k : tasten_unten()) {
        if ((belegung.setzt_mods(k) & anschlag.weg & ~entsperren) != 0) geloest.push_back(k);
    }
    for (KeyCode k : geloest) XTestFakeKeyEvent(dpy, k, False, CurrentTime);
    if (entsperren != 0) XkbLockModifiers(dpy, XkbUseCoreKbd, entsperren, 0);
    for (KeyCode k : dazu) XTestFakeKeyEvent(dpy, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy, anschlag.code, True, CurrentTime);
    for (auto k = dazu.rbegin(); k != dazu.rend(); ++k)
        XTestFakeKeyEvent(dpy, *k, False, CurrentTime);
    if (entsperren != 0) XkbLockModifiers(dpy, XkbUseCoreKbd, entsperren, entsperren);
    for (KeyCode k : geloest) XTestFakeKeyEvent(dpy, k, True, CurrentTime);
}

Ergebnis<void> X11Eingabegeraet::loslassen(KeySym symbol) {
    KeyCode code = 0;
    Bindung* bindung = bindung_fuer(symbol);
    if (bindung != nullptr) {
        code = bindung->code;
    } else {
        auto belegung = Tastenbelegung::lesen(*anzeige_);
        if (!belegung) return std::move(belegung).fehler();
        code = belegung->unter(symbol, tasten_unten());
        if (code == 0) return {};  // no key for it is down
    }
    XTestFakeKeyEvent(anzeige_->dpy(), code, False, CurrentTime);
    std::erase(gedrueckt_, Gedrueckt{false, code});
    if (bindung != nullptr) {
        bindung->losgelassen = Uhr::now();
        if (!zeitgeber_.joinable()) zeitgeber_ = std::thread([this] { zeitgeber(); });
        wecker_.notify_one();
    }
    return uebermitteln();
}

void X11Eingabegeraet::faellige_zurueckgeben(Uhr::time_point jetzt, Uhr::duration halten) {
    const auto faellig = [&](const Bindung& b) {
        return b.losgelassen && jetzt - *b.losgelassen >= halten &&
               std::find(gedrueckt_.begin(), gedrueckt_.end(), Gedrueckt{false, b.code}) ==
                   gedrueckt_.end();
    };
    bool geaendert = false;
    for (const Bindung& b : bindungen_) {
        if (!faellig(b)) continue;
        KeySym leer = NoSymbol;
        XChangeKeyboardMapping(anzeige_->dpy(), b.code, 1, &leer, 1);
        geaendert = true;
    }
    if (!geaendert) return;
    std::erase_if(bindungen_, faellig);
    (void)anzeige_->abgleichen();
}

// Gives the bindings back once they have been held long enough, without a call to wait for.
void X11Eingabegeraet::zeitgeber() {
    std::unique_lock l(sperre_);
    while (!ende_) {
        std::optional<Uhr::time_point> frist;
        for (const Bindung& b : bindungen_) {
            if (!b.losgelassen) continue;
            const auto f = *b.losgelassen + einstellungen_.zeichenbindung_halten;
            if (!frist || f < *frist) frist = f;
        }
        if (frist) {
            wecker_.wait_until(l, *frist);
        } else {
            wecker_.wait(l);
        }
        if (!ende_ && anzeige_ && !anzeige_->verloren()) {
            faellige_zurueckgeben(Uhr::now(), einstellungen_.zeichenbindung_halten);
        }
    }
}

X11Eingabegeraet::~X11Eingabegeraet() {
    {
        std::lock_guard l(sperre_);
        ende_ = true;
    }
    wecker_.notify_all();
    if (zeitgeber_.joinable()) zeitgeber_.join();
    if (gedrueckt_.empty() && bindungen_.empty()) return;
    if (!verbinden()) return;
    const auto jetzt = Uhr::now();
    for (const Gedrueckt& g : gedrueckt_) {
        if (g.knopf) {
            XTestFakeButtonEvent(anzeige_->dpy(), g.code, False, CurrentTime);
            continue;
        }
        XTestFakeKeyEvent(anzeige_->dpy(), g.code, False, CurrentTime);
        for (Bindung& b : bindungen_) {
            if (b.code == g.code) b.losgelassen = jetzt;
        }
    }
    gedrueckt_.clear();
    for (Bindung& b : bindungen_) b.losgelassen = b.losgelassen.value_or(jetzt);
    (void)anzeige_->abgleichen();
    // Even now a binding stays for the usual time after its release (a longer setting is not
    // waited for), so the last character still reaches its window.
    const auto halten = std::min<Uhr::duration>(einstellungen_.zeichenbindung_halten,
                                                zeichenbindung_halten_vorgabe);
    Uhr::time_point bis = jetzt;
    for (const Bindung& b : bindungen_) bis = std::max(bis, *b.losgelassen + halten);
    std::this_thread::sleep_until(bis);
    faellige_zurueckgeben(bis, halten);
}

}  // namespace

std::unique_ptr<Eingabegeraet> eingabegeraet_erzeugen(Eingabeeinstellungen einstellungen) {
    return std::make_unique<X11Eingabegeraet>(einstellungen);
}

}  // namespace tandolin
