#pragma once
// The cases of the path matrix and one session across a case's link, shared by the path-matrix
// test and its benchmark. A guest and a helper sit in network namespaces of their own, joined
// by one link that delays, loses and narrows what crosses it (wirefilter, "LR" = guest to
// helper); the directory node sits beside the helper, so the guest reaches it across the link.
// The same sessions run in the NAT matrix's cases too, where the sides reach each other only
// through the public servers (a relay that a firewall lets them reach only over TCP or TLS).

#include "oeffentlich.hpp"

#include <map>
#include <memory>
#include <random>

namespace tandolin::test::pfad {

using namespace tandolin::test::namensraum;

struct Fall {
    const char* name;
    const char* wirefilter;
    int kurz_sekunden;  // the session's length in the short form (CI)
    int anker_mb;       // what the benchmark's bulk transfers move
};

// Each direction delays by half the round trip. The uplinks queue at most about 250 ms.
inline const Fall faelle[] = {
    {"lan", "", 4, 50},
    {"rtt40_verlust1", "-d 20 -l 1", 4, 20},
    {"rtt200_verlust5", "-d 100 -l 5", 8, 10},
    {"rtt400_verlust10", "-d 200 -l 10", 15, 5},
    {"hoch2mbit_rtt60", "-d 30 -b LR250000 -c LR62500", 10, 3},
    {"hoch10mbit_rtt60", "-d 30 -b LR1250000 -c LR312500", 6, 10},
    {"buendel_rtt40", "-d 20 -l 2 -L 4", 4, 20},
};

// A NAT matrix case and the relays its sides are given besides the one over UDP. Where a
// firewall lets only TCP out, the sessions go through the relay over TCP or over TLS.
struct Umweg {
    const char* name;
    const char* fall;
    Relais relais;
};

// The first is the anchor: both sides behind symmetric NATs, relayed over UDP.
inline const Umweg umwege[] = {
    {"symmetrisch_udp", "symmetrisch", Relais::udp}, {"tcp_gast_tcp", "tcp_gast", Relais::tcp},
    {"tcp_gast_tls", "tcp_gast", Relais::tls},       {"tcp_helfer_tcp", "tcp_helfer", Relais::tcp},
    {"tcp_helfer_tls", "tcp_helfer", Relais::tls},   {"tcp_beide_tcp", "tcp_beide", Relais::tcp},
    {"tcp_beide_tls", "tcp_beide", Relais::tls},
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
        einstellungen_ = ordner_ + "/netz";
    }
    ~Aufbau() {
        server_.reset();
        sh("bash " + skript + " ab " + praefix_);
        if (!ordner_.empty()) sh("rm -rf " + ordner_);
    }
    Aufbau(const Aufbau&) = delete;
    Aufbau& operator=(const Aufbau&) = delete;

    bool auf(const Fall& fall) {
        return !ordner_.empty() && sh("bash " + skript + " weg " + praefix_ + " " + ordner_ + " " +
                                      fall.wirefilter) == 0;
    }
    // A case of the NAT matrix with its public servers.
    bool auf(const Umweg& umweg) {
        if (ordner_.empty() || sh("bash " + skript + " auf " + praefix_ + " " + umweg.fall) != 0)
            return false;
        gast_ = "heim1";
        helfer_ = "heim2";
        server_ = std::make_unique<Oeffentlich>(praefix_, ordner_, false);
        relais_ = umweg.relais;
        return server_->relais_starten().empty();
    }

    // nftables rules in the guest's namespace: a fault on the link that the wire filter cannot
    // make.
    bool gast_regeln(const std::string& nft) {
        return sh("ip netns exec " + ns(gast_) + " nft -f - <<'NFT'\n" + nft + "\nNFT") == 0;
    }

