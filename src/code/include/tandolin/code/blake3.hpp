#pragma once
// BLAKE3, portable: plain hash, keyed hash and key derivation, each with output of any length.
// Input may be added in pieces of any size; the result does not depend on how it was split.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tandolin {

class Blake3 {
  public:
    static constexpr std::size_t ausgabe_laenge = 32;  // default output length in bytes
    using Schluessel = std::array<std::uint8_t, 32>;
    using Wert = std::array<std::uint8_t, ausgabe_laenge>;

    // Plain hash.
    Blake3();
    // Keyed hash with a 32-byte key.
    static Blake3 mit_schluessel(const Schluessel& schluessel);
    // Key derivation: the context is hashed first; the key material then goes in by
    // hinzufuegen().
    static Blake3 ableitung(std::string_view kontext);

    void hinzufuegen(std::span<const std::uint8_t> daten);
    void hinzufuegen(std::string_view daten);

    // Fills `ausgabe` with the first ausgabe.size() bytes of the extendable output. Leaves the
    // state untouched, so more input may follow.
    void ausgeben(std::span<std::uint8_t> ausgabe) const;
    Wert ergebnis() const;

    // One-shot forms.
    static Wert hash(std::span<const std::uint8_t> daten);
    static Wert ableiten(std::string_view kontext, std::span<const std::uint8_t> material);

  private:
    using Worte = std::array<std::uint32_t, 8>;
    static constexpr std::size_t block_laenge = 64;
    static constexpr std::size_t stueck_laenge = 1024;
    static constexpr std::size_t max_tiefe = 54;  // 2^54 chunks of 1 KiB cover 2^64 bytes

    Blake3(const Worte& schluessel, std::uint32_t flaggen);

    struct Stueck {
        Worte cv{};
        std::uint64_t zaehler = 0;
        std::array<std::uint8_t, block_laenge> puffer{};
        std::size_t puffer_laenge = 0;
        std::size_t bloecke = 0;  // blocks compressed so far in this chunk
        std::size_t laenge() const { return bloecke * block_laenge + puffer_laenge; }
    };
    struct Ausgang;

    void stueck_beginnen(std::uint64_t zaehler);
    void stueck_fuellen(std::span<const std::uint8_t> daten);
    Ausgang stueck_ausgang() const;
    void cv_einreihen(Worte cv, std::uint64_t stuecke_gesamt);

    Worte schluessel_;
    std::uint32_t flaggen_;
    Stueck stueck_;
    std::array<Worte, max_tiefe> stapel_{};
    std::size_t stapel_hoehe_ = 0;
};

}  // namespace tandolin
