// The built-in public preset and the switches that replace it.
#include "einstellungen.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tandolin::netz {
namespace detail {
namespace {

// Turns relay lists, "host:port" texts and the test network's key=value file into an
// Einstellungen, and writes such settings back as text. Einstellungen::standard() starts from
// either the local file or the public preset and then lays the environment variables for relays,
// proxy and CA over that. lokal_lesen() and lokal_schreiben() form a pair, with relais_lesen() and
// relais_uri() doing the same for the relay values inside them. Malformed input raises no error
// here: a parser returns nullopt or leaves the entry out, and the caller decides what that means.
std::string_view trimmen(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A TURN URI with the credentials before the host: "turn:USER:PASS@HOST[:PORT][?transport=udp|tcp]"
// or "turns:USER:PASS@HOST[:PORT][?transport=tcp]" (TLS; DTLS is not offered).
std::optional<Relaisserver> relais_eintrag(std::string_view s) {
    s = trimmen(s);
    Relaisserver r;
    std::uint16_t standard_port = 3478;
    if (s.starts_with("turns:")) {
        r.weg = Relaisweg::tls;
        standard_port = 5349;
        s.remove_prefix(6);
    } else if (s.starts_with("turn:")) {
        s.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    // The password may contain ':'; the host part follows the last '@'.
    const auto at = s.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    const auto zugang = s.substr(0, at);
    const auto doppel = zugang.find(':');
    // The user name ends at the first ':' and must not be empty, while an empty password passes.
    // "bob:a:b" gives user "bob" and password "a:b".
    if (doppel == std::string_view::npos || doppel == 0) return std::nullopt;
    auto ort = s.substr(at + 1);
    if (const auto frage = ort.find('?'); frage != std::string_view::npos) {
        const auto abfrage = ort.substr(frage + 1);
        ort = ort.substr(0, frage);
        // A "turns:" entry stays on TLS here, since its transport is TCP already. Asking for udp
        // on a "turns:" entry, or for an unknown query on either scheme, rejects the whole entry.
        if (abfrage == "transport=tcp") {
            if (r.weg == Relaisweg::udp) r.weg = Relaisweg::tcp;
        } else if (abfrage != "transport=udp" || r.weg == Relaisweg::tls) {
            return std::nullopt;
        }
    }
    // An explicit port wins. The two fallbacks below cover a bare name and a bracketed IPv6
    // address without a port, so "turns:u:p@relay" ends up at 5349 and "turn:u:p@[::1]" at ::1
    // with 3478. A bad port such as "relay:0" matches neither fallback and is rejected instead of
    // getting the default.
    auto hp = host_port(ort);
    if (!hp && !ort.empty() && ort.find(':') == std::string_view::npos)
        hp.emplace(ort, standard_port);
    if (!hp && ort.size() > 2 && ort.front() == '[' && ort.back() == ']')
        hp.emplace(ort.substr(1, ort.size() - 2), standard_port);
    if (!hp) return std::nullopt;
    r.benutzer = std::string(zugang.substr(0, doppel));
    r.passwort = std::string(zugang.substr(doppel + 1));
    r.host = hp->first;
    r.port = hp->second;
    return r;
}

}  // namespace

// Splits at the last ':' or, for a bracketed host, right after the ']'. The port is mandatory
// here; relais_eintrag() relies on the nullopt to apply its own defaults.
std::optional<std::pair<std::string, std::uint16_t>> host_port(std::string_view text) {
    text = trimmen(text);
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto zu = text.find(']');
        if (zu == std::string_view::npos || zu + 1 >= text.size() || text[zu + 1] != ':')
            return std::nullopt;
        // For "[::1]:80" the ']' is at index 4, so the host is the 3 characters from index 1 and
        // the port starts at index 6.
        host = text.substr(1, zu - 1);
        port = text.substr(zu + 2);
    } else {
        const auto doppel = text.rfind(':');
        if (doppel == std::string_view::npos) return std::nullopt;
        host = text.substr(0, doppel);
        port = text.substr(doppel + 1);
    }
    unsigned wert = 0;
    auto [ende, fehler] = std::from_chars(port.data(), port.data() + port.size(), wert);
    // The whole port text must be digits: "80x" stops early and an empty port is a parse error.
    // Parsing into an unsigned lets 65536 be seen and refused before the cast to 16 bits would
    // turn it into 0.
    if (host.empty() || fehler != std::errc{} || ende != port.data() + port.size() || wert == 0 ||
        wert > 65535)
        return std::nullopt;
    return std::pair{std::string(host), static_cast<std::uint16_t>(wert)};
}

// Keeps the order of the list. Each comma separates entries, so credentials cannot contain one;
// empty entries, as in "a,,b", fail to parse and drop out.
std::vector<Relaisserver> relais_lesen(std::string_view liste) {
    std::vector<Relaisserver> ergebnis;
    while (!liste.empty()) {
        const auto komma = liste.find(',');
        // Without a further comma the length is npos, and substr() then takes the rest of the
        // text.
        if (auto r = relais_eintrag(liste.substr(0, komma))) ergebnis.push_back(std::move(*r));
        if (komma == std::string_view::npos) break;
        liste.remove_prefix(komma + 1);
    }
    return ergebnis;
}

// Unknown names and lines without '=' are ignored. Repeated "dht" and "turn" lines add up, while
// for the other names the last line counts.
std::optional<Einstellungen> lokal_lesen(std::string_view inhalt) {
    Einstellungen e;
    e.loopback = true;
    bool netz_gesetzt = false;
    std::istringstream zeilen{std::string(inhalt)};
    for (std::string zeile; std::getline(zeilen, zeile);) {
        // The first '=' separates, so a value may hold more of them:
        // "turn=turn:u:p@h?transport=tcp" keeps its query.
        const auto gleich = zeile.find('=');
        if (gleich == std::string::npos) continue;
        const auto name = trimmen(std::string_view(zeile).substr(0, gleich));
        const auto wert = trimmen(std::string_view(zeile).substr(gleich + 1));
        if (name == "dht") {
            e.dht_knoten.emplace_back(wert);
        } else if (name == "netz") {
            auto [ende, f] = std::from_chars(wert.data(), wert.data() + wert.size(), e.dht_netz);
            // The flag tells a given ID 0 from a missing line, and "12x" does not count as an ID
            // although from_chars() has stored 12 by then.
            netz_gesetzt = f == std::errc{} && ende == wert.data() + wert.size();
        } else if (name == "loopback") {
            e.loopback = wert != "0";
        } else if (name == "turn_ca") {
            e.relais_ca = std::string(wert);
        } else if (name == "proxy") {
            e.dht_proxy = std::string(wert);
        } else if (name == "turn") {
            for (auto& r : relais_lesen(wert)) e.relais.push_back(std::move(r));
        }
    }
    // Both a DHT node and a valid network ID are required; a half-written file yields no settings
    // at all.
    if (e.dht_knoten.empty() || !netz_gesetzt) return std::nullopt;
    return e;
}

// The form relais_eintrag() reads back. The port is always written, and an IPv6 host gets brackets
// so that its own colons are not taken for the port separator.
std::string relais_uri(const Relaisserver& r) {
    const bool v6 = r.host.find(':') != std::string::npos;
    std::string uri = r.weg == Relaisweg::tls ? "turns:" : "turn:";
    uri += r.benutzer + ":" + r.passwort + "@" + (v6 ? "[" + r.host + "]" : r.host) + ":" +
           std::to_string(r.port);
    if (r.weg == Relaisweg::tcp) uri += "?transport=tcp";
    return uri;
}

std::string lokal_schreiben(const Einstellungen& e) {
    std::string text;
    for (const auto& k : e.dht_knoten) text += "dht=" + k + "\n";
    text += "netz=" + std::to_string(e.dht_netz) + "\n";
    // Written only when it is off, because lokal_lesen() starts with loopback on.
    if (!e.loopback) text += "loopback=0\n";
    if (!e.dht_proxy.empty()) text += "proxy=" + e.dht_proxy + "\n";
    for (const auto& r : e.relais) text += "turn=" + relais_uri(r) + "\n";
    if (!e.relais_ca.empty()) text += "turn_ca=" + e.relais_ca + "\n";
    return text;
}

std::string lokal_datei() {
    // A variable that is set but empty counts as unset, here and for the directory below.
    if (const char* d = std::getenv("TANDOLIN_NETZ_DATEI"); d != nullptr && *d != '\0') return d;
    const char* basis = std::getenv("XDG_RUNTIME_DIR");
    std::string ordner = (basis != nullptr && *basis != '\0') ? basis : "/tmp";
    return ordner + "/tandolin-netz-lokal";
}

}  // namespace detail

// Reads the environment anew on each call.
Einstellungen Einstellungen::standard() {
    Einstellungen e;
    if (const char* n = std::getenv("TANDOLIN_NETZ");
        n != nullptr && std::string_view(n) == "lokal") {
        // A file that cannot be opened leaves the text empty. lokal_lesen() then returns nullopt,
        // just as for an incomplete file.
        std::ifstream datei(detail::lokal_datei());
        std::stringstream inhalt;
        inhalt << datei.rdbuf();
        if (auto lokal = detail::lokal_lesen(inhalt.str())) e = std::move(*lokal);
        // Without the file the endpoint stays offline rather than silently going public.
        else
            e.loopback = true;
    } else {
        // The public preset: the public DHT network and public STUN servers.
        e.dht_knoten = {"bootstrap.jami.net:4222"};
        e.dht_netz = 0;
        e.stun = {{"stun.l.google.com", 19302}, {"stun.cloudflare.com", 3478}};
    }
    // Relays from the environment are added to those of the file, whereas the proxy and the CA
    // below replace the file's values.
    if (const char* t = std::getenv("TANDOLIN_TURN"); t != nullptr) {
        for (auto& r : detail::relais_lesen(t)) e.relais.push_back(std::move(r));
    }
    if (const char* p = std::getenv("TANDOLIN_DHT_PROXY"); p != nullptr && *p != '\0')
        e.dht_proxy = p;
    if (const char* c = std::getenv("TANDOLIN_TURN_CA"); c != nullptr && *c != '\0')
        e.relais_ca = c;
    return e;
}

}  // namespace tandolin::netz
