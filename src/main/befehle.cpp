// The dispatcher and the seven small commands; the two session commands are in hilfe.cpp.
#include <tandolin/main/befehle.hpp>
#include <tandolin/proto/json.hpp>

#include <asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include <exception>

// Every awaited call is a named local first: GCC 12 mishandles temporaries inside a co_await
// expression.

namespace tandolin {
namespace {

using nlohmann::json;

std::string json_text(const json& wert) {
    return wert.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What a value is, for the reason of an argument error.
std::string beschreiben(const json& wert) {
    switch (wert.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean `" + json_text(wert) + "`";
        case json::value_t::number_unsigned:
        case json::value_t::number_integer:
            return "integer `" + json_text(wert) + "`";
        case json::value_t::number_float:
            return "floating point `" + json_text(wert) + "`";
        case json::value_t::string:
            return "string " + json_text(wert);
        case json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

// One command's arguments; decoding stops at the first argument that fails.
class Argumente {
  public:
    Argumente(std::string_view befehl, const std::string& text)
        : befehl_(befehl), werte_(json::parse(text, nullptr, false)) {
        if (!werte_.is_object()) werte_ = json::object();
    }

    // The raw value of a key that must be present.
    Ergebnis<json> roh(std::string_view schluessel) const {
        auto it = werte_.find(schluessel);
        if (it == werte_.end()) {
            return fehler(schluessel, "command " + befehl_ + " missing required key " +
                                          std::string(schluessel));
        }
        return *it;
    }

    Ergebnis<bool> wahrheitswert(std::string_view schluessel) const {
        auto w = roh(schluessel);
        if (!w) return w.fehler();
        if (!w->is_boolean()) {
            return fehler(schluessel, "invalid type: " + beschreiben(*w) + ", expected a boolean");
        }
        return w->get<bool>();
    }

    Ergebnis<std::string> text(std::string_view schluessel) const {
        auto w = roh(schluessel);
        if (!w) return w.fehler();
        if (!w->is_string()) {
            return fehler(schluessel, "invalid type: " + beschreiben(*w) + ", expected a string");
        }
        return w->get<std::string>();
    }

    // A value its own decoder reads (the quality mode, an input event).
    template <class T, class Leser>
    Ergebnis<T> gelesen(std::string_view schluessel, Leser leser) const {
        auto w = roh(schluessel);
        if (!w) return w.fehler();
        Ergebnis<T> wert = leser(*w);
        if (!wert) return fehler(schluessel, wert.fehler().nachricht());
        return wert;
    }

  private:
    Fehler fehler(std::string_view schluessel, const std::string& grund) const {
        return Fehler("invalid args `" + std::string(schluessel) + "` for command `" + befehl_ +
                      "`: " + grund);
    }

    std::string befehl_;
    json werte_;
};

void antworten(const Umgebung& u, const schale::Anfrage& a) {
    auto ja = Argumente(a.name, a.argumente).wahrheitswert("ja");
    if (!ja) return a.antwort.fehler(ja.fehler().nachricht());
    // The answer is sent while the slot is held, so a newer question cannot slip in between.
    u.zustand->antwort.nehmen_und([&](std::optional<Antwortsender>& sender) {
        if (sender) sender->senden(*ja);
    });
    a.antwort.erfolg("null");
}

void gast_beenden(const Umgebung& u, const schale::Anfrage& a) {
    u.zustand->hilferuf.nehmen_und([](std::optional<std::shared_ptr<Hilferuf>>& ruf) {
        if (ruf && *ruf) gast_schliessen(*ruf);
    });
    a.antwort.erfolg("null");
}

asio::awaitable<void> steuern(std::shared_ptr<const Umgebung> u, schale::Anfrage a) {
    auto erlaubt = Argumente(a.name, a.argumente).wahrheitswert("erlaubt");
    if (!erlaubt) co_return a.antwort.fehler(erlaubt.fehler().nachricht());
    if (auto ruf = u->zustand->hilferuf.kopieren(); ruf && *ruf) {
        auto setzen = steuern_setzen(*ruf, *erlaubt);
        co_await std::move(setzen);
    }
    a.antwort.erfolg("null");
}

asio::awaitable<void> eingabe(std::shared_ptr<const Umgebung> u, schale::Anfrage a) {
    auto e = Argumente(a.name, a.argumente).gelesen<Eingabe>("e", [](const json& w) {
        return eingabe_aus_json(w);
    });
    if (!e) co_return a.antwort.fehler(e.fehler().nachricht());
    auto senden = an_gast_senden(u->zustand, EingabeNachricht{*e});
    co_await std::move(senden);
    a.antwort.erfolg("null");
}

asio::awaitable<void> modus(std::shared_ptr<const Umgebung> u, schale::Anfrage a) {
    auto m = Argumente(a.name, a.argumente).gelesen<Qualitaet>("modus", [](const json& w) {
        return modus_aus_json(w);
    });
    if (!m) co_return a.antwort.fehler(m.fehler().nachricht());
    auto modus_senden = an_gast_senden(u->zustand, Modus{*m});
    co_await std::move(modus_senden);
    // The first frame after every change is whole.
    auto vollbild_senden = an_gast_senden(u->zustand, Vollbild{});
    co_await std::move(vollbild_senden);
    a.antwort.erfolg("null");
}

asio::awaitable<void> helfer_beenden(std::shared_ptr<const Umgebung> u, schale::Anfrage a) {
    if (auto sitzung = u->zustand->helfer_sitzung.nehmen(); sitzung && *sitzung) {
        auto trennen = helfer_trennen(std::move(*sitzung), u->zeiten);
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
    schale::Antwort antwort = a.antwort;
    asio::co_spawn(u->laufzeit.aufgaben, aufgabe(u, std::move(a)),
                   [antwort](std::exception_ptr fehler) {
                       if (!fehler) return;
                       try {
                           std::rethrow_exception(fehler);
                       } catch (const std::exception& e) {
                           antwort.fehler(e.what());
                       } catch (...) {
                           antwort.fehler("unknown error");
                       }
                   });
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

asio::awaitable<void> an_gast_senden(std::shared_ptr<Zustand> zustand, Steuer nachricht) {
    auto sitzung = zustand->helfer_sitzung.kopieren();
    if (!sitzung || !*sitzung) co_return;
    // A failed write does not reach the caller; the control reader reports the end.
    auto senden = helfer_senden(**sitzung, std::move(nachricht));
    auto ergebnis = co_await std::move(senden);
    (void)ergebnis;
}

}  // namespace tandolin
