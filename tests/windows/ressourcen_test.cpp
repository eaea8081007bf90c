// The program file's resources: the icon group of 14 sizes, the version and the manifest.

#include "pruefung.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

#pragma pack(push, 2)
// The layout is that of the resource data: 4 + 4 + 4 + 2 = 14 bytes. Without the packing to 2 the
// compiler would pad an entry to 16 bytes, and every entry after the first would be read from the
// wrong place.
struct Gruppeneintrag {
    BYTE breite, hoehe, farben, reserviert;
    WORD ebenen, bits;
    DWORD bytes;
    WORD kennung;
};
struct Gruppe {
    WORD reserviert, art, anzahl;
    // Stands for anzahl entries, which follow one another in the resource.
    Gruppeneintrag eintrag[1];
};
#pragma pack(pop)

// Looks in the program file itself (null module). The view points into the loaded module, so
// nothing is freed; it is empty if the resource does not exist.
std::string_view ressource(LPCWSTR name, LPCWSTR art) {
    HRSRC r = FindResourceW(nullptr, name, art);
    if (r == nullptr) return {};
    HGLOBAL g = LoadResource(nullptr, r);
    return {static_cast<const char*>(LockResource(g)), SizeofResource(nullptr, r)};
}

// The path names the string table for US English (0409) in Unicode (04b0). VerQueryValueW returns
// a pointer into info, and the result is a copy; a missing or empty entry gives an empty string.
std::wstring versionswert(const std::vector<char>& info, const wchar_t* name) {
    void* wert = nullptr;
    UINT laenge = 0;
    const std::wstring pfad = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(info.data(), pfad.c_str(), &wert, &laenge) || laenge == 0) return {};
    return static_cast<const wchar_t*>(wert);
}

}  // namespace

FALL(symbolgruppe_mit_vierzehn_groessen) {
    const std::string_view g = ressource(MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    // The header of three WORDs takes 6 bytes and must be there before anzahl is read.
    PRUEFE(g.size() >= 6);
    if (g.size() < 6) return;
    const auto* gruppe = reinterpret_cast<const Gruppe*>(g.data());
    PRUEFE_GLEICH(gruppe->anzahl, 14);
    std::vector<int> groessen;
    for (WORD i = 0; i < gruppe->anzahl; ++i) {
        const Gruppeneintrag& e = gruppe->eintrag[i];
        // The width is a single byte, in which 0 means 256.
        groessen.push_back(e.breite == 0 ? 256 : e.breite);
        PRUEFE_GLEICH(e.bits, 32);
    }
    std::sort(groessen.begin(), groessen.end());
    PRUEFE(
        (groessen == std::vector<int>{16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80, 96, 128, 256}));
}

FALL(versionsangaben) {
    wchar_t pfad[MAX_PATH];
    GetModuleFileNameW(nullptr, pfad, MAX_PATH);
    const DWORD groesse = GetFileVersionInfoSizeW(pfad, nullptr);
    PRUEFE(groesse > 0);
    if (groesse == 0) return;
    std::vector<char> info(groesse);
    PRUEFE(GetFileVersionInfoW(pfad, 0, groesse, info.data()));
    PRUEFE(versionswert(info, L"ProductName") == L"Tandolin");
    PRUEFE(versionswert(info, L"FileDescription") == L"Tandolin");
    PRUEFE(versionswert(info, L"ProductVersion") == L"0.1.3");
    PRUEFE(versionswert(info, L"FileVersion") == L"0.1.3.0");
    PRUEFE(versionswert(info, L"CompanyName") == L"sonnigerwiesenhang");
    VS_FIXEDFILEINFO* fest = nullptr;
    UINT laenge = 0;
    PRUEFE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fest), &laenge));
    if (fest != nullptr) {
        // Each half holds two 16-bit numbers: 0x00000001 is 0 and 1, 0x00030000 is 3 and 0,
        // together 0.1.3.0.
        PRUEFE_GLEICH(fest->dwFileVersionMS, 0x00000001u);
        PRUEFE_GLEICH(fest->dwFileVersionLS, 0x00030000u);
        PRUEFE_GLEICH(fest->dwProductVersionMS, 0x00000001u);
        PRUEFE_GLEICH(fest->dwProductVersionLS, 0x00030000u);
    }
}

FALL(manifest_fuer_die_steuerelemente_6) {
    const std::string_view m = ressource(MAKEINTRESOURCEW(1), RT_MANIFEST);
    // A plain text search: attribute order and spacing in the manifest have to match exactly.
    PRUEFE(m.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") !=
           std::string_view::npos);
}
