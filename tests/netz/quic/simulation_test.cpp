// Two QUIC engines back to back on a simulated clock: no sockets, no threads, no real time.
// Each direction is a seeded link that drops, delays and reorders datagrams, so every case runs
// the same way each time and takes milliseconds however many seconds it simulates.

#include "quic/fehler.hpp"
#include "quic/maschine.hpp"

#include <gtest/gtest.h>
#include <asio/buffer.hpp>

#include <algorithm>
#include <queue>
#include <random>

namespace tandolin::netz::test {
namespace {

using detail::Identitaet;
using detail::QuicFehler;
using detail::QuicMaschine;
using detail::QuicParameter;
using detail::Zeitpunkt;
using Phase = QuicMaschine::Phase;

constexpr Zeitpunkt ms = 1'000'000;
constexpr Zeitpunkt s = 1000 * ms;

struct Strecke {
    double verlust = 0;    // share of datagrams dropped
    double umordnung = 0;  // share delayed by an extra half delay, overtaken by later ones
    Zeitpunkt verzoegerung = 10 * ms;
    std::uint64_t rate = 0;           // bytes per second; 0: no limit
    std::uint64_t warteschlange = 0;  // bytes queued in front of the rate at most
};

// One direction of the link.
class Leitung {
  public:
    Leitung(Strecke s, std::uint64_t saat) : strecke_(s), zufall_(saat) {}

    void senden(std::span<const std::uint8_t> d, Zeitpunkt t) {
        ++gesendet;
        if (getrennt || verwerfen > 0) {
            if (verwerfen > 0) --verwerfen;
            return;
        }
        std::uniform_real_distribution<double> w(0, 1);
        if (w(zufall_) < strecke_.verlust) return;
        Zeitpunkt ab = t;
        if (strecke_.rate > 0) {  // a narrow link: one datagram after the other, a drop tail
            ab = std::max(t, frei_ab_);
            if ((ab - t) * strecke_.rate / s > strecke_.warteschlange) return;
            frei_ab_ = ab + d.size() * s / strecke_.rate;
        }
        Zeitpunkt an = ab + strecke_.verzoegerung;
        if (w(zufall_) < strecke_.umordnung) an += strecke_.verzoegerung / 2;
        unterwegs_.push({an, folge_++, {d.begin(), d.end()}});
    }
    Zeitpunkt naechste() const { return unterwegs_.empty() ? UINT64_MAX : unterwegs_.top().an; }
    std::vector<std::uint8_t> nehmen() {
        auto d = std::move(const_cast<Paket&>(unterwegs_.top()).daten);
        unterwegs_.pop();
        return d;
    }

    bool getrennt = false;      // from now on everything is lost
    std::size_t verwerfen = 0;  // the next this many datagrams are lost
    std::size_t gesendet = 0;

  private:
    struct Paket {
        Zeitpunkt an;
        std::uint64_t folge;
        std::vector<std::uint8_t> daten;
        bool operator>(const Paket& o) const {
            return std::tie(an, folge) > std::tie(o.an, o.folge);
        }
    };
    Strecke strecke_;
    Zeitpunkt frei_ab_ = 0;
    std::mt19937_64 zufall_;
    std::uint64_t folge_ = 0;
    std::priority_queue<Paket, std::vector<Paket>, std::greater<>> unterwegs_;
};

std::shared_ptr<const Identitaet> identitaet(std::uint8_t wert) {
    Schluessel k;
    k.fill(wert);
    auto id = Identitaet::aus_schluessel(k);
    EXPECT_TRUE(id.ok());
    return *id;
}

QuicParameter parameter() {
    QuicParameter p;
    p.leerlauf = std::chrono::seconds(5);
    p.keep_alive = std::chrono::seconds(1);
    return p;
}

// The byte at stream offset `i`: position-dependent, so lost, doubled or swapped bytes show.
std::uint8_t muster(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 2654435761u) >> 11 ^ (i >> 7));
}

class Simulation {
  public:
    explicit Simulation(Strecke strecke, std::uint64_t saat = 1, QuicParameter p = parameter())
        : zum_server(strecke, saat), zum_client(strecke, saat + 1000), param_(p) {
        auto c = QuicMaschine::client(client_id_, server_id_->kennung(), "tandolin/1", p, jetzt);
        EXPECT_TRUE(c.ok());
        client = std::move(*c);
        ausgeben();
    }

