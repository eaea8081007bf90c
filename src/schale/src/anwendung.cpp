// Building the application: the web context with the asset scheme, the one window, its web view
// and the plugin hooks.
#include "kern.hpp"

#include <libsoup/soup.h>

#include <cstdlib>
#include <random>

namespace tandolin::schale {
namespace detail {
namespace {

// Eight 32-bit words give eight hex digits each, so the key is 64 characters long. Digits come out
// lowest first: the word 0x1234abcd adds "dcba4321". Hex digits alone need no escaping where
// bruecken_skript puts the key into a quoted JavaScript string.
std::string schluessel_ziehen() {
    std::random_device zufall;  // the system's random source
    static constexpr char hex[] = "0123456789abcdef";
    std::string aus;
    for (int i = 0; i < 8; ++i) {
        std::uint32_t wort = zufall();
        for (int j = 0; j < 8; ++j, wort >>= 4) aus += hex[wort & 15];
    }
    return aus;
}

// Answers one page request from the embedded assets. A missing or empty path counts as "/", which
// stands for the configured page: with the default page it becomes "/index.html". `daten` is the
// bare Kern pointer given at registration.
void asset_ausliefern(WebKitURISchemeRequest* anfrage, gpointer daten) {
    auto* kern = static_cast<Kern*>(daten);
    const char* pfad = webkit_uri_scheme_request_get_path(anfrage);
    std::string schluessel = pfad != nullptr && *pfad != '\0' ? pfad : "/";
    if (schluessel == "/") schluessel += kern->konfiguration.fenster.seite;
    const Asset* asset = asset_finden(kern->konfiguration.assets, schluessel);
    std::vector<std::uint8_t> roh;
    if (asset != nullptr) roh = asset_entpacken(*asset);
    // asset_entpacken reports a corrupt entry as an empty vector, so an empty result is an error
    // only if the asset should have had bytes. A file that really is empty is served.
    if (asset == nullptr || (roh.empty() && asset->groesse != 0)) {
        GError* fehler =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", schluessel.c_str());
        webkit_uri_scheme_request_finish_error(anfrage, fehler);
        g_error_free(fehler);
        return;
    }
    const std::size_t laenge = roh.size();
    // g_bytes_new copies the data. WebKit reads the stream after this function has returned, when
    // `roh` no longer exists.
    GBytes* bytes = g_bytes_new(roh.data(), laenge);
    GInputStream* strom = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* antwort = webkit_uri_scheme_response_new(strom, laenge);
    const std::string typ(inhaltstyp(schluessel));
    webkit_uri_scheme_response_set_status(antwort, 200, "OK");
    webkit_uri_scheme_response_set_content_type(antwort, typ.c_str());
    // Once headers are set WebKit takes the type from them only.
    SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(kopf, "Content-Type", typ.c_str());
    if (!kern->konfiguration.inhaltsrichtlinie.empty()) {
        soup_message_headers_append(kopf, "Content-Security-Policy",
                                    kern->konfiguration.inhaltsrichtlinie.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(antwort, kopf);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(anfrage, antwort);
    g_object_unref(antwort);
    g_object_unref(strom);
}

// Must run before the first view is made, since ansicht_erzeugen passes this context to it. The
// scheme handler gets a bare pointer without a destroy function, so registering it does not keep
// the Kern alive.
void kontext_erzeugen(const std::shared_ptr<Kern>& kern) {
    kern->kontext = webkit_web_context_new();
    // The page's assets come from memory: the web view keeps no caches of its own for them,
    // which would otherwise hold on to decoded images (every picture tile is one) for long.
    webkit_web_context_set_cache_model(kern->kontext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(kern->kontext, schema, asset_ausliefern, kern.get(),
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(kern->kontext), schema);
    if (kern->konfiguration.automation) automation_einrichten(kern);
}

// Returns a reference the caller must release, or nullptr for empty input or data that cannot be
// decoded.
GdkPixbuf* pixbuf_aus_png(std::span<const std::uint8_t> png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* lader = gdk_pixbuf_loader_new();
    GdkPixbuf* bild = nullptr;
    if (gdk_pixbuf_loader_write(lader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(lader, nullptr)) {
        bild = gdk_pixbuf_loader_get_pixbuf(lader);
        // The loader owns the picture and drops it when released below, so a reference of our own
        // has to be taken first.
        if (bild != nullptr) g_object_ref(bild);
    }
    g_object_unref(lader);
    return bild;
}

// The signal carries a bare pointer. Locking `selbst` turns it into a shared one, which the hooks
// need as an Anwendung and which keeps the Kern alive while they run. Hooks run in the order the
// plugins were added, and a plugin without one is skipped.
void hooks_bei_skalierung(GObject*, GParamSpec*, gpointer daten) {
    auto kern = static_cast<Kern*>(daten)->selbst.lock();
    if (!kern) return;
    Anwendung anwendung(kern);
    Ereignis ereignis{Ereignis::Art::skalierung, kern->konfiguration.fenster.label};
    for (const Plugin& p : kern->plugins) {
        if (p.bei_fenster_ereignis) p.bei_fenster_ereignis(anwendung, ereignis);
    }
}

// Builds the window without a view and does not show it; bauen or the automation session puts the
// view in later.
void fenster_erzeugen(const std::shared_ptr<Kern>& kern) {
    const Fensterkonfiguration& f = kern->konfiguration.fenster;
    GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    kern->fenster = fenster;
    GtkWindow* w = GTK_WINDOW(fenster);
    gtk_window_set_title(w, f.titel.c_str());
    gtk_window_set_default_size(w, f.breite, f.hoehe);
    // One minimum alone is enough to set the hint. With 400 and 0 the width stops at 400 and the
    // height has no configured minimum.
    if (f.min_breite > 0 || f.min_hoehe > 0) {
        GdkGeometry geometrie{};
        geometrie.min_width = f.min_breite;
        geometrie.min_height = f.min_hoehe;
        gtk_window_set_geometry_hints(w, nullptr, &geometrie, GDK_HINT_MIN_SIZE);
    }
    if (f.zentriert) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* symbol = pixbuf_aus_png(kern->konfiguration.standard_symbol)) {
        gtk_window_set_icon(w, symbol);
        g_object_unref(symbol);
    }
    // Clearing both pointers tells the rest of the code that the window is gone: fenster() then
    // returns Art::keine and ereignisse_zustellen drops its events. Quitting the main loop lets
    // ausfuehren return. The plus sign turns the lambda into the plain function pointer that
    // G_CALLBACK needs.
    g_signal_connect(fenster, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer daten) {
                         auto* k = static_cast<Kern*>(daten);
                         k->fenster = nullptr;
                         k->ansicht = nullptr;
                         gtk_main_quit();
                     }),
                     kern.get());
    g_signal_connect(fenster, "notify::scale-factor", G_CALLBACK(hooks_bei_skalierung), kern.get());
}

}  // namespace

// Needs `kontext` and `inhalte` to be set, because both are handed over as the view is
// constructed. The result still has GTK's floating reference, which the container takes over when
// the view is added.
WebKitWebView* ansicht_erzeugen(Kern& kern, bool automatisiert) {
    auto* ansicht = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", kern.kontext, "user-content-manager", kern.inhalte,
        "is-controlled-by-automation", automatisiert ? TRUE : FALSE, nullptr));
    const Farbe& h = kern.konfiguration.fenster.hintergrund;
    GdkRGBA farbe{h.rot, h.gruen, h.blau, h.alpha};
    webkit_web_view_set_background_color(ansicht, &farbe);
    seite_halten(kern, ansicht);
    return ansicht;
}

// Makes the view the window's content and the target of events. Does nothing once the window is
// destroyed.
void ansicht_einsetzen(Kern& kern, WebKitWebView* ansicht) {
    if (kern.fenster == nullptr) return;
    // The window is a GtkBin and holds a single child, so the old view has to leave before the new
    // one is added.
    if (GtkWidget* alt = gtk_bin_get_child(GTK_BIN(kern.fenster))) {
        gtk_container_remove(GTK_CONTAINER(kern.fenster), alt);
    }
    gtk_container_add(GTK_CONTAINER(kern.fenster), GTK_WIDGET(ansicht));
    gtk_widget_show(GTK_WIDGET(ansicht));
    kern.ansicht = ansicht;
}

}  // namespace detail

