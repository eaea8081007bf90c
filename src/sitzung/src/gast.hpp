#pragma once
// Internal: the guest's tasks.

#include <tandolin/netz/netz.hpp>
#include <tandolin/proto/steuer.hpp>
#include <tandolin/sitzung/sitzung.hpp>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandolin {
namespace intern {
class Seitenweg;
struct Eingabestelle;
}  // namespace intern

// The guest side of one request for help.
struct Hilferuf {
    Hilferuf(netz::Endpunkt e, Laufzeit l, std::shared_ptr<intern::Seitenweg> s,
             std::shared_ptr<intern::Eingabestelle> g)
        : endpunkt(std::move(e)),
          steuern_erlaubt(std::make_shared<std::atomic<bool>>(false)),
          steuer_sender(std::make_shared<Steuersender>(l.aufgaben)),
          laufzeit(std::move(l)),
          seite(std::move(s)),
          eingabe(std::move(g)) {}

    struct VerbindungsSlot {
        std::mutex sperre;
        std::optional<netz::Verbindung> verbindung;
    };

    netz::Endpunkt endpunkt;
    std::shared_ptr<std::atomic<bool>> steuern_erlaubt;
    std::shared_ptr<Steuersender> steuer_sender;
    std::shared_ptr<VerbindungsSlot> verbindung = std::make_shared<VerbindungsSlot>();
    Laufzeit laufzeit;
    // The way of the request's reports to the page, closed for good when the request is ended.
    std::shared_ptr<intern::Seitenweg> seite;
    // The session's input device and what it holds pressed; empty outside a session.
    std::shared_ptr<intern::Eingabestelle> eingabe;
};

}  // namespace tandolin

namespace tandolin::intern {

// A request's way to the guest's page. Closing it, when the request is ended, is for good: later
// reports are dropped, a later question goes unanswered (declined), and whoever waits for the
// close wakes up. A report under way finishes first, so nothing of the request follows the close.
class Seitenweg final : public GastOberflaeche {
  public:
    Seitenweg(std::shared_ptr<GastOberflaeche> seite, asio::any_io_executor ex)
        : seite_(std::move(seite)), signal_(std::move(ex)) {}

    void gast_melden(GastEreignis ereignis) override;
    void gast_fragen(std::string name, Antwortsender antwort) override;
    void schliessen();  // any thread
    bool offen();
    asio::awaitable<void> geschlossen();  // completes once closed

  private:
    std::mutex sperre_;
    std::shared_ptr<GastOberflaeche> seite_;  // empty once closed
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> signal_;  // never sent on
};

// The session's input device and the keys and buttons it has pressed through it and not yet
// released, in the order of their presses. Used on blocking workers, under its mutex.
struct Eingabestelle {
    std::mutex sperre;
    std::unique_ptr<Eingabegeraet> geraet;
    std::uint32_t breite = 0;  // the size of the session's first picture
    std::uint32_t hoehe = 0;
    std::vector<Eingabe> gehalten;  // each in the form of its press
};

// Applies one input if control is allowed; the flag is looked at under the device's lock, so an
// input never slips past the release that withdrawing control sets off. The outcome is dropped.
void eingabe_ausfuehren(Eingabestelle& stelle, const std::atomic<bool>& erlaubt,
                        const Eingabe& eingabe);

// Releases everything held, in the order of the presses; with `abgeben` the device goes too.
// Gives the number of releases.
std::size_t alles_loslassen(Eingabestelle& stelle, bool abgeben = false);

// The screen source, shared by the session's first capture and the frame sender.
struct GeteilteQuelle {
    std::mutex sperre;
    std::unique_ptr<Bildquelle> quelle;
};

// The quality mode the control loop writes and the frame sender reads.
struct Modusstand {
    std::mutex sperre;
    Qualitaet wert = Qualitaet::Auto;
};

// How the session stops its frame sender: the flag is looked at between the steps (and by the
// worker before it hands a frame to the transport), and the alarm cuts the pacing sleep short.
// The alarm is used on the session's strand only.
struct Senderhalt {
    explicit Senderhalt(asio::any_io_executor ex) : wecker(std::move(ex)) {}
    void ausloesen() {
        gestoppt = true;
        wecker.cancel();
    }
    std::atomic<bool> gestoppt = false;
    asio::steady_timer wecker;
};

asio::awaitable<void> gast_empfang(std::shared_ptr<Hilferuf> hilferuf,
                                   std::shared_ptr<GastOberflaeche> oberflaeche,
                                   std::unique_ptr<Bildquelle> bildquelle,
                                   std::unique_ptr<Eingabegeraet> eingabegeraet, Zeiten zeiten);

// One admitted helper's session: the reason of its end, or a Fehler while starting.
asio::awaitable<Ergebnis<std::string>> gast_sitzung(
    std::shared_ptr<Hilferuf> hilferuf, netz::Verbindung verbindung, netz::Bidistrom steuerstrom,
    std::string helfername, std::shared_ptr<GastOberflaeche> oberflaeche,
    std::unique_ptr<Bildquelle> bildquelle, std::unique_ptr<Eingabegeraet> eingabegeraet);

asio::awaitable<void> bilder_senden(netz::Verbindung verbindung, netz::Sendehaelfte bildstrom,
                                    std::shared_ptr<Modusstand> modus,
                                    std::shared_ptr<std::atomic<bool>> vollbild_faellig,
                                    std::shared_ptr<GeteilteQuelle> quelle, Laufzeit laufzeit,
                                    std::shared_ptr<Senderhalt> halt);

}  // namespace tandolin::intern