    // Runs until `fertig()` holds or the simulated clock passes `grenze`; true in the first case.
    template <class F>
    bool laufen(F fertig, Zeitpunkt grenze) {
        while (!fertig()) {
            const Zeitpunkt t = naechstes();
            if (t == UINT64_MAX || t > grenze) {
                jetzt = std::max(jetzt, std::min(t, grenze));
                return fertig();
            }
            jetzt = std::max(jetzt, t);
            schritt();
        }
        return true;
    }
    bool laufen_fuer(Zeitpunkt dauer) {
        return laufen([] { return false; }, jetzt + dauer);
    }
    bool offen() const {
        return client->phase() == Phase::offen && server && server->phase() == Phase::offen;
    }
    void ausgeben() {
        client->ausgeben([&](auto d) { zum_server.senden(d, jetzt); }, jetzt);
        if (server) server->ausgeben([&](auto d) { zum_client.senden(d, jetzt); }, jetzt);
    }

    Zeitpunkt jetzt = 1000 * s;
    Leitung zum_server, zum_client;
    std::unique_ptr<QuicMaschine> client, server;

  private:
    Zeitpunkt naechstes() const {
        Zeitpunkt t = std::min({zum_server.naechste(), zum_client.naechste(), client->ablauf()});
        return server ? std::min(t, server->ablauf()) : t;
    }
    void schritt() {
        if (zum_server.naechste() <= jetzt) {
            auto d = zum_server.nehmen();
            if (server) {
                server->datagramm_ein(d, jetzt);
            } else if (auto m =
                           QuicMaschine::server(server_id_, {"tandolin/1"}, param_, d, jetzt)) {
                server = std::move(*m);
            }
        } else if (zum_client.naechste() <= jetzt) {
            client->datagramm_ein(zum_client.nehmen(), jetzt);
        } else {
            if (client->ablauf() <= jetzt) client->ablauf_behandeln(jetzt);
            if (server && server->ablauf() <= jetzt) server->ablauf_behandeln(jetzt);
        }
        ausgeben();
    }

    std::shared_ptr<const Identitaet> client_id_ = identitaet(1), server_id_ = identitaet(2);
    QuicParameter param_;
};

// One side's end of a stream that carries `gesamt` pattern bytes and then its FIN.
struct Uebertragung {
    std::uint64_t gesamt = 0, geschrieben = 0, gelesen = 0;
    bool fin_gesendet = false, muster_stimmt = true;

