#pragma once
// Wire formats end with this check: a reader given any proper prefix of a message (from no byte
// up to one byte short) must fail and never take the prefix for a message.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace tandolin::test {

// Calls `pruefen(anfang)` for every proper prefix of `bytes`; `pruefen` asserts the failure.
template <class F>
void jeder_abgeschnittene_anfang(std::span<const std::uint8_t> bytes, F pruefen) {
    for (std::size_t laenge = 0; laenge < bytes.size(); ++laenge) {
        SCOPED_TRACE(testing::Message() << "prefix of " << laenge << " bytes");
        pruefen(bytes.first(laenge));
    }
}

}  // namespace tandolin::test
