// Streams: both kinds, bulk data, flow control, loss, cancellation, concurrent use.
#include "hilfen.hpp"

#include <tandolin/aufgabe.hpp>

#include <asio/experimental/concurrent_channel.hpp>

namespace tandolin::netz::test {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view text_hallo = "hallo", text_zurueck = "zurück", text_a = "a",
                           text_bc = "bc";

// Sends `menge` pattern bytes each way on a new bidirectional stream the client opens; both
// sides must read them whole, then the end.
asio::awaitable<int> hin_und_her(Paar& paar, std::uint64_t menge) {
    auto hin = co_await paar.client->bidi_oeffnen();
    auto gegen = [&]() -> asio::awaitable<Gelesen> {
        auto an = co_await paar.server->bidi_annehmen();
        auto [geschrieben, g] =
            co_await (muster_schreiben(an->senden, menge) && muster_lesen(an->empfangen));
        EXPECT_FALSE(geschrieben);
        co_return g;
    };
    auto [geschrieben, zurueck, dort] =
        co_await (muster_schreiben(hin->senden, menge) && muster_lesen(hin->empfangen) && gegen());
    EXPECT_FALSE(geschrieben);
    for (const Gelesen& g : {zurueck, dort}) {
        EXPECT_EQ(g.fehler, asio::error::eof);
        EXPECT_EQ(g.anzahl, menge);
        EXPECT_TRUE(g.muster_stimmt);
    }
    co_return 0;
}

TEST(QuicStrom, BeideStromartenMitEnde) {
    mit_paar(Aufbau{}, [](Paar& paar) -> asio::awaitable<void> {
        // The helper-like side opens the bidirectional stream; its peer learns of it with data.
        auto bidi = co_await paar.client->bidi_oeffnen();
        EXPECT_TRUE(bidi.ok());
        std::string hallo(text_hallo);
        auto [ec1, n1] = co_await asio::async_write(bidi->senden, asio::buffer(hallo), tupel);
        EXPECT_FALSE(ec1);
        auto angenommen = co_await paar.server->bidi_annehmen();
        EXPECT_TRUE(angenommen.ok());
        std::string ankunft(5, '\0');
        auto [ec2, n2] =
            co_await asio::async_read(angenommen->empfangen, asio::buffer(ankunft), tupel);
        EXPECT_FALSE(ec2);
        EXPECT_EQ(ankunft, text_hallo);
        // Back the other way, then FIN: the reader sees eof with no bytes.
        co_await asio::async_write(angenommen->senden, asio::buffer(text_zurueck), tupel);
        auto fin = co_await angenommen->senden.beenden();
        EXPECT_TRUE(fin.ok());
        auto zurueck = co_await muster_lesen(bidi->empfangen);
        EXPECT_EQ(zurueck.fehler, asio::error::eof);
        EXPECT_EQ(zurueck.anzahl, text_zurueck.size());
        // A write after the end fails.
        auto [ec3, n3] = co_await angenommen->senden.async_write_some(asio::buffer(hallo), tupel);
        EXPECT_TRUE(ec3);

        auto uni = co_await paar.server->uni_oeffnen();
        EXPECT_TRUE(uni.ok());
        auto geschrieben = co_await muster_schreiben(*uni, 300'000);
        EXPECT_FALSE(geschrieben);
        auto uni_an = co_await paar.client->uni_annehmen();
        EXPECT_TRUE(uni_an.ok());
        auto g = co_await muster_lesen(*uni_an);
        EXPECT_EQ(g.fehler, asio::error::eof);
        EXPECT_EQ(g.anzahl, 300'000u);
        EXPECT_TRUE(g.muster_stimmt);
    });
}

// Streams used one after another, well beyond the peer's initial stream limit: each finished and
// released stream gives its slot back.
TEST(QuicStrom, VerbrauchteStroemeGebenIhrenPlatzZurueck) {
    mit_paar(Aufbau{}, [](Paar& paar) -> asio::awaitable<void> {
        for (int i = 0; i < 250; ++i) {
            asio::steady_timer uhr(co_await asio::this_coro::executor, 5s);
            auto uni = co_await (paar.client->uni_oeffnen() || uhr.async_wait(tupel));
            if (uni.index() != 0) {
                ADD_FAILURE() << "unidirectional stream " << i << " not opened";
                co_return;
            }
            EXPECT_FALSE(co_await muster_schreiben(*std::get<0>(uni), 100));
            auto an = co_await paar.server->uni_annehmen();
            EXPECT_TRUE(an.ok());
            if (!an.ok()) co_return;
            EXPECT_EQ((co_await muster_lesen(*an)).fehler, asio::error::eof);

            asio::steady_timer uhr2(co_await asio::this_coro::executor, 5s);
            auto bidi = co_await (paar.client->bidi_oeffnen() || uhr2.async_wait(tupel));
            if (bidi.index() != 0) {
                ADD_FAILURE() << "bidirectional stream " << i << " not opened";
                co_return;
            }
            auto& hin = std::get<0>(bidi);
            EXPECT_FALSE(co_await muster_schreiben(hin->senden, 100));
            auto dort = co_await paar.server->bidi_annehmen();
            EXPECT_TRUE(dort.ok());
            if (!dort.ok()) co_return;
            EXPECT_EQ((co_await muster_lesen(dort->empfangen)).fehler, asio::error::eof);
            EXPECT_FALSE(co_await muster_schreiben(dort->senden, 100));
            EXPECT_EQ((co_await muster_lesen(hin->empfangen)).fehler, asio::error::eof);
        }
    });
}

// Junk shaped like QUIC packets (long and short headers) in both directions on an established
// connection, while data flows: the junk is dropped, the data arrives intact.
TEST(QuicStrom, MuellDatagrammeStoerenEineBestehendeVerbindungNicht) {
    Aufbau a;
    a.stoerung = detail::Stoerung{};  // no loss; gives the test a way to inject datagrams
    mit_paar(a, [](Paar& paar) -> asio::awaitable<void> {
        auto muell = [](detail::Pfad& pfad, std::uint64_t saat) -> asio::awaitable<int> {
            std::mt19937_64 zufall(saat);
            std::vector<std::uint8_t> d;
            for (int i = 0; i < 3000; ++i) {
                d.resize(1 + zufall() % detail::max_datagramm);
                for (auto& b : d) b = static_cast<std::uint8_t>(zufall());
                if (i % 2 == 0) {
                    d[0] |= 0xc0;  // long header, version 1, connection id lengths up to 20
                    if (d.size() > 6) {
                        d[1] = d[2] = d[3] = 0;
                        d[4] = 1;
                        d[5] = static_cast<std::uint8_t>(zufall() % 21);
                    }
                } else {
                    d[0] = static_cast<std::uint8_t>((d[0] & 0x3f) | 0x40);  // short header
                }
                pfad.senden(d);
                if (i % 100 == 0) co_await warten(1ms);
            }
            co_return 0;
        };
        co_await (hin_und_her(paar, 2'000'000) && muell(*paar.client_pfad, 1) &&
                  muell(*paar.server_pfad, 2));
        EXPECT_FALSE(paar.client->kern()->abschluss());
        EXPECT_FALSE(paar.server->kern()->abschluss());
    });
}

TEST(QuicStrom, FuenfzigMegabyteKommenUnverfaelschtAn) {
    mit_paar(Aufbau{}, [](Paar& paar) -> asio::awaitable<void> {
        constexpr std::uint64_t menge = 50'000'000;
        auto uni = co_await paar.client->uni_oeffnen();
        EXPECT_TRUE(uni.ok());
        auto lesen = [&]() -> asio::awaitable<Gelesen> {
            auto an = co_await paar.server->uni_annehmen();
            EXPECT_TRUE(an.ok());
            co_return co_await muster_lesen(*an);
        };
        auto [geschrieben, g] = co_await (muster_schreiben(*uni, menge) && lesen());
        EXPECT_FALSE(geschrieben);
        EXPECT_EQ(g.fehler, asio::error::eof);
        EXPECT_EQ(g.anzahl, menge);
        EXPECT_TRUE(g.muster_stimmt);
    });
}

TEST(QuicStrom, KleinesFensterLaesstDenSchreiberWarten) {
    Aufbau a;
    a.param.fenster_strom = 16 * 1024;
    mit_paar(a, [&a](Paar& paar) -> asio::awaitable<void> {
        auto bidi = co_await paar.client->bidi_oeffnen();
        std::vector<std::uint8_t> viel(1'000'000);
        for (std::size_t i = 0; i < viel.size(); ++i) viel[i] = muster(i);
        // One write takes no more than the peer's window.
        auto [ec, n] = co_await bidi->senden.async_write_some(asio::buffer(viel), tupel);
        EXPECT_FALSE(ec);
        EXPECT_GT(n, 0u);
        EXPECT_LE(n, a.param.fenster_strom);
        std::uint64_t pos = n;
        while (pos < a.param.fenster_strom) {
            auto [e, m] = co_await bidi->senden.async_write_some(
                asio::buffer(viel.data() + pos, viel.size() - pos), tupel);
            EXPECT_FALSE(e);
            pos += m;
        }
        // The window is full and nobody reads: the next write waits (the timer wins).
        asio::steady_timer uhr(co_await asio::this_coro::executor, 300ms);
        auto wer = co_await (bidi->senden.async_write_some(
                                 asio::buffer(viel.data() + pos, viel.size() - pos), tupel) ||
                             uhr.async_wait(asio::use_awaitable));
        EXPECT_EQ(wer.index(), 1u);
        // Once the reader consumes, the rest flows.
        auto rest = [&]() -> asio::awaitable<asio::error_code> {
            auto [e, m] = co_await asio::async_write(
                bidi->senden, asio::buffer(viel.data() + pos, viel.size() - pos), tupel);
            if (!e) {
                auto fin = co_await bidi->senden.beenden();
                EXPECT_TRUE(fin.ok());
            }
            co_return e;
        };
        auto lesen = [&]() -> asio::awaitable<Gelesen> {
            auto an = co_await paar.server->bidi_annehmen();
            co_return co_await muster_lesen(an->empfangen);
        };
        auto [e, g] = co_await (rest() && lesen());
        EXPECT_FALSE(e);
        EXPECT_EQ(g.anzahl, viel.size());
        EXPECT_TRUE(g.muster_stimmt);
    });
}

// A whole write far larger than the peer's window waits while nobody reads and completes once
// every byte is taken; the peer reads them all, in order.
TEST(QuicStrom, GanzesSchreibenEndetErstWennAllesGenommenIst) {
    Aufbau a;
    a.param.fenster_strom = 16 * 1024;
    mit_paar(a, [](Paar& paar) -> asio::awaitable<void> {
        auto uni = co_await paar.client->uni_oeffnen();
        std::vector<std::uint8_t> viel(1'000'000);
        for (std::size_t i = 0; i < viel.size(); ++i) viel[i] = muster(i);
        bool geschrieben = false;
        auto schreiben = [&]() -> asio::awaitable<bool> {
            auto r = co_await uni->ganz_schreiben(asio::buffer(viel));
            geschrieben = true;
            co_return r.ok() && (co_await uni->beenden()).ok();
        };
        auto lesen = [&]() -> asio::awaitable<Gelesen> {
            co_await warten(300ms);
            EXPECT_FALSE(geschrieben);
            auto an = co_await paar.server->uni_annehmen();
            co_return co_await muster_lesen(*an);
        };
        auto [ok, g] = co_await (schreiben() && lesen());
        EXPECT_TRUE(ok);
        EXPECT_EQ(g.fehler, asio::error::eof);
        EXPECT_EQ(g.anzahl, viel.size());
        EXPECT_TRUE(g.muster_stimmt);
    });
}

TEST(QuicStrom, VerlustUndUmordnungVerlierenNichts) {
    Aufbau a;
    a.stoerung = detail::Stoerung{0.05, 0.05, 42};
    mit_paar(a, [](Paar& paar) -> asio::awaitable<void> { co_await hin_und_her(paar, 3'000'000); });
}

TEST(QuicStrom, AbgebrocheneOperationenLassenStromUndVerbindungHeil) {
    mit_paar(Aufbau{}, [](Paar& paar) -> asio::awaitable<void> {
        // An accept with nothing to accept gives way to the timer and takes nothing with it.
        asio::steady_timer wecker(co_await asio::this_coro::executor, 50ms);
        auto frueh =
            co_await (paar.server->bidi_annehmen() || wecker.async_wait(asio::use_awaitable));
        EXPECT_EQ(frueh.index(), 1u);
        auto bidi = co_await paar.client->bidi_oeffnen();
        co_await asio::async_write(bidi->senden, asio::buffer(text_a), tupel);
        auto an = co_await paar.server->bidi_annehmen();
        EXPECT_TRUE(an.ok());
        char c[2];
        co_await asio::async_read(an->empfangen, asio::buffer(c, 1), tupel);
        // A read with nothing to read is cancelled by the timer ...
        asio::steady_timer uhr(co_await asio::this_coro::executor, 50ms);
        auto wer = co_await (asio::async_read(an->empfangen, asio::buffer(c, 1), tupel) ||
                             uhr.async_wait(asio::use_awaitable));
        EXPECT_EQ(wer.index(), 1u);
        // ... and the stream goes on: the next bytes reach the next read.
        co_await asio::async_write(bidi->senden, asio::buffer(text_bc), tupel);
        auto [ec, n] = co_await asio::async_read(an->empfangen, asio::buffer(c, 2), tupel);
        EXPECT_FALSE(ec);
        EXPECT_EQ(std::string_view(c, 2), text_bc);
    });
}

TEST(QuicStrom, VieleStroemeGleichzeitigAusVielenFaeden) {
    mit_paar(
        Aufbau{},
        [](Paar& paar) -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            constexpr int anzahl = 8;
            constexpr std::uint64_t menge = 400'000;
            // The server echoes every stream.
            auto echo = [&]() -> asio::awaitable<void> {
                auto an = co_await paar.server->bidi_annehmen();
                if (!an) co_return;
                std::vector<std::uint8_t> puffer(50'000);
                for (;;) {
                    auto [ec, n] =
                        co_await an->empfangen.async_read_some(asio::buffer(puffer), tupel);
                    if (n > 0)
                        co_await asio::async_write(an->senden, asio::buffer(puffer.data(), n),
                                                   tupel);
                    if (ec) break;
                }
                co_await an->senden.beenden();
            };
            auto einer = [&]() -> asio::awaitable<Gelesen> {
                auto bidi = co_await paar.client->bidi_oeffnen();
                auto [e, g] = co_await (muster_schreiben(bidi->senden, menge) &&
                                        muster_lesen(bidi->empfangen));
                EXPECT_FALSE(e);
                co_return g;
            };
            // Each task on a strand of its own, so that the tasks run on many threads at once.
            auto& io = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
            std::vector<std::future<Gelesen>> ergebnisse;
            for (int i = 0; i < anzahl; ++i) {
                asio::co_spawn(asio::make_strand(io), echo(), AufgabeEnde("echo"));
                ergebnisse.push_back(
                    asio::co_spawn(asio::make_strand(io), einer(), asio::use_future));
            }
            for (auto& f : ergebnisse) {
                while (f.wait_for(0s) != std::future_status::ready) co_await warten(5ms);
                Gelesen g = f.get();
                EXPECT_EQ(g.anzahl, menge);
                EXPECT_TRUE(g.muster_stimmt);
            }
        },
        8);
}

// A path that tells when the connection above lets go of it.
class MeldePfad final : public detail::Pfad {
  public:
    explicit MeldePfad(std::shared_ptr<Pfad> innen) : innen_(std::move(innen)) {}
    void senden(std::span<const std::uint8_t> d) override { innen_->senden(d); }
    void beim_empfang(std::function<void(std::span<const std::uint8_t>)> e) override {
        innen_->beim_empfang(std::move(e));
    }
    Pfadart art() const override { return innen_->art(); }
    void schliessen() override {
        zu = true;
        innen_->schliessen();
    }
    std::atomic<bool> zu{false};

  private:
    std::shared_ptr<Pfad> innen_;
};

// The engines run on threads of their own, but a connection belongs to the runtime it was made
// on: a completion without an executor of its own runs there (not on an engine's thread, where
// it would hold up every engine), and the runtime has work until the connection is over.
TEST(QuicStrom, VerbindungGehoertDerLaufzeitIhresAufbaus) {
    auto [pc, ps] = detail::UdpPfad::paar();
    auto c = std::make_shared<MeldePfad>(pc), s = std::make_shared<MeldePfad>(ps);
    tandolin::test::Laufwerk lauf;
    auto rumpf = [&]() -> asio::awaitable<void> {
        const Aufbau a;
        auto paar = co_await verbinden(a, c, s);
        if (!paar.client || !paar.server) {
            ADD_FAILURE() << "not connected";
            co_return;
        }
        auto& client = paar.client;
        auto ex = co_await asio::this_coro::executor;
        auto& io = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
        auto uni = co_await client->uni_oeffnen();
        asio::experimental::concurrent_channel<void(asio::error_code, bool)> wo(ex, 1);
        uni->async_write_some(asio::buffer(text_a), [&](asio::error_code, std::size_t) {
            wo.try_send(asio::error_code{}, io.get_executor().running_in_this_thread());
        });
        auto [ec, auf_der_laufzeit] = co_await wo.async_receive(tupel);
        EXPECT_TRUE(auf_der_laufzeit);
    };
    lauf.ausfuehren(rumpf());
    // The connections were dropped above and are closing now.
    ASSERT_TRUE(lauf.auslaufen(10s));
    EXPECT_TRUE(c->zu);
    EXPECT_TRUE(s->zu);
}

// A connection that is over but still held (by a handle, a pending handler or the engine's last
// timer) keeps its runtime's work: the runtime, and the strands a connection keeps of it, may
// end only once nothing of the connection can still touch them.
TEST(QuicStrom, GehalteneVerbindungHaeltIhreLaufzeit) {
    auto [pc, ps] = detail::UdpPfad::paar();
    auto c = std::make_shared<MeldePfad>(pc), s = std::make_shared<MeldePfad>(ps);
    tandolin::test::Laufwerk lauf;
    Ergebnis<Verbindung> client = Fehler(""), server = Fehler("");
    auto rumpf = [&]() -> asio::awaitable<void> {
        const Aufbau a;
        auto paar = co_await verbinden(a, c, s);
        client = std::move(paar.client);
        server = std::move(paar.server);
        if (client && server) {
            client->schliessen(0, "");
            server->schliessen(0, "");
        }
    };
    lauf.ausfuehren(rumpf());
    ASSERT_TRUE(client && server) << "not connected";
    for (int i = 0; i < 1000 && !(c->zu && s->zu); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(c->zu && s->zu) << "the connections never ended";
    EXPECT_FALSE(lauf.auslaufen(300ms)) << "the runtime ran out of work under a held connection";
    client = Fehler("");
    server = Fehler("");
    EXPECT_TRUE(lauf.auslaufen(10s));
}

// A connection that is closing holds its runtime's work until its closing period is over (three
// probe time-outs: seconds on a slow path), and its engine touches the runtime until then. So the
// runtime waits for it at its end instead of going after a grace of its own.
TEST(QuicStrom, LaufzeitGehtErstNachDemAusklingenIhrerVerbindungen) {
    // A round trip of 1 s: the closing period lasts over 5 s.
    auto [pc, ps] = gestoerte_pfade(detail::Stoerung{.verzoegerung = 500ms});
    auto c = std::make_shared<MeldePfad>(pc), s = std::make_shared<MeldePfad>(ps);
    bool beide = false;
    {
        tandolin::test::Laufwerk lauf;
        lauf.ausfuehren([&]() -> asio::awaitable<void> {
            const Aufbau a;
            auto paar = co_await verbinden(a, c, s);
            beide = paar.client && paar.server;
            if (paar.client) paar.client->schliessen(0, "");
            if (paar.server) paar.server->schliessen(0, "");
        }());
    }
    ASSERT_TRUE(beide) << "not connected";
    EXPECT_TRUE(c->zu && s->zu) << "the runtime went while its connections were still closing";
}

}  // namespace
}  // namespace tandolin::netz::test
