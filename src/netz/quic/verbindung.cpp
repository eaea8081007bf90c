// The handles of a connection and its streams, and the handshakes that make one.
#include "quic/betrieb.hpp"
#include "quic/quic.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>

namespace tandolin::netz::detail {
namespace {

Fehler als_fehler(const std::error_code& ec) {
    return Fehler(ec.message());
}

// Installed in the cancellation slot of a waiting connection-level operation.
class BetriebAbbruch {
  public:
    BetriebAbbruch(std::weak_ptr<Betrieb> b, std::uint64_t nr) : b_(std::move(b)), nr_(nr) {}
    void operator()(asio::cancellation_type art) {
        // The other cancellation types are treated alike: the operation with this number is
        // cancelled. The weak pointer keeps a handler left in a slot from prolonging the driver's
        // life; if the driver is gone, nothing happens.
        if (art == asio::cancellation_type::none) return;
        if (auto b = b_.lock()) b->abbrechen(nr_);
    }

  private:
    std::weak_ptr<Betrieb> b_;
    std::uint64_t nr_;
};

// Waits for one operation of the connection's driver; `start(nr, fertig)` hands it over.
template <class... Args, class Start>
asio::awaitable<std::tuple<Args...>> betrieb_warten(const std::shared_ptr<Betrieb>& b,
                                                    Start start) {
    // With as_tuple a failure arrives as the first tuple element instead of being thrown, so
    // callers test ec.
    auto token = asio::experimental::as_tuple(asio::use_awaitable);
    return asio::async_initiate<decltype(token), void(Args...)>(
        [b, start](auto handler) {
            // The number links the waiting operation to its cancellation: BetriebAbbruch and start
            // receive the same one.
            const std::uint64_t nr = auftrag_nummer();
            // The slot has to be fetched and filled before the handler is moved into einpacken
            // below, and before start hands the operation over, so that a cancellation has a
            // target from the beginning.
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.template emplace<BetriebAbbruch>(b, nr);
            start(nr, einpacken<Args...>(std::move(handler), b->executor()));
        },
        token);
}

// Hands a stream operation to the driver and yields an error code with a stream id. Opening and
// accepting have no stream yet and pass the default -1; finishing and waiting for delivery pass
// the id of their half. This is a plain function returning a lazy awaitable, so the lambda
// captures its values by copy rather than referring to locals that are gone when it runs.
asio::awaitable<std::tuple<asio::error_code, std::int64_t>> strom_warten(
    const std::shared_ptr<VerbindungKern>& kern, StromArt art, std::int64_t id = -1) {
    const auto& b = kern->betrieb();
    return betrieb_warten<asio::error_code, std::int64_t>(
        b, [b, art, id](std::uint64_t nr, std::unique_ptr<IdAbschluss> fertig) {
            b->strom_auftrag(art, id, nr, std::move(fertig));
        });
}

asio::awaitable<Ergebnis<Verbindung>> aufbau(const std::shared_ptr<Betrieb>& b) {
    // Named: a lambda with captures (the co_await rule in the README).
    auto warten = betrieb_warten<asio::error_code>(
        b, [b](std::uint64_t nr, std::unique_ptr<Abschluss<asio::error_code>> fertig) {
            b->aufbau_warten(nr, std::move(fertig));
        });
    // An awaitable can only be moved, and it can be awaited once.
    auto [ec] = co_await std::move(warten);
    if (ec) co_return als_fehler(ec);
    // The VerbindungKern is created only after a successful handshake, when the peer's key is
    // known. A failed one therefore never reaches the close in its destructor.
    co_return Verbindung(std::make_shared<VerbindungKern>(b, b->gegenseite()));
}

}  // namespace

// Counts for the whole process, not per connection, and is atomic, so concurrent callers get
// different numbers. The first number is 1, because the increment comes before the value is
// returned.
std::uint64_t auftrag_nummer() {
    static std::atomic<std::uint64_t> zaehler{0};
    return ++zaehler;
}

asio::any_io_executor strom_executor(const StromKern& kern) {
    return kern.verbindung()->betrieb()->executor();
}

// Finds the driver through the stream's connection and passes the request on under the stream's
// id. The same nummer must later go to strom_abbrechen if the read is to be cancelled.
void strom_lesen(const std::shared_ptr<StromKern>& kern, std::uint64_t nummer,
                 std::vector<asio::mutable_buffer> puffer, std::unique_ptr<StromAbschluss> fertig) {
    kern->verbindung()->betrieb()->lesen(kern->id(), nummer, std::move(puffer), std::move(fertig));
}

void strom_schreiben(const std::shared_ptr<StromKern>& kern, std::uint64_t nummer,
                     std::vector<asio::const_buffer> puffer,
                     std::unique_ptr<StromAbschluss> fertig) {
    kern->verbindung()->betrieb()->schreiben(kern->id(), nummer, std::move(puffer),
                                             std::move(fertig));
}

// Differs from strom_schreiben only in the final true passed to the driver.
void strom_ganz_schreiben(const std::shared_ptr<StromKern>& kern, std::uint64_t nummer,
                          std::vector<asio::const_buffer> puffer,
                          std::unique_ptr<StromAbschluss> fertig) {
    kern->verbindung()->betrieb()->schreiben(kern->id(), nummer, std::move(puffer),
                                             std::move(fertig), true);
}

void strom_abbrechen(const std::shared_ptr<StromKern>& kern, std::uint64_t nummer) {
    kern->verbindung()->betrieb()->abbrechen(nummer);
}

VerbindungKern::VerbindungKern(std::shared_ptr<Betrieb> betrieb, const Kennung& gegenseite)
    : betrieb_(std::move(betrieb)), gegenseite_(gegenseite) {}

Pfadart VerbindungKern::pfadart() const {
    return betrieb_->pfadart();
}

// Closes with code 0 and no reason. This also runs after an explicit beenden, so schliessen has to
// cope with a repeated call and keep the first one's code and reason.
VerbindungKern::~VerbindungKern() {
    betrieb_->schliessen(0, "");
}

// The reason is copied into a string, so the caller's text needs to last only for this call.
void VerbindungKern::beenden(std::uint64_t code, std::string_view grund) {
    betrieb_->schliessen(code, std::string(grund));
}

std::optional<Abschlussbild> VerbindungKern::abschluss() const {
    return betrieb_->abschluss();
}

StromKern::StromKern(std::shared_ptr<VerbindungKern> verbindung, std::int64_t id, bool senden)
    : verbindung_(std::move(verbindung)), id_(id), senden_(senden) {}

// The body runs before verbindung_ is released, so the half is given back to the driver first. If
// this was the last handle, the connection is closed only after that. senden_ is passed along
// because both halves of a bidirectional stream share one id.
StromKern::~StromKern() {
    verbindung_->betrieb()->freigeben(id_, senden_);
}

// Runs the driver on the executor of the awaiting coroutine: build it, start the client side, then
// wait in aufbau for the outcome. The coroutine starts only when awaited, so what erwartet refers
// to must still exist then.
asio::awaitable<Ergebnis<Verbindung>> quic_verbinden(std::shared_ptr<Pfad> pfad,
                                                     std::shared_ptr<const Identitaet> eigene,
                                                     const Kennung& erwartet, std::string alpn,
                                                     const QuicParameter& p) {
    auto ex = co_await asio::this_coro::executor;
    auto b = std::make_shared<Betrieb>(ex, pfad, p);
    b->client_starten(std::move(eigene), erwartet, std::move(alpn));
    auto ergebnis = co_await aufbau(b);
    co_return ergebnis;
}

// Mirrors the dialling overload, but takes several protocol names and no expected key, as any peer
// key is accepted here.
asio::awaitable<Ergebnis<Verbindung>> quic_annehmen(std::shared_ptr<Pfad> pfad,
                                                    std::shared_ptr<const Identitaet> eigene,
                                                    std::vector<std::string> alpn,
                                                    const QuicParameter& p) {
    auto ex = co_await asio::this_coro::executor;
    auto b = std::make_shared<Betrieb>(ex, pfad, p);
    b->server_starten(std::move(eigene), std::move(alpn));
    auto ergebnis = co_await aufbau(b);
    co_return ergebnis;
}

asio::awaitable<Ergebnis<Verbindung>> quic_verbinden(std::shared_ptr<Pfad> pfad,
                                                     const Schluessel& eigener,
                                                     const Kennung& erwartet, std::string alpn,
                                                     const Einstellungen& e) {
    // A key that cannot be loaded ends the attempt here, before a driver exists.
    auto id = Identitaet::aus_schluessel(eigener);
    if (!id) co_return id.fehler();
    const QuicParameter p = QuicParameter::aus(e);
    // The exact pointer type selects the overload for ready credentials. This variable and p live
    // in the coroutine frame, so p, which is passed by reference, stays valid during the wait.
    std::shared_ptr<const Identitaet> identitaet = *id;
    auto ergebnis = co_await quic_verbinden(pfad, identitaet, erwartet, alpn, p);
    co_return ergebnis;
}

asio::awaitable<Ergebnis<Verbindung>> quic_annehmen(std::shared_ptr<Pfad> pfad,
                                                    const Schluessel& eigener,
                                                    std::vector<std::string> alpn,
                                                    const Einstellungen& e) {
    // As on the dialling side, the credentials are built first and a failure returns before any
    // driver is started.
    auto id = Identitaet::aus_schluessel(eigener);
    if (!id) co_return id.fehler();
    const QuicParameter p = QuicParameter::aus(e);
    std::shared_ptr<const Identitaet> identitaet = *id;
    auto ergebnis = co_await quic_annehmen(pfad, identitaet, alpn, p);
    co_return ergebnis;
}

}  // namespace tandolin::netz::detail

