/*
 * Turns events about the guest, the helper and the picture into one-line JSON texts and hands each
 * to senden_ under the channel name "gast", "helfer" or "bild". The event types are variants:
 * std::visit picks the matching overload, which builds an object whose "art" entry tells the
 * receiver which alternative it got. The methods of Oberflaeche only join these two steps, except
 * gast_fragen, which also files the sender for the answer in the shared state.
 */
#include <tandolin/main/oberflaeche.hpp>

#include <sodium.h>
#include <nlohmann/json.hpp>

namespace tandolin {
namespace {

using nlohmann::json;  // objects keep their keys sorted by byte

// Escapes only what JSON requires; a name that is not UTF-8 cannot make the writer throw.
std::string schreiben(const json& wert) {
    // The -1 keeps the text on one line, false leaves non-ASCII characters as UTF-8, and replace
    // puts U+FFFD where bytes are invalid.
    return wert.dump(-1, ' ', false, json::error_handler_t::replace);
}

struct GastText {
    // The library turns a braced list into an object when every entry is a pair led by a string,
    // hence the doubled braces even for a single entry.
    std::string operator()(const gast::Wartet&) const { return schreiben({{"art", "wartet"}}); }
    std::string operator()(const gast::Verbunden& v) const {
        return schreiben({{"art", "verbunden"}, {"helfer", v.helfer}});
    }
    std::string operator()(const gast::Beendet& b) const {
        return schreiben({{"art", "beendet"}, {"grund", b.grund}});
    }
};

struct HelferText {
    std::string operator()(const helfer::Verbunden& v) const {
        return schreiben({{"art", "verbunden"}, {"breite", v.breite}, {"hoehe", v.hoehe}});
    }
    std::string operator()(const helfer::Steuern& s) const {
        return schreiben({{"art", "steuern"}, {"erlaubt", s.erlaubt}});
    }
    std::string operator()(const helfer::Beendet& b) const {
        return schreiben({{"art", "beendet"}, {"grund", b.grund}});
    }
};

struct BildText {
    std::string operator()(const Beginn& b) const {
        return schreiben({{"art", "beginn"}, {"b", b.b}, {"h", b.h}});
    }
    std::string operator()(const Kachel& k) const {
        // JSON strings cannot carry raw bytes, so the tile goes out as base64, 4 characters for
        // every 3 bytes.
        return schreiben({{"art", "kachel"},
                          {"b", k.b},
                          {"h", k.h},
                          {"jpeg", base64(k.jpeg)},
                          {"x", k.x},
                          {"y", k.y}});
    }
    std::string operator()(const Ende&) const { return schreiben({{"art", "ende"}}); }
};

}  // namespace

std::string gast_nutzlast(const GastEreignis& ereignis) {
    return std::visit(GastText{}, ereignis);
}

std::string anfrage_nutzlast(std::string_view helfer) {
    return schreiben({{"art", "anfrage"}, {"helfer", helfer}});
}

std::string helfer_nutzlast(const HelferEreignis& ereignis) {
    return std::visit(HelferText{}, ereignis);
}

std::string bild_nutzlast(const Bildnachricht& nachricht) {
    return std::visit(BildText{}, nachricht);
}

std::string base64(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    constexpr int variante = sodium_base64_VARIANT_ORIGINAL;
    // The computed length includes a terminating zero: 4 bytes encode to 8 characters with
    // padding, so 9 are reserved and the last is cut off below.
    std::string text(sodium_base64_encoded_len(bytes.size(), variante), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variante);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

void Oberflaeche::gast_melden(GastEreignis ereignis) {
    senden_("gast", gast_nutzlast(ereignis));
}

void Oberflaeche::gast_fragen(std::string name, Antwortsender antwort) {
    // A sender stored before is dropped here, which its waiting reception reads as a refusal.
    zustand_->antwort.ablegen(std::move(antwort));
    // Sent only once the sender is stored, so that it is already in place when a reply comes back
    // at once.
    senden_("gast", anfrage_nutzlast(name));
}

void Oberflaeche::helfer_melden(HelferEreignis ereignis) {
    senden_("helfer", helfer_nutzlast(ereignis));
}

void Oberflaeche::bild_melden(Bildnachricht nachricht) {
    senden_("bild", bild_nutzlast(nachricht));
}

}  // namespace tandolin
