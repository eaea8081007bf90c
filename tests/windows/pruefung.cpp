/*
 * Collects the test cases and runs them one after another. Static Anmeldung objects enter each
 * case in a list before main starts; alle_ausfuehren() then walks the list, and melden() raises a
 * shared counter that is reset before each case and decides whether it passed.
 */
#include "pruefung.hpp"

#include <cstdio>
#include <vector>

namespace pruefung {

namespace {

struct Fall {
    const char* name;
    Lauf lauf;
};

// Built on first use, so registrations from other source files work in whatever order static
// objects are initialised.
std::vector<Fall>& faelle() {
    static std::vector<Fall> f;
    return f;
}

int fehler_im_fall = 0;

}  // namespace

Anmeldung::Anmeldung(const char* name, Lauf lauf) {
    faelle().push_back({name, lauf});
}

void melden(bool ok, const std::string& was, const char* datei, int zeile) {
    if (ok) return;
    ++fehler_im_fall;
    std::printf("  %s:%d: %s\n", datei, zeile, was.c_str());
    std::fflush(stdout);
}

int alle_ausfuehren() {
    int bestanden = 0;
    int fehlgeschlagen = 0;
    for (const Fall& f : faelle()) {
        fehler_im_fall = 0;
        std::printf("RUN  %s\n", f.name);
        // Flushed before the case runs, so its name is visible even if it crashes.
        std::fflush(stdout);
        f.lauf();
        if (fehler_im_fall == 0) {
            ++bestanden;
            std::printf("OK   %s\n", f.name);
        } else {
            ++fehlgeschlagen;
            std::printf("FAIL %s\n", f.name);
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", bestanden, fehlgeschlagen);
    std::fflush(stdout);
    return fehlgeschlagen == 0 ? 0 : 1;
}

}  // namespace pruefung

int main() {
    return pruefung::alle_ausfuehren();
}
