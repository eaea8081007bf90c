// The ICE path between two agents on loopback: datagrams handed over together arrive, each
// whole and in order, like datagrams sent one at a time.
#include "ice/ice_pfad.hpp"
#include "laufwerk.hpp"

#include <gtest/gtest.h>
#include <asio/use_future.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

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

// How often the process's GLib thread has gone to sleep so far: each sleep ends in a wake-up.
std::uint64_t glib_schlaefe() {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm"), status(e.path() / "status");
        std::string name;
        if (!std::getline(comm, name) || name != "glib") continue;
        for (std::string zeile; std::getline(status, zeile);)
            if (zeile.starts_with("voluntary_ctxt_switches:"))
                return std::stoull(zeile.substr(zeile.find(':') + 1));
    }
    ADD_FAILURE() << "no GLib thread";
    return 0;
}

// Counts the datagrams that come in on a path while it is installed.
class Zaehler {
  public:
    explicit Zaehler(IcePfad& p) : p_(p) {
        p_.beim_empfang([this](std::span<const std::uint8_t>) {
            std::lock_guard l(m_);
            ++n_;
            cv_.notify_all();
        });
    }
    ~Zaehler() { p_.beim_empfang({}); }
    bool warten(std::size_t n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(10), [&] { return n_ >= n; });
    }

  private:
    IcePfad& p_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t n_ = 0;
};

// Once both agents are ready and nothing is sent, their thread sleeps: the checks' timer does
// not tick on through an idle grace (it did, 50 times a second for five seconds). The path
// still carries datagrams both ways afterwards.
TEST(IcePfad, EinBereiterWegLaesstSeinenFadenSchlafen) {
    test::Laufwerk lauf;
    auto [a, b] = verbundenes_paar(lauf);
    if (HasFailure()) return;
    // Ready follows connected within milliseconds on loopback; the old grace ran on for five
    // seconds, so a window that starts 1.5 s in still tells them apart under load.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::uint64_t vorher = glib_schlaefe();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(glib_schlaefe() - vorher, 5u);

    {
        Zaehler bei_a(*a), bei_b(*b);
        const std::uint8_t eins[] = {1};
        a->senden(eins);
        b->senden(eins);
        EXPECT_TRUE(bei_b.warten(1));
        EXPECT_TRUE(bei_a.warten(1));
    }
    a->schliessen();
    b->schliessen();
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
