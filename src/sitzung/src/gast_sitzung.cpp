// One admitted helper's session on the guest's side: welcome, permission, pictures, and the
// control loop that serves mode changes, inputs, full-frame requests and the goodbye.

#include "gast.hpp"
#include "intern.hpp"

#include <tandolin/kacheln/skalieren.hpp>
#include <tandolin/proto/rahmen.hpp>

#include <algorithm>
#include <optional>
#include <utility>

namespace tandolin::intern {
namespace {

constexpr std::string_view verbindung_beendet = "Verbindung beendet.";
constexpr std::string_view hat_beendet = " hat die Hilfe beendet.";

struct Schleife {
    std::shared_ptr<Hilferuf> hilferuf;
    std::shared_ptr<Modusstand> modus;
    std::shared_ptr<std::atomic<bool>> vollbild_faellig;
    const std::string& helfername;
};

// Applies one input on a blocking worker while control is allowed.
asio::awaitable<void> eingabe_anwenden(Schleife& s, Eingabe eingabe) {
    if (!s.hilferuf->steuern_erlaubt->load()) co_return;
    auto ausfuehren = [stelle = s.hilferuf->eingabe, erlaubt = s.hilferuf->steuern_erlaubt,
                       eingabe = std::move(eingabe)] {
        eingabe_ausfuehren(*stelle, *erlaubt, eingabe);
        return true;
    };
    (void)co_await auf_arbeiter(s.hilferuf->laufzeit.arbeiter, std::move(ausfuehren));
}

// The key or button an input presses or releases, in the form of its press, and whether it
// goes down. Every button name but "mitte" and "rechts" means the left button.
std::optional<std::pair<Eingabe, bool>> druck(const Eingabe& eingabe) {
    if (const auto* t = std::get_if<Taste>(&eingabe)) {
        return std::pair<Eingabe, bool>{Taste{t->taste, true}, t->unten};
    }
    if (const auto* k = std::get_if<Knopf>(&eingabe)) {
        std::string knopf = k->knopf == "mitte" || k->knopf == "rechts" ? k->knopf : "links";
        return std::pair<Eingabe, bool>{Knopf{std::move(knopf), true}, k->unten};
    }
    return std::nullopt;
}

Eingabe losgelassen(Eingabe druck) {
    std::visit(
        [](auto& e) {
            if constexpr (requires { e.unten; }) e.unten = false;
        },
        druck);
    return druck;
}

// Serves control messages until Tschuess or a read error; gives the reason of the end.
asio::awaitable<std::string> steuerschleife(Schleife& s, netz::Empfangshaelfte& empfang) {
    for (;;) {
        auto nachricht = co_await nachricht_lesen(empfang);
        if (!nachricht) co_return std::string(verbindung_beendet);
        if (auto* m = std::get_if<Modus>(&*nachricht)) {
            std::lock_guard sperre(s.modus->sperre);
            s.modus->wert = m->modus;
        } else if (auto* e = std::get_if<EingabeNachricht>(&*nachricht)) {
            co_await eingabe_anwenden(s, std::move(e->eingabe));
        } else if (std::holds_alternative<Vollbild>(*nachricht)) {
            s.vollbild_faellig->store(true);
        } else if (std::holds_alternative<Tschuess>(*nachricht)) {
            co_return s.helfername + std::string(hat_beendet);
        }
    }
}

// Welcome and the first permission, then the send half is published for steuern_setzen. The
// flag is read under the send lock, so a change in between always reaches the helper.
asio::awaitable<Ergebnis<void>> begruessen(Hilferuf& hilferuf, netz::Sendehaelfte senden,
                                           Bildgroesse bild) {
    const Steuer willkommen{Willkommen{bild.breite, bild.hoehe}};
    auto w = co_await nachricht_schreiben(senden, willkommen);
    if (!w) co_return w;
    Steuersender& sender = *hilferuf.steuer_sender;
    auto sperre = co_await sender.sperre.sperren();
    const Steuer steuern{Steuern{hilferuf.steuern_erlaubt->load()}};
    auto s = co_await nachricht_schreiben(senden, steuern);
    if (!s) co_return s;
    sender.haelfte = std::move(senden);
    co_return Ergebnis<void>{};
}

}  // namespace

asio::awaitable<Ergebnis<std::string>> gast_sitzung(
    std::shared_ptr<Hilferuf> hilferuf, netz::Verbindung verbindung, netz::Bidistrom steuerstrom,
    std::string helfername, std::shared_ptr<GastOberflaeche> oberflaeche,
    std::unique_ptr<Bildquelle> bildquelle, std::unique_ptr<Eingabegeraet> eingabegeraet) {
    {
        std::lock_guard sperre(hilferuf->verbindung->sperre);
        hilferuf->verbindung->verbindung = verbindung;
    }
    const auto arbeiter = hilferuf->laufzeit.arbeiter;
    auto quelle = std::make_shared<GeteilteQuelle>();
    quelle->quelle = std::move(bildquelle);
    // The first picture gives the session's size.
    auto aufnehmen = [quelle]() -> Ergebnis<Bildgroesse> {
        std::lock_guard sperre(quelle->sperre);
        Aufnahme erstes;
        if (auto a = quelle->quelle->bildschirm_aufnehmen(erstes); !a) return a.fehler();
        return Bildgroesse{erstes.bild().breite, erstes.bild().hoehe};
    };
    auto erstes = co_await auf_arbeiter(arbeiter, aufnehmen);
    if (!erstes) co_return erstes.fehler();
    if (!*erstes) co_return (*erstes).fehler();
    const Bildgroesse bild = **erstes;

    if (auto r = co_await begruessen(*hilferuf, std::move(steuerstrom.senden), bild); !r)
        co_return r.fehler();
    oberflaeche->gast_melden(gast::Verbunden{helfername});

    auto modus = std::make_shared<Modusstand>();
    auto vollbild_faellig = std::make_shared<std::atomic<bool>>(true);
    auto bildstrom = co_await verbindung.uni_oeffnen();
    if (!bildstrom) co_return bildstrom.fehler();

    const auto strang = co_await asio::this_coro::executor;
    auto halt = std::make_shared<Senderhalt>(strang);
    asio::co_spawn(strang,
                   bilder_senden(verbindung, std::move(*bildstrom), modus, vollbild_faellig, quelle,
                                 hilferuf->laufzeit, halt),
                   AufgabeEnde("bilder_senden"));

    {
        Eingabestelle& stelle = *hilferuf->eingabe;
        std::lock_guard sperre(stelle.sperre);
        stelle.geraet = std::move(eingabegeraet);
        stelle.breite = bild.breite;
        stelle.hoehe = bild.hoehe;
    }
    Schleife schleife{hilferuf, modus, vollbild_faellig, helfername};
    std::string grund = co_await steuerschleife(schleife, steuerstrom.empfangen);

    halt->ausloesen();
    verbindung.schliessen(code_normal, grund_ende);
    // Nothing the helper pressed stays down after the session, and the device goes with it.
    auto abgeben = [stelle = hilferuf->eingabe] { return alles_loslassen(*stelle, true); };
    (void)co_await auf_arbeiter(arbeiter, abgeben);
    co_return grund;
}

void eingabe_ausfuehren(Eingabestelle& stelle, const std::atomic<bool>& erlaubt,
                        const Eingabe& eingabe) {
    std::lock_guard sperre(stelle.sperre);
    if (!stelle.geraet || !erlaubt.load()) return;
    (void)stelle.geraet->eingabe_ausfuehren(eingabe, stelle.breite, stelle.hoehe);
    auto d = druck(eingabe);
    if (!d) return;
    auto& gehalten = stelle.gehalten;
    const auto it = std::find(gehalten.begin(), gehalten.end(), d->first);
    if (d->second && it == gehalten.end()) gehalten.push_back(std::move(d->first));
    if (!d->second && it != gehalten.end()) gehalten.erase(it);
}

std::size_t alles_loslassen(Eingabestelle& stelle, bool abgeben) {
    std::lock_guard sperre(stelle.sperre);
    const std::size_t anzahl = stelle.geraet ? stelle.gehalten.size() : 0;
    for (std::size_t i = 0; i < anzahl; ++i) {
        const Eingabe los = losgelassen(stelle.gehalten[i]);
        (void)stelle.geraet->eingabe_ausfuehren(los, stelle.breite, stelle.hoehe);
    }
    stelle.gehalten.clear();
    if (abgeben) stelle.geraet.reset();
    return anzahl;
}

}  // namespace tandolin::intern