Builder::Builder() = default;
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::befehle(Befehlshandler handler) {
    handler_ = std::move(handler);
    return *this;
}

// A second value of the same type replaces the first.
Builder& Builder::zustand_ablegen(std::type_index typ, std::shared_ptr<void> wert) {
    zustaende_[typ] = std::move(wert);
    return *this;
}

// Checks everything that can fail before it moves anything out of the builder, so a failed build
// leaves plugins, state and handler in place. A successful one empties them.
Ergebnis<Anwendung> Builder::bauen(Konfiguration konfiguration) {
    // Lets tests see how a program handles a failed build.
    if (const char* v = std::getenv("SCHALE_BAU_VERWEIGERN"); v != nullptr && *v != '\0') {
        return Fehler("building the application was refused (SCHALE_BAU_VERWEIGERN)");
    }
    if (!konfiguration.automation) {
        // WebKit opens a remote-inspector port whenever these are set; it reads them on its
        // first use, so they go before any other WebKit call.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // Both names are set before GTK starts, because it picks up the program name while
    // initialising.
    if (!konfiguration.kennung.empty()) g_set_prgname(konfiguration.kennung.c_str());
    if (!konfiguration.name.empty()) g_set_application_name(konfiguration.name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return Fehler("cannot open the display");
    // Asset keys begin with a slash and the configured page does not: "index.html" is looked up as
    // "/index.html". A missing page is reported here instead of showing up as a failed load.
    if (asset_finden(konfiguration.assets, "/" + konfiguration.fenster.seite) == nullptr) {
        return Fehler("the page " + konfiguration.fenster.seite + " is not among the assets");
    }

    auto kern = std::make_shared<detail::Kern>();
    // The GTK and WebKit callbacks receive bare pointers; through `selbst` they can get back to
    // shared ownership.
    kern->selbst = kern;
    kern->konfiguration = std::move(konfiguration);
    kern->plugins = std::move(plugins_);
    kern->zustaende = std::move(zustaende_);
    kern->handler = std::move(handler_);
    // Has to be drawn before bruecke_einrichten, which writes it into the injected script.
    kern->schluessel = detail::schluessel_ziehen();

    // The order matters: the bridge creates the content manager and the next call the web context,
    // and a view needs both. The window must exist before ansicht_einsetzen can fill it.
    detail::bruecke_einrichten(kern);
    detail::kontext_erzeugen(kern);
    detail::fenster_erzeugen(kern);
    if (!kern->konfiguration.automation) {
        // In automation the client creates the view and loads the page.
        WebKitWebView* ansicht = detail::ansicht_erzeugen(*kern, false);
        detail::ansicht_einsetzen(*kern, ansicht);
        const std::string adresse =
            std::string(detail::ursprung) + kern->konfiguration.fenster.seite;
        webkit_web_view_load_uri(ansicht, adresse.c_str());
    }
    gtk_widget_show_all(kern->fenster);

    // The hooks run after the window is shown, so plugins get a handle to a finished window. In
    // automation it may still be without a view.
    Fenster bereit{kern->konfiguration.fenster.label, Fenster::Art::gtk, kern->fenster};
    for (const Plugin& p : kern->plugins) {
        if (p.bei_fenster_bereit) p.bei_fenster_bereit(bereit);
    }
    return Anwendung(kern);
}

// Finds exact types only: state registered as a derived class is not found under its base. That
// exact match is what makes the static cast in zustand() valid.
std::shared_ptr<void> Anwendung::zustand_suchen(std::type_index typ) const {
    auto it = kern_->zustaende.find(typ);
    return it == kern_->zustaende.end() ? nullptr : it->second;
}

Fenster Anwendung::fenster(std::string_view label) const {
    if (kern_->fenster == nullptr || label != kern_->konfiguration.fenster.label) return {};
    return Fenster{std::string(label), Fenster::Art::gtk, kern_->fenster};
}

void Anwendung::ausfuehren() const {
    // If the window was destroyed before this call, its handler has already run, and a loop
    // started now would have nothing left to end it.
    if (kern_->fenster != nullptr) gtk_main();
}

}  // namespace tandolin::schale
