/*
 * Takes typed values out of a command's JSON arguments. The constructor parses the text once and
 * keeps the outcome, parse error included, so malformed text first shows when a value is asked
 * for. The typed getters go through wert(), which reports that error or a missing key, then
 * convert the value found. Their failures pass through fehler(), so the message names both the key
 * and the command.
 */
#include "lesen.hpp"
#include "schreiben.hpp"

#include <tandolin/proto/argumente.hpp>

#include <charconv>

namespace tandolin {

namespace {

// What a value is, for the reason of a type error.
std::string beschreiben(const json::Wert& w) {
    if (std::holds_alternative<std::nullptr_t>(w.inhalt)) return "null";
    if (const auto* b = std::get_if<bool>(&w.inhalt)) {
        return std::string("boolean `") + (*b ? "true" : "false") + "`";
    }
    // The buffer is ample: the shortest round-trip form of a double takes at most 24 characters, a
    // 64-bit integer 20.
    if (const auto* z = std::get_if<json::Zahl>(&w.inhalt)) {
        char puffer[32];
        const auto r = z->art == json::ZahlArt::vorzeichenlos
                           ? std::to_chars(puffer, puffer + sizeof puffer, z->u)
                       : z->art == json::ZahlArt::negativ
                           ? std::to_chars(puffer, puffer + sizeof puffer, z->i)
                           : std::to_chars(puffer, puffer + sizeof puffer, z->d);
        const std::string zahl(puffer, r.ptr);
        return (z->art == json::ZahlArt::sonst ? "floating point `" : "integer `") + zahl + "`";
    }
    if (const auto* s = std::get_if<std::string>(&w.inhalt)) {
        std::string text = "string ";
        json::text_schreiben(text, *s);
        return text;
    }
    return std::holds_alternative<json::Feld>(w.inhalt) ? "sequence" : "map";
}

std::string falscher_typ(const json::Wert& w, std::string_view erwartet) {
    return "invalid type: " + beschreiben(w) + ", expected " + std::string(erwartet);
}

}  // namespace

Argumente::Argumente(std::string_view befehl, std::string_view text)
    : befehl_(befehl),
      gelesen_(std::make_shared<const Ergebnis<json::Wert>>(json::lesen(text, 1))) {}

// The pointer leads into the parsed tree held by gelesen_, so it must not outlive that tree. A
// text whose outermost value is no object ends as a missing key.
Ergebnis<const json::Wert*> Argumente::wert(std::string_view schluessel) const {
    if (!*gelesen_) return fehler(schluessel, gelesen_->fehler().nachricht());
    const json::Wert* gefunden = nullptr;
    if (const auto* o = std::get_if<json::Objekt>(&(*gelesen_)->inhalt)) {
        for (const json::Glied& g : *o) {
            // The loop goes on after a match, so the last of several equal keys wins:
            // {"a":1,"a":2} yields 2. The message fields read through felder() refuse repeats
            // instead.
            if (g.name == schluessel) gefunden = &g.wert;
        }
    }
    if (gefunden == nullptr) {
        return fehler(schluessel,
                      "command " + befehl_ + " missing required key " + std::string(schluessel));
    }
    return gefunden;
}

Ergebnis<bool> Argumente::wahrheitswert(std::string_view schluessel) const {
    auto w = wert(schluessel);
    if (!w) return w.fehler();
    if (const auto* b = std::get_if<bool>(&(*w)->inhalt)) return *b;
    return fehler(schluessel, falscher_typ(**w, "a boolean"));
}

Ergebnis<std::string> Argumente::text(std::string_view schluessel) const {
    auto w = wert(schluessel);
    if (!w) return w.fehler();
    if (const auto* s = std::get_if<std::string>(&(*w)->inhalt)) return *s;
    return fehler(schluessel, falscher_typ(**w, "a string"));
}

Ergebnis<Eingabe> Argumente::eingabe(std::string_view schluessel) const {
    auto w = wert(schluessel);
    if (!w) return w.fehler();
    auto e = json::eingabe_befehl_lesen(**w);
    // The reader's error knows the inner field but not the command, so its text becomes the reason
    // in the command's error.
    if (!e) return fehler(schluessel, e.fehler().nachricht());
    return e;
}

Ergebnis<Qualitaet> Argumente::modus(std::string_view schluessel) const {
    auto w = wert(schluessel);
    if (!w) return w.fehler();
    auto m = json::modus_lesen(**w, json::Weg::befehl);
    if (!m) return fehler(schluessel, m.fehler().nachricht());
    return m;
}

// For a missing `e` the text reads: invalid args `e` for command `eingabe`: command eingabe
// missing required key e.
Fehler Argumente::fehler(std::string_view schluessel, std::string_view grund) const {
    return Fehler("invalid args `" + std::string(schluessel) + "` for command `" + befehl_ +
                  "`: " + std::string(grund));
}

}  // namespace tandolin
