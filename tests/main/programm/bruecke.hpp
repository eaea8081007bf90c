#pragma once
// The command bridge of one program for the tests: the dispatcher over a fresh state, the page's
// events recorded, the session doubles for the screen and the input device.

#include "attrappen.hpp"
#include "laufwerk.hpp"

#include <tandolin/main/befehle.hpp>
#include <tandolin/main/oberflaeche.hpp>

#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tandolin {

// The events the page receives, in order: name and payload.
struct Aufzeichnung : test::Protokoll {
    void hinzu(std::string_view ereignis, std::string nutzlast) {
        aendern([&] { ereignisse.emplace_back(std::string(ereignis), std::move(nutzlast)); });
    }
    std::vector<std::pair<std::string, std::string>> ereignisse;
};

struct Bruecke {
    test::Laufwerk laufzeit{1};  // one thread
    std::shared_ptr<Aufzeichnung> aufzeichnung = std::make_shared<Aufzeichnung>();
    std::vector<std::string> argumente{"/pfad/tandolin"};
    std::shared_ptr<test::Bildschirm> bildschirm = std::make_shared<test::Bildschirm>(320, 200);
    std::shared_ptr<test::Eingaben> eingaben = std::make_shared<test::Eingaben>();
    std::shared_ptr<Umgebung> umgebung = [this] {
        auto u = std::make_shared<Umgebung>();
        u->zustand = std::make_shared<Zustand>();
        u->laufzeit = Laufzeit{laufzeit.io.get_executor(), laufzeit.io.get_executor()};
        u->oberflaeche = [z = u->zustand, a = aufzeichnung] {
            return std::make_shared<Oberflaeche>(
                z, [a](std::string_view e, std::string n) { a->hinzu(e, std::move(n)); });
        };
        u->bildquelle = [this] { return std::make_unique<test::Bildquelle_>(bildschirm); };
        u->eingabegeraet = [this] { return std::make_unique<test::Geraet_>(eingaben); };
        u->argumente = [this] { return argumente; };
        return u;
    }();

    struct Ausgang {
        bool genommen = false;
        bool ok = false;
        std::string text;
    };

    // Calls the dispatcher; the future holds the answer (tasks answer on the runtime's thread).
    std::future<Ausgang> spaeter(std::string name, std::string args = "{}") {
        auto versprechen = std::make_shared<std::promise<Ausgang>>();
        auto antwort = versprechen->get_future();
        schale::Antwort a([versprechen](bool ok, std::string text) {
            versprechen->set_value({true, ok, std::move(text)});
        });
        if (!befehl_verteilen(umgebung, schale::Anfrage{name, std::move(args), a})) {
            std::promise<Ausgang> nicht;
            nicht.set_value({});
            return nicht.get_future();
        }
        return antwort;
    }
    // Calls the dispatcher and waits for the answer.
    Ausgang rufen(std::string name, std::string args = "{}") {
        return spaeter(std::move(name), std::move(args)).get();
    }
};

}  // namespace tandolin
