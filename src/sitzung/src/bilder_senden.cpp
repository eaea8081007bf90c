// The guest's frame sender: capture, encode, write, adapt the level, keep the pace.

#include "gast.hpp"
#include "intern.hpp"

#include <tandolin/kacheln/kacheln.hpp>
#include <tandolin/proto/bildstrom.hpp>
#include <tandolin/sitzung/stufenwahl.hpp>

#include <asio/bind_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>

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

// A frame as the workers hand it back: encoded and, where it is whole, taken by the transport.
struct Sendung {
    Kodiert kodiert;
    bool fehlgeschlagen = false;  // the job threw
    bool geschrieben = false;     // the transport has taken every byte
    Uhr::time_point sendestart{};
};

// Encodes on the workers and hands the frame to the transport from there: the sender resumes
// once, when the transport has taken the whole frame, not once to start the writing and again
// when it is done (each a wake-up of a task thread). The frame's bytes live in the result until
// then; the sender's executor keeps its work meanwhile.
template <class F>
asio::awaitable<std::shared_ptr<Sendung>> kodieren_und_schreiben(asio::any_io_executor arbeiter,
                                                                 netz::Sendehaelfte bildstrom,
                                                                 std::shared_ptr<Taktgeber> takt,
                                                                 std::shared_ptr<Senderhalt> halt,
                                                                 F kodieren) {
    auto start = [arbeiter, bildstrom = std::move(bildstrom), takt = std::move(takt),
                  halt = std::move(halt), kodieren = std::move(kodieren)](auto handler) mutable {
        auto zurueck = asio::prefer(asio::get_associated_executor(handler),
                                    asio::execution::outstanding_work.tracked);
        asio::post(arbeiter, [handler = std::move(handler), zurueck,
                              bildstrom = std::move(bildstrom), takt = std::move(takt),
                              halt = std::move(halt), kodieren = std::move(kodieren)]() mutable {
            auto bild = std::make_shared<Sendung>();
            try {
                bild->kodiert = kodieren();
            } catch (const std::exception&) {
                bild->fehlgeschlagen = true;
            }
            auto fertig = [handler = std::move(handler), bild](asio::error_code ec,
                                                               std::size_t) mutable {
                bild->geschrieben = !ec;
                std::move(handler)(std::move(bild));
            };
            if (bild->fehlgeschlagen || !bild->kodiert.aufgenommen || !bild->kodiert.gueltig ||
                halt->gestoppt) {
                asio::post(zurueck, [fertig = std::move(fertig)]() mutable {
                    std::move(fertig)(asio::error::operation_aborted, 0);
                });
                return;
            }
            bild->sendestart = takt->jetzt();
            bildstrom.async_ganz_schreiben(asio::buffer(bild->kodiert.bytes),
                                           asio::bind_executor(zurueck, std::move(fertig)));
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::shared_ptr<Sendung>)>(
        std::move(start), asio::use_awaitable);
}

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

        // Capture and encoding in one job: the picture stays on the worker that took it.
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
        auto bild =
            co_await kodieren_und_schreiben(arbeiter, bildstrom, takt, halt, std::move(kodieren));
        // Silently when there is no picture.
        if (halt->gestoppt || bild->fehlgeschlagen || !bild->kodiert.aufgenommen) co_return;
        kachelzustand = std::move(bild->kodiert.zustand);
        if (!bild->geschrieben) {
            verbindung.schliessen(code_normal, grund_bild);
            co_return;
        }
        const auto gesendet = takt->jetzt();
        if (gewaehlt == Qualitaet::Auto) {
            // Only the writing counts: how fast the transport takes the frame.
            const auto d =
                std::chrono::duration_cast<std::chrono::milliseconds>(gesendet - bild->sendestart);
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
