#pragma once
// Drives one connection's engine on its own strand: datagrams from the path, the engine's
// timer, and the waiting operations of the handles. Every public method may be called from any
// thread; the engine itself is only touched on the strand, which runs on one of the engine
// threads. Waiting operations complete on their own executors, or on the runtime the
// connection was made on, which counts the connection as work until it is over.

#include "pfad.hpp"
#include "quic/maschine.hpp"

#include <tandolin/netz/netz.hpp>

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tandolin::netz::detail {

enum class StromArt { bidi_oeffnen, uni_oeffnen, bidi_annehmen, uni_annehmen, fin, zugestellt };
using IdAbschluss = Abschluss<asio::error_code, std::int64_t>;

class Betrieb : public std::enable_shared_from_this<Betrieb> {
  public:
    Betrieb(asio::any_io_executor ex, std::shared_ptr<Pfad> pfad, const QuicParameter& p);
    Betrieb(const Betrieb&) = delete;
    Betrieb& operator=(const Betrieb&) = delete;

    void client_starten(std::shared_ptr<const Identitaet> id, const Kennung& erwartet,
                        std::string alpn);
    void server_starten(std::shared_ptr<const Identitaet> id, std::vector<std::string> alpn);

    asio::any_io_executor executor() const { return laufzeit_; }
    const Kennung& gegenseite() const { return gegenseite_; }  // valid once the handshake is done
    Pfadart pfadart() const { return pfad_->art(); }
    std::optional<Abschlussbild> abschluss() const;

    void aufbau_warten(std::uint64_t nr, std::unique_ptr<Abschluss<asio::error_code>> rueckruf);
    void strom_auftrag(StromArt art, std::int64_t id, std::uint64_t nr,
                       std::unique_ptr<IdAbschluss> rueckruf);
    void lesen(std::int64_t id, std::uint64_t nr, std::vector<asio::mutable_buffer> puffer,
               std::unique_ptr<StromAbschluss> rueckruf);
    // `ganz`: completes only once every byte is taken, not with the first bytes admitted.
    void schreiben(std::int64_t id, std::uint64_t nr, std::vector<asio::const_buffer> puffer,
                   std::unique_ptr<StromAbschluss> rueckruf, bool ganz = false);
    void abbrechen(std::uint64_t nr);
    void freigeben(std::int64_t id, bool senden);
    void schliessen(std::uint64_t code, std::string grund);

  private:
    struct IoWarten {
        std::int64_t id;
        std::uint64_t nr;
        std::vector<asio::mutable_buffer> ein;
        std::vector<asio::const_buffer> aus;
        std::unique_ptr<StromAbschluss> rueckruf;
        bool ganz = false;
        std::size_t genommen = 0;  // by the engine so far
    };
    struct StromWarten {
        StromArt art;
        std::int64_t id;
        std::uint64_t nr;
        std::unique_ptr<IdAbschluss> rueckruf;
    };

    template <class F>
    void auf_strand(F f);
    static void empfangen(const std::weak_ptr<Betrieb>& schwach, std::span<const std::uint8_t> d);
    void eingang(std::span<const std::uint8_t> d);
    void eingang_verarbeiten();
    void nachlauf();
    void bedienen();
    bool lesen_bedienen(IoWarten& w);
    bool schreiben_bedienen(IoWarten& w);
    bool strom_bedienen(StromWarten& w);
    void planen();
    void ausgang_senden();
    // Once the connection is over: stops the timer and lets go of the path, for good.
    void abbauen();
    bool frueh_abgebrochen(std::uint64_t nr);
    std::error_code fehler() const;
    bool nachlass_lesbar() const;

    // The runtime the connection was made on, with work counted on it until the connection
    // and every copy handed out are gone: so the runtime outlives whatever may still end here
    // (a strand's copy going last takes the strand's service with it). Declared first, so it
    // goes last; a strand drops its share before its executor releases the work.
    asio::any_io_executor laufzeit_;
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    std::shared_ptr<Pfad> pfad_;
    QuicParameter param_;
    std::function<void(std::span<const std::uint8_t>)> sender_;
    // What one call of the engine sends, handed to the path together afterwards.
    std::vector<std::uint8_t> ausgang_;
    std::vector<std::size_t> ausgang_enden_;
    std::vector<std::span<const std::uint8_t>> ausgang_stuecke_;

    // Server before the first datagram: what the engine will be made of.
    std::shared_ptr<const Identitaet> server_identitaet_;
    std::vector<std::string> server_alpn_;

    std::unique_ptr<QuicMaschine> m_;
    std::optional<std::error_code> ohne_maschine_;  // ended before there was an engine
    bool abgebaut_ = false;                         // see abbauen()
    Zeitpunkt geplant_ = 0;
    Kennung gegenseite_{};

    std::unique_ptr<Abschluss<asio::error_code>> aufbau_;
    std::uint64_t aufbau_nr_ = 0;
    std::deque<IoWarten> lesen_, schreiben_;
    std::deque<StromWarten> stroeme_;
    std::deque<std::uint64_t> fruehe_abbrueche_;

    std::mutex eingang_mx_;  // guards the three below
    std::vector<std::vector<std::uint8_t>> eingang_;
    std::vector<std::vector<std::uint8_t>> frei_;  // recycled datagram buffers
    bool eingang_geplant_ = false;

    mutable std::mutex bild_mx_;
    std::optional<Abschlussbild> bild_;
};

}  // namespace tandolin::netz::detail
