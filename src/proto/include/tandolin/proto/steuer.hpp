#pragma once

#include <tandolin/proto/eingabe.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace tandolin {

// Picture quality mode; the values are the one-byte form.
enum class Qualitaet : std::uint8_t { Auto = 0, Klar = 1, Sparsam = 2, Notfall = 3 };

// The control message. The order of the variants is part of the format.
struct Hallo {
    std::uint32_t version = 0;
    std::string name;
    bool operator==(const Hallo&) const = default;
};
struct Willkommen {
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;
    bool operator==(const Willkommen&) const = default;
};
struct Abgelehnt {
    std::string grund;
    bool operator==(const Abgelehnt&) const = default;
};
struct Modus {
    Qualitaet modus = Qualitaet::Auto;
    bool operator==(const Modus&) const = default;
};
struct Steuern {
    bool erlaubt = false;
    bool operator==(const Steuern&) const = default;
};
// Steuer variant "eingabe": the Eingabe's members stand in the message object itself.
struct EingabeNachricht {
    Eingabe eingabe;
    bool operator==(const EingabeNachricht&) const = default;
};
struct Vollbild {
    bool operator==(const Vollbild&) const = default;
};
struct Tschuess {
    bool operator==(const Tschuess&) const = default;
};

using Steuer = std::variant<Hallo, Willkommen, Abgelehnt, Modus, Steuern, EingabeNachricht,
                            Vollbild, Tschuess>;

}  // namespace tandolin
