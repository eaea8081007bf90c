#pragma once
// Picture-stream messages: a type byte, then the fields, all integers big-endian.
//   0x01 Beginn  b u16, h u16
//   0x02 Kachel  x, y, b, h u16, n u32, n bytes of JPEG
//   0x03 Ende

#include <tandolin/fehler.hpp>
#include <tandolin/proto/bildnachricht.hpp>
#include <tandolin/proto/strom.hpp>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tandolin {

// Largest JPEG of one Kachel a reader takes, inclusive.
inline constexpr std::uint32_t kachel_max = 4 * 1024 * 1024;

inline constexpr std::uint8_t typ_beginn = 0x01;
inline constexpr std::uint8_t typ_kachel = 0x02;
inline constexpr std::uint8_t typ_ende = 0x03;

inline constexpr const char* text_kachel_zu_gross = "Kachel zu groß";
inline constexpr const char* text_bild_unbekannt = "unbekannte Bildnachricht ";

// Reads one message from a receive half (any AsyncReadStream). The stream has no clean end:
// its end before a type byte is an error too. A tile's length is checked before its buffer is
// allocated, and the data is read straight into the message's jpeg.
template <class Strom>
asio::awaitable<Ergebnis<Bildnachricht>> bildnachricht_lesen(Strom& strom) {
    std::uint8_t typ = 0;
    if (auto r = co_await detail::ganz_lesen(strom, asio::buffer(&typ, 1)); !r) {
        co_return r.fehler();
    }
    std::array<std::uint8_t, 12> kopf{};
    switch (typ) {
        case typ_beginn: {
            if (auto r = co_await detail::ganz_lesen(strom, asio::buffer(kopf.data(), 4)); !r) {
                co_return r.fehler();
            }
            co_return Bildnachricht{
                Beginn{static_cast<std::uint16_t>(detail::be_lesen(&kopf[0], 2)),
                       static_cast<std::uint16_t>(detail::be_lesen(&kopf[2], 2))}};
        }
        case typ_kachel:
            break;
        case typ_ende:
            co_return Bildnachricht{Ende{}};
        default:
            co_return Fehler(text_bild_unbekannt + std::to_string(typ));
    }
    if (auto r = co_await detail::ganz_lesen(strom, asio::buffer(kopf)); !r) co_return r.fehler();
    const std::uint32_t n = detail::be_lesen(&kopf[8], 4);
    if (n > kachel_max) co_return Fehler(text_kachel_zu_gross);
    Kachel kachel{static_cast<std::uint16_t>(detail::be_lesen(&kopf[0], 2)),
                  static_cast<std::uint16_t>(detail::be_lesen(&kopf[2], 2)),
                  static_cast<std::uint16_t>(detail::be_lesen(&kopf[4], 2)),
                  static_cast<std::uint16_t>(detail::be_lesen(&kopf[6], 2)),
                  std::vector<std::uint8_t>(n)};
    if (auto r = co_await detail::ganz_lesen(strom, asio::buffer(kachel.jpeg)); !r) {
        co_return r.fehler();
    }
    co_return Bildnachricht{std::move(kachel)};
}

namespace detail {

// The type byte and the fields of one message, without a tile's JPEG; returns their length.
inline std::size_t bildkopf(const Bildnachricht& n, std::array<std::uint8_t, 13>& kopf) {
    if (const auto* b = std::get_if<Beginn>(&n)) {
        kopf[0] = typ_beginn;
        be_schreiben(&kopf[1], b->b, 2);
        be_schreiben(&kopf[3], b->h, 2);
        return 5;
    }
    if (const auto* k = std::get_if<Kachel>(&n)) {
        kopf[0] = typ_kachel;
        be_schreiben(&kopf[1], k->x, 2);
        be_schreiben(&kopf[3], k->y, 2);
        be_schreiben(&kopf[5], k->b, 2);
        be_schreiben(&kopf[7], k->h, 2);
        be_schreiben(&kopf[9], static_cast<std::uint32_t>(k->jpeg.size()), 4);
        return 13;
    }
    kopf[0] = typ_ende;
    return 1;
}

inline bool jpeg_zu_lang(const Bildnachricht& n) {
    const auto* k = std::get_if<Kachel>(&n);
    return k != nullptr && k->jpeg.size() > std::numeric_limits<std::uint32_t>::max();
}

}  // namespace detail

// Writes one message to a send half (any AsyncWriteStream). Checks nothing; a jpeg longer
// than a u32 can count cannot be written and fails before anything is written.
template <class Strom>
asio::awaitable<Ergebnis<void>> bildnachricht_schreiben(Strom& strom, const Bildnachricht& n) {
    if (detail::jpeg_zu_lang(n)) co_return Fehler("Kachel länger als 4 GiB");
    std::array<std::uint8_t, 13> kopf{};
    const std::size_t laenge = detail::bildkopf(n, kopf);
    asio::const_buffer daten;
    if (const auto* k = std::get_if<Kachel>(&n)) daten = asio::buffer(k->jpeg);
    co_return co_await detail::ganz_schreiben(strom, asio::buffer(kopf.data(), laenge), daten);
}

// Appends the messages as they go on the stream, so that a whole frame takes one write.
// False (and `aus` unchanged) if a jpeg is longer than a u32 can count.
inline bool bildnachrichten_anhaengen(std::vector<std::uint8_t>& aus,
                                      const std::vector<Bildnachricht>& nachrichten) {
    std::size_t gesamt = 0;
    for (const Bildnachricht& n : nachrichten) {
        if (detail::jpeg_zu_lang(n)) return false;
        const auto* k = std::get_if<Kachel>(&n);
        gesamt += 13 + (k ? k->jpeg.size() : 0);
    }
    aus.reserve(aus.size() + gesamt);
    for (const Bildnachricht& n : nachrichten) {
        std::array<std::uint8_t, 13> kopf{};
        aus.insert(aus.end(), kopf.data(), kopf.data() + detail::bildkopf(n, kopf));
        if (const auto* k = std::get_if<Kachel>(&n))
            aus.insert(aus.end(), k->jpeg.begin(), k->jpeg.end());
    }
    return true;
}

}  // namespace tandolin
