// WebDriver sessions: the client starts the program with automation allowed, then asks for a
// controlled web view, which takes the place of the configured window's view.
#include "kern.hpp"

#include <cstdio>

namespace tandolin::schale::detail {
namespace {

void version_setzen(WebKitApplicationInfo* info, const std::string& version) {
    unsigned haupt = 0, neben = 0, klein = 0;
    if (std::sscanf(version.c_str(), "%u.%u.%u", &haupt, &neben, &klein) >= 1) {
        webkit_application_info_set_version(info, guint64(haupt), guint64(neben), guint64(klein));
    }
}

void ansicht_geschlossen(WebKitWebView* ansicht, gpointer daten) {
    auto* kern = static_cast<Kern*>(daten);
    GtkWidget* fenster = gtk_widget_get_toplevel(GTK_WIDGET(ansicht));
    if (fenster == kern->fenster) kern->ansicht = nullptr;
    if (GTK_IS_WINDOW(fenster)) gtk_widget_destroy(fenster);
}

WebKitWebView* ansicht_fuer_sitzung(WebKitAutomationSession*, gpointer daten) {
    auto kern = static_cast<Kern*>(daten)->selbst.lock();
    if (!kern) return nullptr;
    WebKitWebView* ansicht = ansicht_erzeugen(*kern, true);
    g_signal_connect(ansicht, "close", G_CALLBACK(ansicht_geschlossen), kern.get());
    if (kern->fenster != nullptr && kern->ansicht == nullptr) {
        ansicht_einsetzen(*kern, ansicht);
    } else {
        // A further view (say, a window opened by the client) gets a plain window of its own.
        GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(fenster), GTK_WIDGET(ansicht));
        gtk_widget_show_all(fenster);
    }
    return ansicht;
}

void automation_gestartet(WebKitWebContext*, WebKitAutomationSession* sitzung, gpointer daten) {
    auto* kern = static_cast<Kern*>(daten);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kern->konfiguration.name.c_str());
    version_setzen(info, kern->konfiguration.version);
    webkit_automation_session_set_application_info(sitzung, info);
    webkit_application_info_unref(info);
    g_signal_connect(sitzung, "create-web-view", G_CALLBACK(ansicht_fuer_sitzung), kern);
}

}  // namespace

void automation_einrichten(const std::shared_ptr<Kern>& kern) {
    webkit_web_context_set_automation_allowed(kern->kontext, TRUE);
    g_signal_connect(kern->kontext, "automation-started", G_CALLBACK(automation_gestartet),
                     kern.get());
}

}  // namespace tandolin::schale::detail
