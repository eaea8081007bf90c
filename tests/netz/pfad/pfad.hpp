#pragma once
// The cases of the path matrix and one session across a case's link, shared by the path-matrix
// test and its benchmark. A guest and a helper sit in network namespaces of their own, joined
// by one link that delays, loses and narrows what crosses it (wirefilter, "LR" = guest to
// helper); the directory node sits beside the helper, so the guest reaches it across the link.

#include "namensraum.hpp"

#include <map>
#include <random>

namespace tandolin::test::pfad {

using namespace tandolin::test::namensraum;

struct Fall {
    const char* name;
    const char* wirefilter;
    int kurz_sekunden;  // the session's length in the short form (CI); 0: benchmark only
};

// Each direction delays by half the round trip. The uplinks queue at most about 250 ms.
inline const Fall faelle[] = {
    {"lan", "", 4},
    {"rtt40_verlust1", "-d 20 -l 1", 4},
    {"rtt200_verlust5", "-d 100 -l 5", 0},
    {"rtt400_verlust10", "-d 200 -l 10", 0},
    {"hoch2mbit_rtt60", "-d 30 -b LR250000 -c LR62500", 0},
    {"hoch10mbit_rtt60", "-d 30 -b LR1250000 -c LR312500", 6},
    {"buendel_rtt40", "-d 20 -l 2 -L 4", 4},
};

// "a=1 b=2" → {a: 1, b: 2}
inline std::map<std::string, std::string> paare(const std::string& zeilen) {
    std::map<std::string, std::string> m;
    std::istringstream s(zeilen);
    for (std::string wort; s >> wort;)
        if (auto gleich = wort.find('='); gleich != std::string::npos)
            m[wort.substr(0, gleich)] = wort.substr(gleich + 1);
    return m;
}

// The text after "ende=" up to the end of its line.
inline std::string ende(const std::string& aus) {
    const auto a = aus.find("ende=");
    if (a == std::string::npos) return "";
    return aus.substr(a + 5, aus.find('\n', a) - a - 5);
}

struct Ausgang {
    std::string fehler;        // empty when both sides ended normally
    std::string gast, helfer;  // what each side printed
};

// The namespaces of one case; removed again at the end.
class Aufbau {
  public:
    Aufbau() : praefix_(praefix()) {
        verwaiste_entfernen();
        char muster[] = "/tmp/tandolin-pfad-XXXXXX";
        if (::mkdtemp(muster) != nullptr) ordner_ = muster;
    }
    ~Aufbau() {
        sh("bash " + skript + " ab " + praefix_);
        if (!ordner_.empty()) sh("rm -rf " + ordner_);
    }
    Aufbau(const Aufbau&) = delete;
    Aufbau& operator=(const Aufbau&) = delete;

    bool auf(const Fall& fall) {
        return !ordner_.empty() && sh("bash " + skript + " weg " + praefix_ + " " + ordner_ + " " +
                                      fall.wirefilter) == 0;
    }
    std::string ns(const char* seite) const { return praefix_ + "-" + seite; }
    const std::string& ordner() const { return ordner_; }

    // One session: the guest shows `bild` ("voll" or "tippen"), the helper watches `sekunden`.
    Ausgang sitzung(const std::string& seite_programm, int sekunden, const std::string& bild) {
        const auto netz_id = 1 + std::random_device{}() % 1'000'000'000;
        const pid_t dht = starten({"ip", "netns", "exec", ns("helfer"), "dhtnode", "-s", "-p",
                                   "4222", "-n", std::to_string(netz_id)},
                                  ordner_ + "/dht.out");
        const std::string einstellungen = ordner_ + "/netz";
        std::ofstream(einstellungen) << "dht=10.0.9.3:4222\nnetz=" << netz_id << "\nloopback=0\n";
        const pid_t gast = starten(
            {"ip", "netns", "exec", ns("gast"), seite_programm, "gast", einstellungen, bild},
            ordner_ + "/gast.out");
        std::string code;
        for (int i = 0; i < 1500 && code.empty(); ++i) {
            code = paare(lesen(ordner_ + "/gast.out"))["code"];
            if (code.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Ausgang a;
        int rc_helfer = -2;
        if (code.size() == 6) {
            const pid_t helfer =
                starten({"ip", "netns", "exec", ns("helfer"), seite_programm, "helfer",
                         einstellungen, code, std::to_string(sekunden), bild},
                        ordner_ + "/helfer.out");
            rc_helfer = warten(helfer, std::chrono::seconds(90 + sekunden));
        }
        const int rc_gast = warten(gast, std::chrono::seconds(30));
        ::kill(dht, SIGTERM);
        warten(dht, std::chrono::seconds(5));
        a.gast = lesen(ordner_ + "/gast.out");
        a.helfer = lesen(ordner_ + "/helfer.out");
        if (rc_helfer != 0)
            a.fehler += "helper: " + std::to_string(rc_helfer) + " " + a.helfer +
                        lesen(ordner_ + "/helfer.out.err");
        if (rc_gast != 0)
            a.fehler += "guest: " + std::to_string(rc_gast) + " " + a.gast +
                        lesen(ordner_ + "/gast.out.err");
        return a;
    }

  private:
    std::string praefix_, ordner_;
};

}  // namespace tandolin::test::pfad
