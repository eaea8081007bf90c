#pragma once
// The command bridge: the nine commands the page may call, their argument decoding, the presets
// from the command line and the helper-side send routine.

#include <tandolin/main/oberflaeche.hpp>
#include <tandolin/main/zustand.hpp>
#include <tandolin/schale/schale.hpp>
#include <tandolin/sitzung/sitzung.hpp>

#include <asio/awaitable.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandolin {

// Everything a command reaches besides its arguments.
struct Umgebung {
    std::shared_ptr<Zustand> zustand;
    Laufzeit laufzeit;
    // The user-interface object over the shell's application handle.
    std::function<std::shared_ptr<Oberflaeche>()> oberflaeche;
    std::function<std::unique_ptr<Bildquelle>()> bildquelle;
    std::function<std::unique_ptr<Eingabegeraet>()> eingabegeraet;
    // The process's argument list, program path first; read anew on every call.
    std::function<std::vector<std::string>()> argumente;
    Zeiten zeiten;
    std::function<netz::Einstellungen()> netz = [] { return netz::Einstellungen::standard(); };
};

// True when the name is one of the nine; the request is then answered, at once or by the task
// started for it. False leaves it to the shell. Called on the shell's event-loop thread.
bool befehl_verteilen(const std::shared_ptr<const Umgebung>& umgebung, schale::Anfrage anfrage);

// The value after the first occurrence of `option`, lower-cased in ASCII, if it is one of the
// two accepted values.
std::optional<std::string> vorgabe_lesen(std::span<const std::string> argumente,
                                         std::string_view option,
                                         std::array<std::string_view, 2> werte);

// The answer of `vorgaben`: {"theme":...,"lang":...}.
std::string vorgaben_json(std::span<const std::string> argumente);

// The process's own argument list (/proc/self/cmdline).
std::vector<std::string> prozess_argumente();

// Ends the stored request for help, if any, and drops its open admission question.
void hilferuf_beenden(Zustand& zustand);

// Sends one control message over the current helper session, if any; never fails.
asio::awaitable<void> an_gast_senden(std::shared_ptr<Zustand> zustand, Steuer nachricht);

// The bodies of the two session commands.
asio::awaitable<Ergebnis<std::string>> hilfe_holen(std::shared_ptr<const Umgebung> umgebung);
asio::awaitable<Ergebnis<void>> helfen(std::shared_ptr<const Umgebung> umgebung,
                                       std::string eingabe, std::string name);

}  // namespace tandolin
