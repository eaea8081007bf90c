// Frames from a memory stream. The first byte picks how many bytes each read hands out.
#include "gleich.hpp"
#include "speicherstrom.hpp"

#include <tandolin/proto/rahmen.hpp>

#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    if (groesse == 0) return 0;
    const std::size_t stueck = daten[0] % 16 == 0 ? groesse : daten[0] % 16;
    asio::io_context io;
    tandolin::test::Speicherstrom strom(
        io.get_executor(), std::vector<std::uint8_t>(daten + 1, daten + groesse), stueck);
    for (;;) {
        auto n = tandolin::test::ausfuehren(io, tandolin::nachricht_lesen(strom));
        if (!n) break;
        tandolin::fuzz::hin_und_zurueck(*n);
        // And through the framing: written, then read again.
        tandolin::test::Speicherstrom aus(io.get_executor(), {}, stueck);
        if (!tandolin::test::ausfuehren(io, tandolin::nachricht_schreiben(aus, *n))) std::abort();
        tandolin::test::Speicherstrom wieder(io.get_executor(), aus.geschrieben(), stueck);
        auto zurueck = tandolin::test::ausfuehren(io, tandolin::nachricht_lesen(wieder));
        if (tandolin::fuzz::kommt_zurueck(*n) && !(zurueck && *zurueck == *n)) std::abort();
    }
    return 0;
}
