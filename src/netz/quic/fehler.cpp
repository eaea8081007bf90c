/*
 * Gives the transport's QuicFehler numbers a std::error_code category with German texts.
 * make_error_code in the header pairs a number with the category object, and
 * std::error_code::message() then looks the sentence up here. The category holds no state, and its
 * one instance is reached through the accessor below.
 */
#include "quic/fehler.hpp"

#include <string>

namespace tandolin::netz::detail {
namespace {

class Kategorie final : public std::error_category {
  public:
    const char* name() const noexcept override { return "tandolin.netz"; }
    std::string message(int wert) const override {
        // Without a default label, a compiler can warn when a new QuicFehler value has no text; a
        // number outside the enum, such as 0, drops to the last return.
        switch (static_cast<QuicFehler>(wert)) {
            case QuicFehler::geschlossen:
                return "Die Verbindung ist beendet.";
            case QuicFehler::gegenseite_geschlossen:
                return "Der andere Rechner hat die Verbindung beendet.";
            case QuicFehler::zeitueberschreitung:
                return "Der andere Rechner antwortet nicht mehr.";
            case QuicFehler::strom_abgebrochen:
                return "Der andere Rechner hat die Übertragung abgebrochen.";
            case QuicFehler::strom_beendet:
                return "Die Übertragung ist schon beendet.";
            case QuicFehler::falsche_kennung:
                return "Am anderen Ende meldet sich ein anderer Rechner als erwartet. Bitte den "
                       "Code prüfen.";
            case QuicFehler::kein_protokoll:
                return "Der andere Rechner hat eine unpassende Tandolin-Version. Bitte beide "
                       "aktualisieren.";
            case QuicFehler::aufbau:
                return "Die Verbindung kam nicht zustande. Bitte erneut versuchen.";
            case QuicFehler::intern:
                return "Interner Fehler der Verbindung. Bitte erneut versuchen.";
        }
        return "Unbekannter Verbindungsfehler";
    }
};

}  // namespace

// Error categories are equal only if they are the same object, so this must stay a single static
// instance.
const std::error_category& quic_kategorie() {
    static const Kategorie kategorie;
    return kategorie;
}

}  // namespace tandolin::netz::detail
