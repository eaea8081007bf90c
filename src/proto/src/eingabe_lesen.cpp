// Reading an input event, and the field values shared with the control messages.
#include "lesen.hpp"
#include "schreiben.hpp"

#include <tandolin/proto/json.hpp>

#include <limits>
#include <utility>

namespace tandolin {

namespace json {

namespace {

// The error names the kind of the value found, not the value itself, so a number out of range is
// recognised by the expected range in the text.
Fehler falsch(std::string_view feld, std::string_view erwartet, const Wert& w) {
    return Fehler("Feld \"" + std::string(feld) + "\": erwartet " + std::string(erwartet) +
                  ", gefunden " + std::string(art_name(w)));
}

// The type of `quelle` picks the felder() overload: object members are found by name, array
// elements by position. Either way the values come back in the order of the names asked for, as
// pointers into `quelle`, which must stay alive until they are converted.
template <class Quelle>
Ergebnis<Eingabe> felder_lesen(EingabeArt art, const Quelle& quelle) {
    switch (art) {
        case EingabeArt::Maus: {
            auto f = felder(quelle, std::array<std::string_view, 2>{"x", "y"});
            if (!f) return f.fehler();
            auto x = f32_lesen(*(*f)[0], "x");
            if (!x) return x.fehler();
            auto y = f32_lesen(*(*f)[1], "y");
            if (!y) return y.fehler();
            return Eingabe{Maus{*x, *y}};
        }
        case EingabeArt::Taste:
        // Both events have the same shape, a text and a bool; only the name of the text field
        // differs, and it equals the tag: {"art":"taste","taste":"a","unten":true}.
        case EingabeArt::Knopf: {
            const std::string_view name = art == EingabeArt::Taste ? "taste" : "knopf";
            auto f = felder(quelle, std::array<std::string_view, 2>{name, "unten"});
            if (!f) return f.fehler();
            auto text = text_lesen(*(*f)[0], name);
            if (!text) return text.fehler();
            auto unten = bool_lesen(*(*f)[1], "unten");
            if (!unten) return unten.fehler();
            if (art == EingabeArt::Taste) return Eingabe{Taste{std::move(*text), *unten}};
            return Eingabe{Knopf{std::move(*text), *unten}};
        }
        // Rad is read after the switch, so that the function ends in a return on every path.
        case EingabeArt::Rad:
            break;
    }
    auto f = felder(quelle, std::array<std::string_view, 2>{"dx", "dy"});
    if (!f) return f.fehler();
    auto dx = i32_lesen(*(*f)[0], "dx");
    if (!dx) return dx.fehler();
    auto dy = i32_lesen(*(*f)[1], "dy");
    if (!dy) return dy.fehler();
    return Eingabe{Rad{*dx, *dy}};
}

// The tag's value: a wire name; on the control stream also a variant number.
Ergebnis<EingabeArt> art_lesen(const Wert& w, Weg weg) {
    if (const auto* name = std::get_if<std::string>(&w.inhalt)) {
        return eingabe_variante_erkennen(*name);
    }
    const auto* zahl = std::get_if<Zahl>(&w.inhalt);
    if (weg == Weg::steuerstrom && zahl != nullptr && zahl->art == ZahlArt::vorzeichenlos) {
        // The range is checked on the wide number before the cast: 3 gives Rad, 4 is an error. The
        // cast relies on the enumerators standing in the order of the wire numbers.
        if (zahl->u <= static_cast<std::uint64_t>(EingabeArt::Rad)) {
            return static_cast<EingabeArt>(zahl->u);
        }
        return Fehler("\"art\": unbekannte Nummer " + std::to_string(zahl->u));
    }
    // On the control stream a negative number or one written like 1.0 ends here too, since only
    // the unsigned integer kind counts as a variant number.
    return falsch("art", weg == Weg::steuerstrom ? "ein Text oder 0..3" : "ein Text", w);
}

}  // namespace

// The written form decides, not the numeric value: 7 passes, while 7.0 and -7 do not. 4294967295
// is the last value taken, so the cast loses nothing.
Ergebnis<std::uint32_t> u32_lesen(const Wert& w, std::string_view feld) {
    const auto* z = std::get_if<Zahl>(&w.inhalt);
    if (z == nullptr || z->art != ZahlArt::vorzeichenlos ||
        z->u > std::numeric_limits<std::uint32_t>::max()) {
        return falsch(feld, "eine ganze Zahl 0..4294967295", w);
    }
    return static_cast<std::uint32_t>(z->u);
}

// The sign decides which member of Zahl holds the value, hence two branches: 2147483647 passes
// through `u`, -2147483648 through `i`. One step further on either side falls through to the
// error.
Ergebnis<std::int32_t> i32_lesen(const Wert& w, std::string_view feld) {
    const auto* z = std::get_if<Zahl>(&w.inhalt);
    if (z != nullptr && z->art == ZahlArt::vorzeichenlos &&
        z->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return static_cast<std::int32_t>(z->u);
    }
    // -0 is written with a minus sign and so is no integer here.
    if (z != nullptr && z->art == ZahlArt::negativ && z->i != 0 &&
        z->i >= std::numeric_limits<std::int32_t>::min()) {
        return static_cast<std::int32_t>(z->i);
    }
    return falsch(feld, "eine ganze Zahl -2147483648..2147483647", w);
}

Ergebnis<float> f32_lesen(const Wert& w, std::string_view feld) {
    // The number kind is not checked, so 1, -1 and 1.0 all serve as a float field.
    if (const auto* z = std::get_if<Zahl>(&w.inhalt)) return z->f;
    return falsch(feld, "eine Zahl", w);
}

Ergebnis<bool> bool_lesen(const Wert& w, std::string_view feld) {
    if (const auto* b = std::get_if<bool>(&w.inhalt)) return *b;
    return falsch(feld, "true oder false", w);
}

// Returns a copy, so the text stays valid when the parsed tree is gone.
Ergebnis<std::string> text_lesen(const Wert& w, std::string_view feld) {
    if (const auto* s = std::get_if<std::string>(&w.inhalt)) return *s;
    return falsch(feld, "ein Text", w);
}

// The tag may stand after the fields, so it is searched first and the fields are read in a second
// pass over the same list. felder() then passes over "art" and, in a control message, "t", as
// neither is a field name.
Ergebnis<Eingabe> eingabe_lesen(const Objekt& glieder, Weg weg) {
    const Wert* tag = nullptr;
    for (const Glied& g : glieder) {
        if (g.name != "art") continue;
        if (tag != nullptr) return Fehler("\"art\" doppelt");
        tag = &g.wert;
    }
    if (tag == nullptr) return Fehler("\"art\" fehlt");
    auto art = art_lesen(*tag, weg);
    if (!art) return art.fehler();
    return felder_lesen(*art, glieder);
}

// Here position alone counts: ["maus",0.5,0.25] gives the tag "maus" and hands the two remaining
// elements on as x and y. The check for an empty span must come before front().
Ergebnis<Eingabe> eingabe_lesen(std::span<const Wert> elemente, Weg weg) {
    if (elemente.empty()) return Fehler("\"art\" fehlt");
    auto art = art_lesen(elemente.front(), weg);
    if (!art) return art.fehler();
    return felder_lesen(*art, elemente.subspan(1));
}

Ergebnis<Eingabe> eingabe_befehl_lesen(const Wert& w) {
    // Weg::befehl is what keeps variant numbers out: [0,0.5,0.25] is refused here but taken as a
    // Maus on the control stream.
    if (const auto* o = std::get_if<Objekt>(&w.inhalt)) return eingabe_lesen(*o, Weg::befehl);
    if (const auto* f = std::get_if<Feld>(&w.inhalt)) return eingabe_lesen(*f, Weg::befehl);
    return falsch("e", "ein Objekt oder ein Array", w);
}

}  // namespace json

// The index of the name in eingabe_namen becomes the enum value, so the table and EingabeArt must
// keep the same order.
Ergebnis<EingabeArt> eingabe_variante_erkennen(std::string_view name) {
    return json::art_erkennen<EingabeArt>(json::eingabe_namen, name, "unbekannte Eingabe");
}

// The parsed tree lives only in this call; the Eingabe returned holds its own copies of the texts.
Ergebnis<Eingabe> eingabe_aus_json_text(std::string_view json_text) {
    auto wert = json::lesen(json_text);
    if (!wert) return wert.fehler();
    return json::eingabe_befehl_lesen(*wert);
}

}  // namespace tandolin
