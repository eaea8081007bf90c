// The driver's timer after a start in the order a real path produces: the client's first
// datagrams can arrive before the listening side has installed its receiver (an ICE path keeps
// them and hands them over at once when the receiver is installed). And the driver's answer to
// a burst of datagrams that it takes all at once.

#include "hilfen.hpp"

#include "quic/faeden.hpp"

#include <asio/post.hpp>

#include <deque>
#include <future>

namespace tandolin::netz::test {
namespace {

// Keeps what arrives until a receiver is installed and hands that over inside beim_empfang, as
// the ICE path does; drops outgoing datagrams while `stumm`. While `halten`, it also keeps what
// arrives once a receiver is there, until `loslassen` hands it all over in one go.
class Vorhalt final : public detail::Pfad {
  public:
    explicit Vorhalt(std::shared_ptr<detail::Pfad> innen) : innen_(std::move(innen)) {
        innen_->beim_empfang([this](std::span<const std::uint8_t> d) {
            std::lock_guard sperre(mx_);
            if (empfaenger_ && !halten)
                empfaenger_(d);
            else
                vorab_.emplace_back(d.begin(), d.end());
        });
    }
    ~Vorhalt() override { innen_->schliessen(); }

    void senden(std::span<const std::uint8_t> d) override {
        if (!stumm) innen_->senden(d);
    }
    // Counts the datagrams that leave together.
    void senden_alle(std::span<const std::span<const std::uint8_t>> ds) override {
        {
            std::lock_guard sperre(mx_);
            buendel_.push_back(ds.size());
        }
        for (const auto& d : ds) senden(d);
    }
    void beim_empfang(std::function<void(std::span<const std::uint8_t>)> e) override {
        std::lock_guard sperre(mx_);
        empfaenger_ = std::move(e);
        for (; empfaenger_ && !vorab_.empty(); vorab_.pop_front()) empfaenger_(vorab_.front());
    }
    Pfadart art() const override { return Pfadart::direkt; }
    void schliessen() override {
        {
            std::lock_guard sperre(mx_);
            empfaenger_ = nullptr;
        }
        innen_->schliessen();
    }
    bool hat_vorab() { return gehalten() > 0; }
    std::size_t gehalten() {
        std::lock_guard sperre(mx_);
        return vorab_.size();
    }
    void loslassen() {
        std::lock_guard sperre(mx_);
        halten = false;
        for (; empfaenger_ && !vorab_.empty(); vorab_.pop_front()) empfaenger_(vorab_.front());
    }
    std::vector<std::size_t> buendel() {
        std::lock_guard sperre(mx_);
        return buendel_;
    }

    std::atomic<bool> stumm{false}, halten{false};

