#include "quic/fehler.hpp"

#include <string>

namespace tandolin::netz::detail {
namespace {

class Kategorie final : public std::error_category {
  public:
    const char* name() const noexcept override { return "tandolin.netz"; }
    std::string message(int wert) const override {
        switch (static_cast<QuicFehler>(wert)) {
            case QuicFehler::geschlossen:
                return "Verbindung geschlossen";
            case QuicFehler::gegenseite_geschlossen:
                return "Verbindung von der Gegenseite geschlossen";
            case QuicFehler::zeitueberschreitung:
                return "Zeitüberschreitung der Verbindung";
            case QuicFehler::strom_abgebrochen:
                return "Datenstrom von der Gegenseite abgebrochen";
            case QuicFehler::strom_beendet:
                return "Datenstrom bereits beendet";
            case QuicFehler::falsche_kennung:
                return "Die Gegenseite hat nicht die erwartete Kennung";
            case QuicFehler::kein_protokoll:
                return "Kein gemeinsames Anwendungsprotokoll";
            case QuicFehler::aufbau:
                return "Verbindungsaufbau fehlgeschlagen";
            case QuicFehler::intern:
                return "Interner Fehler der Verbindung";
        }
        return "Unbekannter Verbindungsfehler";
    }
};

}  // namespace

const std::error_category& quic_kategorie() {
    static const Kategorie kategorie;
    return kategorie;
}

}  // namespace tandolin::netz::detail