    void schreiben(QuicMaschine& m, std::int64_t id) {
        std::vector<std::uint8_t> stueck(16'384);
        while (geschrieben < gesamt) {
            const std::size_t n =
                std::min<std::uint64_t>({m.zulassen(id), stueck.size(), gesamt - geschrieben});
            if (n == 0) return;
            for (std::size_t i = 0; i < n; ++i) stueck[i] = muster(geschrieben + i);
            m.schreiben(id, {asio::buffer(stueck.data(), n)}, n);
            geschrieben += n;
        }
        if (!fin_gesendet) m.beenden(id), fin_gesendet = true;
    }
    void lesen(QuicMaschine& m, std::int64_t id) {
        std::vector<std::uint8_t> puffer(16'384);
        while (std::size_t n = m.lesen(id, {asio::buffer(puffer)})) {
            for (std::size_t i = 0; i < n; ++i) muster_stimmt &= puffer[i] == muster(gelesen + i);
            gelesen += n;
        }
    }
    static bool angekommen(QuicMaschine& m, std::int64_t id, std::uint64_t erwartet,
                           std::uint64_t gelesen) {
        const auto* s = m.strom(id);
        return s != nullptr && s->fin_empfangen && s->ein.groesse() == 0 && gelesen == erwartet;
    }
};

struct Fall {
    const char* name;
    Strecke strecke;
    std::uint64_t bytes;
};

class QuicSimulation : public ::testing::TestWithParam<Fall> {};

TEST_P(QuicSimulation, DatenInBeideRichtungenKommenVollstaendigAn) {
    const Fall& fall = GetParam();
    Simulation sim(fall.strecke);
    ASSERT_TRUE(sim.laufen([&] { return sim.offen(); }, sim.jetzt + 10 * s)) << "no handshake";

    const auto id = sim.client->oeffnen(true);
    ASSERT_TRUE(id);
    Uebertragung hin{fall.bytes}, zurueck{fall.bytes};
    std::optional<std::int64_t> beim_server;
    auto fertig = [&] {
        hin.schreiben(*sim.client, *id);
        if (!beim_server) beim_server = sim.server->neuer_strom(true);
        if (beim_server) {
            hin.lesen(*sim.server, *beim_server);
            zurueck.schreiben(*sim.server, *beim_server);
        }
        zurueck.lesen(*sim.client, *id);
        sim.ausgeben();
        return beim_server &&
               Uebertragung::angekommen(*sim.server, *beim_server, fall.bytes, hin.gelesen) &&
               Uebertragung::angekommen(*sim.client, *id, fall.bytes, zurueck.gelesen);
    };
    ASSERT_TRUE(sim.laufen(fertig, sim.jetzt + 120 * s))
        << "to server " << hin.gelesen << ", to client " << zurueck.gelesen << " of " << fall.bytes;
    EXPECT_TRUE(hin.muster_stimmt);
    EXPECT_TRUE(zurueck.muster_stimmt);
    EXPECT_TRUE(sim.offen());
}

INSTANTIATE_TEST_SUITE_P(Strecken, QuicSimulation,
                         ::testing::Values(Fall{"verlustfrei", {0, 0, 10 * ms}, 1 << 20},
                                           Fall{"verlust_1", {0.01, 0.05, 20 * ms}, 1 << 19},
                                           Fall{"verlust_5", {0.05, 0.05, 50 * ms}, 1 << 18},
                                           Fall{"verlust_20", {0.20, 0.10, 100 * ms}, 1 << 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuicSimulationAblauf, HandschlagTrotzVerlorenerErsterPakete) {
    Simulation sim({});
    sim.zum_server.verwerfen = 1;  // the client's first Initial
    sim.zum_client.verwerfen = 1;  // the server's first answer
    EXPECT_TRUE(sim.laufen([&] { return sim.offen(); }, sim.jetzt + 10 * s));
}

// On a 400 ms round trip everything the client sends in its first 6.5 s is lost (its Initial
// at 0, 1 and 3 s): the one 7 s in still makes the connection, past the idle time-out of 5 s,
// which counts only once the handshake is done. The idle time-out still ends that connection
// once it falls silent.
TEST(QuicSimulationAblauf, HandschlagUeberstehtDreiVerloreneInitials) {
    Simulation sim({0, 0, 200 * ms});
    const Zeitpunkt anfang = sim.jetzt;
    sim.zum_server.getrennt = true;
    sim.laufen_fuer(6500 * ms);
    sim.zum_server.getrennt = false;
    ASSERT_TRUE(sim.laufen([&] { return sim.offen(); }, anfang + 20 * s));
    EXPECT_GT(sim.jetzt - anfang, 7 * s);
    sim.zum_server.getrennt = sim.zum_client.getrennt = true;
    const Zeitpunkt start = sim.jetzt;
    ASSERT_TRUE(sim.laufen([&] { return sim.client->beendet(); }, start + 30 * s));
    EXPECT_LE(sim.jetzt - start, 7 * s);
}

TEST(QuicSimulationAblauf, KeepAliveHaeltEineStilleVerbindungOffen) {
    Simulation sim({});
    ASSERT_TRUE(sim.laufen([&] { return sim.offen(); }, sim.jetzt + 10 * s));
    const std::size_t vorher = sim.zum_server.gesendet + sim.zum_client.gesendet;
    sim.laufen_fuer(60 * s);  // twelve idle time-outs long
    EXPECT_TRUE(sim.offen());
    EXPECT_GE(sim.zum_server.gesendet + sim.zum_client.gesendet - vorher, 60u)
        << "about one keep-alive a second each way";
}

TEST(QuicSimulationAblauf, LeerlaufBeendetBeideSeitenNachDerEingestelltenZeit) {
    Simulation sim({});
    ASSERT_TRUE(sim.laufen([&] { return sim.offen(); }, sim.jetzt + 10 * s));
    sim.zum_server.getrennt = sim.zum_client.getrennt = true;
    const Zeitpunkt start = sim.jetzt;
    auto beide_zu = [&] { return sim.client->beendet() && sim.server->beendet(); };
    ASSERT_TRUE(sim.laufen(beide_zu, start + 30 * s));
    EXPECT_GE(sim.jetzt - start, 4 * s);
    EXPECT_LE(sim.jetzt - start, 7 * s);
    for (auto* m : {sim.client.get(), sim.server.get()}) {
        ASSERT_TRUE(m->abschluss());
        EXPECT_EQ(m->abschluss()->fehler, std::error_code(QuicFehler::zeitueberschreitung));
    }
}

TEST(QuicSimulationAblauf, SchliessenErreichtDieGegenseiteAuchWennDasErsteCloseVerlorenGeht) {
    for (std::size_t verloren : {0u, 1u}) {
        SCOPED_TRACE(verloren);
        Simulation sim({});
        ASSERT_TRUE(sim.laufen([&] { return sim.offen(); }, sim.jetzt + 10 * s));
        const auto id = sim.server->oeffnen(false);
        ASSERT_TRUE(id);
        sim.zum_server.verwerfen = verloren;
        sim.client->schliessen(7, "fertig", sim.jetzt);
        sim.ausgeben();
        // The server goes on sending; the closing client answers it with the close again.
        Uebertragung daten{1 << 16};
        auto gehoert = [&] {
            if (!sim.server->beendet()) daten.schreiben(*sim.server, *id), sim.ausgeben();
            return sim.server->beendet();
        };
        ASSERT_TRUE(sim.laufen(gehoert, sim.jetzt + 2 * s));
        const auto& bild = sim.server->abschluss();
        ASSERT_TRUE(bild);
        EXPECT_TRUE(bild->von_gegenseite);
        EXPECT_TRUE(bild->anwendung);
        EXPECT_EQ(bild->code, 7u);
        EXPECT_EQ(bild->grund, "fertig");
        EXPECT_EQ(bild->fehler, std::error_code(QuicFehler::gegenseite_geschlossen));
        EXPECT_EQ(sim.client->abschluss()->fehler, std::error_code(QuicFehler::geschlossen));
        // Both sides are done after their closing and draining periods.
        EXPECT_TRUE(sim.laufen(
            [&] { return sim.client->phase() == Phase::zu && sim.server->phase() == Phase::zu; },
            sim.jetzt + 5 * s));
    }
}

// A sender that writes as fast as the engine lets it, towards a reader that takes all at once.
struct Dauerlauf {
    Simulation sim;
    std::int64_t id = -1;
    Uebertragung hin;
    std::optional<std::int64_t> beim_server;
    std::uint64_t max_unterwegs = 0;  // taken by the engine, not yet carried by the path

    Dauerlauf(Strecke strecke, std::uint64_t bytes) : sim(strecke), hin{bytes} {
        EXPECT_TRUE(sim.laufen([&] { return sim.offen(); }, sim.jetzt + 10 * s));
        id = sim.client->oeffnen(false).value_or(-1);
    }
    // Simulated seconds until everything arrived.
    double sekunden() {
        const Zeitpunkt start = sim.jetzt;
        auto fertig = [&] {
            hin.schreiben(*sim.client, id);
            if (!beim_server) beim_server = sim.server->neuer_strom(false);
            if (beim_server) hin.lesen(*sim.server, *beim_server);
            max_unterwegs = std::max(max_unterwegs, sim.client->unterwegs(id));
            sim.ausgeben();
            return beim_server &&
                   Uebertragung::angekommen(*sim.server, *beim_server, hin.gesamt, hin.gelesen);
        };
        EXPECT_TRUE(sim.laufen(fertig, sim.jetzt + 300 * s)) << hin.gelesen << " of " << hin.gesamt;
        EXPECT_TRUE(hin.muster_stimmt);
        return double(sim.jetzt - start) / s;
    }
};

// On a 2 Mbit/s uplink with 60 ms round trip and 250 ms of queue, a write waits for the path:
// what the engine has taken but the path has not carried stays within about half a second of
// the path's rate (not the whole send buffer: 4 MB), and the path stays busy.
TEST(QuicSimulationAblauf, AufEinemEngenWegWartetDasSchreibenAufDenWeg) {
    const Strecke hoch{0, 0, 30 * ms, 250'000, 62'500};
    Dauerlauf lauf(hoch, 4 << 20);
    const double sekunden = lauf.sekunden();
    EXPECT_LE(lauf.max_unterwegs, 150'000u);
    EXPECT_GE((4 << 20) / sekunden, 0.8 * 250'000) << sekunden << " s";
}

// Random loss does not stop the stream: with 5 % loss each way and 200 ms round trip on a
// 2.5 MB/s link, the stream keeps more than half of the link's rate.
TEST(QuicSimulationAblauf, ZufaelligerVerlustBremstDenStromNichtAus) {
    const Strecke verlust{0.05, 0, 100 * ms, 2'500'000, 625'000};
    Dauerlauf lauf(verlust, 16 << 20);
    const double sekunden = lauf.sekunden();
    EXPECT_GE((16 << 20) / sekunden, 0.5 * 2'500'000) << sekunden << " s";
}

}  // namespace
}  // namespace tandolin::netz::test