  private:
    std::shared_ptr<detail::Pfad> innen_;
    std::mutex mx_;
    std::function<void(std::span<const std::uint8_t>)> empfaenger_;
    std::deque<std::vector<std::uint8_t>> vorab_;
    std::vector<std::size_t> buendel_;  // sizes of the senden_alle calls
};

// A pair connected over two Vorhalt paths; with `spaeter_start` the listening side starts only
// once the client's first datagram waits for it.
struct UeberVorhalt {
    std::shared_ptr<Vorhalt> client_pfad, server_pfad;
    Paar paar;
};

asio::awaitable<UeberVorhalt> ueber_vorhalt(QuicParameter p, bool spaeter_start,
                                            std::chrono::milliseconds verzoegerung = 0ms) {
    using namespace asio::experimental::awaitable_operators;
    std::shared_ptr<detail::Pfad> pc, ps;
    if (verzoegerung > 0ms)
        std::tie(pc, ps) = gestoerte_pfade(detail::Stoerung{.verzoegerung = verzoegerung});
    else
        std::tie(pc, ps) = detail::UdpPfad::paar();
    UeberVorhalt v{std::make_shared<Vorhalt>(pc), std::make_shared<Vorhalt>(ps), {}};
    const Aufbau a;
    auto annehmen = [&]() -> asio::awaitable<Ergebnis<Verbindung>> {
        while (spaeter_start && !v.server_pfad->hat_vorab()) co_await warten(1ms);
        co_return co_await detail::quic_annehmen(v.server_pfad, a.server, a.server_alpn, p);
    };
    auto [client, server] =
        co_await (detail::quic_verbinden(v.client_pfad, a.client, a.server->kennung(), a.alpn, p) &&
                  annehmen());
    v.paar.client = std::move(client);
    v.paar.server = std::move(server);
    co_return v;
}

// One connection whose client Initial waits for the listening side; then the path dies. Only the
// listening side's timer can end its side of the connection then (the idle time-out).
asio::awaitable<void> stille_nach_fruehem_start(const QuicParameter& p) {
    using namespace asio::experimental::awaitable_operators;
    auto [client_pfad, server_pfad, paar] = co_await ueber_vorhalt(p, true);
    if (!verbunden(paar)) co_return;

    client_pfad->stumm = server_pfad->stumm = true;
    asio::steady_timer grenze(co_await asio::this_coro::executor, 5s);
    auto ende = co_await (paar.server->uni_annehmen() || grenze.async_wait(tupel));
    EXPECT_EQ(ende.index(), 0u) << "the listening side never noticed the silence";
    if (ende.index() == 0) {
        EXPECT_EQ(std::get<0>(ende).fehler().nachricht(),
                  make_error_code(detail::QuicFehler::zeitueberschreitung).message());
    }
}

// The listening side's driver keeps its timer whatever the order of its start and the first
// datagram. Whether the start then clobbered the engine's timer was a race of microseconds, so
// the case runs several times.
TEST(QuicZeitgeber, LeerlaufEndetAuchWennDasErstePaketVorDemStartKam) {
    QuicParameter p = schnell();
    p.leerlauf = 300ms;
    p.keep_alive = 100ms;
    for (int i = 0; i < 12 && !HasFailure(); ++i) {
        SCOPED_TRACE(i);
        ausfuehren([&]() { return stille_nach_fruehem_start(p); }, 1);
    }
}

// A send half's zugestellt() waits for the peer's acknowledgement, not for the bytes to leave:
// what a lossy path lost first must be sent again before it completes.
TEST(QuicZeitgeber, ZugestelltWartetAufDieBestaetigung) {
    ausfuehren([]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto [client_pfad, server_pfad, paar] = co_await ueber_vorhalt(schnell(), false);
        if (!verbunden(paar)) co_return;
        auto aus = co_await paar.client->uni_oeffnen();
        EXPECT_TRUE(aus.ok());
        if (!aus.ok()) co_return;

        client_pfad->stumm = true;  // the bytes and their first tries are lost
        auto schreiben = muster_schreiben(*aus, 100, false);
        EXPECT_FALSE(co_await std::move(schreiben));
        asio::steady_timer kurz(co_await asio::this_coro::executor, 300ms);
        auto frueh = co_await (aus->zugestellt() || kurz.async_wait(tupel));
        EXPECT_EQ(frueh.index(), 1u) << "completed before the peer had the bytes";

        client_pfad->stumm = false;
        asio::steady_timer grenze(co_await asio::this_coro::executor, 10s);
        auto spaet = co_await (aus->zugestellt() || grenze.async_wait(tupel));
        EXPECT_EQ(spaet.index(), 0u) << "never acknowledged";
        if (spaet.index() == 0) {
            EXPECT_TRUE(std::get<0>(spaet).ok());
        }
        paar.client->schliessen(0, "");
        paar.server->schliessen(0, "");
    });
}

// Holds both engine threads while it lives: what arrives meanwhile piles up for the driver, as
// under load or from a burst that a path delivers at once.
class Angehalten {
  public:
    Angehalten() {
        std::shared_future<void> weiter = weiter_.get_future().share();
        for (int i = 0; i < 2; ++i)
            asio::post(detail::maschinenfaden(), [this, weiter] {
                ++stehen_;
                weiter.wait();
            });
        while (stehen_ < 2) std::this_thread::sleep_for(1ms);
    }
    ~Angehalten() { weiter_.set_value(); }

