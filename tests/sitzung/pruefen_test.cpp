// The check of the program's own invariants stays on in every build and says what failed where.
#include <tandolin/fehler.hpp>
#include <tandolin/pruefen.hpp>

#include <gtest/gtest.h>

namespace tandolin {
namespace {

TEST(Pruefen, BrichtMitAusdruckUndOrtAb) {
    const int zwei = 2;
    EXPECT_DEATH(TANDOLIN_PRUEFEN(zwei + 1 == 4),
                 R"(Fehler im Programm: zwei \+ 1 == 4 \(.*pruefen_test\.cpp:[0-9]+\))");
    TANDOLIN_PRUEFEN(zwei + 1 == 3);  // a check that holds does nothing

    // A result read the wrong way round is such a fault too.
    const Ergebnis<int> fehlschlag(Fehler("nein"));
    EXPECT_DEATH((void)*fehlschlag, R"(Fehler im Programm: ok\(\))");
    const Ergebnis<void> erfolg;
    EXPECT_DEATH((void)erfolg.fehler(), R"(Fehler im Programm: !ok\(\))");
}

}  // namespace
}  // namespace tandolin
