#pragma once
// Readable test output for messages, and small checks shared by the tests.

#include <tandolin/proto/json.hpp>

#include <ostream>
#include <string_view>

namespace tandolin {

inline void PrintTo(const Steuer& s, std::ostream* os) {
    *os << steuer_zu_json(s);
}
inline void PrintTo(const Eingabe& e, std::ostream* os) {
    *os << steuer_zu_json(EingabeNachricht{e});
}

namespace test {

// True when the text has JSON whitespace only inside its strings.
inline bool kompakt(std::string_view text) {
    bool im_text = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (im_text) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                im_text = false;
        } else if (c == '"') {
            im_text = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return false;
        }
    }
    return true;
}

}  // namespace test
}  // namespace tandolin
