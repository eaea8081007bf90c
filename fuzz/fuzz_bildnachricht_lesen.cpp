// Picture-stream messages from a memory stream. The first byte picks how many bytes each read
// hands out. The format is canonical: each message read is written back to exactly the bytes
// it was read from.
#include "speicherstrom.hpp"

#include <tandolin/proto/bildstrom.hpp>

#include <asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    if (groesse == 0) return 0;
    const std::size_t stueck = daten[0] % 16 == 0 ? groesse : daten[0] % 16;
    const std::vector<std::uint8_t> eingabe(daten + 1, daten + groesse);
    asio::io_context io;
    tandolin::test::Speicherstrom strom(io.get_executor(), eingabe, stueck);
    for (;;) {
        const std::size_t vorher = strom.gelesen();
        auto n = tandolin::test::ausfuehren(io, tandolin::bildnachricht_lesen(strom));
        if (!n) break;
        tandolin::test::Speicherstrom aus(io.get_executor(), {}, stueck);
        if (!tandolin::test::ausfuehren(io, tandolin::bildnachricht_schreiben(aus, *n))) {
            std::abort();
        }
        const auto& bytes = aus.geschrieben();
        if (bytes.size() != strom.gelesen() - vorher ||
            !std::equal(bytes.begin(), bytes.end(), eingabe.begin() + vorher)) {
            std::abort();
        }
    }
    return 0;
}
