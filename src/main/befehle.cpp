// The dispatcher and the seven small commands; the two session commands are in hilfe.cpp.
#include <tandolin/aufgabe.hpp>
#include <tandolin/main/befehle.hpp>
#include <tandolin/proto/argumente.hpp>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <string_view>

namespace tandolin {
namespace {

using nlohmann::json;

std::string json_text(const json& wert) {
    return wert.dump(-1, ' ', false, json::error_handler_t::replace);
}

void antworten(const Umgebung& u, const schale::Anfrage& a) {
    auto ja = Argumente(a.name, a.argumente).wahrheitswert("ja");
    if (!ja) return a.antwort.fehler(ja.fehler().nachricht());
    // The answer is sent while the slot is held, so a newer question cannot slip in between.
    u.zustand->antwort.nehmen_und([&](Antwortsender& sender) {
        if (sender) sender.senden(*ja);
    });
    a.antwort.erfolg("null");
}

void gast_beenden(const Umgebung& u, const schale::Anfrage& a) {
    hilferuf_beenden(*u.zustand);
    a.antwort.erfolg("null");
}

asio::awaitable<void> steuern(std::shared_ptr<const Umgebung> u, schale::Anfrage a) {
    auto erlaubt = Argumente(a.name, a.argumente).wahrheitswert("erlaubt");
    if (!erlaubt) co_return a.antwort.fehler(erlaubt.fehler().nachricht());
    if (auto ruf = u->zustand->hilferuf.kopieren()) {
        auto setzen = steuern_setzen(std::move(ruf), *erlaubt);
        co_await std::move(setzen);
    }
    a.antwort.erfolg("null");
}

asio::awaitable<void> eingabe(std::shared_ptr<const Umgebung> u, schale::Anfrage a) {
    auto e = Argumente(a.name, a.argumente).eingabe("e");
    if (!e) co_return a.antwort.fehler(e.fehler().nachricht());
    auto senden = an_gast_senden(u->zustand, EingabeNachricht{*e});
    co_await std::move(senden);
    a.antwort.erfolg("null");
}

asio::awaitable<void> modus(std::shared_ptr<const Umgebung> u, schale::Anfrage a) {
    auto m = Argumente(a.name, a.argumente).modus("modus");
    if (!m) co_return a.antwort.fehler(m.fehler().nachricht());
    auto modus_senden = an_gast_senden(u->zustand, Modus{*m});
    co_await std::move(modus_senden);
    // The first frame after every change is whole.
    auto vollbild_senden = an_gast_senden(u->zustand, Vollbild{});
    co_await std::move(vollbild_senden);
    a.antwort.erfolg("null");
}

asio::awaitable<void> helfer_beenden(std::shared_ptr<const Umgebung> u, schale::Anfrage a) {
    if (auto sitzung = u->zustand->helfer_sitzung.nehmen()) {
        auto trennen = helfer_trennen(std::move(sitzung), u->zeiten);
        co_await std::move(trennen);
    }
    a.antwort.erfolg("null");
}

asio::awaitable<void> hilfe_holen_befehl(std::shared_ptr<const Umgebung> u, schale::Anfrage a) {
    auto holen = hilfe_holen(u);
    auto code = co_await std::move(holen);
    if (!code) co_return a.antwort.fehler(code.fehler().nachricht());
    a.antwort.erfolg(json_text(*code));
}

asio::awaitable<void> helfen_befehl(std::shared_ptr<const Umgebung> u, schale::Anfrage a) {
    Argumente args(a.name, a.argumente);
    auto eingabe = args.text("eingabe");
    if (!eingabe) co_return a.antwort.fehler(eingabe.fehler().nachricht());
    auto name = args.text("name");
    if (!name) co_return a.antwort.fehler(name.fehler().nachricht());
    auto verbinden = helfen(u, std::move(*eingabe), std::move(*name));
    auto ergebnis = co_await std::move(verbinden);
    if (!ergebnis) co_return a.antwort.fehler(ergebnis.fehler().nachricht());
    a.antwort.erfolg("null");
}

using Aufgabe = asio::awaitable<void> (*)(std::shared_ptr<const Umgebung>, schale::Anfrage);

void starten(const std::shared_ptr<const Umgebung>& u, schale::Anfrage a, Aufgabe aufgabe) {
    // A task that ends with an exception still answers the page, with the exception's text.
    AufgabeEnde ende("Befehl " + a.name, [antwort = a.antwort](std::string_view grund) {
        antwort.fehler(std::string(grund));
    });
    // Each command on a strand of its own: the races against time within a task (parallel
    // groups) are not safe when their branches complete on different threads of the runtime.
    asio::co_spawn(asio::make_strand(u->laufzeit.aufgaben), aufgabe(u, std::move(a)),
                   std::move(ende));
}

}  // namespace

bool befehl_verteilen(const std::shared_ptr<const Umgebung>& umgebung, schale::Anfrage anfrage) {
    const std::string& n = anfrage.name;
    if (n == "vorgaben") {
        anfrage.antwort.erfolg(vorgaben_json(umgebung->argumente()));
    } else if (n == "antworten") {
        antworten(*umgebung, anfrage);
    } else if (n == "gast_beenden") {
        gast_beenden(*umgebung, anfrage);
    } else if (n == "hilfe_holen") {
        starten(umgebung, std::move(anfrage), hilfe_holen_befehl);
    } else if (n == "helfen") {
        starten(umgebung, std::move(anfrage), helfen_befehl);
    } else if (n == "steuern") {
        starten(umgebung, std::move(anfrage), steuern);
    } else if (n == "eingabe") {
        starten(umgebung, std::move(anfrage), eingabe);
    } else if (n == "modus") {
        starten(umgebung, std::move(anfrage), modus);
    } else if (n == "helfer_beenden") {
        starten(umgebung, std::move(anfrage), helfer_beenden);
    } else {
        return false;
    }
    return true;
}

void hilferuf_beenden(Zustand& zustand) {
    zustand.hilferuf.nehmen_und([](std::shared_ptr<Hilferuf>& ruf) {
        if (ruf) gast_schliessen(ruf);
    });
    // Only the stored request asks the guest, and once ended it asks no more: a question still
    // open is its own.
    zustand.antwort.nehmen();
}

asio::awaitable<void> an_gast_senden(std::shared_ptr<Zustand> zustand, Steuer nachricht) {
    auto sitzung = zustand->helfer_sitzung.kopieren();
    if (!sitzung) co_return;
    // A failed write does not reach the caller; the control reader reports the end.
    auto senden = helfer_senden(*sitzung, std::move(nachricht));
    auto ergebnis = co_await std::move(senden);
    (void)ergebnis;
}

}  // namespace tandolin
