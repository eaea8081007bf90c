#include <tandolin/code/blake3.hpp>
#include <tandolin/code/code.hpp>
#include <tandolin/pruefen.hpp>

#include <sodium.h>

#include <optional>

namespace tandolin {

namespace {

// libsodium must be initialised before first use; a failure leaves no secure random source,
// which nothing here can work around.
void sodium_bereit() {
    static const bool bereit = [] {
        TANDOLIN_PRUEFEN(sodium_init() >= 0);
        return true;
    }();
    (void)bereit;
}

// Decodes the UTF-8 scalar value at `pos` and moves past it. An ill-formed sequence yields
// nothing and is skipped as its longest valid prefix (at least one byte), so a byte that starts
// a new character is never swallowed.
std::optional<char32_t> zeichen_lesen(std::string_view text, std::size_t& pos) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char erstes = b(pos++);
    if (erstes < 0x80) return erstes;
    std::size_t folge;
    char32_t wert;
    unsigned char unten = 0x80, oben = 0xBF;  // allowed range of the second byte
    if (erstes >= 0xC2 && erstes <= 0xDF) {
        folge = 1, wert = erstes & 0x1F;
    } else if (erstes >= 0xE0 && erstes <= 0xEF) {
        folge = 2, wert = erstes & 0x0F;
        if (erstes == 0xE0) unten = 0xA0;  // no overlong forms
        if (erstes == 0xED) oben = 0x9F;   // no surrogates
    } else if (erstes >= 0xF0 && erstes <= 0xF4) {
        folge = 3, wert = erstes & 0x07;
        if (erstes == 0xF0) unten = 0x90;  // no overlong forms
        if (erstes == 0xF4) oben = 0x8F;   // nothing above U+10FFFF
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < folge; ++i) {
        if (pos >= text.size()) return std::nullopt;
        const unsigned char c = b(pos);
        if (c < (i == 0 ? unten : 0x80) || c > (i == 0 ? oben : 0xBF)) return std::nullopt;
        wert = (wert << 6) | (c & 0x3F);
        ++pos;
    }
    return wert;
}

}  // namespace

Code code_ziehen() {
    sodium_bereit();
    const std::uint32_t n = randombytes_uniform(1000000);
    char text[7];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(n));
    return Code(text, 6);
}

std::string nur_ziffern(std::string_view text) {
    std::string ziffern;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto zeichen = zeichen_lesen(text, pos);
        if (zeichen && *zeichen >= U'0' && *zeichen <= U'9') {
            ziffern.push_back(static_cast<char>(*zeichen));
        }
    }
    return ziffern;
}

std::string code_anzeigen(std::string_view text) {
    std::string d = nur_ziffern(text);
    if (d.size() == 6) d.insert(3, 1, ' ');
    return d;
}

Endpunktschluessel schluessel_ableiten(std::string_view ziffern) {
    Blake3 h = Blake3::ableitung(schluessel_kontext);
    h.hinzufuegen(ziffern);
    return h.ergebnis();
}

Endpunktkennung kennung_berechnen(const Endpunktschluessel& schluessel) {
    static_assert(crypto_sign_SEEDBYTES == sizeof(Endpunktschluessel));
    static_assert(crypto_sign_PUBLICKEYBYTES == sizeof(Endpunktkennung));
    sodium_bereit();
    Endpunktkennung kennung;
    unsigned char geheim[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(kennung.data(), geheim, schluessel.data());
    sodium_memzero(geheim, sizeof geheim);
    return kennung;
}

}  // namespace tandolin
