// The guest's reception: takes helpers one after the other while the code is valid, greets,
// asks the guest, refuses or runs the session, and reports the one end of the request.

#include "gast.hpp"
#include "intern.hpp"

#include <tandolin/einmal_kanal.hpp>
#include <tandolin/proto/rahmen.hpp>
#include <tandolin/sitzung/text.hpp>

#include <algorithm>
#include <chrono>

namespace tandolin::intern {
namespace {

using Uhr = std::chrono::steady_clock;

constexpr std::string_view abgelaufen = "Der Code ist abgelaufen.";
constexpr std::string_view keine_antwort = "keine Antwort";
constexpr std::string_view andere_version =
    "Andere Tandolin-Version \xE2\x80\x93 bitte beide aktualisieren.";
constexpr std::string_view nicht_zugelassen = "Nicht zugelassen.";

struct Empfang {
    std::shared_ptr<Hilferuf> hilferuf;
    std::shared_ptr<GastOberflaeche> oberflaeche;
    std::unique_ptr<Bildquelle> bildquelle;
    std::unique_ptr<Eingabegeraet> eingabegeraet;
    Zeiten zeiten;
    Uhr::time_point frist;
};

// The next attempt, bounded by the time left; an attempt already waiting is taken even at zero.
asio::awaitable<std::optional<netz::Versuch>> naechster_versuch(Empfang& e) {
    netz::Endpunkt& endpunkt = e.hilferuf->endpunkt;
    if (auto wartend = endpunkt.wartender_versuch()) co_return wartend;
    const auto rest = e.frist - Uhr::now();
    if (rest <= Uhr::duration::zero()) co_return std::nullopt;
    auto versuch = co_await mit_frist(endpunkt.annehmen(), rest);
    if (!versuch) co_return std::nullopt;
    co_return std::move(*versuch);
}

// Asks the guest; true only for a yes in time. The end of the request ends the wait at once.
asio::awaitable<bool> zulassen(Empfang& e, const std::string& name) {
    using namespace asio::experimental::awaitable_operators;
    auto [sender, empfaenger] = EinmalKanal<bool>::erzeugen(co_await asio::this_coro::executor);
    e.oberflaeche->gast_fragen(name, std::move(sender));
    auto antwort_oder_ende = empfaenger.empfangen() || e.hilferuf->seite->geschlossen();
    auto ausgang = co_await mit_frist(std::move(antwort_oder_ende), e.zeiten.frage);
    co_return ausgang && ausgang->index() == 0 && std::get<0>(*ausgang) == true;
}

// Refuses a helper that was not admitted: the reason, a pause, the close. The pause lets the
// reason arrive first; it is skipped when nothing can arrive any more.
asio::awaitable<void> ablehnen(Empfang& e, netz::Verbindung& verbindung, netz::Bidistrom& strom) {
    const Steuer absage{Abgelehnt{std::string(nicht_zugelassen)}};
    const auto geschrieben = co_await nachricht_schreiben(strom.senden, absage);
    if (geschrieben && e.hilferuf->seite->offen()) co_await schlafen(e.zeiten.ablehnung_pause);
    verbindung.schliessen(code_abgelehnt, grund_abgelehnt);
}

// Handles one attempt. nullopt: go on with the next pass; otherwise the reception's result.
asio::awaitable<std::optional<Ergebnis<std::string>>> helfer_bedienen(Empfang& e,
                                                                      netz::Versuch versuch) {
    auto verbindung = co_await versuch.aufbauen();
    if (!verbindung) co_return std::nullopt;

    // The stream and the whole Hallo within the stream wait, and never past the code's validity:
    // a peer that stalls half-way is dropped, so it cannot hold the code.
    const auto bis = Uhr::now() + e.zeiten.strom_warten;
    auto strom = co_await mit_frist(verbindung->bidi_annehmen(), e.zeiten.strom_warten);
    if (!strom) co_return Ergebnis<std::string>(Fehler(std::string(keine_antwort)));
    if (!*strom) co_return std::nullopt;
    netz::Bidistrom steuerstrom = std::move(**strom);

    const auto hallo_frist = std::max(std::min(bis, e.frist) - Uhr::now(), Uhr::duration::zero());
    auto gelesen = co_await mit_frist(nachricht_lesen(steuerstrom.empfangen), hallo_frist);
    if (!gelesen) co_return std::nullopt;
    const auto& erste = *gelesen;
    if (!erste || !std::holds_alternative<Hallo>(*erste)) co_return std::nullopt;
    const Hallo& hallo = std::get<Hallo>(*erste);
    if (hallo.version != protokoll_version) {
        const Steuer absage{Abgelehnt{std::string(andere_version)}};
        (void)co_await nachricht_schreiben(steuerstrom.senden, absage);
        co_return std::nullopt;
    }

    std::string name = name_saeubern(hallo.name);
    if (!co_await zulassen(e, name)) {
        co_await ablehnen(e, *verbindung, steuerstrom);
        co_return std::nullopt;
    }
    co_return co_await gast_sitzung(e.hilferuf, std::move(*verbindung), std::move(steuerstrom),
                                    std::move(name), e.oberflaeche, std::move(e.bildquelle),
                                    std::move(e.eingabegeraet));
}

asio::awaitable<Ergebnis<std::string>> empfangen(Empfang& e) {
    for (;;) {
        auto versuch = co_await naechster_versuch(e);
        if (!versuch) co_return Fehler(std::string(abgelaufen));
        if (auto ende = co_await helfer_bedienen(e, std::move(*versuch)))
            co_return std::move(*ende);
    }
}

}  // namespace

asio::awaitable<void> gast_empfang(std::shared_ptr<Hilferuf> hilferuf,
                                   std::shared_ptr<GastOberflaeche> oberflaeche,
                                   std::unique_ptr<Bildquelle> bildquelle,
                                   std::unique_ptr<Eingabegeraet> eingabegeraet, Zeiten zeiten) {
    Empfang e{std::move(hilferuf),
              std::move(oberflaeche),
              std::move(bildquelle),
              std::move(eingabegeraet),
              zeiten,
              Uhr::now() + zeiten.gueltigkeit};
    auto ergebnis = co_await empfangen(e);
    std::string grund = ergebnis ? std::move(*ergebnis) : ergebnis.fehler().nachricht();
    e.oberflaeche->gast_melden(gast::Beendet{std::move(grund)});
    co_await e.hilferuf->endpunkt.schliessen();
}

}  // namespace tandolin::intern
