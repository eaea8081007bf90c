#pragma once
// The shell's side of the session interfaces: every report becomes one event to the page, and
// an admission question parks its answer sender in the application state.

#include <tandolin/main/zustand.hpp>
#include <tandolin/sitzung/oberflaechen.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tandolin {

// Event payloads: compact JSON, keys in ascending byte order.
std::string gast_nutzlast(const GastEreignis& ereignis);
std::string anfrage_nutzlast(std::string_view helfer);
std::string helfer_nutzlast(const HelferEreignis& ereignis);
std::string bild_nutzlast(const Bildnachricht& nachricht);

// Standard alphabet with '=' padding, no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

// Hands one event (name, JSON payload) to the shell; never waits, never fails outwardly.
using Ereignissender = std::function<void(std::string_view ereignis, std::string nutzlast)>;

class Oberflaeche final : public GastOberflaeche, public HelferOberflaeche {
  public:
    Oberflaeche(std::shared_ptr<Zustand> zustand, Ereignissender senden)
        : zustand_(std::move(zustand)), senden_(std::move(senden)) {}

    void gast_melden(GastEreignis ereignis) override;
    void gast_fragen(std::string name, Antwortsender antwort) override;
    void helfer_melden(HelferEreignis ereignis) override;
    void bild_melden(Bildnachricht nachricht) override;

  private:
    std::shared_ptr<Zustand> zustand_;
    Ereignissender senden_;
};

}  // namespace tandolin
