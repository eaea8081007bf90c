#pragma once
// The arguments of one command from the page: a JSON object whose keys name the arguments, read
// by the strict reader (each argument's value may nest as deep as a message, 127 levels). A
// command reads only its own keys; of a repeated key the last counts.
//
// Every failure is the command's argument error, "invalid args `KEY` for command `NAME`: " and
// the reason: "command NAME missing required key KEY" for a missing key, else the reader's
// description of the mismatch (for text that is no JSON at all, the reader's error).

#include <tandolin/fehler.hpp>
#include <tandolin/proto/eingabe.hpp>
#include <tandolin/proto/steuer.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tandolin {

namespace json {
struct Wert;
}

class Argumente {
  public:
    Argumente(std::string_view befehl, std::string_view text);

    // A JSON true or false.
    Ergebnis<bool> wahrheitswert(std::string_view schluessel) const;
    // A JSON string.
    Ergebnis<std::string> text(std::string_view schluessel) const;
    // An input event as the command `eingabe` takes it (see eingabe_aus_json_text).
    Ergebnis<Eingabe> eingabe(std::string_view schluessel) const;
    // A quality mode as the command `modus` takes it (see modus_aus_json_text).
    Ergebnis<Qualitaet> modus(std::string_view schluessel) const;

  private:
    // The key's value, or the error for a missing key or unreadable text.
    Ergebnis<const json::Wert*> wert(std::string_view schluessel) const;
    Fehler fehler(std::string_view schluessel, std::string_view grund) const;

    std::string befehl_;
    std::shared_ptr<const Ergebnis<json::Wert>> gelesen_;
};

}  // namespace tandolin
