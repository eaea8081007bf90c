/*
 * Fills the shell's configuration from build-time constants and embedded assets, either on the
 * calling thread or on a helper thread that is joined before the result is returned. Both routes
 * run the same builder and report failure as an error value.
 */
#include <tandolin/main/konfiguration.hpp>

#include <pthread.h>

#include <optional>

std::span<const tandolin::schale::Asset> tandolin_ui_assets();
std::span<const tandolin::schale::Asset> tandolin_symbole();

namespace tandolin {

Ergebnis<schale::Konfiguration> konfiguration_bauen(bool automation) {
    schale::Konfiguration k;
    k.name = produktname;
    k.version = programmversion;
    k.kennung = programmkennung;
    k.fenster.label = "main";
    k.fenster.seite = "index.html";
    k.fenster.titel = produktname;
    k.fenster.breite = 980;
    k.fenster.hoehe = 680;
    k.fenster.min_breite = 520;
    k.fenster.min_hoehe = 420;
    k.fenster.zentriert = true;
    // Channels are scaled from 0-255 to 0-1, so 0xF7 (247) becomes about 0.969.
    k.fenster.hintergrund = {0xF7 / 255.0, 0xF0 / 255.0, 0xE1 / 255.0, 1.0};
    k.inhaltsrichtlinie = inhaltsrichtlinie;
    k.assets = tandolin_ui_assets();
    // The shell's default icon: the 16-pixel picture of the program's icon.
    const schale::Asset* klein = schale::asset_finden(tandolin_symbole(), "/16.png");
    if (klein == nullptr) return Fehler("the 16-pixel icon is missing");
    k.standard_symbol = schale::asset_entpacken(*klein);
    k.automation = automation;
    return k;
}

namespace {

// Lives on the caller's stack, so the caller must join the thread before returning; ergebnis stays
// empty until the thread fills it.
struct Auftrag {
    bool automation;
    std::optional<Ergebnis<schale::Konfiguration>> ergebnis;
};

void* bauen_auf_faden(void* p) {
    auto* auftrag = static_cast<Auftrag*>(p);
    auftrag->ergebnis.emplace(konfiguration_bauen(auftrag->automation));
    return nullptr;
}

}  // namespace

Ergebnis<schale::Konfiguration> konfiguration_auf_eigenem_faden(bool automation) {
    Auftrag auftrag{automation, std::nullopt};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return Fehler("no thread attributes");
    pthread_t faden;
    // A refused stack size skips pthread_create, so on failure there is no thread to join.
    bool gestartet = pthread_attr_setstacksize(&attr, konfigurationsstapel) == 0 &&
                     pthread_create(&faden, &attr, bauen_auf_faden, &auftrag) == 0;
    pthread_attr_destroy(&attr);
    if (!gestartet) return Fehler("the configuration thread cannot be created");
    // Must precede the read below: only after the join is ergebnis certain to be filled.
    pthread_join(faden, nullptr);
    return std::move(*auftrag.ergebnis);
}

}  // namespace tandolin
