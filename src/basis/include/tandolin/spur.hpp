#pragma once
// The program's one trace: lines on stderr, each with the milliseconds since the first one. With
// TANDOLIN_SPUR set it follows the course of things; what must never happen (the program's own
// bugs) is written always. It never carries a key, a code or another secret.

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tandolin {

// Whether TANDOLIN_SPUR is set (read once).
inline bool spur_an() {
    static const bool an = std::getenv("TANDOLIN_SPUR") != nullptr;
    return an;
}

// One line, whether or not the switch is set (for a library's own trace callback). One whole
// line per write, so lines from several threads do not mix.
inline void spur_zeile(const char* format, std::va_list a) {
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    char kopf[40];
    const int k = std::snprintf(kopf, sizeof kopf, "[tandolin %6lld] ", static_cast<long long>(ms));
    std::va_list laenge;
    va_copy(laenge, a);
    const int n = std::max(0, std::vsnprintf(nullptr, 0, format, laenge));
    va_end(laenge);
    std::string zeile(kopf, static_cast<std::size_t>(k));
    const std::size_t anfang = zeile.size();
    zeile.resize(anfang + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(zeile.data() + anfang, static_cast<std::size_t>(n) + 1, format, a);
    zeile.back() = '\n';
    std::fwrite(zeile.data(), 1, zeile.size(), stderr);
}

// A line of the course of things, only with TANDOLIN_SPUR set.
__attribute__((format(printf, 1, 2))) inline void spur(const char* format, ...) {
    if (!spur_an()) return;
    std::va_list a;
    va_start(a, format);
    spur_zeile(format, a);
    va_end(a);
}

// A line about the program's own bug, always.
__attribute__((format(printf, 1, 2))) inline void spur_fehler(const char* format, ...) {
    std::va_list a;
    va_start(a, format);
    spur_zeile(format, a);
    va_end(a);
}

}  // namespace tandolin
