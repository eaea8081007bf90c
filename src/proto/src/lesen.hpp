#pragma once
// Reading the message types from a parsed Wert (shared by the Steuer and Eingabe readers).

#include "wert.hpp"

#include <tandolin/proto/eingabe.hpp>
#include <tandolin/proto/steuer.hpp>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tandolin::json {

// Where a value comes from: a message on the control stream, or a command argument.
enum class Weg { steuerstrom, befehl };

// An Eingabe from the members of an object (the message's own, "t" among them, which counts
// as an unknown member) or from the elements after a tag.
Ergebnis<Eingabe> eingabe_lesen(const Objekt& glieder, Weg weg);
Ergebnis<Eingabe> eingabe_lesen(std::span<const Wert> elemente, Weg weg);

// The argument `e` of the command: an object or an array, nothing else.
Ergebnis<Eingabe> eingabe_befehl_lesen(const Wert& w);

Ergebnis<Qualitaet> modus_lesen(const Wert& wert, Weg weg);

// The value of each named field: from the members with exactly these names (a repeated or
// missing one fails; others are passed over), or from exactly N elements in order.
template <std::size_t N>
Ergebnis<std::array<const Wert*, N>> felder(const Objekt& glieder,
                                            const std::array<std::string_view, N>& namen) {
    std::array<const Wert*, N> werte{};
    for (const Glied& g : glieder) {
        for (std::size_t i = 0; i < N; ++i) {
            if (g.name != namen[i]) continue;
            if (werte[i] != nullptr) return Fehler("Feld \"" + g.name + "\" doppelt");
            werte[i] = &g.wert;
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (werte[i] == nullptr) return Fehler("Feld \"" + std::string(namen[i]) + "\" fehlt");
    }
    return werte;
}

template <std::size_t N>
Ergebnis<std::array<const Wert*, N>> felder(std::span<const Wert> elemente,
                                            const std::array<std::string_view, N>& namen) {
    if (elemente.size() != N) {
        return Fehler(std::to_string(N) + " Feldwerte erwartet, " +
                      std::to_string(elemente.size()) + " gefunden");
    }
    (void)namen;
    std::array<const Wert*, N> werte{};
    for (std::size_t i = 0; i < N; ++i) werte[i] = &elemente[i];
    return werte;
}

// The kind whose name stands at its index in `namen`; `unbekannt` begins the error otherwise.
template <class Art, std::size_t N>
Ergebnis<Art> art_erkennen(const std::string_view (&namen)[N], std::string_view name,
                           std::string_view unbekannt) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == namen[i]) return static_cast<Art>(i);
    }
    return Fehler(std::string(unbekannt) + " \"" + std::string(name) + "\"");
}

// Field values; `feld` names the field in the error.
Ergebnis<std::uint32_t> u32_lesen(const Wert& w, std::string_view feld);
Ergebnis<std::int32_t> i32_lesen(const Wert& w, std::string_view feld);
Ergebnis<float> f32_lesen(const Wert& w, std::string_view feld);
Ergebnis<bool> bool_lesen(const Wert& w, std::string_view feld);
Ergebnis<std::string> text_lesen(const Wert& w, std::string_view feld);

}  // namespace tandolin::json
