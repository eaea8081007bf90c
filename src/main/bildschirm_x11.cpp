#include "bildschirm_x11.hpp"

#include "anzeige_x11.hpp"

#include <tandolin/main/bildschirm.hpp>

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>

namespace tandolin {

namespace x11 {
namespace {

constexpr const char* lesen_fehlgeschlagen = "Get RGBA data failed";

// One row of B, G, R, X pixels as R, G, B, X, four pixels at a time.
void bgrx_zeile(const char* von, std::uint8_t* nach, std::size_t pixel) {
    using Block = std::uint32_t __attribute__((vector_size(16)));
    std::size_t i = 0;
    for (; i + 4 <= pixel; i += 4) {
        Block p;
        std::memcpy(&p, von + 4 * i, 16);
        p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        std::memcpy(nach + 4 * i, &p, 16);
    }
    for (; i < pixel; ++i) {
        std::uint32_t p;
        std::memcpy(&p, von + 4 * i, 4);
        p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        std::memcpy(nach + 4 * i, &p, 4);
    }
}

// Any 32-bit layout with 8-bit colour masks, one pixel at a time.
void zeile_umordnen(const char* von, std::uint8_t* nach, std::size_t pixel, bool tauschen, int r,
                    int g, int b, int a) {
    for (std::size_t i = 0; i < pixel; ++i) {
        std::uint32_t p;
        std::memcpy(&p, von + 4 * i, 4);
        if (tauschen) p = __builtin_bswap32(p);
        const std::uint8_t rgba[4] = {
            static_cast<std::uint8_t>(p >> r), static_cast<std::uint8_t>(p >> g),
            static_cast<std::uint8_t>(p >> b), static_cast<std::uint8_t>(p >> a)};
        std::memcpy(nach + 4 * i, rgba, 4);
    }
}

// The image's rows of 32-bit pixels with 8-bit colour masks become rows erste, erste + 1, ... of
// the canvas, which is a picture of `hoehe` rows, as R, G, B, A; the fourth byte is the one the
// masks leave over, taken over as it comes. Each row is reordered into `zeile`, which stays in
// the cache, and compared and taken from there: the image is read once and not written.
Ergebnis<void> umwandeln(const XImage& bild, std::uint32_t hoehe, std::uint32_t erste,
                         Leinwand& ziel, std::vector<std::uint8_t>& zeile) {
    const unsigned long alle = bild.red_mask | bild.green_mask | bild.blue_mask;
    const bool acht_bit = std::popcount(bild.red_mask) == 8 &&
                          std::popcount(bild.green_mask) == 8 &&
                          std::popcount(bild.blue_mask) == 8 && (alle & ~0xFFFFFFul) == 0;
    if (bild.bits_per_pixel != 32 || !acht_bit) {
        return Fehler(lesen_fehlgeschlagen, Fehler("unsupported pixel format"));
    }
    const int r = std::countr_zero(bild.red_mask);
    const int g = std::countr_zero(bild.green_mask);
    const int b = std::countr_zero(bild.blue_mask);
    const int a = std::countr_zero(~alle & 0xFFFFFFFFul);
    const bool tauschen =
        (bild.byte_order == LSBFirst) != (std::endian::native == std::endian::little);
    const bool ueblich = std::endian::native == std::endian::little && !tauschen && r == 16 &&
                         g == 8 && b == 0 && a == 24;

    const auto breite = static_cast<std::uint32_t>(bild.width);
    ziel.beginnen(breite, hoehe);
    zeile.resize(std::size_t{breite} * 4);
    for (int y = 0; y < bild.height; ++y) {
        const char* von = bild.data + static_cast<std::size_t>(y) * bild.bytes_per_line;
        if (ueblich) {
            bgrx_zeile(von, zeile.data(), breite);
        } else {
            zeile_umordnen(von, zeile.data(), breite, tauschen, r, g, b, a);
        }
        ziel.zeile(erste + static_cast<std::uint32_t>(y), zeile.data());
    }
    return {};
}

// Rows [von, bis) of the monitor.
struct Zeilen {
    std::uint32_t von = 0;
    std::uint32_t bis = 0;
};

// What the server reports as drawn on the screen since the last look (the damage extension).
// Without the extension nothing is reported, and every capture reads the whole screen.
class Meldungen {
  public:
    Meldungen() = default;
    Meldungen(const Meldungen&) = delete;
    Meldungen& operator=(const Meldungen&) = delete;
    ~Meldungen() { freigeben(); }

