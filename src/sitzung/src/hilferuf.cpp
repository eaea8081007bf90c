// The guest's handle: building the endpoint, starting a request, control permission, ending.

#include "gast.hpp"
#include "intern.hpp"

#include <tandolin/proto/rahmen.hpp>
#include <tandolin/sitzung/sitzung.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <asio/strand.hpp>

namespace tandolin {

// Binds endpoints and gives the guest its handle on a request for help. gast_starten puts the page
// behind a Seitenweg, spawns the reception on a strand and returns the Hilferuf, through which
// steuern_setzen and gast_schliessen reach a session that may be running. What they share with it
// is either atomic or used under a lock.
asio::awaitable<Ergebnis<netz::Endpunkt>> endpunkt_bauen(std::optional<netz::Schluessel> schluessel,
                                                         netz::Einstellungen einstellungen) {
    netz::EndpunktKonfiguration konfiguration{
        .schluessel = schluessel,
        .alpn = {std::string(alpn_name)},
        .netz = std::move(einstellungen),
    };
    auto endpunkt = co_await netz::Endpunkt::binden(std::move(konfiguration));
    if (!endpunkt) co_return Fehler(endpunkt.fehler().nachricht());
    co_return std::move(*endpunkt);
}

asio::awaitable<void> online_abwarten(netz::Endpunkt endpunkt, std::chrono::milliseconds frist) {
    // The outcome is dropped, so the caller cannot tell being online from running out of time.
    auto warten = mit_frist(endpunkt.online_warten(), frist);
    (void)co_await std::move(warten);
}

std::shared_ptr<Hilferuf> gast_starten(netz::Endpunkt endpunkt,
                                       std::shared_ptr<GastOberflaeche> oberflaeche,
                                       std::unique_ptr<Bildquelle> bildquelle,
                                       std::unique_ptr<Eingabegeraet> eingabegeraet,
                                       Laufzeit laufzeit, Zeiten zeiten) {
    // The reception gets this wrapper as its page, so closing it also cuts off the session's
    // reports.
    auto seite = std::make_shared<intern::Seitenweg>(std::move(oberflaeche), laufzeit.aufgaben);
    auto hilferuf = std::make_shared<Hilferuf>(std::move(endpunkt), laufzeit, seite,
                                               std::make_shared<intern::Eingabestelle>());
    // Sent before the reception is spawned, so it precedes the request's other reports.
    seite->gast_melden(gast::Wartet{});
    // The reception, its session and the frame sender share one strand, so the session can stop
    // the sender safely.
    auto strang = asio::make_strand(laufzeit.aufgaben);
    asio::co_spawn(strang,
                   intern::gast_empfang(hilferuf, std::move(seite), std::move(bildquelle),
                                        std::move(eingabegeraet), zeiten),
                   AufgabeEnde("gast_empfang"));
    return hilferuf;
}

asio::awaitable<void> steuern_setzen(std::shared_ptr<Hilferuf> hilferuf, bool erlaubt) {
    // The flag changes before the release: an input that takes the device's lock later sees false,
    // and one already holding it finishes first, so its press is released too.
    hilferuf->steuern_erlaubt->store(erlaubt);
    if (!erlaubt) {
        // What the helper holds pressed goes up now: its releases would arrive too late.
        auto loslassen = [stelle = hilferuf->eingabe] { return intern::alles_loslassen(*stelle); };
        (void)co_await intern::auf_arbeiter(hilferuf->laufzeit.arbeiter, loslassen);
    }
    Steuersender& sender = *hilferuf->steuer_sender;
    auto sperre = co_await sender.sperre.sperren();
    // Without a half no helper has been welcomed yet. Nothing is lost, since begruessen reads the
    // flag under this same lock before it publishes the half.
    if (sender.haelfte) {
        const Steuer steuern{Steuern{erlaubt}};
        (void)co_await nachricht_schreiben(*sender.haelfte, steuern);
    }
}

void gast_schliessen(const std::shared_ptr<Hilferuf>& hilferuf) {
    // The page is cut off first, so the Beendet that the reception reports once the connection
    // closes no longer reaches it.
    hilferuf->seite->schliessen();
    {
        std::lock_guard sperre(hilferuf->verbindung->sperre);
        if (hilferuf->verbindung->verbindung)
            hilferuf->verbindung->verbindung->schliessen(intern::code_normal,
                                                         intern::grund_beendet);
    }
    // Posted, so this works from threads outside the runtime too (the shell's event loop).
    asio::co_spawn(
        asio::make_strand(hilferuf->laufzeit.aufgaben),
        [endpunkt = hilferuf->endpunkt]() mutable -> asio::awaitable<void> {
            // co_spawn keeps the lambda and its endpoint handle until the coroutine ends, so the
            // caller may drop the Hilferuf at once.
            co_await endpunkt.schliessen();
        },
        AufgabeEnde("endpunkt_schliessen"));
}

namespace intern {

// The page runs with the lock held, which makes schliessen wait for a report under way. It must
// not call gast_schliessen from inside, as the mutex is not recursive.
void Seitenweg::gast_melden(GastEreignis ereignis) {
    std::lock_guard sperre(sperre_);
    if (seite_) seite_->gast_melden(std::move(ereignis));
}

void Seitenweg::gast_fragen(std::string name, Antwortsender antwort) {
    std::lock_guard sperre(sperre_);
    if (seite_) seite_->gast_fragen(std::move(name), std::move(antwort));
}

void Seitenweg::schliessen() {
    std::lock_guard sperre(sperre_);
    seite_.reset();
    // The channel stays closed, so a wait begun later ends at once and a second call changes
    // nothing.
    signal_.close();
}

bool Seitenweg::offen() {
    std::lock_guard sperre(sperre_);
    return seite_ != nullptr;
}

// as_tuple turns the channel's error into a value. Thrown as an exception, it would not count as a
// finished side of the || in zulassen, and the question would keep waiting.
asio::awaitable<void> Seitenweg::geschlossen() {
    // Nothing is ever sent: the wait ends with the close.
    (void)co_await signal_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace intern
}  // namespace tandolin