    // One session: the guest shows `bild` ("voll" or "tippen"), the helper watches `sekunden`.
    Ausgang sitzung(int sekunden, const std::string& bild) {
        return paar({"gast", einstellungen_, bild},
                    {"helfer", einstellungen_, "CODE", std::to_string(sekunden), bild},
                    90 + sekunden);
    }
    // `bytes` from the guest to the helper on one QUIC stream, or over TCP (the anchor).
    Ausgang quic(std::uint64_t bytes) {
        const auto n = std::to_string(bytes);
        return paar({"gast-quic", einstellungen_, n}, {"helfer-quic", einstellungen_, "CODE", n},
                    600);
    }
    Ausgang tcp(std::uint64_t bytes) {
        const auto n = std::to_string(bytes);
        return paar({"helfer-tcp", n}, {"gast-tcp", "10.0.9.3", n}, 600, true);
    }

  private:
    // Starts the first side and, once it printed "code=" (or "bereit="), the second, whose
    // "CODE" argument becomes the code. With `umgekehrt` the first side runs beside the helper.
    Ausgang paar(std::vector<std::string> erste, std::vector<std::string> zweite, int frist,
                 bool umgekehrt = false) {
        const std::string a_ns = ns(umgekehrt ? helfer_ : gast_),
                          b_ns = ns(umgekehrt ? gast_ : helfer_);
        auto aufruf = [&](const std::string& n, std::vector<std::string> argv) {
            argv.insert(argv.begin(), {"ip", "netns", "exec", n, TANDOLIN_PFAD_SEITE});
            return argv;
        };
        // A fresh directory node for each pair: one that still holds the last pair's endpoints
        // can keep a new guest from being found.
        pid_t dht = 0;
        if (server_) {
            if (auto f = server_->verzeichnis_starten(); !f.empty()) return {f, "", ""};
            server_->einstellungen_schreiben(einstellungen_, relais_);
        } else {
            const auto netz_id = 1 + std::random_device{}() % 1'000'000'000;
            dht = starten({"ip", "netns", "exec", ns(helfer_), "dhtnode", "-s", "-p", "4222", "-n",
                           std::to_string(netz_id)},
                          ordner_ + "/dht.out");
            std::ofstream(einstellungen_)
                << "dht=10.0.9.3:4222\nnetz=" << netz_id << "\nloopback=0\n";
            for (int i = 0; i < 500; ++i) {
                if (sh("ip netns exec " + ns(helfer_) + " ss -Hlun 'sport = :4222' | grep -q .") ==
                    0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        std::remove((ordner_ + "/a.out").c_str());  // its code is read before the child opens it
        const pid_t a = starten(aufruf(a_ns, erste), ordner_ + "/a.out");
        std::string code;
        for (int i = 0; i < 1500 && code.empty(); ++i) {
            auto p = paare(lesen(ordner_ + "/a.out"));
            code = umgekehrt ? p["bereit"] : p["code"];
            if (code.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        int rc_b = -2;
        if (!code.empty()) {
            for (auto& wort : zweite)
                if (wort == "CODE") wort = code;
            rc_b = warten(starten(aufruf(b_ns, zweite), ordner_ + "/b.out"),
                          std::chrono::seconds(frist));
        }
        const int rc_a = warten(a, std::chrono::seconds(30));
        if (dht > 0) {
            ::kill(dht, SIGTERM);
            warten(dht, std::chrono::seconds(5));
        }
        Ausgang r;
        const std::string aus_a = lesen(ordner_ + "/a.out"), aus_b = lesen(ordner_ + "/b.out");
        r.gast = umgekehrt ? aus_b : aus_a;
        r.helfer = umgekehrt ? aus_a : aus_b;
        if (rc_a != 0)
            r.fehler += erste[0] + ": " + std::to_string(rc_a) + " " + aus_a +
                        lesen(ordner_ + "/a.out.err");
        if (rc_b != 0)
            r.fehler += zweite[0] + ": " + std::to_string(rc_b) + " " + aus_b +
                        lesen(ordner_ + "/b.out.err");
        return r;
    }

    std::string ns(const std::string& seite) const { return praefix_ + "-" + seite; }

    std::string praefix_, ordner_, einstellungen_;
    std::string gast_ = "gast", helfer_ = "helfer";  // their namespaces
    std::unique_ptr<Oeffentlich> server_;            // in a NAT matrix case
    Relais relais_ = Relais::udp;
};

}  // namespace tandolin::test::pfad
