#pragma once
// Internal: the guest's tasks.

#include <tandolin/netz/netz.hpp>
#include <tandolin/proto/steuer.hpp>
#include <tandolin/sitzung/sitzung.hpp>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tandolin::intern {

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

// How the session stops its frame sender: the flag is looked at between the steps, and the
// alarm cuts the pacing sleep short. Both are used on the session's strand only.
struct Senderhalt {
    explicit Senderhalt(asio::any_io_executor ex) : wecker(std::move(ex)) {}
    void ausloesen() {
        gestoppt = true;
        wecker.cancel();
    }
    bool gestoppt = false;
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
                                    std::shared_ptr<GeteilteQuelle> quelle,
                                    asio::any_io_executor arbeiter,
                                    std::shared_ptr<Senderhalt> halt);

}  // namespace tandolin::intern
