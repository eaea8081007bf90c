#pragma once
// Small streams for the framing tests and the fuzz targets.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tandolin::test {

// An in-memory AsyncReadStream/AsyncWriteStream. Reads hand out the given bytes, at most
// `stueck` per read. After the last byte a read ends with eof, or, when the stream is `offen`,
// it notes that the reader wanted more and fails with would_block: so a test sees at once,
// without waiting, whether a reader asked for bytes it had no business to wait for.
// Writes accept at most `stueck` bytes each and append them to geschrieben().
class Speicherstrom {
  public:
    using executor_type = asio::any_io_executor;

    Speicherstrom(executor_type ex, std::vector<std::uint8_t> daten,
                  std::size_t stueck = std::numeric_limits<std::size_t>::max(), bool offen = false)
        : ex_(std::move(ex)), daten_(std::move(daten)), stueck_(stueck), offen_(offen) {}

    executor_type get_executor() const { return ex_; }

    template <class Puffer, class Token>
    auto async_read_some(const Puffer& puffer, Token&& token) {
        return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(
            [this](auto handler, const Puffer& puffer) {
                asio::error_code ec;
                std::size_t n = 0;
                const std::size_t rest = daten_.size() - lesepos_;
                if (asio::buffer_size(puffer) == 0) {
                    // an empty read completes at once with no bytes, as on a socket
                } else if (rest > 0) {
                    n = asio::buffer_copy(
                        puffer, asio::buffer(daten_.data() + lesepos_, std::min(rest, stueck_)));
                    lesepos_ += n;
                } else if (offen_) {
                    mehr_gewollt_ = true;
                    ec = asio::error::would_block;
                } else {
                    ec = asio::error::eof;
                }
                asio::post(ex_, [h = std::move(handler), ec, n]() mutable { h(ec, n); });
            },
            token, puffer);
    }

    template <class Puffer, class Token>
    auto async_write_some(const Puffer& puffer, Token&& token) {
        return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(
            [this](auto handler, const Puffer& puffer) {
                std::size_t n = 0;
                for (auto it = asio::buffer_sequence_begin(puffer);
                     it != asio::buffer_sequence_end(puffer) && n < stueck_; ++it) {
                    const asio::const_buffer b = *it;
                    const std::size_t k = std::min(b.size(), stueck_ - n);
                    const auto* p = static_cast<const std::uint8_t*>(b.data());
                    geschrieben_.insert(geschrieben_.end(), p, p + k);
                    n += k;
                }
                asio::post(ex_,
                           [h = std::move(handler), n]() mutable { h(asio::error_code{}, n); });
            },
            token, puffer);
    }

    std::size_t gelesen() const { return lesepos_; }
    bool mehr_gewollt() const { return mehr_gewollt_; }
    const std::vector<std::uint8_t>& geschrieben() const { return geschrieben_; }

  private:
    executor_type ex_;
    std::vector<std::uint8_t> daten_;
    std::size_t stueck_;
    bool offen_;
    std::size_t lesepos_ = 0;
    bool mehr_gewollt_ = false;
    std::vector<std::uint8_t> geschrieben_;
};

// Passes reads and writes to another stream, one byte at a time.
template <class Strom>
class Tropfstrom {
  public:
    using executor_type = typename Strom::executor_type;
    explicit Tropfstrom(Strom& innen) : innen_(innen) {}
    executor_type get_executor() { return innen_.get_executor(); }

    template <class Puffer, class Token>
    auto async_read_some(const Puffer& puffer, Token&& token) {
        const asio::mutable_buffer b = *asio::buffer_sequence_begin(puffer);
        return innen_.async_read_some(asio::buffer(b, 1), std::forward<Token>(token));
    }
    template <class Puffer, class Token>
    auto async_write_some(const Puffer& puffer, Token&& token) {
        const asio::const_buffer b = *asio::buffer_sequence_begin(puffer);
        return innen_.async_write_some(asio::buffer(b, 1), std::forward<Token>(token));
    }

  private:
    Strom& innen_;
};

// Runs one coroutine to its end on `io` and returns its result. (co_spawn wants a default
// constructible result for its exception path, which Ergebnis is not; hence the wrapper.)
template <class T>
T ausfuehren(asio::io_context& io, asio::awaitable<T> aufgabe) {
    std::optional<T> ergebnis;
    std::exception_ptr ausnahme;
    asio::co_spawn(
        io,
        [&ergebnis, a = std::move(aufgabe)]() mutable -> asio::awaitable<void> {
            ergebnis.emplace(co_await std::move(a));
        },
        [&](std::exception_ptr e) { ausnahme = e; });
    io.restart();
    io.run();
    if (ausnahme) std::rethrow_exception(ausnahme);
    if (!ergebnis) throw std::logic_error("the coroutine is still waiting");
    return std::move(*ergebnis);
}

}  // namespace tandolin::test
