// The ICE path between two agents on loopback: datagrams handed over together arrive, each
// whole and in order, like datagrams sent one at a time.
#include "ice/ice_pfad.hpp"
#include "laufwerk.hpp"

#include <gtest/gtest.h>
#include <asio/use_future.hpp>

#include <condition_variable>
#include <future>
#include <mutex>

namespace tandolin::netz::detail {
namespace {

// Two paths on loopback, connected to each other.
std::pair<std::shared_ptr<IcePfad>, std::shared_ptr<IcePfad>> verbundenes_paar(
    test::Laufwerk& lauf) {
    IceAufbau steuernd, gesteuert;
    steuernd.steuernd = true;
    steuernd.loopback = gesteuert.loopback = true;
    auto a = IcePfad::erzeugen(steuernd, lauf.io.get_executor());
    auto b = IcePfad::erzeugen(gesteuert, lauf.io.get_executor());
    auto beschreibung = [](std::shared_ptr<IcePfad> p) -> asio::awaitable<std::string> {
        auto d = co_await p->sammeln();
        co_return d ? *d : std::string();
    };
    const std::string da = lauf.ausfuehren(beschreibung(a)), db = lauf.ausfuehren(beschreibung(b));
    EXPECT_FALSE(da.empty() || db.empty());
    auto verbinden = [](std::shared_ptr<IcePfad> p, std::string fern) -> asio::awaitable<bool> {
        co_return (co_await p->verbinden(fern)).ok();
    };
    auto va = asio::co_spawn(lauf.io, verbinden(a, db), asio::use_future);
    auto vb = asio::co_spawn(lauf.io, verbinden(b, da), asio::use_future);
    EXPECT_EQ(va.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(vb.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(va.get() && vb.get());
    return {a, b};
}

TEST(IcePfad, ZusammenGesendetKommtJedesGanzUndInReihenfolgeAn) {
    test::Laufwerk lauf;
    auto [a, b] = verbundenes_paar(lauf);
    if (HasFailure()) return;

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::uint8_t>> angekommen;
    b->beim_empfang([&](std::span<const std::uint8_t> d) {
        std::lock_guard l(m);
        angekommen.emplace_back(d.begin(), d.end());
        cv.notify_all();
    });
    // Sizes up to the largest datagram, one too large (dropped, the others still go).
    std::vector<std::vector<std::uint8_t>> gesendet;
    const std::size_t groessen[] = {1, 700, max_datagramm, max_datagramm + 1, 13, 2, max_datagramm};
    for (std::size_t n : groessen) {
        std::vector<std::uint8_t> d(n);
        for (std::size_t i = 0; i < n; ++i)
            d[i] = static_cast<std::uint8_t>(gesendet.size() * 31 + i);
        gesendet.push_back(std::move(d));
    }
    std::vector<std::span<const std::uint8_t>> stuecke(gesendet.begin(), gesendet.end());
    a->senden_alle(stuecke);
    std::erase_if(gesendet, [](const auto& d) { return d.size() > max_datagramm; });
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10),
                            [&] { return angekommen.size() >= gesendet.size(); }));
    EXPECT_EQ(angekommen, gesendet);
    l.unlock();
    b->beim_empfang({});
    a->schliessen();
    b->schliessen();
}

// A delivery may end with the path's last owner let go (a connection's driver that ends on the
// path's thread): the path then closes from inside its own delivery and must not wait for it.
TEST(IcePfad, EineZustellungDarfDenLetztenHalterLoslassen) {
    test::Laufwerk lauf;
    auto [a, b] = verbundenes_paar(lauf);
    if (HasFailure()) return;
    IcePfad* empfaenger = b.get();
    auto halter = std::make_shared<std::shared_ptr<IcePfad>>(std::move(b));
    std::promise<void> losgelassen;
    empfaenger->beim_empfang([halter, &losgelassen](std::span<const std::uint8_t>) {
        if (!*halter) return;
        halter->reset();
        losgelassen.set_value();
    });
    const std::uint8_t eins[] = {1};
    a->senden(eins);
    EXPECT_EQ(losgelassen.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    a->schliessen();
}

}  // namespace
}  // namespace tandolin::netz::detail
