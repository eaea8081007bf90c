// The strict reader on arbitrary bytes; whatever it takes must survive a round trip.
#include "gleich.hpp"

#include <tandolin/proto/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    auto n = tandolin::steuer_aus_json(std::span<const std::uint8_t>(daten, groesse));
    if (n) tandolin::fuzz::hin_und_zurueck(*n);

    // The command arguments go through the same reader.
    const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
    auto e = tandolin::eingabe_aus_json_text(text);
    if (e) tandolin::fuzz::hin_und_zurueck(tandolin::EingabeNachricht{*e});
    (void)tandolin::modus_aus_json_text(text);
    return 0;
}
