#pragma once
// What every fuzz target checks of a message it read.

#include <tandolin/proto/json.hpp>

#include <cmath>
#include <cstdlib>
#include <variant>

namespace tandolin::fuzz {

// Non-finite floats are written as null and so cannot come back; everything else must.
inline bool kommt_zurueck(const Steuer& n) {
    const auto* e = std::get_if<EingabeNachricht>(&n);
    if (e == nullptr) return true;
    const auto* m = std::get_if<Maus>(&e->eingabe);
    return m == nullptr || (std::isfinite(m->x) && std::isfinite(m->y));
}

// The writer's text of a message the reader took is read back as the same message.
inline void hin_und_zurueck(const Steuer& n) {
    const std::string text = steuer_zu_json(n);
    auto zurueck = steuer_aus_json(text);
    if (kommt_zurueck(n) && !(zurueck && *zurueck == n)) std::abort();
}

}  // namespace tandolin::fuzz