    void anlegen(Anzeige& anzeige) {
        freigeben();
        Display* dpy = anzeige.dpy();
        int ereignis = 0, fehler = 0, major = 1, minor = 1, f_ereignis = 0, f_fehler = 0;
        int f_major = 2, f_minor = 0;
        if (!XDamageQueryExtension(dpy, &ereignis, &fehler) ||
            !XDamageQueryVersion(dpy, &major, &minor) ||
            !XFixesQueryExtension(dpy, &f_ereignis, &f_fehler) ||
            !XFixesQueryVersion(dpy, &f_major, &f_minor)) {
            return;
        }
        anzeige_ = &anzeige;
        ereignis_ = ereignis;
        schaden_ = XDamageCreate(dpy, anzeige.wurzel(), XDamageReportNonEmpty);
        region_ = XFixesCreateRegion(dpy, nullptr, 0);
        if (anzeige.abgleichen()) freigeben();
    }

    // The rows of the monitor `r` drawn into since the last call, in order and apart; from now
    // on the report starts anew. None when nothing is known.
    std::optional<std::vector<Zeilen>> abholen(const Bildschirmrechteck& r) {
        if (schaden_ == 0) return std::nullopt;
        Display* dpy = anzeige_->dpy();
        XDamageSubtract(dpy, schaden_, None, region_);
        int n = 0;
        XRectangle* teile = XFixesFetchRegion(dpy, region_, &n);
        XEvent e;
        while (XCheckTypedEvent(dpy, ereignis_ + XDamageNotify, &e)) {
        }
        if (anzeige_->fehler_abholen() || teile == nullptr) {
            if (teile != nullptr) XFree(teile);
            return std::nullopt;
        }
        std::vector<Zeilen> aus;
        const long links = r.links, oben = r.oben;
        for (int i = 0; i < n; ++i) {
            const XRectangle& t = teile[i];
            if (t.x + long{t.width} <= links || t.x >= links + long{r.breite}) continue;
            const long von = std::max(long{t.y} - oben, 0l);
            const long bis = std::min(long{t.y} + t.height - oben, long{r.hoehe});
            if (von < bis) aus.push_back({std::uint32_t(von), std::uint32_t(bis)});
        }
        XFree(teile);
        std::sort(aus.begin(), aus.end(), [](Zeilen a, Zeilen b) { return a.von < b.von; });
        std::vector<Zeilen> vereint;
        for (const Zeilen z : aus) {
            if (!vereint.empty() && z.von <= vereint.back().bis) {
                vereint.back().bis = std::max(vereint.back().bis, z.bis);
            } else {
                vereint.push_back(z);
            }
        }
        return vereint;
    }

    void freigeben() {
        if (anzeige_ != nullptr && !anzeige_->verloren()) {
            if (region_ != 0) XFixesDestroyRegion(anzeige_->dpy(), region_);
            if (schaden_ != 0) XDamageDestroy(anzeige_->dpy(), schaden_);
            (void)anzeige_->abgleichen();
        }
        anzeige_ = nullptr;
        schaden_ = 0;
        region_ = 0;
    }

  private:
    Anzeige* anzeige_ = nullptr;
    int ereignis_ = 0;
    Damage schaden_ = 0;
    XserverRegion region_ = 0;
};

// Tells each picture a capture writes apart from every other in this process.
std::uint64_t neue_herkunft() {
    static std::atomic<std::uint64_t> zaehler{0};
    return ++zaehler;
}

// An image in a shared-memory segment that the server writes into.
class GemeinsamesBild {
  public:
    GemeinsamesBild() = default;
    GemeinsamesBild(const GemeinsamesBild&) = delete;
    GemeinsamesBild& operator=(const GemeinsamesBild&) = delete;
    ~GemeinsamesBild() { freigeben(); }

    XImage* bild() const { return bild_; }
    bool passt(std::uint32_t breite, std::uint32_t hoehe) const {
        return bild_ != nullptr && static_cast<std::uint32_t>(bild_->width) == breite &&
               static_cast<std::uint32_t>(bild_->height) == hoehe;
    }

