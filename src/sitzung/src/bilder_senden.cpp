// The guest's frame sender: capture, encode, write, adapt the level, keep the pace.

#include "gast.hpp"
#include "intern.hpp"

#include <tandolin/kacheln/kacheln.hpp>
#include <tandolin/proto/bildstrom.hpp>
#include <tandolin/sitzung/stufenwahl.hpp>

#include <chrono>

namespace tandolin {

Autostand stufe_anpassen(Autostand stand, std::int64_t d) {
    const std::int64_t i = 1000 / stufenzeile(stand.stufe).werte.bilder_pro_sekunde;
    if (d > 2 * i) {
        if (stand.stufe != Stufe::Notfall)
            stand.stufe = static_cast<Stufe>(static_cast<std::uint8_t>(stand.stufe) + 1);
        stand.schnelle_bilder = 0;
    } else if (d < i / 3) {
        if (++stand.schnelle_bilder > stufenzeile(stand.stufe).aufstieg_nach) {
            if (stand.stufe != Stufe::Klar)
                stand.stufe = static_cast<Stufe>(static_cast<std::uint8_t>(stand.stufe) - 1);
            stand.schnelle_bilder = 0;
        }
    } else {
        stand.schnelle_bilder = 0;
    }
    return stand;
}

Stufe stufe_fuer(Qualitaet modus, Stufe auto_stufe) {
    switch (modus) {
        case Qualitaet::Klar:
            return Stufe::Klar;
        case Qualitaet::Sparsam:
            return Stufe::Sparsam;
        case Qualitaet::Notfall:
            return Stufe::Notfall;
        case Qualitaet::Auto:
            break;
    }
    return auto_stufe;
}

namespace intern {
namespace {

using Uhr = std::chrono::steady_clock;

struct Kodiert {
    Kachelzustand zustand;
    std::vector<Bildnachricht> nachrichten;
};

std::int64_t ms_seit(Uhr::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - t).count();
}

}  // namespace

asio::awaitable<void> bilder_senden(netz::Verbindung verbindung, netz::Sendehaelfte bildstrom,
                                    std::shared_ptr<Modusstand> modus,
                                    std::shared_ptr<std::atomic<bool>> vollbild_faellig,
                                    std::shared_ptr<GeteilteQuelle> quelle,
                                    asio::any_io_executor arbeiter) {
    Autostand automatik;
    Stufe vorige_stufe = Stufe::Klar;
    Kachelzustand kachelzustand;
    for (;;) {
        Qualitaet mode;
        {
            std::lock_guard sperre(modus->sperre);
            mode = modus->wert;
        }
        const Stufe stufe = stufe_fuer(mode, automatik.stufe);
        if (stufe != vorige_stufe) vollbild_faellig->store(true);
        vorige_stufe = stufe;
        const Stufenwerte werte = stufenzeile(stufe).werte;
        const auto bildstart = Uhr::now();

        auto aufnahme = co_await auf_arbeiter(arbeiter, [quelle] {
            std::lock_guard sperre(quelle->sperre);
            return quelle->quelle->bildschirm_aufnehmen();
        });
        if (!aufnahme || !*aufnahme) co_return;  // silently: the session goes on without pictures

        const bool vollbild = vollbild_faellig->exchange(false);
        auto kodiert = co_await auf_arbeiter(
            arbeiter,
            [z = std::move(kachelzustand), a = std::move(**aufnahme), werte, vollbild]() mutable {
                Bild bild{a.breite, a.hoehe, std::move(a.pixel)};
                auto nachrichten = kacheln_kodieren(z, std::move(bild), werte, vollbild);
                return Kodiert{std::move(z), std::move(nachrichten)};
            });
        if (!kodiert) co_return;
        kachelzustand = std::move(kodiert->zustand);

        const auto sendestart = Uhr::now();
        for (const Bildnachricht& nachricht : kodiert->nachrichten) {
            if (!co_await bildnachricht_schreiben(bildstrom, nachricht)) {
                // A write cut short by the session's stop is no write error.
                auto zustand = co_await asio::this_coro::cancellation_state;
                if (zustand.cancelled() == asio::cancellation_type::none)
                    verbindung.schliessen(code_normal, grund_bild);
                co_return;
            }
        }
        if (mode == Qualitaet::Auto) automatik = stufe_anpassen(automatik, ms_seit(sendestart));

        const auto intervall = std::chrono::milliseconds(1000 / werte.bilder_pro_sekunde);
        const auto rest = intervall - (Uhr::now() - bildstart);
        if (rest > Uhr::duration::zero()) co_await schlafen(rest);
    }
}

}  // namespace intern
}  // namespace tandolin
