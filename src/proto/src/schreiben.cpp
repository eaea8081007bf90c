// The exact JSON writer of the control messages.
#include "schreiben.hpp"

#include <tandolin/proto/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace tandolin {

namespace json {

// Appends to `ziel` byte by byte. Bytes of multi-byte UTF-8 characters are all 0x80 or above, so
// they match no escape and go out unchanged.
void text_schreiben(std::string& ziel, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    ziel += '"';
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test for control
        // characters below and be escaped by mistake.
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
            case '"':
                ziel += "\\\"";
                break;
            case '\\':
                ziel += "\\\\";
                break;
            case '\b':
                ziel += "\\b";
                break;
            case '\t':
                ziel += "\\t";
                break;
            case '\n':
                ziel += "\\n";
                break;
            case '\f':
                ziel += "\\f";
                break;
            case '\r':
                ziel += "\\r";
                break;
            default:
                if (b < 0x20) {
                    ziel += "\\u00";
                    ziel += hex[b >> 4];
                    ziel += hex[b & 0xF];
                } else {
                    ziel += c;
                }
        }
    }
    ziel += '"';
}

void f32_schreiben(std::string& ziel, float wert) {
    // JSON has no number for infinity or NaN. f32_lesen does not take the null written in their
    // place.
    if (!std::isfinite(wert)) {
        ziel += "null";
        return;
    }
    // Shortest round-trip digits in the form "-d.ddde+XX"; laid out again below.
    char puffer[32];
    const auto r =
        std::to_chars(puffer, puffer + sizeof puffer, wert, std::chars_format::scientific);
    std::string_view form(puffer, static_cast<std::size_t>(r.ptr - puffer));
    // The sign is written at once, so the layout below deals with bare digits. Negative zero keeps
    // its sign and comes out as -0.0.
    if (form.front() == '-') {
        ziel += '-';
        form.remove_prefix(1);
    }
    // Splits the form into its digits without the point and the decimal exponent: 1.5e-03 gives
    // the digits 15, e = -3 and k = 2.
    const auto e_pos = form.find('e');
    std::string ziffern;
    for (const char c : form.substr(0, e_pos)) {
        if (c != '.') ziffern += c;
    }
    // atoi needs a terminated string, which a view into the buffer is not, hence the copy. It also
    // takes the plus sign and the leading zero of the exponent.
    const int e = std::atoi(std::string(form.substr(e_pos + 1)).c_str());
    const int k = static_cast<int>(ziffern.size());
    if (e >= -6 && e <= 12) {
        if (e >= 0) {
            const int ganz = e + 1;  // digits before the point
            // All digits stand before the point and zeros fill the gap: 1500 has the digits 15 and
            // e = 3, so ganz is 4, two zeros follow and the result is 1500.0.
            if (k <= ganz) {
                ziel += ziffern;
                ziel.append(static_cast<std::size_t>(ganz - k), '0');
                ziel += ".0";
            } else {
                // The point falls inside the digits: 12.25 has the digits 1225 and e = 1, so ganz
                // is 2 and the text is split into 12 and 25.
                ziel.append(ziffern, 0, static_cast<std::size_t>(ganz));
                ziel += '.';
                ziel.append(ziffern, static_cast<std::size_t>(ganz));
            }
        } else {
            // The exponent gives the zeros after the point: 0.0015 has e = -3, so two zeros stand
            // before 15. At the limit of -6 there are five.
            ziel += "0.";
            ziel.append(static_cast<std::size_t>(-e - 1), '0');
            ziel += ziffern;
        }
        return;
    }
    // Outside the plain range one digit stands before the point, and a single digit goes without a
    // point: 1e+13, 1.5e-7. The exponent passed through an int, so it has no leading zero.
    ziel += ziffern[0];
    if (k > 1) {
        ziel += '.';
        ziel.append(ziffern, 1);
    }
    ziel += e < 0 ? "e-" : "e+";
    ziel += std::to_string(e < 0 ? -e : e);
}

}  // namespace json

