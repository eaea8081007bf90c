#pragma once
// The async runtime of the tests: an io_context run by a few threads and a small pool for
// blocking work. Every wait is bounded, so that a fault fails the test instead of hanging it.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace tandolin::test {

class Laufwerk {
  public:
    explicit Laufwerk(int faeden = 4) {
        for (int i = 0; i < faeden; ++i) faeden_.emplace_back([this] { io.run(); });
    }
    // Lets the tasks of the test run out first, so no coroutine frame outlives the runtime. A
    // closing connection holds the runtime's work until its closing period is over (three probe
    // time-outs: seconds on a slow lossy path) and its engine touches the runtime until then, so
    // this waits for the work to end; the bound only keeps a task that never ends from hanging
    // the test program. The program then ends at once with a word: destroying the frames of
    // tasks still waiting, while other threads still deliver to them, would crash it instead.
    ~Laufwerk() {
        if (!auslaufen(std::chrono::seconds(60))) {
            std::fprintf(stderr, "A task of the test never ended: the test program stops.\n");
            std::fflush(nullptr);
            std::_Exit(1);
        }
        io.stop();
        for (auto& f : faeden_) f.join();
        pool.join();
    }
    Laufwerk(const Laufwerk&) = delete;
    Laufwerk& operator=(const Laufwerk&) = delete;

    // Starts a coroutine on a strand of the runtime, as the program runs its tasks (their races
    // against time are not safe when their branches complete on different threads); the future
    // holds its result.
    // The future is set by a handler of our own: asio's use_future completes through the
    // system executor, whose first use starts two idle threads per core in the test process.
    template <class T>
    std::future<std::optional<T>> starten(asio::awaitable<T> a) {
        auto versprechen = std::make_shared<std::promise<std::optional<T>>>();
        auto f = versprechen->get_future();
        asio::co_spawn(
            asio::make_strand(io),
            [a = std::move(a)]() mutable -> asio::awaitable<std::optional<T>> {
                co_return co_await std::move(a);
            },
            [versprechen](std::exception_ptr e, std::optional<T> wert) {
                if (e)
                    versprechen->set_exception(e);
                else
                    versprechen->set_value(std::move(wert));
            });
        return f;
    }
    // Runs a coroutine and waits for its result, at most `grenze`; its exception is thrown here.
    template <class T>
    T ausfuehren(asio::awaitable<T> a, std::chrono::seconds grenze = std::chrono::seconds(120)) {
        auto f = starten(std::move(a));
        abwarten(f, grenze);
        return std::move(*f.get());
    }
    void ausfuehren(asio::awaitable<void> a,
                    std::chrono::seconds grenze = std::chrono::seconds(120)) {
        auto versprechen = std::make_shared<std::promise<void>>();
        auto f = versprechen->get_future();
        asio::co_spawn(asio::make_strand(io), std::move(a), [versprechen](std::exception_ptr e) {
            if (e)
                versprechen->set_exception(e);
            else
                versprechen->set_value();
        });
        abwarten(f, grenze);
        f.get();
    }

    // Takes no more work and waits until the threads have run out of it; false if work is still
    // there after `grenze` (a task that never ends).
    bool auslaufen(std::chrono::milliseconds grenze) {
        arbeit_.reset();
        const auto schluss = std::chrono::steady_clock::now() + grenze;
        while (!io.stopped() && std::chrono::steady_clock::now() < schluss)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return io.stopped();
    }

    asio::io_context io;
    asio::thread_pool pool{2};

  private:
    template <class F>
    static void abwarten(F& f, std::chrono::seconds grenze) {
        if (f.wait_for(grenze) != std::future_status::ready)
            throw std::runtime_error("coroutine did not finish in time");
    }

    asio::executor_work_guard<asio::io_context::executor_type> arbeit_{io.get_executor()};
    std::vector<std::thread> faeden_;
};

// Runs `f()` on a runtime of its own and demands that it leaves no work behind (a connection
// that never ends) once it has finished.
template <class F>
void ausfuehren(F f, int faeden = 4) {
    Laufwerk lauf(faeden);
    lauf.ausfuehren(f());
    if (!lauf.auslaufen(std::chrono::seconds(10)))
        throw std::runtime_error("work was left behind: a connection never ended");
}

}  // namespace tandolin::test
