// The program's entry: builds the application on the shell and gives the main thread to its
// event loop.
#include <tandolin/main/befehle.hpp>
#include <tandolin/main/bildschirm.hpp>
#include <tandolin/main/eingabe.hpp>
#include <tandolin/main/fenster_symbol.hpp>
#include <tandolin/main/konfiguration.hpp>
#include <tandolin/main/plattform.hpp>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int start_fehlgeschlagen = 101;
constexpr int aufgabenfaeden = 3;
constexpr int blockierende_arbeiter = 4;

// The switch of the end-to-end tests; it lets a WebDriver client control the window.
bool automation_verlangt(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tandolin;
    plattform_vorbereiten();

    schale::Builder builder;
    builder.plugin(fenster_symbol_plugin());
    auto zustand = std::make_shared<Zustand>();
    builder.zustand(zustand);

    asio::io_context laufzeit;
    auto arbeit = asio::make_work_guard(laufzeit);
    asio::thread_pool arbeiter(blockierende_arbeiter);
    // Set once the application exists; commands arrive only after that.
    auto anwendung = std::make_shared<std::optional<schale::Anwendung>>();

    auto umgebung = std::make_shared<Umgebung>();
    umgebung->zustand = zustand;
    umgebung->laufzeit = Laufzeit{laufzeit.get_executor(), arbeiter.get_executor()};
    umgebung->oberflaeche = [zustand, anwendung] {
        return std::make_shared<Oberflaeche>(
            zustand, [a = **anwendung](std::string_view ereignis, std::string nutzlast) {
                (void)a.senden(ereignis, std::move(nutzlast));  // fire and forget
            });
    };
    umgebung->bildquelle = [] { return bildquelle_erzeugen(); };
    umgebung->eingabegeraet = [] { return eingabegeraet_erzeugen(); };
    umgebung->argumente = prozess_argumente;
    std::shared_ptr<const Umgebung> u = umgebung;
    builder.befehle([u](schale::Anfrage a) { return befehl_verteilen(u, std::move(a)); });

    auto konfiguration = konfiguration_auf_eigenem_faden(automation_verlangt(argc, argv));
    if (!konfiguration) return start_fehlgeschlagen;

    auto gebaut = builder.bauen(std::move(*konfiguration));
    if (!gebaut) {
        std::fprintf(stderr, "Tandolin startet nicht: %s\n", gebaut.fehler().nachricht().c_str());
        std::fflush(stderr);
        _exit(start_fehlgeschlagen);
    }
    *anwendung = *gebaut;

    std::vector<std::thread> faeden;
    for (int i = 0; i < aufgabenfaeden; ++i) faeden.emplace_back([&laufzeit] { laufzeit.run(); });
    gebaut->ausfuehren();

    // The window is closed: the program ends without ending sessions; peers see the
    // connection go.
    std::fflush(nullptr);
    _exit(0);
}
