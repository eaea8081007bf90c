#include "anzeige_x11.hpp"

#include <tandolin/main/plattform.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <span>
#include <vector>

namespace tandolin {

namespace x11 {

// Xlib's error handlers are process-wide. Ours take the errors of our own connections and pass
// every other connection's (the toolkit's) on to the handler that was there before.
struct Fehlerfang {
    static std::mutex& sperre() {
        static std::mutex m;
        return m;
    }
    static std::vector<Anzeige*>& anzeigen() {
        static std::vector<Anzeige*> a;
        return a;
    }
    static inline XErrorHandler voriger_ = nullptr;
    static inline XIOErrorHandler voriger_io_ = nullptr;

    static Anzeige* finden(Display* dpy) {
        for (Anzeige* a : anzeigen()) {
            if (a->dpy_ == dpy) return a;
        }
        return nullptr;
    }

    static int fehler(Display* dpy, XErrorEvent* ereignis) {
        {
            std::lock_guard l(sperre());
            if (Anzeige* a = finden(dpy)) {
                if (!a->fehler_) a->fehler_ = *ereignis;
                return 0;
            }
        }
        return voriger_ != nullptr ? voriger_(dpy, ereignis) : 0;
    }

    static void verbindung_weg(Anzeige* a) {
        std::lock_guard l(sperre());
        a->verloren_ = true;
    }

    static int io_fehler(Display* dpy) {
        {
            std::lock_guard l(sperre());
            if (Anzeige* a = finden(dpy)) {
                a->verloren_ = true;
                return 0;
            }
        }
        return voriger_io_ != nullptr ? voriger_io_(dpy) : 0;
    }

    // Xlib ends the process after a broken connection unless the connection's exit handler
    // returns; ours only notes the loss.
    static void io_ende(Display*, void* daten) { verbindung_weg(static_cast<Anzeige*>(daten)); }

    // Best before the toolkit starts: its error traps put back the handler they found.
    static void fehler_einrichten() {
        static std::once_flag einmal;
        std::call_once(einmal, [] { voriger_ = XSetErrorHandler(&Fehlerfang::fehler); });
    }
    // With our first connection, after the toolkit has set its handler, which ends the process.
    static void io_einrichten() {
        static std::once_flag einmal;
        std::call_once(einmal, [] { voriger_io_ = XSetIOErrorHandler(&Fehlerfang::io_fehler); });
    }

    static void anmelden(Anzeige* a) {
        std::lock_guard l(sperre());
        anzeigen().push_back(a);
    }
    static void abmelden(Anzeige* a) {
        std::lock_guard l(sperre());
        std::erase(anzeigen(), a);
    }
};

Ergebnis<std::unique_ptr<Anzeige>> Anzeige::oeffnen() {
    plattform_vorbereiten();
    Fehlerfang::io_einrichten();
    const char* name = std::getenv("DISPLAY");
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        return Fehler(std::string("cannot open display ") + (name != nullptr ? name : "(unset)"));
    }
    std::unique_ptr<Anzeige> anzeige(new Anzeige(dpy));
    XSetIOErrorExitHandler(dpy, &Fehlerfang::io_ende, anzeige.get());
    Fehlerfang::anmelden(anzeige.get());
    return anzeige;
}

Anzeige::~Anzeige() {
    // A connection whose server has gone is closed without a word to it.
    if (!verloren()) XSync(dpy_, True);
    XCloseDisplay(dpy_);
    Fehlerfang::abmelden(this);
}

bool Anzeige::verloren() const {
    std::lock_guard l(Fehlerfang::sperre());
    return verloren_;
}

std::optional<std::string> Anzeige::abgleichen() {
    if (!verloren()) XSync(dpy_, True);
    return fehler_abholen();
}

std::optional<std::string> Anzeige::fehler_abholen() {
    std::optional<XErrorEvent> fehler;
    {
        std::lock_guard l(Fehlerfang::sperre());
        fehler.swap(fehler_);
        if (verloren_) return "the connection to the X server is lost";
    }
    if (!fehler) return std::nullopt;
    std::array<char, 256> text{};
    XGetErrorText(dpy_, fehler->error_code, text.data(), static_cast<int>(text.size()));
    return std::string(text.data()) + " (request " + std::to_string(fehler->request_code) + "." +
           std::to_string(fehler->minor_code) + ")";
}

namespace {

constexpr const char* nicht_lesbar = "Bildschirme nicht lesbar";
constexpr const char* kein_bildschirm = "Kein Bildschirm gefunden";

struct RessourcenFrei {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct AusgabeFrei {
    void operator()(XRROutputInfo* i) const { XRRFreeOutputInfo(i); }
};
struct CrtcFrei {
    void operator()(XRRCrtcInfo* i) const { XRRFreeCrtcInfo(i); }
};
using Ressourcen = std::unique_ptr<XRRScreenResources, RessourcenFrei>;
using Ausgabeinfo = std::unique_ptr<XRROutputInfo, AusgabeFrei>;
using Crtcinfo = std::unique_ptr<XRRCrtcInfo, CrtcFrei>;

// The CRTC that shows a connected output.
RRCrtc crtc_von(Display* dpy, XRRScreenResources* res, RROutput ausgabe) {
    Ausgabeinfo info(XRRGetOutputInfo(dpy, res, ausgabe));
    return info && info->connection == RR_Connected ? info->crtc : None;
}

Ergebnis<Ressourcen> ressourcen_lesen(Anzeige& anzeige) {
    int ereignisbasis = 0;
    int fehlerbasis = 0;
    if (!XRRQueryExtension(anzeige.dpy(), &ereignisbasis, &fehlerbasis)) {
        return Fehler(nicht_lesbar, Fehler("the X server has no RandR extension"));
    }
    Ressourcen res(XRRGetScreenResourcesCurrent(anzeige.dpy(), anzeige.wurzel()));
    if (auto fehler = anzeige.fehler_abholen(); fehler || !res) {
        return Fehler(nicht_lesbar, Fehler(fehler.value_or("RandR gave no screen resources")));
    }
    return res;
}

Ergebnis<RROutput> finden_in(Anzeige& anzeige, XRRScreenResources* res) {
    Display* dpy = anzeige.dpy();
    const RROutput primaer = XRRGetOutputPrimary(dpy, anzeige.wurzel());
    if (primaer != None && crtc_von(dpy, res, primaer) != None) return primaer;
    // Where none is marked (or the marked one is off), desktops treat the first one as primary.
    for (int i = 0; i < res->noutput; ++i) {
        if (crtc_von(dpy, res, res->outputs[i]) != None) return res->outputs[i];
    }
    if (auto fehler = anzeige.fehler_abholen()) return Fehler(nicht_lesbar, Fehler(*fehler));
    return Fehler(kein_bildschirm);
}

Ergebnis<Bildschirmrechteck> rechteck_in(Anzeige& anzeige, XRRScreenResources* res,
                                         RROutput ausgabe) {
    const RRCrtc crtc = crtc_von(anzeige.dpy(), res, ausgabe);
    Crtcinfo info(crtc != None ? XRRGetCrtcInfo(anzeige.dpy(), res, crtc) : nullptr);
    if (auto fehler = anzeige.fehler_abholen()) return Fehler(*fehler);
    if (!info) return Fehler("the monitor is not shown");
    return Bildschirmrechteck{info->x, info->y, info->width, info->height};
}

// A handle names a monitor by its name's atom with this bit set, an output by its id without.
constexpr std::uint64_t monitor_bit = std::uint64_t{1} << 32;

struct MonitoreFrei {
    void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};

// The monitors RandR reports from version 1.5 on, with the primary one first; an empty list
// where the server has none to report. Desktops define their monitors here (also several on one
// output, or one over several outputs), so they count before the outputs.
class Monitore {
  public:
    explicit Monitore(Anzeige& anzeige) {
        int haupt = 0, neben = 0;
        if (!XRRQueryVersion(anzeige.dpy(), &haupt, &neben) || haupt < 1 ||
            (haupt == 1 && neben < 5)) {
            return;
        }
        liste_.reset(XRRGetMonitors(anzeige.dpy(), anzeige.wurzel(), True, &anzahl_));
        if (anzeige.fehler_abholen() || !liste_) anzahl_ = 0;
    }

