#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

namespace tandolin {

// A mutex for coroutines: lock() suspends instead of blocking a thread, so it may be held across
// the write of one whole message. Safe from any thread; waiters are served in arrival order.
class AsyncMutex {
  public:
    explicit AsyncMutex(asio::any_io_executor ex) : kanal_(std::move(ex), 1) {}

    class Sperre {
      public:
        Sperre() = default;
        explicit Sperre(AsyncMutex* m) : m_(m) {}
        Sperre(Sperre&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Sperre& operator=(Sperre&& o) noexcept {
            if (this != &o) {
                freigeben();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Sperre() { freigeben(); }
        void freigeben() {
            if (m_ != nullptr) std::exchange(m_, nullptr)->kanal_.try_receive([](auto...) {});
        }

      private:
        AsyncMutex* m_ = nullptr;
    };

    // Throws on cancellation, like every awaited asio operation.
    asio::awaitable<Sperre> sperren() {
        co_await kanal_.async_send(asio::error_code{}, true, asio::use_awaitable);
        co_return Sperre(this);
    }

  private:
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> kanal_;
};

}  // namespace tandolin