    // Gives the reason when the server cannot share memory with us (a remote display).
    std::optional<std::string> anlegen(Anzeige& anzeige, std::uint32_t breite,
                                       std::uint32_t hoehe) {
        freigeben();
        anzeige_ = &anzeige;
        Display* dpy = anzeige.dpy();
        const int nr = anzeige.bildschirmnummer();
        bild_ = XShmCreateImage(dpy, DefaultVisual(dpy, nr), DefaultDepth(dpy, nr), ZPixmap,
                                nullptr, &info_, breite, hoehe);
        if (bild_ == nullptr) return "XShmCreateImage failed";
        info_.shmid = shmget(IPC_PRIVATE, std::size_t(bild_->bytes_per_line) * bild_->height,
                             IPC_CREAT | 0600);
        if (info_.shmid < 0) return std::string("shmget failed: ") + std::strerror(errno);
        info_.shmaddr = bild_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
            info_.shmaddr = bild_->data = nullptr;
            return std::string("shmat failed: ") + std::strerror(errno);
        }
        info_.readOnly = False;
        const bool angehaengt = XShmAttach(dpy, &info_);
        auto fehler = anzeige.abgleichen();
        // Marked for removal now, so it goes once both sides have let go, even after a crash.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (!angehaengt || fehler) return fehler.value_or("XShmAttach failed");
        angehaengt_ = true;
        return std::nullopt;
    }

    void freigeben() {
        if (angehaengt_ && !anzeige_->verloren()) {
            XShmDetach(anzeige_->dpy(), &info_);
            (void)anzeige_->abgleichen();
        }
        angehaengt_ = false;
        if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
        if (info_.shmid >= 0 && info_.shmaddr == nullptr) shmctl(info_.shmid, IPC_RMID, nullptr);
        info_ = XShmSegmentInfo{};
        info_.shmid = -1;
        if (bild_ != nullptr) {
            bild_->data = nullptr;
            XDestroyImage(bild_);
            bild_ = nullptr;
        }
    }

  private:
    Anzeige* anzeige_ = nullptr;
    XImage* bild_ = nullptr;
    XShmSegmentInfo info_{.shmseg = 0, .shmid = -1, .shmaddr = nullptr, .readOnly = False};
    bool angehaengt_ = false;
};

class X11Bildquelle final : public Bildquelle {
  public:
    explicit X11Bildquelle(bool mit_shm) : shm_erlaubt_(mit_shm) {}
    ~X11Bildquelle() override { shm_.freigeben(); }

    Ergebnis<void> bildschirm_aufnehmen(Aufnahme& ziel) override {
        std::lock_guard l(sperre_);
        // Forgotten until this capture has succeeded: after a failure the next one reads all.
        const std::uint64_t vorige = std::exchange(herkunft_, 0);
        if (auto verbunden = verbinden(); !verbunden) {
            return Fehler("Bildschirme nicht lesbar", std::move(verbunden).fehler());
        }
        auto rechteck = hauptbildschirm_rechteck(*anzeige_);
        if (!rechteck) return std::move(rechteck).fehler();
        if (shm_erlaubt_) {
            if (!shm_.passt(rechteck->breite, rechteck->hoehe)) {
                // A server that cannot share memory with us gets the plain request from now on.
                if (shm_.anlegen(*anzeige_, rechteck->breite, rechteck->hoehe)) {
                    shm_.freigeben();
                    shm_erlaubt_ = false;
                }
            }
        }
        // Only the rows drawn into since, when `ziel` holds this source's last picture of the
        // same monitor; all of them now and then, and whenever the server does not say.
        auto gemeldet = meldungen_.abholen(*rechteck);
        std::vector<Zeilen> zeilen{{0, rechteck->hoehe}};
        if (gemeldet && vorige != 0 && ziel.herkunft() == vorige && *rechteck == letztes_ &&
            ++seit_ganz_ < ganz_lesen_nach) {
            zeilen = std::move(*gemeldet);
        } else {
            seit_ganz_ = 0;
        }
        auto gelesen = shm_erlaubt_ ? gemeinsam_lesen(*rechteck, zeilen, ziel)
                                    : einfach_lesen(*rechteck, zeilen, ziel);
        if (!gelesen) return gelesen;
        herkunft_ = neue_herkunft();
        ziel.herkunft_setzen(herkunft_);
        letztes_ = *rechteck;
        return {};
    }

