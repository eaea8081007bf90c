#pragma once
// An async runtime for the tests: an io_context run by a few threads; `warten` runs one
// coroutine to its end. The watchdog only turns a hang into a failure instead of a stuck run.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

// ASSERT for coroutines: records the failure and leaves the coroutine.
#define CO_PRUEFEN(bedingung, text)                    \
    if (!(bedingung)) {                                \
        ADD_FAILURE() << #bedingung << ": " << (text); \
        co_return;                                     \
    }

namespace tandolin::test {

class Lauf {
  public:
    Lauf() {
        for (int i = 0; i < 4; ++i) faeden_.emplace_back([this] { io.run(); });
    }
    ~Lauf() {
        arbeit_.reset();
        io.stop();
        for (auto& f : faeden_) f.join();
    }
    template <class T>
    T warten(asio::awaitable<T> a) {
        auto f = asio::co_spawn(io, std::move(a), asio::use_future);
        if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "hangs";
            std::abort();
        }
        return f.get();
    }
    asio::io_context io;

  private:
    asio::executor_work_guard<asio::io_context::executor_type> arbeit_{io.get_executor()};
    std::vector<std::thread> faeden_;
};

}  // namespace tandolin::test
