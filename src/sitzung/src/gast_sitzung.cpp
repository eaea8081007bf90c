// One admitted helper's session on the guest's side: welcome, permission, pictures, and the
// control loop that serves mode changes, inputs, full-frame requests and the goodbye.

#include "gast.hpp"
#include "intern.hpp"

#include <tandolin/proto/rahmen.hpp>

namespace tandolin::intern {
namespace {

constexpr std::string_view verbindung_beendet = "Verbindung beendet.";
constexpr std::string_view hat_beendet = " hat die Hilfe beendet.";

struct Geraet {
    std::mutex sperre;
    std::unique_ptr<Eingabegeraet> geraet;
};

struct Schleife {
    std::shared_ptr<Hilferuf> hilferuf;
    std::uint32_t breite;
    std::uint32_t hoehe;
    std::shared_ptr<Modusstand> modus;
    std::shared_ptr<std::atomic<bool>> vollbild_faellig;
    std::shared_ptr<Geraet> geraet;
    const std::string& helfername;
};

// Applies one input on a blocking worker while control is allowed; its outcome is dropped.
asio::awaitable<void> eingabe_anwenden(Schleife& s, Eingabe eingabe) {
    if (!s.hilferuf->steuern_erlaubt->load()) co_return;
    auto ausfuehren = [geraet = s.geraet, eingabe = std::move(eingabe), b = s.breite, h = s.hoehe] {
        std::lock_guard sperre(geraet->sperre);
        return geraet->geraet->eingabe_ausfuehren(eingabe, b, h);
    };
    (void)co_await auf_arbeiter(s.hilferuf->laufzeit.arbeiter, std::move(ausfuehren));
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
                                           const Aufnahme& bild) {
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
    auto aufnehmen = [quelle] {
        std::lock_guard sperre(quelle->sperre);
        return quelle->quelle->bildschirm_aufnehmen();
    };
    auto erstes = co_await auf_arbeiter(arbeiter, aufnehmen);
    if (!erstes) co_return erstes.fehler();
    if (!*erstes) co_return (*erstes).fehler();
    const Aufnahme& bild = **erstes;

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
                                 arbeiter, halt),
                   AufgabeEnde("bilder_senden"));

    auto geraet = std::make_shared<Geraet>();
    geraet->geraet = std::move(eingabegeraet);
    Schleife schleife{hilferuf,         bild.breite, bild.hoehe, modus,
                      vollbild_faellig, geraet,      helfername};
    std::string grund = co_await steuerschleife(schleife, steuerstrom.empfangen);

    halt->ausloesen();
    verbindung.schliessen(code_normal, grund_ende);
    co_return grund;
}

}  // namespace tandolin::intern
