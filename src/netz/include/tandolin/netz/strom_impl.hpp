/*
 * Each asynchronous call on a stream half becomes one plain function call that takes an operation
 * number, a list of buffers and an owned completion. The public templates at the end choose the
 * buffer type and the core function, and strom_auftrag does the rest when the operation is
 * initiated: it draws the number, ties the handler's cancellation slot to it, wraps the handler
 * and starts the operation. The result comes back through the wrapped handler, posted to its
 * executor, while a cancellation finds its operation by number alone.
 */
#pragma once
// Definitions of the stream halves' asynchronous templates (forwarding to the type-erased core).

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <tuple>

namespace tandolin::netz::detail {

// A waiting operation's completion, type-erased; the core keeps it until the operation ends.
// abschliessen() hands the result to the handler's own executor, never runs it inline.
template <class... Args>
class Abschluss {
  public:
    // Owners hold completions as unique_ptr to this base, so deletion has to reach the derived
    // handler and its work guard.
    virtual ~Abschluss() = default;
    virtual void abschliessen(Args... args) = 0;
};

template <class Handler, class... Args>
class AbschlussVon final : public Abschluss<Args...> {
  public:
    // The executor is read from h before h is moved away. This holds because arbeit_ is declared
    // before handler_, so keep that order.
    AbschlussVon(Handler h, const asio::any_io_executor& ersatz)
        : arbeit_(asio::get_associated_executor(h, ersatz)), handler_(std::move(h)) {}
    // Call at most once: the handler is moved out and the work guard given up.
    void abschliessen(Args... args) override {
        auto ex = arbeit_.get_executor();
        // Posting lets the caller finish first, so a handler that starts another operation cannot
        // re-enter the core while it walks its waiting lists.
        asio::post(
            ex, [h = std::move(handler_), werte = std::make_tuple(std::move(args)...)]() mutable {
                std::apply(std::move(h), std::move(werte));
            });
        // Released only after the post, so the executor's context is never without counted work in
        // between.
        arbeit_.reset();
    }

  private:
    asio::executor_work_guard<asio::associated_executor_t<Handler, asio::any_io_executor>> arbeit_;
    Handler handler_;
};

template <class... Args, class Handler>
std::unique_ptr<Abschluss<Args...>> einpacken(Handler h, const asio::any_io_executor& ersatz) {
    return std::make_unique<AbschlussVon<Handler, Args...>>(std::move(h), ersatz);
}

using StromAbschluss = Abschluss<asio::error_code, std::size_t>;

// Numbers the waiting operations so a late cancellation cannot hit a newer one.
std::uint64_t auftrag_nummer();
asio::any_io_executor strom_executor(const StromKern& kern);
void strom_lesen(const std::shared_ptr<StromKern>& kern, std::uint64_t nummer,
                 std::vector<asio::mutable_buffer> puffer, std::unique_ptr<StromAbschluss> fertig);
void strom_schreiben(const std::shared_ptr<StromKern>& kern, std::uint64_t nummer,
                     std::vector<asio::const_buffer> puffer,
                     std::unique_ptr<StromAbschluss> fertig);
// The same, completing only once every byte is taken.
void strom_ganz_schreiben(const std::shared_ptr<StromKern>& kern, std::uint64_t nummer,
                          std::vector<asio::const_buffer> puffer,
                          std::unique_ptr<StromAbschluss> fertig);
void strom_abbrechen(const std::shared_ptr<StromKern>& kern, std::uint64_t nummer);

// Installed in the cancellation slot of a waiting stream operation.
class StromAbbruch {
  public:
    StromAbbruch(std::weak_ptr<StromKern> kern, std::uint64_t nummer)
        : kern_(std::move(kern)), nummer_(nummer) {}
    void operator()(asio::cancellation_type art) {
        // Terminal, partial and total cancellation all take the same route.
        if (art == asio::cancellation_type::none) return;
        if (auto k = kern_.lock()) strom_abbrechen(k, nummer_);
    }

  private:
    // Weak, so a slot that still holds this object does not keep the core alive.
    std::weak_ptr<StromKern> kern_;
    std::uint64_t nummer_;
};

// Copies the buffer descriptors, not the bytes, so the caller's memory must stay valid until
// completion. Empty buffers are dropped: sizes 0, 5, 0, 3 become 5, 3.
template <class Buffer, class Sequence>
std::vector<Buffer> puffer_liste(const Sequence& folge) {
    std::vector<Buffer> liste;
    for (auto it = asio::buffer_sequence_begin(folge); it != asio::buffer_sequence_end(folge);
         ++it) {
        Buffer b(*it);
        if (b.size() > 0) liste.push_back(b);
    }
    return liste;
}

template <class Buffer, class Token, class Sequence, class Start>
auto strom_auftrag(const std::shared_ptr<StromKern>& kern, const Sequence& folge, Token&& token,
                   Start start) {
    // The list is built before initiation, so a token that starts the operation later does not
    // need the caller's sequence object any more.
    return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(
        [kern, start](auto handler, std::vector<Buffer> liste) {
            const std::uint64_t nummer = auftrag_nummer();
            // Must be fetched before the handler is moved into its wrapper below.
            auto slot = asio::get_associated_cancellation_slot(handler);
            // Installed before the start, since afterwards the operation may already be completing
            // on another thread.
            if (slot.is_connected()) slot.template emplace<StromAbbruch>(kern, nummer);
            auto fertig =
                einpacken<asio::error_code, std::size_t>(std::move(handler), strom_executor(*kern));
            start(kern, nummer, std::move(liste), std::move(fertig));
        },
        token, puffer_liste<Buffer>(folge));
}

}  // namespace tandolin::netz::detail

namespace tandolin::netz {

template <class MutableBufferSequence, class Token>
auto Empfangshaelfte::async_read_some(const MutableBufferSequence& puffer, Token&& token) {
    return detail::strom_auftrag<asio::mutable_buffer>(kern_, puffer, std::forward<Token>(token),
                                                       &detail::strom_lesen);
}

template <class ConstBufferSequence, class Token>
auto Sendehaelfte::async_write_some(const ConstBufferSequence& puffer, Token&& token) {
    return detail::strom_auftrag<asio::const_buffer>(kern_, puffer, std::forward<Token>(token),
                                                     &detail::strom_schreiben);
}

// A lone buffer counts as a sequence of one, so it passes through puffer_liste unchanged unless it
// is empty.
template <class Token>
auto Sendehaelfte::async_ganz_schreiben(asio::const_buffer puffer, Token&& token) {
    return detail::strom_auftrag<asio::const_buffer>(kern_, puffer, std::forward<Token>(token),
                                                     &detail::strom_ganz_schreiben);
}

}  // namespace tandolin::netz
