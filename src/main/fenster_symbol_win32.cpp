#include <tandolin/main/fenster_symbol_win32.hpp>

#include <shlobj.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace tandolin {

namespace {

constexpr UINT standard_dpi = 96;
constexpr int kleinste_symbolgroesse = 16;

// Process-wide; only used to destroy the icons that a later run replaces.
struct Symbolliste {
    std::mutex mutex;
    std::vector<HICON> symbole;
};

Symbolliste& symbolliste() {
    static Symbolliste liste;
    return liste;
}

// The full path of the running program file, zero-terminated; empty if it cannot be read.
std::wstring programmpfad() {
    std::wstring pfad(MAX_PATH, L'\0');
    for (;;) {
        const DWORD laenge =
            GetModuleFileNameW(nullptr, pfad.data(), static_cast<DWORD>(pfad.size()));
        if (laenge == 0) return {};
        if (laenge < pfad.size()) {
            pfad.resize(laenge);
            return pfad;
        }
        if (pfad.size() >= 32768) return {};
        pfad.resize(pfad.size() * 2);
    }
}

}  // namespace

void fenster_symbol_setzen(HWND fenster) {
    if (fenster == nullptr) return;
    const std::wstring pfad = programmpfad();
    if (pfad.empty()) return;

    UINT dpi = GetDpiForWindow(fenster);
    if (dpi == 0) dpi = standard_dpi;
    const int gross = std::max(GetSystemMetricsForDpi(SM_CXICON, dpi), kleinste_symbolgroesse);
    const int klein = std::max(GetSystemMetricsForDpi(SM_CXSMICON, dpi), kleinste_symbolgroesse);

    HICON grosses = nullptr;
    HICON kleines = nullptr;
    const UINT groessen = static_cast<UINT>(MAKELONG(gross, klein));
    const HRESULT hr = SHDefExtractIconW(pfad.c_str(), 0, 0, &grosses, &kleines, groessen);
    if (hr != S_OK || grosses == nullptr || kleines == nullptr) {
        // Half a result is no result; what came is not kept.
        if (grosses != nullptr) DestroyIcon(grosses);
        if (kleines != nullptr) DestroyIcon(kleines);
        return;
    }

    SendMessageW(fenster, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(grosses));
    SendMessageW(fenster, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(kleines));

    // Only now, with the window holding the new icons, the old ones can go.
    Symbolliste& liste = symbolliste();
    std::lock_guard sperre(liste.mutex);
    for (HICON alt : liste.symbole) DestroyIcon(alt);
    liste.symbole = {grosses, kleines};
}

std::vector<HICON> aktuelle_symbole() {
    Symbolliste& liste = symbolliste();
    std::lock_guard sperre(liste.mutex);
    return liste.symbole;
}

}  // namespace tandolin
