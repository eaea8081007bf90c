#pragma once
// The X11 screen source with its capture path chosen, for benchmarks and tests that compare the
// shared-memory path with the plain one.

#include <tandolin/sitzung/oberflaechen.hpp>

#include <memory>

namespace tandolin::x11 {

// mit_gemeinsamem_speicher false: always the plain image request.
std::unique_ptr<Bildquelle> bildquelle_erzeugen(bool mit_gemeinsamem_speicher);

}  // namespace tandolin::x11