namespace tandolin::netz {
using detail::StromArt;
using detail::StromKern;

namespace {
// Each half gets a StromKern of its own, even for the same id, so dropping the sending half leaves
// the receiving half usable, and the other way round.
Sendehaelfte sendehaelfte(const std::shared_ptr<detail::VerbindungKern>& k, std::int64_t id) {
    return Sendehaelfte(std::make_shared<StromKern>(k, id, true));
}
Empfangshaelfte empfangshaelfte(const std::shared_ptr<detail::VerbindungKern>& k, std::int64_t id) {
    return Empfangshaelfte(std::make_shared<StromKern>(k, id, false));
}
}  // namespace

// Requires kern_ to be set, as it is dereferenced unchecked.
Empfangshaelfte::executor_type Empfangshaelfte::get_executor() const {
    return detail::strom_executor(*kern_);
}
Sendehaelfte::executor_type Sendehaelfte::get_executor() const {
    return detail::strom_executor(*kern_);
}

// The buffer does not own its bytes, and nothing is written until the result is awaited, so the
// memory must remain valid beyond the call itself. The byte count n is not passed on; callers
// learn only success or the error.
asio::awaitable<Ergebnis<void>> Sendehaelfte::ganz_schreiben(asio::const_buffer puffer) {
    auto [ec, n] =
        co_await async_ganz_schreiben(puffer, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return detail::als_fehler(ec);
    co_return Ergebnis<void>{};
}

// Waits for the driver to report on the fin request. The returned id is ignored, since the half
// already knows its own.
asio::awaitable<Ergebnis<void>> Sendehaelfte::beenden() {
    auto [ec, id] = co_await detail::strom_warten(kern_->verbindung(), StromArt::fin, kern_->id());
    if (ec) co_return detail::als_fehler(ec);
    co_return Ergebnis<void>{};
}

// Uses the same route as beenden with a different StromArt, so the caller can wait for delivery
// separately from finishing.
asio::awaitable<Ergebnis<void>> Sendehaelfte::zugestellt() {
    auto [ec, id] =
        co_await detail::strom_warten(kern_->verbindung(), StromArt::zugestellt, kern_->id());
    if (ec) co_return detail::als_fehler(ec);
    co_return Ergebnis<void>{};
}

// The driver supplies the new stream's id, and both halves are built from it. Each of them shares
// kern_, so the connection stays open while a half exists, even if this Verbindung is dropped.
asio::awaitable<Ergebnis<Bidistrom>> Verbindung::bidi_oeffnen() {
    auto [ec, id] = co_await detail::strom_warten(kern_, StromArt::bidi_oeffnen);
    if (ec) co_return detail::als_fehler(ec);
    co_return Bidistrom{sendehaelfte(kern_, id), empfangshaelfte(kern_, id)};
}

asio::awaitable<Ergebnis<Bidistrom>> Verbindung::bidi_annehmen() {
    auto [ec, id] = co_await detail::strom_warten(kern_, StromArt::bidi_annehmen);
    if (ec) co_return detail::als_fehler(ec);
    co_return Bidistrom{sendehaelfte(kern_, id), empfangshaelfte(kern_, id)};
}

// Only a sending half is created, because the opener of a unidirectional stream cannot receive on
// it; uni_annehmen returns the matching receiving half.
asio::awaitable<Ergebnis<Sendehaelfte>> Verbindung::uni_oeffnen() {
    auto [ec, id] = co_await detail::strom_warten(kern_, StromArt::uni_oeffnen);
    if (ec) co_return detail::als_fehler(ec);
    co_return sendehaelfte(kern_, id);
}

asio::awaitable<Ergebnis<Empfangshaelfte>> Verbindung::uni_annehmen() {
    auto [ec, id] = co_await detail::strom_warten(kern_, StromArt::uni_annehmen);
    if (ec) co_return detail::als_fehler(ec);
    co_return empfangshaelfte(kern_, id);
}

// Acts on the shared VerbindungKern, so it ends the connection for every stream half still held,
// not just for this handle.
void Verbindung::schliessen(std::uint64_t code, std::string_view grund) {
    kern_->beenden(code, grund);
}

const Kennung& Verbindung::gegenseite() const {
    return kern_->gegenseite();
}
Pfadart Verbindung::pfadart() const {
    return kern_->pfadart();
}

}  // namespace tandolin::netz