namespace {

using json::text_schreiben;

// The 64-bit parameter holds both the unsigned and the signed 32-bit fields without loss, so
// 4294967295 does not turn negative.
void ganz_schreiben(std::string& ziel, std::int64_t wert) {
    ziel += std::to_string(wert);
}

void bool_schreiben(std::string& ziel, bool wert) {
    ziel += wert ? "true" : "false";
}

// ,"name":
void glied(std::string& ziel, std::string_view name) {
    // The leading comma is right only because the "t" member is already in the object; glied()
    // cannot write the first member.
    ziel += ',';
    text_schreiben(ziel, name);
    ziel += ':';
}

// Writes no braces of its own, because the members belong to the message object:
// {"t":"eingabe","art":"rad","dx":0,"dy":-1}. The reader finds them in the same member list.
void eingabe_schreiben(std::string& ziel, const Eingabe& e) {
    glied(ziel, "art");
    // The last branch stands for Rad without naming it, so a new Eingabe variant needs a branch of
    // its own before it. The tags written here must match eingabe_namen, which the reader looks
    // them up in.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Maus>) {
                text_schreiben(ziel, "maus");
                glied(ziel, "x");
                json::f32_schreiben(ziel, v.x);
                glied(ziel, "y");
                json::f32_schreiben(ziel, v.y);
            } else if constexpr (std::is_same_v<T, Taste>) {
                text_schreiben(ziel, "taste");
                glied(ziel, "taste");
                text_schreiben(ziel, v.taste);
                glied(ziel, "unten");
                bool_schreiben(ziel, v.unten);
            } else if constexpr (std::is_same_v<T, Knopf>) {
                text_schreiben(ziel, "knopf");
                glied(ziel, "knopf");
                text_schreiben(ziel, v.knopf);
                glied(ziel, "unten");
                bool_schreiben(ziel, v.unten);
            } else {
                text_schreiben(ziel, "rad");
                glied(ziel, "dx");
                ganz_schreiben(ziel, v.dx);
                glied(ziel, "dy");
                ganz_schreiben(ziel, v.dy);
            }
        },
        e);
}

// std::visit picks one of these overloads by the variant's type. The names must equal those the
// reader asks felder() for, and their order is the field order of the array form.
void felder_schreiben(std::string& ziel, const Hallo& v) {
    glied(ziel, "version");
    ganz_schreiben(ziel, v.version);
    glied(ziel, "name");
    text_schreiben(ziel, v.name);
}
void felder_schreiben(std::string& ziel, const Willkommen& v) {
    glied(ziel, "breite");
    ganz_schreiben(ziel, v.breite);
    glied(ziel, "hoehe");
    ganz_schreiben(ziel, v.hoehe);
}
void felder_schreiben(std::string& ziel, const Abgelehnt& v) {
    glied(ziel, "grund");
    text_schreiben(ziel, v.grund);
}
void felder_schreiben(std::string& ziel, const Modus& v) {
    glied(ziel, "modus");
    text_schreiben(ziel, modus_name(v.modus));
}
void felder_schreiben(std::string& ziel, const Steuern& v) {
    glied(ziel, "erlaubt");
    bool_schreiben(ziel, v.erlaubt);
}
void felder_schreiben(std::string& ziel, const EingabeNachricht& v) {
    eingabe_schreiben(ziel, v.eingabe);
}
// Messages without fields consist of the tag alone: {"t":"vollbild"}.
void felder_schreiben(std::string&, const Vollbild&) {}
void felder_schreiben(std::string&, const Tschuess&) {}

}  // namespace

// A value outside the enumerators would index past the table, so it gets the name "auto" instead.
std::string_view modus_name(Qualitaet modus) {
    const auto i = static_cast<std::size_t>(modus);
    return i < std::size(json::modus_namen) ? json::modus_namen[i] : json::modus_namen[0];
}

// Appends without clearing `ziel`; nachricht_schreiben relies on this, as it has already put the
// four length bytes in front. The variant's index picks the name, so steuer_namen must follow the
// order of Steuer. Willkommen{1920, 1080} becomes {"t":"willkommen","breite":1920,"hoehe":1080}.
void steuer_zu_json(const Steuer& nachricht, std::string& ziel) {
    ziel += "{\"t\":";
    text_schreiben(ziel, json::steuer_namen[nachricht.index()]);
    std::visit([&](const auto& v) { felder_schreiben(ziel, v); }, nachricht);
    ziel += '}';
}

std::string steuer_zu_json(const Steuer& nachricht) {
    std::string text;
    steuer_zu_json(nachricht, text);
    return text;
}

}  // namespace tandolin
