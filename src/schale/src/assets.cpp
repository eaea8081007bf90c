/*
 * Finds embedded files by key, unpacks them and names their content type. The lookup yields a
 * pointer into the caller's asset list, and unpacking makes a fresh buffer of the recorded size.
 */
#include <tandolin/schale/schale.hpp>

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tandolin::schale {

std::vector<std::uint8_t> asset_entpacken(const Asset& asset) {
    std::vector<std::uint8_t> roh(asset.groesse);
    std::size_t laenge = roh.size();
    // `laenge` goes in as the buffer's capacity and comes back as the bytes written; a shorter
    // result counts as corrupt too.
    if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &laenge, roh.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        laenge != asset.groesse) {
        return {};
    }
    return roh;
}

std::string_view inhaltstyp(std::string_view schluessel) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> typen{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
    }};
    for (const auto& [endung, typ] : typen) {
        // Case matters, so ".PNG" gets the fallback. "/a.json" does not match ".js", as the whole
        // ending is compared.
        if (schluessel.ends_with(endung)) return typ;
    }
    return "application/octet-stream";
}

const Asset* asset_finden(std::span<const Asset> assets, std::string_view schluessel) {
    for (const Asset& a : assets) {
        if (a.schluessel == schluessel) return &a;
    }
    return nullptr;
}

}  // namespace tandolin::schale
