// Screen capture of the primary monitor through the Windows user-interface and graphics
// functions. Nothing about the monitors is cached: every capture lists them afresh.

#include <tandolin/main/bildschirm.hpp>

#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tandolin {

namespace {

// The record sizes the 64-bit system expects.
static_assert(sizeof(MONITORINFOEXW) == 104);
static_assert(sizeof(DEVMODEW) == 220);

// Two calls: the first, given no buffer, only measures; the second fills a string of exactly that
// size. The length is passed explicitly, so no terminator ends up in the result. Empty input or a
// failed conversion gives an empty string.
std::string utf8(const wchar_t* text, int laenge) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, laenge, nullptr, 0, nullptr, nullptr);
    std::string ergebnis(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, laenge, ergebnis.data(), bytes, nullptr, nullptr);
    }
    return ergebnis;
}

// The system's description of an error code, with the code itself.
Fehler systemfehler(DWORD code) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text itself and expects the
    // address of this pointer where the buffer would go, hence the cast. The memory is then ours
    // to give back with LocalFree.
    wchar_t* puffer = nullptr;
    const DWORD laenge = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&puffer), 0, nullptr);
    std::string text;
    if (laenge > 0 && puffer != nullptr) text = utf8(puffer, static_cast<int>(laenge));
    if (puffer != nullptr) LocalFree(puffer);
    // System messages usually end in a line break, which would tear the code off: "Access is
    // denied.\r\n" with code 5 becomes "Access is denied. (5)".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) text = "Systemfehler";
    return Fehler(text + " (" + std::to_string(code) + ")");
}

// Has to come directly after the call that failed, since any further system call may overwrite the
// thread's error code. In a return statement it runs before the destructors of the locals, so
// their cleanup cannot change the code.
Fehler letzter_systemfehler() {
    return systemfehler(GetLastError());
}

HMONITOR monitor(Bildschirm b) {
    return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(b.kennung));
}

// `liste` carries the address of the caller's vector through the C interface. Returning FALSE
// would stop the enumeration after this monitor.
BOOL CALLBACK monitor_merken(HMONITOR m, HDC, LPRECT, LPARAM liste) {
    reinterpret_cast<std::vector<HMONITOR>*>(liste)->push_back(m);
    return TRUE;
}

bool monitor_info(HMONITOR m, MONITORINFOEXW& info) {
    info = MONITORINFOEXW{};
    // The size tells the system that this is the extended record; with the size of the plain one
    // it would not fill in szDevice, which bildschirm_rechteck needs.
    info.cbSize = sizeof(MONITORINFOEXW);
    return GetMonitorInfoW(m, &info) != 0;
}

// The graphics objects of one capture; released on every way out, newest first. The bitmap is
// selected out of the memory context before it is deleted, since a selected bitmap cannot be.
struct Zeichenmittel {
    // Null means not obtained yet, so the destructor copes with a capture that stopped halfway.
    // The window handle itself is not owned; it is kept because ReleaseDC asks for it.
    HWND desktop = nullptr;
    HDC fenster_dc = nullptr;
    HDC speicher_dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ vorher = nullptr;

    Zeichenmittel() = default;
    // A copy would release the same handles a second time.
    Zeichenmittel(const Zeichenmittel&) = delete;
    Zeichenmittel& operator=(const Zeichenmittel&) = delete;
    ~Zeichenmittel() {
        if (vorher != nullptr) SelectObject(speicher_dc, vorher);
        if (bitmap != nullptr) DeleteObject(bitmap);
        if (speicher_dc != nullptr) DeleteDC(speicher_dc);
        if (fenster_dc != nullptr) ReleaseDC(desktop, fenster_dc);
    }
};

class Bildschirmquelle final : public Bildquelle {
  public:
    Ergebnis<void> bildschirm_aufnehmen(Aufnahme& ziel) override;

  private:
    // Held for a whole capture, because both buffers below are reused: simultaneous calls run one
    // after the other.
    std::mutex sperre_;
    std::vector<std::uint8_t> pixel_;  // the bitmap's B, G, R, A rows, kept for the next capture
    std::vector<std::uint8_t> zeile_;  // one row on its way to the canvas
};

