#pragma once
// A small desktop web-view shell: one window with a page served from assets embedded in the
// program, a bridge object in the page for commands, events and a few window operations, plugin
// hooks and a typed registry of shared state. Knows nothing of the program that uses it.

#include <tandolin/fehler.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tandolin::schale {

// One embedded file: the key the page requests ("/index.html") and its Brotli-compressed bytes.
struct Asset {
    std::string_view schluessel;
    std::span<const std::uint8_t> brotli;
    std::size_t groesse = 0;  // uncompressed
};

// The decompressed bytes of one asset; empty on a corrupt entry.
std::vector<std::uint8_t> asset_entpacken(const Asset& asset);
// The Content-Type for a key, by its ending.
std::string_view inhaltstyp(std::string_view schluessel);
// The asset with this key, or nullptr.
const Asset* asset_finden(std::span<const Asset> assets, std::string_view schluessel);

struct Farbe {
    double rot = 1, gruen = 1, blau = 1, alpha = 1;  // 0..1
};

struct Fensterkonfiguration {
    std::string label = "main";
    std::string seite = "index.html";
    std::string titel;
    int breite = 800, hoehe = 600;      // inner size, logical pixels
    int min_breite = 0, min_hoehe = 0;  // 0: no minimum
    bool zentriert = true;
    Farbe hintergrund;
};

struct Konfiguration {
    std::string name;  // the application's name, also answered to automation clients
    std::string version;
    std::string kennung;  // reverse-domain identifier; names the storage directory
    Fensterkonfiguration fenster;
    std::string inhaltsrichtlinie;  // the Content-Security-Policy header of every asset
    std::span<const Asset> assets;
    std::vector<std::uint8_t> standard_symbol;  // PNG; the window's icon until a plugin sets one
    bool automation = false;                    // allow WebDriver sessions
};

// A window as plugins see it: its label and the toolkit's native handle.
struct Fenster {
    enum class Art { keine, gtk };
    std::string label;
    Art art = Art::keine;
    void* nativ = nullptr;  // GtkWindow* for Art::gtk
};

// A run event of the application.
struct Ereignis {
    enum class Art { skalierung };  // the window's scale factor changed
    Art art = Art::skalierung;
    std::string fenster;  // the window's label
};

class Anwendung;

// The answer to one command call: exactly once, from any thread; later calls are ignored.
class Antwort {
  public:
    // Receives (true, JSON text) or (false, error text), once.
    using Senke = std::function<void(bool ok, std::string text)>;
    explicit Antwort(Senke senke);

    void erfolg(std::string json_text) const;  // e.g. "null", "\"123 456\""
    void fehler(std::string text) const;

  private:
    struct Kern;
    std::shared_ptr<Kern> kern_;
};

struct Anfrage {
    std::string name;
    std::string argumente;  // JSON text of an object
    Antwort antwort;
};

// Takes a request: true when the name is one of the handler's (it then answers, maybe later);
// false leaves the request to the shell, which fails it with "Command NAME not found".
using Befehlshandler = std::function<bool(Anfrage)>;

struct Plugin {
    std::string name;
    std::function<void(const Fenster&)> bei_fenster_bereit;
    std::function<void(const Anwendung&, const Ereignis&)> bei_fenster_ereignis;
};

namespace detail {
struct Kern;
}

// A shared handle of the built application; copies refer to the same application. Usable from
// any thread.
class Anwendung {
  public:
    explicit Anwendung(std::shared_ptr<detail::Kern> kern) : kern_(std::move(kern)) {}

    // Hands an event to the page; events of one caller arrive in the order sent. Fails only for
    // an empty name or one with other characters than letters, digits, '-', '_', '/', ':'.
    Ergebnis<void> senden(std::string_view ereignis, std::string json_nutzlast) const;

    // The shared state registered as T, or nullptr.
    template <class T>
    std::shared_ptr<T> zustand() const {
        return std::static_pointer_cast<T>(zustand_suchen(std::type_index(typeid(T))));
    }

    // The window with this label (main thread only); Art::keine when there is none.
    Fenster fenster(std::string_view label) const;

    // Runs the event loop on the calling (main) thread until the last window is closed.
    void ausfuehren() const;

  private:
    std::shared_ptr<void> zustand_suchen(std::type_index typ) const;
    std::shared_ptr<detail::Kern> kern_;
};

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    Builder& plugin(Plugin plugin);
    template <class T>
    Builder& zustand(std::shared_ptr<T> wert) {
        return zustand_ablegen(std::type_index(typeid(T)), std::move(wert));
    }
    Builder& befehle(Befehlshandler handler);

    // Creates the window, loads the page and runs the window-ready hooks. Call on the main
    // thread, once.
    Ergebnis<Anwendung> bauen(Konfiguration konfiguration);

  private:
    Builder& zustand_ablegen(std::type_index typ, std::shared_ptr<void> wert);
    std::vector<Plugin> plugins_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> zustaende_;
    Befehlshandler handler_;
};

// The error text of a name the handler does not take.
std::string nicht_gefunden(std::string_view befehl);

}  // namespace tandolin::schale
