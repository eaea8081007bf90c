/*
 * Converts between bytes and lower-case hex text, so that tests can compare keys and digests as
 * readable strings. Reading what was written gives the same bytes back.
 */
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandolin::test {

inline std::vector<std::uint8_t> hex_lesen(std::string_view hex) {
    auto ziffer = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        // Upper-case digits are not accepted and end in the exception below.
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        throw std::invalid_argument("not hex");
    };
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    // The even length keeps 2 * i + 1 in range. "9d" becomes 9 << 4 | 13 = 157.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(ziffer(hex[2 * i]) << 4 | ziffer(hex[2 * i + 1]));
    return bytes;
}

inline std::string hex_schreiben(std::span<const std::uint8_t> bytes) {
    static constexpr char ziffern[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex.push_back(ziffern[b >> 4]);
        hex.push_back(ziffern[b & 15]);
    }
    return hex;
}

}  // namespace tandolin::test