Ergebnis<void> Bildschirmquelle::bildschirm_aufnehmen(Aufnahme& ziel) {
    std::lock_guard l(sperre_);
    auto haupt = hauptbildschirm_finden();
    if (!haupt) return std::move(haupt).fehler();
    auto rechteck = bildschirm_rechteck(*haupt);
    if (!rechteck) return std::move(rechteck).fehler();
    const int breite = static_cast<int>(rechteck->breite);
    const int hoehe = static_cast<int>(rechteck->hoehe);

    Zeichenmittel z;
    z.desktop = GetDesktopWindow();
    z.fenster_dc = GetWindowDC(z.desktop);
    if (z.fenster_dc == nullptr) return letzter_systemfehler();
    z.speicher_dc = CreateCompatibleDC(z.fenster_dc);
    if (z.speicher_dc == nullptr) return letzter_systemfehler();
    // Made to match the window's context, not the memory context: a new memory context holds a
    // monochrome bitmap of one pixel, and a bitmap compatible with it would lose the colours.
    z.bitmap = CreateCompatibleBitmap(z.fenster_dc, breite, hoehe);
    if (z.bitmap == nullptr) return letzter_systemfehler();
    z.vorher = SelectObject(z.speicher_dc, z.bitmap);

    if (!BitBlt(z.speicher_dc, 0, 0, breite, hoehe, z.fenster_dc, rechteck->links, rechteck->oben,
                SRCCOPY)) {
        return letzter_systemfehler();
    }

    // Widened before multiplying, so the product is not formed in 32 bits. 1920 x 1080 gives
    // 8294400 bytes; rows of 4-byte pixels need no padding.
    const std::size_t groesse =
        static_cast<std::size_t>(rechteck->breite) * static_cast<std::size_t>(rechteck->hoehe) * 4;
    pixel_.resize(groesse);
    BITMAPINFO anfrage{};
    anfrage.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    anfrage.bmiHeader.biWidth = breite;
    anfrage.bmiHeader.biHeight = -hoehe;  // rows from the top down
    anfrage.bmiHeader.biPlanes = 1;
    anfrage.bmiHeader.biBitCount = 32;
    anfrage.bmiHeader.biCompression = BI_RGB;
    anfrage.bmiHeader.biSizeImage = static_cast<DWORD>(groesse);
    if (GetDIBits(z.speicher_dc, z.bitmap, 0, static_cast<UINT>(hoehe), pixel_.data(), &anfrage,
                  DIB_RGB_COLORS) == 0) {
        return Fehler("Get RGBA data failed");
    }

    // B, G, R, A becomes R, G, B, A, row by row into the canvas.
    ziel.beginnen(rechteck->breite, rechteck->hoehe);
    const std::size_t abstand = std::size_t{rechteck->breite} * 4;
    zeile_.resize(abstand);
    for (std::uint32_t y = 0; y < rechteck->hoehe; ++y) {
        const std::uint8_t* von = pixel_.data() + y * abstand;
        // The bytes 10, 20, 30, 255 become 30, 20, 10, 255; the fourth is passed on as it comes.
        for (std::size_t i = 0; i < abstand; i += 4) {
            zeile_[i] = von[i + 2];
            zeile_[i + 1] = von[i + 1];
            zeile_[i + 2] = von[i];
            zeile_[i + 3] = von[i + 3];
        }
        ziel.zeile(y, zeile_.data());
    }
    return {};
}

}  // namespace

Ergebnis<Bildschirm> hauptbildschirm_finden() {
    std::vector<HMONITOR> monitore;
    if (!EnumDisplayMonitors(nullptr, nullptr, monitor_merken,
                             reinterpret_cast<LPARAM>(&monitore))) {
        return Fehler("Bildschirme nicht lesbar", letzter_systemfehler());
    }
    for (HMONITOR m : monitore) {
        MONITORINFOEXW info;
        // A monitor that cannot be queried is passed over, so it does not keep the primary one
        // from being found.
        if (!monitor_info(m, info)) continue;
        if (info.dwFlags == MONITORINFOF_PRIMARY) {
            // The handle's value serves as the identifier; monitor() turns it back into a handle.
            return Bildschirm{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m))};
        }
    }
    return Fehler("Kein Bildschirm gefunden");
}

// Goes from the handle to the device name and from there to the current display mode. The mode
// gives real pixels, whereas the monitor record's rectangle may be scaled for a process that is
// not DPI-aware: 3840 x 2160 at 150 % would read 2560 x 1440.
Ergebnis<Bildschirmrechteck> bildschirm_rechteck(Bildschirm bildschirm) {
    MONITORINFOEXW info;
    if (!monitor_info(monitor(bildschirm), info)) return letzter_systemfehler();
    DEVMODEW modus{};
    modus.dmSize = sizeof(DEVMODEW);
    if (!EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &modus)) {
        return letzter_systemfehler();
    }
    return Bildschirmrechteck{modus.dmPosition.x, modus.dmPosition.y, modus.dmPelsWidth,
                              modus.dmPelsHeight};
}

std::unique_ptr<Bildquelle> bildquelle_erzeugen() {
    return std::make_unique<Bildschirmquelle>();
}

}  // namespace tandolin
