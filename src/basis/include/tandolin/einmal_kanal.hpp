#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace tandolin {

// A one-shot channel: the sending end delivers at most one value; dropping it without a value
// lets the receiver see "nothing" (std::nullopt).
template <class T>
class EinmalKanal {
    using Kanal = asio::experimental::concurrent_channel<void(asio::error_code, T)>;

  public:
    class Sender {
      public:
        Sender() = default;
        explicit Sender(std::shared_ptr<Kanal> k) : kanal_(std::move(k)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& o) noexcept {
            if (this != &o) {
                schliessen();
                kanal_ = std::move(o.kanal_);
            }
            return *this;
        }
        ~Sender() { schliessen(); }

        // Sends the value unless one was sent already or the receiver is gone. Any thread.
        void senden(T wert) {
            // Not closed afterwards: closing would discard the buffered value.
            if (auto k = std::move(kanal_)) k->try_send(asio::error_code{}, std::move(wert));
        }
        explicit operator bool() const { return kanal_ != nullptr; }

      private:
        void schliessen() {
            if (auto k = std::move(kanal_)) k->close();
        }
        std::shared_ptr<Kanal> kanal_;
    };

    class Empfaenger {
      public:
        explicit Empfaenger(std::shared_ptr<Kanal> k) : kanal_(std::move(k)) {}
        // The value, or nullopt once the sender was dropped without one.
        asio::awaitable<std::optional<T>> empfangen() {
            auto [ec, wert] =
                co_await kanal_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
            if (ec) co_return std::nullopt;
            co_return std::optional<T>(std::move(wert));
        }

      private:
        std::shared_ptr<Kanal> kanal_;
    };

    static std::pair<Sender, Empfaenger> erzeugen(asio::any_io_executor ex) {
        auto k = std::make_shared<Kanal>(std::move(ex), 1);
        return {Sender(k), Empfaenger(k)};
    }
};

}  // namespace tandolin
