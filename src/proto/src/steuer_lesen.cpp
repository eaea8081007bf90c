// Reading a control message and the quality mode.
#include "lesen.hpp"
#include "schreiben.hpp"

#include <tandolin/proto/json.hpp>

#include <utility>

namespace tandolin {

namespace json {

namespace {

// `q` is either the whole member list or the elements after the tag; felder() hides the
// difference. The conversions run in turn and the first failure is returned, so no partly filled
// message gets out.
template <class Quelle>
Ergebnis<Steuer> hallo_lesen(const Quelle& q) {
    auto f = felder(q, std::array<std::string_view, 2>{"version", "name"});
    if (!f) return f.fehler();
    auto version = u32_lesen(*(*f)[0], "version");
    if (!version) return version.fehler();
    auto name = text_lesen(*(*f)[1], "name");
    if (!name) return name.fehler();
    return Steuer{Hallo{*version, std::move(*name)}};
}

// Only kind and 32-bit range are checked: a width or height of 0 is accepted here, and a caller
// that cannot use it must test for it.
template <class Quelle>
Ergebnis<Steuer> willkommen_lesen(const Quelle& q) {
    auto f = felder(q, std::array<std::string_view, 2>{"breite", "hoehe"});
    if (!f) return f.fehler();
    auto breite = u32_lesen(*(*f)[0], "breite");
    if (!breite) return breite.fehler();
    auto hoehe = u32_lesen(*(*f)[1], "hoehe");
    if (!hoehe) return hoehe.fehler();
    return Steuer{Willkommen{*breite, *hoehe}};
}

// Reads the three messages with a single field. An `art` other than Abgelehnt or Modus is treated
// as Steuern, so variante_lesen must pass only these three.
template <class Quelle>
Ergebnis<Steuer> einfeld_lesen(SteuerArt art, const Quelle& q) {
    const std::string_view name = art == SteuerArt::Abgelehnt ? "grund"
                                  : art == SteuerArt::Modus   ? "modus"
                                                              : "erlaubt";
    auto f = felder(q, std::array<std::string_view, 1>{name});
    if (!f) return f.fehler();
    // Refers into the parsed tree behind `q`; nothing is copied until the value is converted.
    const Wert& w = *(*f)[0];
    if (art == SteuerArt::Abgelehnt) {
        auto grund = text_lesen(w, name);
        if (!grund) return grund.fehler();
        return Steuer{Abgelehnt{std::move(*grund)}};
    }
    if (art == SteuerArt::Modus) {
        auto modus = modus_lesen(w, Weg::steuerstrom);
        if (!modus) return modus.fehler();
        return Steuer{Modus{*modus}};
    }
    auto erlaubt = bool_lesen(w, name);
    if (!erlaubt) return erlaubt.fehler();
    return Steuer{Steuern{*erlaubt}};
}

// Picks the reader for a tag already recognised. An object arrives with its tag still in the list,
// an array without its first element.
template <class Quelle>
Ergebnis<Steuer> variante_lesen(SteuerArt art, const Quelle& q) {
    switch (art) {
        case SteuerArt::Hallo:
            return hallo_lesen(q);
        case SteuerArt::Willkommen:
            return willkommen_lesen(q);
        case SteuerArt::Abgelehnt:
        case SteuerArt::Modus:
        case SteuerArt::Steuern:
            return einfeld_lesen(art, q);
        case SteuerArt::Eingabe: {
            // The type of `q` selects the overload, and the event brings its own tag: from
            // ["eingabe","maus",0.5,0.25] the reader gets ["maus",0.5,0.25] and takes "maus" as
            // the "art".
            auto e = eingabe_lesen(q, Weg::steuerstrom);
            if (!e) return e.fehler();
            return Steuer{EingabeNachricht{std::move(*e)}};
        }
        case SteuerArt::Vollbild:
        case SteuerArt::Tschuess:
            break;
    }
    // No fields: an object's other members are passed over; an array holds the name alone.
    auto f = felder(q, std::array<std::string_view, 0>{});
    // For an array this fails on surplus elements: ["vollbild"] passes, ["vollbild",1] does not.
    // For an object there is no name to miss, so it succeeds.
    if (!f) return f.fehler();
    if (art == SteuerArt::Vollbild) return Steuer{Vollbild{}};
    return Steuer{Tschuess{}};
}

// Unlike the "art" of an event, this tag has no number form, even on the control stream.
Ergebnis<SteuerArt> tag_lesen(const Wert& w) {
    if (const auto* name = std::get_if<std::string>(&w.inhalt)) {
        return steuer_variante_erkennen(*name);
    }
    return Fehler("\"t\": erwartet ein Text, gefunden " + std::string(art_name(w)));
}

// The whole list is searched before a field is read, since the tag decides which fields to expect
// and may stand last. A second "t" is an error even if both have the same value.
Ergebnis<Steuer> objekt_lesen(const Objekt& glieder) {
    const Wert* tag = nullptr;
    for (const Glied& g : glieder) {
        if (g.name != "t") continue;
        if (tag != nullptr) return Fehler("\"t\" doppelt");
        tag = &g.wert;
    }
    if (tag == nullptr) return Fehler("\"t\" fehlt");
    auto art = tag_lesen(*tag);
    if (!art) return art.fehler();
    // "t" is no field name of any variant, so the whole member list serves as the rest.
    return variante_lesen(*art, glieder);
}

// The empty array must be refused before front() and subspan(1), which both need at least one
// element.
Ergebnis<Steuer> feld_lesen(std::span<const Wert> elemente) {
    if (elemente.empty()) return Fehler("leeres Array");
    auto art = tag_lesen(elemente.front());
    if (!art) return art.fehler();
    return variante_lesen(*art, elemente.subspan(1));
}

}  // namespace

// Takes "klar" or {"klar":null}; in the object form the mode is the member's name, not its value.
Ergebnis<Qualitaet> modus_lesen(const Wert& w, Weg weg) {
    if (const auto* name = std::get_if<std::string>(&w.inhalt)) return modus_erkennen(*name);
    const auto* o = std::get_if<Objekt>(&w.inhalt);
    // Exactly one member is required, which also makes front() valid below; {} and an object with
    // two modes are both errors.
    if (o == nullptr || o->size() != 1) {
        return Fehler("Modus: erwartet ein Text oder ein Objekt mit einem Glied");
    }
    const Glied& g = o->front();
    // The name is checked before the value, so an unknown mode is reported as such whatever value
    // it carries.
    auto modus = modus_erkennen(g.name);
    if (!modus) return modus.fehler();
    if (std::holds_alternative<std::nullptr_t>(g.wert.inhalt)) return modus;
    // An empty object as the value is taken inside a message, never as the command argument.
    const auto* innen = std::get_if<Objekt>(&g.wert.inhalt);
    // So {"klar":{}} passes in a control message and fails as a command argument, while
    // {"klar":{"a":1}} fails in both.
    if (weg == Weg::steuerstrom && innen != nullptr && innen->empty()) return modus;
    return Fehler("Modus \"" + g.name + "\": unerwarteter Wert");
}

}  // namespace json

// The position in steuer_namen is cast to SteuerArt, so a new message must be entered at the same
// index in both and in the variant Steuer.
Ergebnis<SteuerArt> steuer_variante_erkennen(std::string_view name) {
    return json::art_erkennen<SteuerArt>(json::steuer_namen, name, "unbekannte Nachricht");
}

Ergebnis<Qualitaet> modus_erkennen(std::string_view name) {
    return json::art_erkennen<Qualitaet>(json::modus_namen, name, "unbekannter Modus");
}

// The outermost value decides between the two forms; a bare text or number is no message. The
// readers copy the texts out of the tree, so the result outlives both it and the input bytes.
Ergebnis<Steuer> steuer_aus_json(std::span<const std::uint8_t> text) {
    auto wert = json::lesen(text);
    if (!wert) return wert.fehler();
    if (const auto* o = std::get_if<json::Objekt>(&wert->inhalt)) return json::objekt_lesen(*o);
    if (const auto* f = std::get_if<json::Feld>(&wert->inhalt)) return json::feld_lesen(*f);
    return Fehler("erwartet ein Objekt oder ein Array, gefunden " +
                  std::string(json::art_name(*wert)));
}

// Views the same characters as bytes without copying, so both overloads share one reading path.
Ergebnis<Steuer> steuer_aus_json(std::string_view text) {
    return steuer_aus_json(
        std::span{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Weg::befehl selects the narrower rule of modus_lesen: the text "klar" in quotes or
// {"klar":null}, but not {"klar":{}}.
Ergebnis<Qualitaet> modus_aus_json_text(std::string_view json_text) {
    auto wert = json::lesen(json_text);
    if (!wert) return wert.fehler();
    return json::modus_lesen(*wert, json::Weg::befehl);
}

}  // namespace tandolin
