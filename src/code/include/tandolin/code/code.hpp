#pragma once
// The six-digit connection code and the endpoint key both sides derive from it. The guest draws
// the code and binds its endpoint with the derived key; the helper derives the same key from the
// typed digits and dials its public key. None of these operations fails or waits, and all may run
// on any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandolin {

// Six ASCII decimal digits, leading zeros included.
using Code = std::string;
// The guest endpoint's Ed25519 secret key (the 32-byte seed) and its public key.
using Endpunktschluessel = std::array<std::uint8_t, 32>;
using Endpunktkennung = std::array<std::uint8_t, 32>;

// The context of the key derivation, 60 bytes of UTF-8, fixed by the protocol: builds with
// another context never find each other. Spelt out: "Tandolin 2026-12-21 Verbindungscode →
// Endpunktschlüssel 1".
inline constexpr std::string_view schluessel_kontext =
    "Tandolin 2026-12-21 Verbindungscode \xE2\x86\x92 Endpunktschl\xC3\xBCssel 1";

// A uniformly drawn code from the system's secure random source.
Code code_ziehen();

// The ASCII digits of a UTF-8 text, in order; every other character, digits of other scripts
// included, is dropped, and so are bytes that are not valid UTF-8.
std::string nur_ziffern(std::string_view text);

// Three digits, a blank, three digits when the text holds exactly six ASCII digits; otherwise
// its digits as they are.
std::string code_anzeigen(std::string_view text);

// The endpoint key of a code, from exactly the bytes given (meant for the six digits, no blank).
Endpunktschluessel schluessel_ableiten(std::string_view ziffern);

// The Ed25519 public key of an endpoint key: what the helper dials.
Endpunktkennung kennung_berechnen(const Endpunktschluessel& schluessel);

}  // namespace tandolin
