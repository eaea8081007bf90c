#pragma once
// A check of the program's own invariants. When one fails the program itself is wrong and cannot
// go on safely, so the check stays on in release builds: it writes the expression and its place
// to the trace and aborts. What a peer or a user sent is never checked this way; it is an error
// value.

#include <tandolin/spur.hpp>

#include <cstdlib>

#define TANDOLIN_PRUEFEN(bedingung)     \
    ((bedingung) ? static_cast<void>(0) \
                 : ::tandolin::detail::pruefung_gescheitert(#bedingung, __FILE__, __LINE__))

namespace tandolin::detail {

[[noreturn]] inline void pruefung_gescheitert(const char* ausdruck, const char* datei,
                                              int zeile) noexcept {
    spur_fehler("Fehler im Programm: %s (%s:%d)", ausdruck, datei, zeile);
    std::abort();
}

}  // namespace tandolin::detail
