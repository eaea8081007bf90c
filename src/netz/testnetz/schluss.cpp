// How the peer closed a connection, read from the connection's end for tests.
#include "quic/quic.hpp"

#include <tandolin/testnetz/testnetz.hpp>

namespace tandolin::testnetz {

std::optional<Schluss> schluss_der_gegenseite(const netz::Verbindung& verbindung) {
    auto bild = verbindung.kern()->abschluss();
    if (!bild || !bild->von_gegenseite || !bild->anwendung) return std::nullopt;
    return Schluss{bild->code, bild->grund};
}

}  // namespace tandolin::testnetz
