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

// Writes one message to a send half (any AsyncWriteStream). Checks nothing; a jpeg longer
// than a u32 can count cannot be written and fails before anything is written.
template <class Strom>
asio::awaitable<Ergebnis<void>> bildnachricht_schreiben(Strom& strom, const Bildnachricht& n) {
    std::array<std::uint8_t, 13> kopf{};
    asio::const_buffer daten;
    std::size_t laenge = 1;
    if (const auto* b = std::get_if<Beginn>(&n)) {
        kopf[0] = typ_beginn;
        detail::be_schreiben(&kopf[1], b->b, 2);
        detail::be_schreiben(&kopf[3], b->h, 2);
        laenge = 5;
    } else if (const auto* k = std::get_if<Kachel>(&n)) {
        if (k->jpeg.size() > std::numeric_limits<std::uint32_t>::max()) {
            co_return Fehler("Kachel länger als 4 GiB");
        }
        kopf[0] = typ_kachel;
        detail::be_schreiben(&kopf[1], k->x, 2);
        detail::be_schreiben(&kopf[3], k->y, 2);
        detail::be_schreiben(&kopf[5], k->b, 2);
        detail::be_schreiben(&kopf[7], k->h, 2);
        detail::be_schreiben(&kopf[9], static_cast<std::uint32_t>(k->jpeg.size()), 4);
        laenge = 13;
        daten = asio::buffer(k->jpeg);
    } else {
        kopf[0] = typ_ende;
    }
    co_return co_await detail::ganz_schreiben(strom, asio::buffer(kopf.data(), laenge), daten);
}

}  // namespace tandolin
