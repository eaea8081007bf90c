#pragma once
// A small test harness for the Windows test program: cases register themselves, checks report
// where they failed, and the run ends with the line "N passed, N failed" (N counting cases).

#include <sstream>
#include <string>

namespace pruefung {

using Lauf = void (*)();

struct Anmeldung {
    Anmeldung(const char* name, Lauf lauf);
};

void melden(bool ok, const std::string& was, const char* datei, int zeile);
int alle_ausfuehren();  // 0 when every case passed

template <class A, class B>
void gleich(const A& a, const B& b, const char* ta, const char* tb, const char* datei, int zeile) {
    if (a == b) return melden(true, {}, datei, zeile);
    std::ostringstream s;
    s << ta << " == " << tb << " (" << +a << " != " << +b << ")";
    melden(false, s.str(), datei, zeile);
}

}  // namespace pruefung

#define PRUEFE(x) ::pruefung::melden(static_cast<bool>(x), #x, __FILE__, __LINE__)
#define PRUEFE_GLEICH(a, b) ::pruefung::gleich((a), (b), #a, #b, __FILE__, __LINE__)
#define FALL(name)                                                    \
    static void name();                                               \
    static const ::pruefung::Anmeldung anmeldung_##name(#name, name); \
    static void name()
