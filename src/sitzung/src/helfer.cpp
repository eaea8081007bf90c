// The helper's side: connect and handshake, the picture and control readers, sending, ending.

#include "intern.hpp"

#include <tandolin/code/code.hpp>
#include <tandolin/proto/bildstrom.hpp>
#include <tandolin/proto/rahmen.hpp>
#include <tandolin/sitzung/sitzung.hpp>
#include <tandolin/sitzung/text.hpp>

namespace tandolin {
namespace {

// Dials the guest that a typed code leads to, greets it and waits for its decision; each failing
// step on the way ends helfer_verbinden with a Fehler. On success two detached readers carry on,
// one for pictures and one for control messages, and the end of the session then reaches the page
// as a report. The control stream is split: its receiving half belongs to the control reader, its
// send half sits in the session's Steuersender, whose lock helfer_senden and helfer_trennen take
// first.
constexpr std::string_view nicht_gefunden =
    "Der Rechner wurde nicht gefunden. Stimmt der Code, und ist Tandolin dort offen?";
constexpr std::string_view keine_antwort = "Keine Antwort";
constexpr std::string_view unerwartet = "Unerwartete Antwort";
constexpr std::string_view hilfe_beendet = "Die Hilfe wurde beendet.";
constexpr std::string_view verbindung_beendet = "Verbindung beendet.";
constexpr std::size_t code_ziffern = 6;

// Hands every picture message to the page, in stream order, until the first error.
asio::awaitable<void> bilder_empfangen(netz::Verbindung verbindung,
                                       std::shared_ptr<HelferOberflaeche> oberflaeche) {
    auto bildstrom = co_await verbindung.uni_annehmen();
    if (!bildstrom) co_return;
    for (;;) {
        auto nachricht = co_await bildnachricht_lesen(*bildstrom);
        // Ends silently, because steuer_empfangen is the one to report the end of the session.
        if (!nachricht) co_return;
        oberflaeche->bild_melden(std::move(*nachricht));
    }
}

// Reports permission changes and, once, the end of the session.
asio::awaitable<void> steuer_empfangen(netz::Empfangshaelfte empfang,
                                       std::shared_ptr<HelferOberflaeche> oberflaeche) {
    // Both exits report Beendet right before returning, so the page gets it once; messages other
    // than Steuern and Tschuess are skipped.
    for (;;) {
        auto nachricht = co_await nachricht_lesen(empfang);
        if (!nachricht) {
            oberflaeche->helfer_melden(helfer::Beendet{std::string(verbindung_beendet)});
            co_return;
        }
        if (auto* s = std::get_if<Steuern>(&*nachricht)) {
            oberflaeche->helfer_melden(helfer::Steuern{s->erlaubt});
        } else if (std::holds_alternative<Tschuess>(*nachricht)) {
            oberflaeche->helfer_melden(helfer::Beendet{std::string(hilfe_beendet)});
            co_return;
        }
    }
}

// The guest's decision on the Hallo: its Willkommen, or the text the call fails with.
Ergebnis<Willkommen> antwort_pruefen(Steuer antwort) {
    if (auto* w = std::get_if<Willkommen>(&antwort)) return *w;
    // The guest's own words become the error text, for example "Nicht zugelassen." after a no.
    if (auto* a = std::get_if<Abgelehnt>(&antwort)) return Fehler(std::move(a->grund));
    return Fehler(std::string(unerwartet));
}

}  // namespace

asio::awaitable<Ergebnis<std::shared_ptr<HelferSitzung>>> helfer_verbinden(
    std::string_view eingabe, std::string_view name, std::shared_ptr<HelferOberflaeche> oberflaeche,
    Zeiten zeiten, netz::Einstellungen einstellungen) {
    const std::string ziffern = nur_ziffern(eingabe);
    // A result of 5 or 7 characters fails here, before any endpoint is bound.
    if (ziffern.size() != code_ziffern) co_return Fehler("CODE");
    auto endpunkt = co_await endpunkt_bauen(std::nullopt, std::move(einstellungen));
    if (!endpunkt) co_return endpunkt.fehler();
    const std::string helfername = name_fuer_hallo(name);
    const netz::Kennung gast = kennung_berechnen(schluessel_ableiten(ziffern));

    auto verbunden =
        co_await mit_frist(endpunkt->verbinden(gast, alpn_name), zeiten.verbinden, nicht_gefunden);
    if (!verbunden) co_return Fehler(verbunden.fehler().nachricht());
    netz::Verbindung verbindung = std::move(*verbunden);

    auto strom = co_await verbindung.bidi_oeffnen();
    if (!strom) co_return Fehler(strom.fehler().nachricht());
    // Hallo has to come first: the guest drops an attempt that opens with anything else, and
    // answers a different version with Abgelehnt.
    const Steuer gruss{Hallo{protokoll_version, helfername}};
    auto hallo = co_await nachricht_schreiben(strom->senden, gruss);
    if (!hallo) co_return Fehler(hallo.fehler().nachricht());

    // This wait spans the guest's whole decision. Its question may take up to zeiten.frage and the
    // first capture follows before Willkommen is written, so a shorter zeiten.antwort gives up
    // while the guest can still say yes.
    auto gelesen =
        co_await mit_frist(nachricht_lesen(strom->empfangen), zeiten.antwort, keine_antwort);
    if (!gelesen) co_return Fehler(gelesen.fehler().nachricht());
    auto willkommen = antwort_pruefen(std::move(*gelesen));
    if (!willkommen) co_return willkommen.fehler();

    // Reported before the readers start, so the page knows the picture size before the first
    // picture or permission arrives.
    oberflaeche->helfer_melden(helfer::Verbunden{willkommen->breite, willkommen->hoehe});
    const auto ex = co_await asio::this_coro::executor;
    auto sender = std::make_shared<Steuersender>(ex);
    // Filled before the session is handed out; helfer_senden dereferences the half without a
    // check.
    sender->haelfte = std::move(strom->senden);
    auto sitzung = std::make_shared<HelferSitzung>(HelferSitzung{verbindung, std::move(sender)});
    asio::co_spawn(ex, bilder_empfangen(verbindung, oberflaeche), AufgabeEnde("bilder_empfangen"));
    asio::co_spawn(ex, steuer_empfangen(std::move(strom->empfangen), oberflaeche),
                   AufgabeEnde("steuer_empfangen"));
    co_return sitzung;
}

// The lock is held for the whole write, so messages sent at the same time cannot mix on the
// stream. The session is taken by reference and must outlive the wait.
asio::awaitable<Ergebnis<void>> helfer_senden(const HelferSitzung& sitzung, Steuer nachricht) {
    Steuersender& sender = *sitzung.steuer_sender;
    auto sperre = co_await sender.sperre.sperren();
    co_return co_await nachricht_schreiben(*sender.haelfte, nachricht);
}

asio::awaitable<void> helfer_trennen(std::shared_ptr<HelferSitzung> sitzung, Zeiten zeiten) {
    Steuer tschuess{Tschuess{}};
    (void)co_await helfer_senden(*sitzung, std::move(tschuess));
    co_await intern::schlafen(zeiten.trennen_pause);
    // The close would overtake a Tschuess still waiting for another try on a lossy path, and
    // the guest would read a broken connection instead of the end of the help.
    const auto rest = zeiten.trennen_hoechstens - zeiten.trennen_pause;
    // The limit includes the pause: with a pause of 200 ms and a limit of 1000 ms, 800 ms remain
    // for the delivery. With equal values this wait is skipped.
    if (rest > std::chrono::milliseconds::zero()) {
        std::optional<netz::Sendehaelfte> haelfte;
        {
            // Only the copy is made under the lock, so waiting for the delivery does not block
            // other senders.
            auto sperre = co_await sitzung->steuer_sender->sperre.sperren();
            haelfte = sitzung->steuer_sender->haelfte;
        }
        if (haelfte) {
            auto zugestellt = haelfte->zugestellt();
            (void)co_await mit_frist(std::move(zugestellt), rest);
        }
    }
    sitzung->verbindung.schliessen(intern::code_normal, intern::grund_ende);
}

}  // namespace tandolin
