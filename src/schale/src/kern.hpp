#pragma once
// The shell's inner state, shared by the application handle, the bridge and automation.

#include <tandolin/schale/schale.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandolin::schale::detail {

// The scheme of the embedded assets and the address they are served under.
inline constexpr const char* schema = "app";
inline constexpr std::string_view ursprung = "app://main/";

struct Kern {
    Konfiguration konfiguration;
    std::vector<Plugin> plugins;
    std::unordered_map<std::type_index, std::shared_ptr<void>> zustaende;
    Befehlshandler handler;
    std::string schluessel;  // travels with every page call; calls without it are ignored

    // Main thread only.
    WebKitWebContext* kontext = nullptr;
    WebKitUserContentManager* inhalte = nullptr;
    GtkWidget* fenster = nullptr;  // the configured window; null once destroyed
    WebKitWebView* ansicht = nullptr;
    std::weak_ptr<Kern> selbst;

    // Events waiting for the main loop, in the order they were sent.
    std::mutex sperre;
    std::deque<std::pair<std::string, std::string>> ereignisse;
    bool zustellung_geplant = false;
};

// bruecke.cpp
std::string bruecken_skript(const std::string& schluessel);
void bruecke_einrichten(const std::shared_ptr<Kern>& kern);
void ereignisse_zustellen(Kern& kern);

// anwendung.cpp
WebKitWebView* ansicht_erzeugen(Kern& kern, bool automatisiert);
void ansicht_einsetzen(Kern& kern, WebKitWebView* ansicht);

// seite.cpp: the view keeps its page; its menu has no navigation items.
void seite_halten(Kern& kern, WebKitWebView* ansicht);

// automation.cpp
void automation_einrichten(const std::shared_ptr<Kern>& kern);

// Runs f on the main loop: at once when called there, else queued.
template <class F>
void im_hauptthread(F f) {
    auto* kopie = new F(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<F*>(p))();
            return G_SOURCE_REMOVE;
        },
        kopie, [](gpointer p) { delete static_cast<F*>(p); });
}

}  // namespace tandolin::schale::detail
