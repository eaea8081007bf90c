#pragma once
// Help sessions on both sides: the guest's request for help with its reception and session, and
// the helper's connect with its two reader tasks.

#include <tandolin/async_mutex.hpp>
#include <tandolin/fehler.hpp>
#include <tandolin/netz/netz.hpp>
#include <tandolin/proto/steuer.hpp>
#include <tandolin/sitzung/oberflaechen.hpp>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandolin {

// Every duration of a help session. Tests pass shorter values; the program uses these.
struct Zeiten {
    // a code's validity, counted from the reception's start
    std::chrono::milliseconds gueltigkeit = std::chrono::seconds{600};
    // wait for a new guest endpoint to be reachable
    std::chrono::milliseconds online = std::chrono::seconds{15};
    // for the helper to open the control stream
    std::chrono::milliseconds strom_warten = std::chrono::seconds{15};
    // for the guest to answer the admission question
    std::chrono::milliseconds frage = std::chrono::seconds{120};
    // between Abgelehnt and the close of a refused helper
    std::chrono::milliseconds ablehnung_pause = std::chrono::milliseconds{300};
    // the helper's whole connect
    std::chrono::milliseconds verbinden = std::chrono::seconds{30};
    // the helper's wait for the guest's decision
    std::chrono::milliseconds antwort = std::chrono::seconds{130};
    // between Tschuess and the close
    std::chrono::milliseconds trennen_pause = std::chrono::milliseconds{200};
    // at most, while a Tschuess that needed another try is not yet acknowledged (lossy paths)
    std::chrono::milliseconds trennen_hoechstens = std::chrono::seconds{3};
};

// The frame sender's time: the monotonic clock it reads at a frame's start, when it begins
// writing the frame and when it has written it, and the wait that paces the frames. Tests pass
// one of their own.
class Taktgeber {
  public:
    virtual ~Taktgeber() = default;
    virtual std::chrono::steady_clock::time_point jetzt() = 0;
    // Waits `dauer` on `wecker`, which the session cancels to stop the sender early.
    virtual asio::awaitable<void> schlafen(asio::steady_timer& wecker,
                                           std::chrono::steady_clock::duration dauer) = 0;
};

// Where session code runs: the async runtime's executor and the blocking workers (captures,
// encodings, inputs), and the frame sender's time (none: the steady clock).
struct Laufzeit {
    asio::any_io_executor aufgaben;
    asio::any_io_executor arbeiter;
    std::shared_ptr<Taktgeber> takt = nullptr;
};

inline constexpr std::uint32_t protokoll_version = 1;
inline constexpr std::string_view alpn_name = "tandolin/1";

// The send half of a control stream behind an async mutex held for one whole message.
struct Steuersender {
    explicit Steuersender(asio::any_io_executor ex) : sperre(std::move(ex)) {}
    AsyncMutex sperre;
    std::optional<netz::Sendehaelfte> haelfte;  // guarded by sperre
};

// The guest side of one request for help. Only the session code sees inside; everyone else
// holds it and hands it to the calls below.
struct Hilferuf;

// The helper side of a connected session; never changed after creation.
struct HelferSitzung {
    netz::Verbindung verbindung;
    std::shared_ptr<Steuersender> steuer_sender;
};

// Builds and binds an endpoint: with the key derived from a code (guest) or a fresh random one
// (helper), offering exactly "tandolin/1".
asio::awaitable<Ergebnis<netz::Endpunkt>> endpunkt_bauen(
    std::optional<netz::Schluessel> schluessel,
    netz::Einstellungen einstellungen = netz::Einstellungen::standard());

// Waits until the endpoint can be reached (one of its rendezvous links is up), at most `frist`;
// either way the caller goes on.
asio::awaitable<void> online_abwarten(netz::Endpunkt endpunkt, std::chrono::milliseconds frist);

// Creates the Hilferuf, reports Wartet and starts the reception as a detached task. Call from a
// task of the async runtime.
std::shared_ptr<Hilferuf> gast_starten(netz::Endpunkt endpunkt,
                                       std::shared_ptr<GastOberflaeche> oberflaeche,
                                       std::unique_ptr<Bildquelle> bildquelle,
                                       std::unique_ptr<Eingabegeraet> eingabegeraet,
                                       Laufzeit laufzeit, Zeiten zeiten = {});

// Allows or forbids remote control; tells a connected helper. Forbidding it releases every key
// and button the helper holds pressed on this computer. Never fails towards the caller.
asio::awaitable<void> steuern_setzen(std::shared_ptr<Hilferuf> hilferuf, bool erlaubt);

// Ends the request: from here on nothing it reports reaches the page and an open admission
// question counts as declined; closes a session's connection ("beendet") and closes the endpoint
// in the background. Returns at once; callable from any thread.
void gast_schliessen(const std::shared_ptr<Hilferuf>& hilferuf);

// The helper's connect: code digits, own endpoint, dial, Hallo, wait for the guest's decision.
// On success "verbunden" has been reported and both readers run. Fails with "CODE" when the
// text does not hold exactly six ASCII digits.
asio::awaitable<Ergebnis<std::shared_ptr<HelferSitzung>>> helfer_verbinden(
    std::string_view eingabe, std::string_view name, std::shared_ptr<HelferOberflaeche> oberflaeche,
    Zeiten zeiten = {}, netz::Einstellungen einstellungen = netz::Einstellungen::standard());

// Sends one whole message under the session's send lock.
asio::awaitable<Ergebnis<void>> helfer_senden(const HelferSitzung& sitzung, Steuer nachricht);

// Tschuess, a pause, then the close with "ende". Never fails.
asio::awaitable<void> helfer_trennen(std::shared_ptr<HelferSitzung> sitzung, Zeiten zeiten = {});

}  // namespace tandolin
