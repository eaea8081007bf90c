// The two roads of a command argument: read alone, and as the value of its key in the command's
// arguments object. Both must take the same texts as the same values.
#include "gleich.hpp"

#include <tandolin/proto/argumente.hpp>
#include <tandolin/proto/json.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

template <class T>
void gleich(const tandolin::Ergebnis<T>& allein, const tandolin::Ergebnis<T>& im_objekt) {
    if (allein.ok() != im_objekt.ok()) std::abort();
    if (allein && !(*allein == *im_objekt)) std::abort();
}

// Floats compared bit for bit: a second rounding shows in the last bit.
void bitgleich(const tandolin::Ergebnis<tandolin::Eingabe>& a,
               const tandolin::Ergebnis<tandolin::Eingabe>& b) {
    if (!a || !b) return;
    const auto* x = std::get_if<tandolin::Maus>(&*a);
    const auto* y = std::get_if<tandolin::Maus>(&*b);
    if (x == nullptr || y == nullptr) return;
    if (std::memcmp(&x->x, &y->x, sizeof x->x) != 0 || std::memcmp(&x->y, &y->y, sizeof x->y) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    const std::string text(reinterpret_cast<const char*>(daten), groesse);
    // Only one JSON value makes the object's member exactly this text (without the check,
    // `1,"e":2` would add a second member).
    if (!nlohmann::json::accept(text)) return 0;

    auto e = tandolin::eingabe_aus_json_text(text);
    auto e_arg = tandolin::Argumente("eingabe", R"({"t":0,"e":)" + text + "}").eingabe("e");
    gleich(e, e_arg);
    bitgleich(e, e_arg);
    if (e) tandolin::fuzz::hin_und_zurueck(tandolin::EingabeNachricht{*e});

    auto m = tandolin::modus_aus_json_text(text);
    auto m_arg = tandolin::Argumente("modus", R"({"modus":)" + text + R"(,"x":[]})").modus("modus");
    gleich(m, m_arg);
    return 0;
}
