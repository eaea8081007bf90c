#include "anzeige_x11.hpp"
#include "eingabe_abbildung.hpp"

#include <tandolin/main/eingabe.hpp>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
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

constexpr std::array<KeySym, ab::kSondertasten> kTastensymbole{
    XK_BackSpace, XK_Tab,   XK_Return, XK_Shift_L, XK_Control_L, XK_Alt_L, XK_Caps_Lock,
    XK_Escape,    XK_space, XK_Prior,  XK_Next,    XK_End,       XK_Home,  XK_Left,
    XK_Up,        XK_Right, XK_Down,   XK_Delete,  XK_Super_L,   XK_F1,    XK_F2,
    XK_F3,        XK_F4,    XK_F5,     XK_F6,      XK_F7,        XK_F8,    XK_F9,
    XK_F10,       XK_F11,   XK_F12,
};

// The key symbol for a name of the key table or a single character; nothing for anything else.
std::optional<KeySym> tastensymbol(std::string_view taste) {
    if (auto sonder = ab::sondertaste_finden(taste)) {
        return kTastensymbole[static_cast<std::size_t>(*sonder)];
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

// The keyboard mapping as the server has it at this moment.
class Tastenbelegung {
  public:
    static Ergebnis<Tastenbelegung> lesen(x11::Anzeige& anzeige) {
        Tastenbelegung b;
        int letzter = 0;
        XDisplayKeycodes(anzeige.dpy(), &b.erster_, &letzter);
        const int anzahl = letzter - b.erster_ + 1;
        KeySym* symbole = XGetKeyboardMapping(anzeige.dpy(), static_cast<KeyCode>(b.erster_),
                                              anzahl, &b.je_taste_);
        auto fehler = anzeige.fehler_abholen();
        if (symbole != nullptr) {
            b.symbole_.assign(symbole, symbole + std::size_t(anzahl) * b.je_taste_);
            XFree(symbole);
        }
        if (fehler || b.symbole_.empty()) {
            return simulieren_fehlgeschlagen(fehler.value_or("the keyboard mapping is unreadable"));
        }
        return b;
    }

    // The key whose plain or shifted level gives the symbol; 0 when none does.
    KeyCode tippt(KeySym symbol) const {
        for (std::size_t i = 0; i < anzahl(); ++i) {
            for (int stufe = 0; stufe < std::min(je_taste_, 2); ++stufe) {
                if (symbole_[i * je_taste_ + stufe] == symbol) return code(i);
            }
        }
        return 0;
    }

    // A key without any symbol that is not in use; 0 when there is none.
    KeyCode frei(const std::vector<KeyCode>& besetzt) const {
        for (std::size_t i = anzahl(); i-- > 0;) {
            const auto anfang = symbole_.begin() + static_cast<std::ptrdiff_t>(i * je_taste_);
            const bool leer =
                std::all_of(anfang, anfang + je_taste_, [](KeySym s) { return s == NoSymbol; });
            if (leer && std::find(besetzt.begin(), besetzt.end(), code(i)) == besetzt.end()) {
                return code(i);
            }
        }
        return 0;
    }

  private:
    std::size_t anzahl() const { return symbole_.size() / static_cast<std::size_t>(je_taste_); }
    KeyCode code(std::size_t i) const {
        return static_cast<KeyCode>(erster_ + static_cast<int>(i));
    }

    int erster_ = 0;
    int je_taste_ = 1;
    std::vector<KeySym> symbole_;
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

    Ergebnis<void> verbinden();
    Ergebnis<void> abschliessen();
    Ergebnis<void> ausfuehren(const Maus& maus);
    Ergebnis<void> ausfuehren(const Knopf& knopf);
    Ergebnis<void> ausfuehren(const Rad& rad);
    Ergebnis<void> ausfuehren(const Taste& taste);
    Ergebnis<void> druecken(KeySym symbol);
    Ergebnis<void> loslassen(KeySym symbol);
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
    std::vector<KeyCode> gedrueckt_;  // in the order of their press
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

Ergebnis<void> X11Eingabegeraet::abschliessen() {
    if (auto fehler = anzeige_->abgleichen()) return simulieren_fehlgeschlagen(*fehler);
    return {};
}

Ergebnis<void> X11Eingabegeraet::ausfuehren(const Maus& maus) {
    auto rechteck = x11::hauptbildschirm_rechteck(*anzeige_);
    if (!rechteck) return std::move(rechteck).fehler();
    const int x = ab::achse_abbilden(maus.x, rechteck->links, rechteck->breite);
    const int y = ab::achse_abbilden(maus.y, rechteck->oben, rechteck->hoehe);
    XTestFakeMotionEvent(anzeige_->dpy(), anzeige_->bildschirmnummer(), x, y, CurrentTime);
    return abschliessen();
}

Ergebnis<void> X11Eingabegeraet::ausfuehren(const Knopf& knopf) {
    constexpr std::array<unsigned int, 3> kKnoepfe{Button1, Button2, Button3};
    const auto taste = static_cast<std::size_t>(ab::maustaste_waehlen(knopf.knopf));
    XTestFakeButtonEvent(anzeige_->dpy(), kKnoepfe[taste], knopf.unten, CurrentTime);
    return abschliessen();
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
        if (auto ok = abschliessen(); !ok) return ok;
    }
    if (rad.dx != 0) {
        klicken(rad.dx > 0 ? 7 : 6, ab::radklicks(rad.dx));
        return abschliessen();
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

// The key is pressed as it is: the helper sends the modifiers it holds as keys of their own.
Ergebnis<void> X11Eingabegeraet::druecken(KeySym symbol) {
    KeyCode code = 0;
    if (Bindung* bindung = bindung_fuer(symbol)) {
        bindung->losgelassen.reset();
        code = bindung->code;
    } else {
        auto belegung = Tastenbelegung::lesen(*anzeige_);
        if (!belegung) return std::move(belegung).fehler();
        code = belegung->tippt(symbol);
        if (code == 0) {
            std::vector<KeyCode> besetzt;
            for (const Bindung& b : bindungen_) besetzt.push_back(b.code);
            code = belegung->frei(besetzt);
            if (code == 0) return simulieren_fehlgeschlagen("no spare key code for the character");
            std::array<KeySym, 2> stufen{symbol, symbol};
            XChangeKeyboardMapping(anzeige_->dpy(), code, 2, stufen.data(), 1);
            bindungen_.push_back(Bindung{code, symbol, std::nullopt});
        }
    }
    XTestFakeKeyEvent(anzeige_->dpy(), code, True, CurrentTime);
    if (std::find(gedrueckt_.begin(), gedrueckt_.end(), code) == gedrueckt_.end()) {
        gedrueckt_.push_back(code);
    }
    return abschliessen();
}

Ergebnis<void> X11Eingabegeraet::loslassen(KeySym symbol) {
    KeyCode code = 0;
    Bindung* bindung = bindung_fuer(symbol);
    if (bindung != nullptr) {
        code = bindung->code;
    } else {
        auto belegung = Tastenbelegung::lesen(*anzeige_);
        if (!belegung) return std::move(belegung).fehler();
        code = belegung->tippt(symbol);
        if (code == 0) return {};  // no key types it, so none is down
    }
    XTestFakeKeyEvent(anzeige_->dpy(), code, False, CurrentTime);
    std::erase(gedrueckt_, code);
    if (bindung != nullptr) {
        bindung->losgelassen = Uhr::now();
        if (!zeitgeber_.joinable()) zeitgeber_ = std::thread([this] { zeitgeber(); });
        wecker_.notify_one();
    }
    return abschliessen();
}

void X11Eingabegeraet::faellige_zurueckgeben(Uhr::time_point jetzt, Uhr::duration halten) {
    const auto faellig = [&](const Bindung& b) {
        return b.losgelassen && jetzt - *b.losgelassen >= halten &&
               std::find(gedrueckt_.begin(), gedrueckt_.end(), b.code) == gedrueckt_.end();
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
    for (KeyCode code : gedrueckt_) {
        XTestFakeKeyEvent(anzeige_->dpy(), code, False, CurrentTime);
        for (Bindung& b : bindungen_) {
            if (b.code == code) b.losgelassen = jetzt;
        }
    }
    gedrueckt_.clear();
    for (Bindung& b : bindungen_) b.losgelassen = b.losgelassen.value_or(jetzt);
    (void)anzeige_->abgleichen();
    // Even now a binding stays for the usual time after its release (a longer setting is not
    // waited for), so the last character still reaches its window.
    const auto halten =
        std::min<Uhr::duration>(einstellungen_.zeichenbindung_halten, kZeichenbindungHalten);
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
