#pragma once
// The transport's own error texts. They reach users verbatim, so each is a short sentence.

#include <system_error>

namespace tandolin::netz::detail {

enum class QuicFehler {
    geschlossen = 1,         // closed by this side (or by releasing the last handle)
    gegenseite_geschlossen,  // closed by the peer
    zeitueberschreitung,     // idle time-out: the peer went silent
    strom_abgebrochen,       // the peer reset or stopped the stream
    strom_beendet,           // a write after the stream was finished
    falsche_kennung,         // the peer's key is not the one dialled
    kein_protokoll,          // no common application protocol
    aufbau,                  // any other failed handshake
    intern,                  // the QUIC library reported an internal failure
};

const std::error_category& quic_kategorie();

inline std::error_code make_error_code(QuicFehler f) {
    return {static_cast<int>(f), quic_kategorie()};
}

}  // namespace tandolin::netz::detail

template <>
struct std::is_error_code_enum<tandolin::netz::detail::QuicFehler> : std::true_type {};
