#include "wert.hpp"

#include <tandolin/proto/json.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <utility>

namespace tandolin::json {

namespace {

// Builds a Wert from the parser's events. Only the innermost open container is ever changed,
// so the pointers on the stack stay valid while its siblings are appended.
class Aufbau {
  public:
    explicit Aufbau(int huellen) : tiefe_max_(json_tiefe_max + huellen) {}

    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return ablegen(Wert{nullptr}); }
    bool boolean(bool b) { return ablegen(Wert{b}); }
    bool number_unsigned(std::uint64_t u) {
        return ablegen(Wert{Zahl{ZahlArt::vorzeichenlos, u, 0, static_cast<float>(u)}});
    }
    // The lexer reports an integer here only when it was written with a minus sign, so the
    // value 0 stands for "-0".
    bool number_integer(std::int64_t i) {
        const float f = i == 0 ? -0.0f : static_cast<float>(i);
        return ablegen(Wert{Zahl{ZahlArt::negativ, 0, i, f}});
    }
    bool number_float(double d, const std::string& text) {
        return ablegen(Wert{Zahl{ZahlArt::sonst, 0, 0, f32_aus_text(text, d), d}});
    }
    bool string(std::string& s) { return ablegen(Wert{std::move(s)}); }
    bool binary(binary_t&) { return false; }  // not produced by the JSON lexer

    bool start_object(std::size_t) { return oeffnen(Wert{Objekt{}}); }
    bool key(std::string& name) {
        schluessel_ = std::move(name);
        return true;
    }
    bool end_object() { return schliessen(); }
    bool start_array(std::size_t) { return oeffnen(Wert{Feld{}}); }
    bool end_array() { return schliessen(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
        fehler_ = e.what();
        return false;
    }

    Wert& ergebnis() { return wurzel_; }
    const std::string& fehler() const { return fehler_; }

  private:
    // Puts a finished value into the open container, or makes it the root.
    Wert* ablegen(Wert w) {
        if (offen_.empty()) {
            wurzel_ = std::move(w);
            return &wurzel_;
        }
        auto& ziel = offen_.back()->inhalt;
        if (auto* feld = std::get_if<Feld>(&ziel)) return &feld->emplace_back(std::move(w));
        auto& objekt = std::get<Objekt>(ziel);
        return &objekt.emplace_back(Glied{std::move(schluessel_), std::move(w)}).wert;
    }
    bool oeffnen(Wert w) {
        if (static_cast<int>(offen_.size()) >= tiefe_max_) {
            fehler_ = "mehr als " + std::to_string(json_tiefe_max) + " Ebenen verschachtelt";
            return false;
        }
        offen_.push_back(ablegen(std::move(w)));
        return true;
    }
    bool schliessen() {
        offen_.pop_back();
        return true;
    }

    int tiefe_max_;
    Wert wurzel_{nullptr};
    std::vector<Wert*> offen_;
    std::string schluessel_;
    std::string fehler_;
};

}  // namespace

float f32_aus_text(std::string_view text, double d) {
    // The lexer writes the locale's decimal point into the text; from_chars wants '.'.
    std::string zahl(text);
    for (char& c : zahl) {
        if ((c < '0' || c > '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
    }
    float f = 0;
    const auto [ende, fehler] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), f);
    (void)ende;
    if (fehler == std::errc::result_out_of_range) {
        // Rounded to zero or beyond the float range: pick the one the magnitude says.
        const bool negativ = !zahl.empty() && zahl[0] == '-';
        f = std::fabs(d) >= 1 ? std::numeric_limits<float>::infinity() : 0.0f;
        if (negativ) f = -f;
    } else if (fehler != std::errc{}) {
        f = static_cast<float>(d);  // not reached for lexer output; keeps f defined
    }
    return f;
}

Ergebnis<Wert> lesen(std::span<const std::uint8_t> text, int huellen) {
    // The lexer would skip a byte order mark; strict reading allows only whitespace before.
    if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
        return Fehler("Byte-Order-Mark vor dem Wert");
    }
    // The lexer takes a zero byte for the end of the input and would ignore what follows. No
    // valid JSON text holds one (not even inside a string), so refuse it here.
    if (std::find(text.begin(), text.end(), std::uint8_t{0}) != text.end()) {
        return Fehler("Null-Byte im Text");
    }
    Aufbau aufbau(huellen);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &aufbau,
                                       nlohmann::json::input_format_t::json, true, false);
    } catch (const std::bad_alloc&) {
        return Fehler("kein Speicher");
    } catch (const std::exception& e) {
        return Fehler(e.what());
    }
    if (!ok) return Fehler(aufbau.fehler().empty() ? "ungültiges JSON" : aufbau.fehler());
    return std::move(aufbau.ergebnis());
}

std::string_view art_name(const Wert& w) {
    switch (w.inhalt.index()) {
        case 0:
            return "null";
        case 1:
            return "true/false";
        case 2:
            return "eine Zahl";
        case 3:
            return "ein Text";
        case 4:
            return "ein Array";
        default:
            return "ein Objekt";
    }
}

}  // namespace tandolin::json
