// The window icon from the program file's icon group at the sizes of the window's DPI. The runner
// sets the system DPI to 144; a window of a DPI-unaware thread sees 96.

#include "pruefung.hpp"
#include "testfenster.hpp"

#include <tandolin/main/fenster_symbol_win32.hpp>

#include <memory>

namespace {

constexpr UINT system_dpi = 144;

// Returns -1 for a handle that is no longer an icon, which the cases use to see that an icon was
// destroyed. GetIconInfo creates new bitmaps that the caller must delete. A monochrome icon has
// only the mask.
int breite(HICON symbol) {
    ICONINFO info{};
    if (!GetIconInfo(symbol, &info)) return -1;
    BITMAP b{};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof(b), &b);
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    return b.bmWidth;
}

HICON symbol(HWND fenster, WPARAM art) {
    return reinterpret_cast<HICON>(SendMessageW(fenster, WM_GETICON, art, 0));
}

// A window takes its DPI awareness from the thread that creates it, at the moment of creation. The
// thread's former context is restored right after, so the rest of the program is unaffected.
std::unique_ptr<Testfenster> fenster_mit(DPI_AWARENESS_CONTEXT kontext) {
    const DPI_AWARENESS_CONTEXT vorher = SetThreadDpiAwarenessContext(kontext);
    auto f = std::make_unique<Testfenster>(RECT{10, 10, 110, 110}, RGB(0, 0, 0), RGB(0, 0, 0));
    SetThreadDpiAwarenessContext(vorher);
    return f;
}

}  // namespace

FALL(symbole_nach_dpi_des_fensters) {
    PRUEFE_GLEICH(GetDpiForSystem(), system_dpi);
    // Holds only as long as no earlier case has set icons. Cases in one file register from top to
    // bottom, so this one must stay above the next.
    PRUEFE(tandolin::aktuelle_symbole().empty());

    // Sizes grow with the DPI: at 144 they are 32 * 144 / 96 = 48 and 16 * 144 / 96 = 24.
    struct {
        DPI_AWARENESS_CONTEXT kontext;
        UINT dpi;
        int gross, klein;
    } const faelle[] = {
        {DPI_AWARENESS_CONTEXT_UNAWARE, 96, 32, 16},
        {DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, system_dpi, 48, 24},
    };
    std::vector<HICON> vorige;
    for (const auto& f : faelle) {
        auto fenster = fenster_mit(f.kontext);
        PRUEFE_GLEICH(GetDpiForWindow(fenster->hwnd()), f.dpi);
        tandolin::fenster_symbol_setzen(fenster->hwnd());
        const auto jetzt = tandolin::aktuelle_symbole();
        PRUEFE_GLEICH(jetzt.size(), 2u);
        if (jetzt.size() != 2) return;
        PRUEFE(symbol(fenster->hwnd(), ICON_BIG) == jetzt[0]);
        PRUEFE(symbol(fenster->hwnd(), ICON_SMALL) == jetzt[1]);
        PRUEFE_GLEICH(breite(jetzt[0]), f.gross);
        PRUEFE_GLEICH(breite(jetzt[1]), f.klein);
        // The icons set before are gone.
        for (HICON alt : vorige) PRUEFE_GLEICH(breite(alt), -1);
        vorige = jetzt;
    }
}

FALL(symbole_wiederholt_und_ohne_fenster) {
    auto fenster = fenster_mit(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // Setting the icons repeatedly must replace them, not add to them: two handles remain after
    // four calls.
    for (int i = 0; i < 4; ++i) tandolin::fenster_symbol_setzen(fenster->hwnd());
    const auto jetzt = tandolin::aktuelle_symbole();
    PRUEFE_GLEICH(jetzt.size(), 2u);

    // No window: nothing changes.
    tandolin::fenster_symbol_setzen(nullptr);
    PRUEFE(tandolin::aktuelle_symbole() == jetzt);
    if (jetzt.size() == 2) PRUEFE_GLEICH(breite(jetzt[0]), 48);
}
