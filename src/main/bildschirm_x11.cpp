#include "bildschirm_x11.hpp"

#include "anzeige_x11.hpp"

#include <tandolin/main/bildschirm.hpp>

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstring>
#include <mutex>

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

// The image's rows of 32-bit pixels with 8-bit colour masks become R, G, B, A rows of the
// canvas; the fourth byte is the one the masks leave over, taken over as it comes. Each row is
// reordered into `zeile`, which stays in the cache, and compared and taken from there: the image
// is read once and not written.
Ergebnis<void> umwandeln(const XImage& bild, Leinwand& ziel, std::vector<std::uint8_t>& zeile) {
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
    ziel.beginnen(breite, static_cast<std::uint32_t>(bild.height));
    zeile.resize(std::size_t{breite} * 4);
    for (int y = 0; y < bild.height; ++y) {
        const char* von = bild.data + static_cast<std::size_t>(y) * bild.bytes_per_line;
        if (ueblich) {
            bgrx_zeile(von, zeile.data(), breite);
        } else {
            zeile_umordnen(von, zeile.data(), breite, tauschen, r, g, b, a);
        }
        ziel.zeile(static_cast<std::uint32_t>(y), zeile.data());
    }
    return {};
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

    Ergebnis<void> bildschirm_aufnehmen(Leinwand& ziel) override {
        std::lock_guard l(sperre_);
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
        return shm_erlaubt_ ? gemeinsam_lesen(*rechteck, ziel) : einfach_lesen(*rechteck, ziel);
    }

  private:
    Ergebnis<void> verbinden() {
        if (anzeige_ && !anzeige_->verloren()) return {};
        shm_.freigeben();
        anzeige_.reset();
        auto neu = Anzeige::oeffnen();
        if (!neu) return std::move(neu).fehler();
        anzeige_ = std::move(*neu);
        if (!XShmQueryExtension(anzeige_->dpy())) shm_erlaubt_ = false;
        return {};
    }

    Ergebnis<void> gemeinsam_lesen(const Bildschirmrechteck& r, Leinwand& ziel) {
        const bool gelesen = XShmGetImage(anzeige_->dpy(), anzeige_->wurzel(), shm_.bild(), r.links,
                                          r.oben, AllPlanes);
        if (auto fehler = anzeige_->fehler_abholen(); fehler || !gelesen) {
            return Fehler(lesen_fehlgeschlagen, Fehler(fehler.value_or("XShmGetImage failed")));
        }
        return umwandeln(*shm_.bild(), ziel, zeile_);
    }

    Ergebnis<void> einfach_lesen(const Bildschirmrechteck& r, Leinwand& ziel) {
        XImage* bild = XGetImage(anzeige_->dpy(), anzeige_->wurzel(), r.links, r.oben, r.breite,
                                 r.hoehe, AllPlanes, ZPixmap);
        auto fehler = anzeige_->fehler_abholen();
        if (fehler || bild == nullptr) {
            if (bild != nullptr) XDestroyImage(bild);
            return Fehler(lesen_fehlgeschlagen, Fehler(fehler.value_or("XGetImage failed")));
        }
        auto umgewandelt = umwandeln(*bild, ziel, zeile_);
        XDestroyImage(bild);
        return umgewandelt;
    }

    std::mutex sperre_;
    std::unique_ptr<Anzeige> anzeige_;
    bool shm_erlaubt_;
    GemeinsamesBild shm_;  // declared after anzeige_: freed before the connection closes
    std::vector<std::uint8_t> zeile_;  // one row on its way from the image to the canvas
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
