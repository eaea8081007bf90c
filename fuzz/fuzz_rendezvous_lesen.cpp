// The rendezvous messages as the listener and the dialler read them: any content, any time stamp.
#include "dht/rendezvous.hpp"

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tandolin::netz::detail;

struct Schluesselpaar {
    tandolin::netz::Schluessel geheim{};
    tandolin::netz::Kennung kennung{};
    Schluesselpaar() {
        if (sodium_init() < 0) std::abort();
        std::array<std::uint8_t, 64> sk{};
        geheim.fill(7);
        crypto_sign_seed_keypair(kennung.data(), sk.data(), geheim.data());
    }
};

bool gleich(const Angebot& a, const Angebot& b) {
    return a.nonce == b.nonce && a.zeit_ms == b.zeit_ms && a.absender == b.absender &&
           a.beschreibung == b.beschreibung;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    static const Schluesselpaar paar;
    static const Oeffner oeffner(paar.geheim);
    const std::span<const std::uint8_t> klar(daten, groesse);

    // As it arrives: sealed junk is dropped before anything is read.
    if (oeffner.angebot(klar) || oeffner.antwort(klar)) std::abort();

    (void)antwort_lesen(klar);
    auto a = angebot_lesen(klar);
    if (!a) return 0;

    // Taken only when dated within the window around now, and only once.
    Wiederholschutz schutz;
    const std::int64_t jetzt = jetzt_ms();
    if (schutz.annehmen(a->nonce, a->zeit_ms, jetzt)) {
        if (a->zeit_ms < jetzt - zeitfenster.count() || a->zeit_ms > jetzt + zeitfenster.count())
            std::abort();
        if (schutz.annehmen(a->nonce, a->zeit_ms, jetzt)) std::abort();
    }

    // What the dialler seals, the listener opens as it was.
    auto versiegelt = versiegeln(*a, paar.kennung);
    if (!versiegelt) return 0;  // too long to seal
    auto geoeffnet = oeffner.angebot(*versiegelt);
    if (!geoeffnet || !gleich(*geoeffnet, *a)) std::abort();
    return 0;
}
