// The guest's frame sender: capture, encode, write, adapt the level, keep the pace.

#include "gast.hpp"
#include "intern.hpp"

#include <tandolin/kacheln/kacheln.hpp>
#include <tandolin/proto/bildstrom.hpp>
#include <tandolin/sitzung/stufenwahl.hpp>

#include <asio/experimental/as_tuple.hpp>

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

// A frame's messages as they go on the picture stream.
struct Kodiert {
    Kachelzustand zustand;
    std::vector<std::uint8_t> bytes;
    bool aufgenommen = false;  // no picture: the sender stops
    bool gueltig = true;
};

class Stetig final : public Taktgeber {
  public:
    Uhr::time_point jetzt() override { return Uhr::now(); }
    asio::awaitable<void> schlafen(asio::steady_timer& wecker, Uhr::duration dauer) override {
        wecker.expires_after(dauer);
        (void)co_await wecker.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
};

}  // namespace

asio::awaitable<void> bilder_senden(netz::Verbindung verbindung, netz::Sendehaelfte bildstrom,
                                    std::shared_ptr<Modusstand> modus,
                                    std::shared_ptr<std::atomic<bool>> vollbild_faellig,
                                    std::shared_ptr<GeteilteQuelle> quelle, Laufzeit laufzeit,
                                    std::shared_ptr<Senderhalt> halt) {
    const auto arbeiter = laufzeit.arbeiter;
    std::shared_ptr<Taktgeber> takt = laufzeit.takt;
    if (!takt) takt = std::make_shared<Stetig>();
    Autostand automatik;
    Stufe vorige_stufe = Stufe::Klar;
    Kachelzustand kachelzustand;
    while (!halt->gestoppt) {
        Qualitaet gewaehlt;  // the mode the helper chose last
        {
            std::lock_guard sperre(modus->sperre);
            gewaehlt = modus->wert;
        }
        const Stufe stufe = stufe_fuer(gewaehlt, automatik.stufe);
        if (stufe != vorige_stufe) vollbild_faellig->store(true);
        vorige_stufe = stufe;
        const Stufenwerte werte = stufenzeile(stufe).werte;
        const auto bildstart = takt->jetzt();

        // Capture and encoding in one job: the picture stays on the worker that took it, and
        // the frame costs one hand-over to the workers and back, not two.
        auto kodieren = [z = std::move(kachelzustand), quelle, vollbild_faellig, werte]() mutable {
            Kodiert k{std::move(z), {}};
            // Into the previous frame's picture, which holds what changed since.
            Ergebnis<void> aufnahme = [&] {
                std::lock_guard sperre(quelle->sperre);
                return quelle->quelle->bildschirm_aufnehmen(k.zustand.leinwand);
            }();
            if (!aufnahme) return k;
            k.aufgenommen = true;
            const bool vollbild = vollbild_faellig->exchange(false);
            const auto nachrichten = kacheln_kodieren(k.zustand, werte, vollbild);
            k.gueltig = bildnachrichten_anhaengen(k.bytes, nachrichten);
            return k;
        };
        auto kodiert = co_await auf_arbeiter(arbeiter, std::move(kodieren));
        // Silently when there is no picture.
        if (halt->gestoppt || !kodiert || !kodiert->aufgenommen) co_return;
        kachelzustand = std::move(kodiert->zustand);

        // The whole frame in one write: the transport takes it in the pieces its flow control
        // admits and completes once it has all, without a hand-over between threads for every
        // tile or piece.
        const auto sendestart = takt->jetzt();
        const bool geschrieben =
            kodiert->gueltig &&
            (co_await bildstrom.ganz_schreiben(asio::buffer(kodiert->bytes))).ok();
        if (halt->gestoppt) co_return;  // a write cut short by the session's end
        if (!geschrieben) {
            verbindung.schliessen(code_normal, grund_bild);
            co_return;
        }
        const auto gesendet = takt->jetzt();
        if (gewaehlt == Qualitaet::Auto) {
            // Only the writing counts: how fast the transport takes the frame.
            const auto d =
                std::chrono::duration_cast<std::chrono::milliseconds>(gesendet - sendestart);
            automatik = stufe_anpassen(automatik, d.count());
        }

        // The next frame starts an interval after this one's start, or at once.
        const auto intervall = std::chrono::milliseconds(1000 / werte.bilder_pro_sekunde);
        const auto rest = intervall - (gesendet - bildstart);
        if (rest > Uhr::duration::zero()) co_await takt->schlafen(halt->wecker, rest);
    }
}

}  // namespace intern
}  // namespace tandolin