  private:
    Ergebnis<void> verbinden() {
        if (anzeige_ && !anzeige_->verloren()) return {};
        meldungen_.freigeben();
        shm_.freigeben();
        anzeige_.reset();
        auto neu = Anzeige::oeffnen();
        if (!neu) return std::move(neu).fehler();
        anzeige_ = std::move(*neu);
        if (!XShmQueryExtension(anzeige_->dpy())) shm_erlaubt_ = false;
        meldungen_.anlegen(*anzeige_);
        return {};
    }

    // Each range of rows into its own place in the shared image, then into the canvas.
    Ergebnis<void> gemeinsam_lesen(const Bildschirmrechteck& r, const std::vector<Zeilen>& zeilen,
                                   Leinwand& ziel) {
        const XImage& ganz = *shm_.bild();
        for (const Zeilen& z : zeilen) {
            XImage teil = ganz;  // the server writes at the image's offset in the segment
            teil.height = static_cast<int>(z.bis - z.von);
            teil.data = ganz.data + std::size_t{z.von} * ganz.bytes_per_line;
            const bool gelesen = XShmGetImage(anzeige_->dpy(), anzeige_->wurzel(), &teil, r.links,
                                              r.oben + static_cast<int>(z.von), AllPlanes);
            if (auto fehler = anzeige_->fehler_abholen(); fehler || !gelesen) {
                return Fehler(lesen_fehlgeschlagen, Fehler(fehler.value_or("XShmGetImage failed")));
            }
            if (auto u = umwandeln(teil, r.hoehe, z.von, ziel, zeile_); !u) return u;
        }
        return {};
    }

    Ergebnis<void> einfach_lesen(const Bildschirmrechteck& r, const std::vector<Zeilen>& zeilen,
                                 Leinwand& ziel) {
        for (const Zeilen& z : zeilen) {
            XImage* bild = XGetImage(anzeige_->dpy(), anzeige_->wurzel(), r.links,
                                     r.oben + static_cast<int>(z.von), r.breite, z.bis - z.von,
                                     AllPlanes, ZPixmap);
            auto fehler = anzeige_->fehler_abholen();
            if (fehler || bild == nullptr) {
                if (bild != nullptr) XDestroyImage(bild);
                return Fehler(lesen_fehlgeschlagen, Fehler(fehler.value_or("XGetImage failed")));
            }
            auto umgewandelt = umwandeln(*bild, r.hoehe, z.von, ziel, zeile_);
            XDestroyImage(bild);
            if (!umgewandelt) return umgewandelt;
        }
        return {};
    }

    std::mutex sperre_;
    std::unique_ptr<Anzeige> anzeige_;
    bool shm_erlaubt_;
    GemeinsamesBild shm_;  // declared after anzeige_: freed before the connection closes
    Meldungen meldungen_;  // also freed before the connection closes
    std::vector<std::uint8_t> zeile_;  // one row on its way from the image to the canvas
    std::uint64_t herkunft_ = 0;       // of the last picture written, 0 after a failure
    Bildschirmrechteck letztes_{};     // the monitor it shows
    unsigned seit_ganz_ = 0;           // captures since the last one that read every row
};

}  // namespace

std::unique_ptr<Bildquelle> bildquelle_erzeugen(bool mit_gemeinsamem_speicher) {
    return std::make_unique<X11Bildquelle>(mit_gemeinsamem_speicher);
}

}  // namespace x11

std::unique_ptr<Bildquelle> bildquelle_erzeugen() {
    return x11::bildquelle_erzeugen(true);
}

Ergebnis<Bildschirm> hauptbildschirm_finden() {
    auto anzeige = x11::Anzeige::oeffnen();
    if (!anzeige) return Fehler("Bildschirme nicht lesbar", std::move(anzeige).fehler());
    return x11::hauptbildschirm_finden(**anzeige);
}

Ergebnis<Bildschirmrechteck> bildschirm_rechteck(Bildschirm bildschirm) {
    auto anzeige = x11::Anzeige::oeffnen();
    if (!anzeige) return std::move(anzeige).fehler();
    return x11::bildschirm_rechteck(**anzeige, bildschirm);
}

}  // namespace tandolin