  private:
    std::promise<void> weiter_;
    std::atomic<int> stehen_{0};
};

// Sends a burst that the receiving driver takes all at once; the datagrams held for it and the
// most that the receiver sent at once in answer (its ACKs leave together after the burst).
asio::awaitable<std::pair<std::size_t, std::size_t>> buendel_beantworten(
    std::chrono::milliseconds verzoegerung) {
    auto [client_pfad, server_pfad, paar] = co_await ueber_vorhalt(schnell(), false, verzoegerung);
    if (!verbunden(paar)) co_return std::pair{0, 0};
    auto aus = co_await paar.client->uni_oeffnen();
    EXPECT_TRUE(aus.ok());
    if (!aus.ok()) co_return std::pair{0, 0};
    // Nobody reads: the receive window holds it all. The first bytes open the congestion
    // window wide enough for the burst.
    EXPECT_FALSE(co_await muster_schreiben(*aus, 2'000'000, false));
    co_await warten(200ms + 4 * verzoegerung);  // all of it acknowledged

    // 40 datagrams, as many as the congestion window lets go at once.
    constexpr std::size_t datagramme = 40;
    server_pfad->halten = true;
    EXPECT_FALSE(co_await muster_schreiben(*aus, datagramme * 1100, false));
    for (int i = 0; i < 2000 && server_pfad->gehalten() < datagramme; ++i) co_await warten(1ms);
    std::size_t gehalten = 0, vorher = 0;
    {
        Angehalten angehalten;
        gehalten = server_pfad->gehalten();
        vorher = server_pfad->buendel().size();
        server_pfad->loslassen();
    }
    EXPECT_GE(gehalten, 16u);
    // The largest group of datagrams that left together since.
    auto groesstes = [&, vorher] {
        const auto b = server_pfad->buendel();
        return b.size() > vorher ? *std::max_element(b.begin() + vorher, b.end()) : std::size_t{0};
    };
    // The answer to the whole burst leaves in one go; anything else would follow soon.
    for (int i = 0; i < 2000 && groesstes() == 0; ++i) co_await warten(1ms);
    co_await warten(50ms);
    const std::size_t antwort = groesstes();
    paar.client->schliessen(0, "");
    paar.server->schliessen(0, "");
    co_return std::pair{gehalten, antwort};
}

// A burst that the receiving driver takes all at once is acknowledged as it goes, at least once
// for every eight datagrams, on a path of 20 ms round trip. One ACK for the whole burst, lost on a
// lossy path, left the sender without word of a round trip; its rate estimate then sank and stayed
// low.
TEST(QuicZeitgeber, EinBuendelWirdUnterwegsQuittiert) {
    ausfuehren([]() -> asio::awaitable<void> {
        const auto [gehalten, antwort] = co_await buendel_beantworten(10ms);
        EXPECT_GE(antwort, gehalten / 8) << "datagrams sent at once in answer to " << gehalten;
    });
}

// On a path of well under a millisecond the same burst gets fewer ACKs: a lost one costs the
// sender next to nothing there, and each costs both ends a datagram and a wake-up.
TEST(QuicZeitgeber, EinBuendelAufKurzemWegWirdSeltenerQuittiert) {
    ausfuehren([]() -> asio::awaitable<void> {
        const auto [gehalten, antwort] = co_await buendel_beantworten(0ms);
        EXPECT_GE(antwort, 1u) << "no answer to " << gehalten;
        EXPECT_LE(antwort, 2u) << "datagrams sent at once in answer to " << gehalten;
    });
}

}  // namespace
}  // namespace tandolin::netz::test
