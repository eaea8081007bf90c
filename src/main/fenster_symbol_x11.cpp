// The window icon on GTK/X11: the window manager's pair of icons, big (32 logical pixels) and
// small (16), each times the window's scale factor, taken from the icon sizes embedded in the
// program.
#include <tandolin/main/fenster_symbol.hpp>

#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>
#include <string>

std::span<const tandolin::schale::Asset> tandolin_symbole();

namespace tandolin {
namespace {

constexpr int gross_logisch = 32;
constexpr int klein_logisch = 16;
constexpr int kleinste_groesse = 16;
constexpr int symbol_groessen[] = {16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80, 96, 128, 256};

// Icons set last, big first; released only after the window has been given new ones.
std::mutex symbole_sperre;
std::vector<GdkPixbuf*> aktuelle_symbole;

GdkPixbuf* png_laden(const schale::Asset& asset) {
    auto roh = schale::asset_entpacken(asset);
    if (roh.empty()) return nullptr;
    GdkPixbufLoader* lader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (lader == nullptr) return nullptr;
    GdkPixbuf* bild = nullptr;
    if (gdk_pixbuf_loader_write(lader, roh.data(), roh.size(), nullptr) &&
        gdk_pixbuf_loader_close(lader, nullptr)) {
        bild = gdk_pixbuf_loader_get_pixbuf(lader);
        if (bild != nullptr) g_object_ref(bild);
    } else {
        gdk_pixbuf_loader_close(lader, nullptr);
    }
    g_object_unref(lader);
    return bild;
}

// The embedded size itself, or the next larger one scaled down (the largest when none is).
GdkPixbuf* symbol_laden(int groesse) {
    const int* wahl = std::find_if(std::begin(symbol_groessen), std::end(symbol_groessen),
                                   [&](int g) { return g >= groesse; });
    if (wahl == std::end(symbol_groessen)) --wahl;
    const std::string schluessel = "/" + std::to_string(*wahl) + ".png";
    const schale::Asset* asset = schale::asset_finden(tandolin_symbole(), schluessel);
    GdkPixbuf* bild = asset != nullptr ? png_laden(*asset) : nullptr;
    if (bild == nullptr || *wahl == groesse) return bild;
    GdkPixbuf* skaliert = gdk_pixbuf_scale_simple(bild, groesse, groesse, GDK_INTERP_HYPER);
    g_object_unref(bild);
    return skaliert;
}

void bei_fenster_bereit(const schale::Fenster& fenster) {
    if (fenster.art != schale::Fenster::Art::gtk || fenster.nativ == nullptr) return;
    fenster_symbol_setzen(fenster.nativ);
}

void bei_fenster_ereignis(const schale::Anwendung& anwendung, const schale::Ereignis& ereignis) {
    if (ereignis.art != schale::Ereignis::Art::skalierung) return;
    bei_fenster_bereit(anwendung.fenster(ereignis.fenster));
}

}  // namespace

schale::Plugin fenster_symbol_plugin() {
    return schale::Plugin{"fenster-symbol", bei_fenster_bereit, bei_fenster_ereignis};
}

void fenster_symbol_setzen(void* gtk_fenster) {
    if (gtk_fenster == nullptr || !GTK_IS_WINDOW(gtk_fenster)) return;
    GtkWindow* fenster = GTK_WINDOW(gtk_fenster);
    const int skala = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(fenster)));
    const int gross = std::max(kleinste_groesse, gross_logisch * skala);
    const int klein = std::max(kleinste_groesse, klein_logisch * skala);
    GdkPixbuf* grosses = symbol_laden(gross);
    GdkPixbuf* kleines = symbol_laden(klein);
    if (grosses == nullptr || kleines == nullptr) {
        if (grosses != nullptr) g_object_unref(grosses);
        if (kleines != nullptr) g_object_unref(kleines);
        return;  // the window keeps the icons it has
    }
    GList* liste = g_list_append(g_list_append(nullptr, grosses), kleines);
    gtk_window_set_icon_list(fenster, liste);
    g_list_free(liste);

    std::lock_guard lock(symbole_sperre);
    for (GdkPixbuf* alt : aktuelle_symbole) g_object_unref(alt);
    aktuelle_symbole = {grosses, kleines};
}

std::vector<int> aktuelle_symbol_groessen() {
    std::lock_guard lock(symbole_sperre);
    std::vector<int> groessen;
    for (GdkPixbuf* b : aktuelle_symbole) groessen.push_back(gdk_pixbuf_get_width(b));
    return groessen;
}

}  // namespace tandolin
