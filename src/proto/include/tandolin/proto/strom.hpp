#pragma once
// Reading and writing a whole buffer on any stream half with asio's async_read_some /
// async_write_some (an AsyncReadStream / AsyncWriteStream), the way the framing needs it.

#include <tandolin/fehler.hpp>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tandolin::detail {

// Texts of the errors that no stream reports itself.
inline constexpr const char* text_strom_ende = "Strom endete unerwartet";
inline constexpr const char* text_schreiben_null = "Strom nahm keine Bytes an";

inline Fehler strom_fehler(const asio::error_code& ec) {
    if (ec == asio::error::eof) return Fehler(text_strom_ende, Fehler(ec.message()));
    return Fehler(ec.message());
}

// Fills `puffer` completely. The end of the stream (eof, or a read of no bytes) before that is
// an error; an interrupted read is repeated.
template <class Strom>
asio::awaitable<Ergebnis<void>> ganz_lesen(Strom& strom, asio::mutable_buffer puffer) {
    while (puffer.size() > 0) {
        auto [ec, n] = co_await strom.async_read_some(
            puffer, asio::experimental::as_tuple(asio::use_awaitable));
        puffer += n;
        if (ec == asio::error::interrupted) continue;
        if (ec) co_return strom_fehler(ec);
        if (n == 0) co_return strom_fehler(asio::error::eof);
    }
    co_return Ergebnis<void>{};
}

// Writes all bytes of up to two buffers, continuing after partial writes.
template <class Strom>
asio::awaitable<Ergebnis<void>> ganz_schreiben(Strom& strom, asio::const_buffer erster,
                                               asio::const_buffer zweiter = {}) {
    std::array<asio::const_buffer, 2> teile{erster, zweiter};
    while (teile[0].size() + teile[1].size() > 0) {
        auto [ec, n] = co_await strom.async_write_some(
            teile, asio::experimental::as_tuple(asio::use_awaitable));
        const std::size_t vom_ersten = n < teile[0].size() ? n : teile[0].size();
        teile[0] += vom_ersten;
        teile[1] += n - vom_ersten;
        if (teile[0].size() == 0) teile = {teile[1], asio::const_buffer{}};
        if (ec == asio::error::interrupted) continue;
        if (ec) co_return strom_fehler(ec);
        if (n == 0) co_return Fehler(text_schreiben_null);
    }
    co_return Ergebnis<void>{};
}

inline void be_schreiben(std::uint8_t* ziel, std::uint32_t wert, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        ziel[i] = static_cast<std::uint8_t>(wert & 0xFF);
        wert >>= 8;
    }
}

inline std::uint32_t be_lesen(const std::uint8_t* quelle, int bytes) {
    std::uint32_t wert = 0;
    for (int i = 0; i < bytes; ++i) wert = (wert << 8) | quelle[i];
    return wert;
}

}  // namespace tandolin::detail
