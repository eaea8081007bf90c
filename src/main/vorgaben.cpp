/*
 * Reads the theme and language chosen on the command line and writes them as a small JSON object,
 * with null for an option that is absent or has a value outside its two allowed words. The
 * process's own arguments come from Linux's /proc.
 */
#include <tandolin/main/befehle.hpp>

#include <fstream>
#include <iterator>

namespace tandolin {

std::optional<std::string> vorgabe_lesen(std::span<const std::string> argumente,
                                         std::string_view option,
                                         std::array<std::string_view, 2> werte) {
    for (std::size_t i = 0; i < argumente.size(); ++i) {
        if (argumente[i] != option) continue;
        // Only the first occurrence counts, whatever follows it.
        if (i + 1 == argumente.size()) return std::nullopt;
        // Works on a copy folded to lower case, so "Dark" matches "dark"; the option name itself
        // must match exactly.
        std::string wert = argumente[i + 1];
        for (char& c : wert) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        for (std::string_view erlaubt : werte) {
            if (wert == erlaubt) return wert;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string vorgaben_json(std::span<const std::string> argumente) {
    // The values are fixed ASCII words, so no escaping is needed; key order is theme, lang.
    auto feld = [](const std::optional<std::string>& w) {
        return w ? "\"" + *w + "\"" : std::string("null");
    };
    // For example, --theme Dark --lang fr gives {"theme":"dark","lang":null}.
    return "{\"theme\":" + feld(vorgabe_lesen(argumente, "--theme", {"light", "dark"})) +
           ",\"lang\":" + feld(vorgabe_lesen(argumente, "--lang", {"de", "en"})) + "}";
}

std::vector<std::string> prozess_argumente() {
    std::ifstream ein("/proc/self/cmdline", std::ios::binary);
    std::string roh{std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
    std::vector<std::string> liste;
    std::size_t start = 0;
    while (start < roh.size()) {
        // Each argument ends in a zero byte, so two in a row yield an empty argument, which is
        // kept to hold the positions. An unreadable file gives an empty list.
        std::size_t ende = roh.find('\0', start);
        if (ende == std::string::npos) ende = roh.size();
        liste.push_back(roh.substr(start, ende - start));
        start = ende + 1;
    }
    return liste;
}

}  // namespace tandolin
