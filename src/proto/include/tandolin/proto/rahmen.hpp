#pragma once
// Control-message framing: a 4-byte big-endian length, then the message's JSON text.

#include <tandolin/fehler.hpp>
#include <tandolin/proto/json.hpp>
#include <tandolin/proto/steuer.hpp>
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

// Largest JSON text a reader takes, inclusive.
inline constexpr std::uint32_t nachricht_max = 65536;

inline constexpr const char* text_nachricht_zu_gross = "Nachricht zu groß";
inline constexpr const char* text_nachricht_unlesbar = "Nachricht unlesbar";

// Reads one frame from a receive half (any AsyncReadStream). The length is checked before
// anything is allocated; a too long frame leaves its body unread. A failed or abandoned read
// leaves the stream inside a frame.
template <class Strom>
asio::awaitable<Ergebnis<Steuer>> nachricht_lesen(Strom& strom) {
    std::array<std::uint8_t, 4> kopf{};
    if (auto r = co_await detail::ganz_lesen(strom, asio::buffer(kopf)); !r) co_return r.fehler();
    const std::uint32_t laenge = detail::be_lesen(kopf.data(), 4);
    if (laenge > nachricht_max) co_return Fehler(text_nachricht_zu_gross);

    std::vector<std::uint8_t> text(laenge);
    if (auto r = co_await detail::ganz_lesen(strom, asio::buffer(text)); !r) co_return r.fehler();
    auto nachricht = steuer_aus_json(text);
    if (!nachricht) co_return Fehler(text_nachricht_unlesbar, std::move(nachricht).fehler());
    co_return std::move(*nachricht);
}

// Writes one frame to a send half (any AsyncWriteStream). The length limit of the reader is
// not checked here. No flush: the frame leaves with the stream's ordinary sending.
template <class Strom>
asio::awaitable<Ergebnis<void>> nachricht_schreiben(Strom& strom, const Steuer& nachricht) {
    std::string rahmen;
    rahmen.reserve(128);
    rahmen.append(4, '\0');
    steuer_zu_json(nachricht, rahmen);
    const std::size_t laenge = rahmen.size() - 4;
    if (laenge > std::numeric_limits<std::uint32_t>::max()) {
        co_return Fehler("Nachricht länger als 4 GiB");
    }
    detail::be_schreiben(reinterpret_cast<std::uint8_t*>(rahmen.data()),
                         static_cast<std::uint32_t>(laenge), 4);
    co_return co_await detail::ganz_schreiben(strom, asio::buffer(rahmen));
}

}  // namespace tandolin
