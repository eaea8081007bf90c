#include "quic/faeden.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tandolin::netz::detail {
namespace {

// Two, so that the two ends of a connection inside one process (tests, benchmarks) do not
// share one core.
constexpr std::size_t anzahl = 2;

class Faeden {
  public:
    Faeden() {
        for (std::size_t i = 0; i < anzahl; ++i) {
            faeden_[i] = std::thread([this, i] {
                char name[16];
                std::snprintf(name, sizeof name, "quic-%zu", i);
                pthread_setname_np(pthread_self(), name);  // for profiles and benchmarks
                laufzeiten_[i].run();
            });
        }
    }
    // Connections still closing get a moment to finish (their paths are closed then).
    ~Faeden() {
        for (auto& a : arbeit_) a.reset();
        for (int i = 0; i < 100 && !alle_fertig(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (auto& l : laufzeiten_) l.stop();
        for (auto& f : faeden_) f.join();
    }
    Faeden(const Faeden&) = delete;
    Faeden& operator=(const Faeden&) = delete;

    asio::any_io_executor naechster() { return laufzeiten_[naechster_++ % anzahl].get_executor(); }

  private:
    bool alle_fertig() const {
        for (const auto& l : laufzeiten_)
            if (!l.stopped()) return false;
        return true;
    }

    // A hint of one: work posted from the thread itself is queued without any lock or wake-up.
    std::array<asio::io_context, anzahl> laufzeiten_{asio::io_context(1), asio::io_context(1)};
    std::array<asio::executor_work_guard<asio::io_context::executor_type>, anzahl> arbeit_{
        asio::make_work_guard(laufzeiten_[0]), asio::make_work_guard(laufzeiten_[1])};
    std::array<std::thread, anzahl> faeden_;
    std::atomic<std::size_t> naechster_{0};
};

}  // namespace

asio::any_io_executor maschinenfaden() {
    static Faeden faeden;
    return faeden.naechster();
}

}  // namespace tandolin::netz::detail