    // The one marked primary, else the first.
    const XRRMonitorInfo* haupt() const {
        const XRRMonitorInfo* erster = nullptr;
        for (const XRRMonitorInfo& m : alle()) {
            if (m.primary) return &m;
            if (erster == nullptr) erster = &m;
        }
        return erster;
    }
    const XRRMonitorInfo* mit(std::uint64_t kennung) const {
        for (const XRRMonitorInfo& m : alle()) {
            if ((monitor_bit | m.name) == kennung) return &m;
        }
        return nullptr;
    }

  private:
    std::span<const XRRMonitorInfo> alle() const {
        if (!liste_) return {};
        return {liste_.get(), static_cast<std::size_t>(std::max(anzahl_, 0))};
    }

    std::unique_ptr<XRRMonitorInfo, MonitoreFrei> liste_;
    int anzahl_ = 0;
};

Bildschirmrechteck rechteck_von(const XRRMonitorInfo& m) {
    return Bildschirmrechteck{m.x, m.y, static_cast<std::uint32_t>(m.width),
                              static_cast<std::uint32_t>(m.height)};
}

}  // namespace

Ergebnis<Bildschirm> hauptbildschirm_finden(Anzeige& anzeige) {
    auto res = ressourcen_lesen(anzeige);
    if (!res) return std::move(res).fehler();
    const Monitore monitore(anzeige);
    if (const XRRMonitorInfo* m = monitore.haupt()) return Bildschirm{monitor_bit | m->name};
    auto ausgabe = finden_in(anzeige, res->get());
    if (!ausgabe) return std::move(ausgabe).fehler();
    return Bildschirm{*ausgabe};
}

Ergebnis<Bildschirmrechteck> bildschirm_rechteck(Anzeige& anzeige, Bildschirm bildschirm) {
    auto res = ressourcen_lesen(anzeige);
    if (!res) return Fehler(res.fehler().ursache()->nachricht());
    if ((bildschirm.kennung & monitor_bit) != 0) {
        const Monitore monitore(anzeige);
        if (const XRRMonitorInfo* m = monitore.mit(bildschirm.kennung)) return rechteck_von(*m);
        return Fehler("the monitor is not shown");
    }
    return rechteck_in(anzeige, res->get(), static_cast<RROutput>(bildschirm.kennung));
}

Ergebnis<Bildschirmrechteck> hauptbildschirm_rechteck(Anzeige& anzeige) {
    auto res = ressourcen_lesen(anzeige);
    if (!res) return std::move(res).fehler();
    const Monitore monitore(anzeige);
    if (const XRRMonitorInfo* m = monitore.haupt()) return rechteck_von(*m);
    auto ausgabe = finden_in(anzeige, res->get());
    if (!ausgabe) return std::move(ausgabe).fehler();
    return rechteck_in(anzeige, res->get(), *ausgabe);
}

}  // namespace x11

void plattform_vorbereiten() {
    XInitThreads();
    x11::Fehlerfang::fehler_einrichten();
}

}  // namespace tandolin
