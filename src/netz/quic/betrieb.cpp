#include "quic/betrieb.hpp"

#include "quic/faeden.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include <algorithm>

namespace tandolin::netz::detail {
namespace {
constexpr std::size_t max_fruehe_abbrueche = 64;
// Datagrams of one batch after which the engine writes, so a burst gets its ACKs as it comes.
constexpr std::size_t quittung_alle = 8;
// Paths whose shortest round trip is below this get one ACK per batch.
constexpr std::uint64_t kurzer_weg_ns = 10'000'000;
// A timer that would come this much before the engine's next time is set again.
constexpr Zeitpunkt zu_frueh_ns = 10'000'000;

// Drops the first n bytes of a buffer sequence.
void verbrauchen(std::vector<asio::const_buffer>& puffer, std::size_t n) {
    auto it = puffer.begin();
    for (; it != puffer.end() && n >= it->size(); ++it) n -= it->size();
    puffer.erase(puffer.begin(), it);
    if (n > 0) puffer.front() += n;
}
}  // namespace

Betrieb::Betrieb(asio::any_io_executor ex, std::shared_ptr<Pfad> pfad, const QuicParameter& p)
    : laufzeit_(asio::prefer(std::move(ex), asio::execution::outstanding_work.tracked)),
      strand_(asio::make_strand(maschinenfaden())),
      timer_(strand_),
      pfad_(std::move(pfad)),
      param_(p),
      sender_([this](std::span<const std::uint8_t> d) {
          ausgang_.insert(ausgang_.end(), d.begin(), d.end());
          ausgang_enden_.push_back(ausgang_.size());
      }) {}

template <class F>
void Betrieb::auf_strand(F f) {
    asio::post(strand_, [self = shared_from_this(), f = std::move(f)]() mutable {
        f();
        self->nachlauf();
    });
}

// The path's receiver. It may hold the connection's last reference; the path runs deliveries
// outside its own lock, so the connection and its path may end right here.
void Betrieb::empfangen(const std::weak_ptr<Betrieb>& schwach, std::span<const std::uint8_t> d) {
    if (auto b = schwach.lock()) b->eingang(d);
}

void Betrieb::client_starten(std::shared_ptr<const Identitaet> id, const Kennung& erwartet,
                             std::string alpn) {
    std::weak_ptr<Betrieb> schwach = weak_from_this();
    pfad_->beim_empfang([schwach](std::span<const std::uint8_t> d) { empfangen(schwach, d); });
    auf_strand([this, id = std::move(id), erwartet, alpn = std::move(alpn)]() mutable {
        auto m = QuicMaschine::client(std::move(id), erwartet, std::move(alpn), param_, jetzt());
        if (m)
            m_ = std::move(*m);
        else
            ohne_maschine_ = QuicFehler::aufbau;
    });
}

void Betrieb::server_starten(std::shared_ptr<const Identitaet> id, std::vector<std::string> alpn) {
    server_identitaet_ = std::move(id);
    server_alpn_ = std::move(alpn);
    std::weak_ptr<Betrieb> schwach = weak_from_this();
    pfad_->beim_empfang([schwach](std::span<const std::uint8_t> d) { empfangen(schwach, d); });
    // A client that never sends its first packet: give up after the silence a handshake bears,
    // like the engine it would have made (an Initial lost three times comes 7 s in).
    // A path that held the client's first datagrams hands them over above, so the engine may
    // exist by now; its timer is then the engine's alone.
    auf_strand([this] {
        if (m_ || abgebaut_ || ohne_maschine_) return;
        timer_.expires_after(param_.aufbau_leerlauf);
        timer_.async_wait(
            asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code ec) {
                if (ec || self->m_ || self->abgebaut_ || self->ohne_maschine_) return;
                self->ohne_maschine_ = QuicFehler::zeitueberschreitung;
                self->nachlauf();
            }));
    });
}

std::optional<Abschlussbild> Betrieb::abschluss() const {
    std::lock_guard sperre(bild_mx_);
    return bild_;
}

// Any thread: queue the datagram; one strand task takes all that have piled up.
void Betrieb::eingang(std::span<const std::uint8_t> d) {
    if (d.size() > max_datagramm * 2) return;  // larger than any peer may send
    std::lock_guard sperre(eingang_mx_);
    std::vector<std::uint8_t> puffer;
    if (!frei_.empty()) {
        puffer = std::move(frei_.back());
        frei_.pop_back();
    }
    puffer.assign(d.begin(), d.end());
    eingang_.push_back(std::move(puffer));
    if (!eingang_geplant_) {
        eingang_geplant_ = true;
        auf_strand([this] { eingang_verarbeiten(); });
    }
}

void Betrieb::eingang_verarbeiten() {
    std::vector<std::vector<std::uint8_t>> liste;
    {
        std::lock_guard sperre(eingang_mx_);
        liste.swap(eingang_);
        eingang_geplant_ = false;
    }
    std::size_t seit_ausgabe = 0;
    for (auto& d : liste) {
        if (abgebaut_ || ohne_maschine_) break;
        if (!m_) {
            if (!server_identitaet_) continue;
            auto m = QuicMaschine::server(server_identitaet_, server_alpn_, param_, d, jetzt());
            if (m) m_ = std::move(*m);  // anything but an Initial is ignored
        } else {
            m_->datagramm_ein(d, jetzt());
        }
        bedienen();  // per datagram: bytes that came before a close are still delivered
        // A burst that arrives at once still gets an acknowledgement every few datagrams, not
        // one for all of it: on a lossy path a single lost ACK would leave the sender without
        // word of a whole round trip, and its rate estimate would drop. On a short path that
        // is a fraction of a millisecond, while every ACK costs both ends a datagram and a
        // wake-up: there the batch gets its ACK at the end.
        if (m_ && ++seit_ausgabe == quittung_alle) {
            seit_ausgabe = 0;
            if (m_->kuerzeste_rundreise() >= kurzer_weg_ns) m_->ausgeben(sender_, jetzt());
        }
    }
    std::lock_guard sperre(eingang_mx_);
    for (auto& d : liste) {
        if (frei_.size() < 256) frei_.push_back(std::move(d));
    }
}

std::error_code Betrieb::fehler() const {
    if (ohne_maschine_) return *ohne_maschine_;
    if (m_ && m_->abschluss()) return m_->abschluss()->fehler;
    return {};
}

void Betrieb::nachlauf() {
    if (abgebaut_) {
        bedienen();  // operations after the very end fail at once
        return;
    }
    if (m_) {
        bedienen();
        m_->ausgeben(sender_, jetzt());
        ausgang_senden();
        if (m_->beendet()) bedienen();
    } else if (ohne_maschine_) {
        bedienen();
    }
    if (ohne_maschine_ || (m_ && m_->phase() == QuicMaschine::Phase::zu))
        abbauen();
    else if (m_)
        planen();
}

void Betrieb::ausgang_senden() {
    if (ausgang_enden_.empty()) return;
    ausgang_stuecke_.clear();
    std::size_t anfang = 0;
    for (std::size_t ende : ausgang_enden_) {
        ausgang_stuecke_.emplace_back(ausgang_.data() + anfang, ende - anfang);
        anfang = ende;
    }
    pfad_->senden_alle(ausgang_stuecke_);
    ausgang_.clear();
    ausgang_enden_.clear();
}

// The timer moves earlier at once, and later only when it would come well before the engine's
// time: re-arming costs a system call, an early wake-up a sleeping thread woken for nothing.
// After each frame's ACK the engine's next time jumps from the probe time-out to the
// keep-alive, while during a transfer every ACK moves it a little.
void Betrieb::planen() {
    const Zeitpunkt ablauf = m_->ablauf();
    if (geplant_ != 0 && geplant_ <= ablauf && ablauf - geplant_ < zu_frueh_ns) return;
    if (ablauf == UINT64_MAX) {
        if (geplant_ != 0) timer_.cancel();
        geplant_ = 0;
        return;
    }
    geplant_ = ablauf;
    const Zeitpunkt t = jetzt();
    timer_.expires_after(std::chrono::nanoseconds(ablauf > t ? ablauf - t : 0));
    timer_.async_wait(
        asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code ec) {
            if (ec || self->abgebaut_ || !self->m_) return;
            self->geplant_ = 0;
            self->m_->ablauf_behandeln(jetzt());
            self->nachlauf();
        }));
}

void Betrieb::abbauen() {
    if (abgebaut_) return;
    abgebaut_ = true;
    timer_.cancel();
    pfad_->beim_empfang({});
    pfad_->schliessen();
}

void Betrieb::bedienen() {
    // Recorded before any waiter learns of the end, so it can look at how it ended.
    if (fehler()) {
        std::lock_guard sperre(bild_mx_);
        if (!bild_) bild_ = m_ && m_->abschluss() ? *m_->abschluss() : Abschlussbild(fehler());
    }
    if (aufbau_ && (fehler() || (m_ && m_->phase() != QuicMaschine::Phase::aufbau))) {
        if (!fehler()) gegenseite_ = m_->gegenseite();
        std::exchange(aufbau_, nullptr)->abschliessen(fehler());
    }
    auto durchgehen = [](auto& liste, auto&& bedient) {
        for (auto it = liste.begin(); it != liste.end();) {
            if (bedient(*it))
                it = liste.erase(it);
            else
                ++it;
        }
    };
    durchgehen(lesen_, [this](IoWarten& w) { return lesen_bedienen(w); });
    durchgehen(schreiben_, [this](IoWarten& w) { return schreiben_bedienen(w); });
    durchgehen(stroeme_, [this](StromWarten& w) { return strom_bedienen(w); });
}

// Our own close drops what is left to read; any other end (the peer's close above all) first
// hands out what had arrived before it.
bool Betrieb::nachlass_lesbar() const {
    return !ohne_maschine_ && m_ && fehler() != QuicFehler::geschlossen;
}

bool Betrieb::lesen_bedienen(IoWarten& w) {
    const std::error_code f = fehler();
    if (f && !nachlass_lesbar()) {
        w.rueckruf->abschliessen(f, 0);
        return true;
    }
    Strom* s = m_ ? m_->strom(w.id) : nullptr;
    if (s == nullptr) {
        w.rueckruf->abschliessen(f ? f : std::error_code(QuicFehler::strom_abgebrochen), 0);
        return true;
    }
    if (s->ein.groesse() > 0 || asio::buffer_size(w.ein) == 0) {
        w.rueckruf->abschliessen({}, m_->lesen(w.id, w.ein));
    } else if (s->fin_empfangen) {
        w.rueckruf->abschliessen(asio::error::eof, 0);
    } else if (f) {
        w.rueckruf->abschliessen(f, 0);
    } else if (s->ein_abgebrochen) {
        w.rueckruf->abschliessen(QuicFehler::strom_abgebrochen, 0);
    } else {
        return false;
    }
    return true;
}

bool Betrieb::schreiben_bedienen(IoWarten& w) {
    std::error_code f = fehler();
    Strom* s = m_ ? m_->strom(w.id) : nullptr;
    if (!f && (s == nullptr || s->aus_abgebrochen)) f = QuicFehler::strom_abgebrochen;
    if (!f && s->fin_angefordert) f = QuicFehler::strom_beendet;
    if (f) {
        w.rueckruf->abschliessen(f, 0);
        return true;
    }
    const std::size_t gesamt = asio::buffer_size(w.aus);
    const std::size_t n = std::min(gesamt, m_->zulassen(w.id));
    if (n == 0 && gesamt > 0) return false;  // flow control admits nothing yet
    if (n > 0) m_->schreiben(w.id, w.aus, n);
    w.genommen += n;
    if (w.ganz && n < gesamt) {
        verbrauchen(w.aus, n);
        return false;  // the rest once flow control admits more
    }
    w.rueckruf->abschliessen({}, w.genommen);
    return true;
}

bool Betrieb::strom_bedienen(StromWarten& w) {
    const bool annehmen = w.art == StromArt::bidi_annehmen || w.art == StromArt::uni_annehmen;
    if (auto f = fehler()) {
        // A stream the peer opened before it closed is still handed out, for its bytes.
        std::optional<std::int64_t> id;
        if (annehmen && nachlass_lesbar()) id = m_->neuer_strom(w.art == StromArt::bidi_annehmen);
        w.rueckruf->abschliessen(id ? std::error_code() : f, id.value_or(-1));
        return true;
    }
    if (!m_) return false;
    std::optional<std::int64_t> id;
    switch (w.art) {
        case StromArt::bidi_oeffnen:
            id = m_->oeffnen(true);
            break;
        case StromArt::uni_oeffnen:
            id = m_->oeffnen(false);
            break;
        case StromArt::bidi_annehmen:
            id = m_->neuer_strom(true);
            break;
        case StromArt::uni_annehmen:
            id = m_->neuer_strom(false);
            break;
        case StromArt::fin: {
            Strom* s = m_->strom(w.id);
            if (s == nullptr || s->aus_abgebrochen) {
                w.rueckruf->abschliessen(QuicFehler::strom_abgebrochen, -1);
                return true;
            }
            m_->beenden(w.id);
            id = w.id;
            break;
        }
        case StromArt::zugestellt: {
            const Strom* s = m_->strom(w.id);
            if (s == nullptr || s->aus_abgebrochen) {
                w.rueckruf->abschliessen(QuicFehler::strom_abgebrochen, -1);
                return true;
            }
            if (s->bestaetigt < s->aus.ende()) return false;  // looked at again after each ACK
            id = w.id;
            break;
        }
    }
    if (!id) return false;
    w.rueckruf->abschliessen({}, *id);
    return true;
}

bool Betrieb::frueh_abgebrochen(std::uint64_t nr) {
    auto it = std::find(fruehe_abbrueche_.begin(), fruehe_abbrueche_.end(), nr);
    if (it == fruehe_abbrueche_.end()) return false;
    fruehe_abbrueche_.erase(it);
    return true;
}

void Betrieb::aufbau_warten(std::uint64_t nr,
                            std::unique_ptr<Abschluss<asio::error_code>> rueckruf) {
    auf_strand([this, nr, rueckruf = std::move(rueckruf)]() mutable {
        aufbau_ = std::move(rueckruf);
        aufbau_nr_ = nr;
        if (frueh_abgebrochen(nr)) abbrechen(nr);
    });
}

void Betrieb::strom_auftrag(StromArt art, std::int64_t id, std::uint64_t nr,
                            std::unique_ptr<IdAbschluss> rueckruf) {
    auf_strand([this, art, id, nr, rueckruf = std::move(rueckruf)]() mutable {
        if (frueh_abgebrochen(nr))
            return rueckruf->abschliessen(asio::error::operation_aborted, -1);
        stroeme_.push_back({art, id, nr, std::move(rueckruf)});
    });
}

void Betrieb::lesen(std::int64_t id, std::uint64_t nr, std::vector<asio::mutable_buffer> puffer,
                    std::unique_ptr<StromAbschluss> rueckruf) {
    auf_strand(
        [this, id, nr, puffer = std::move(puffer), rueckruf = std::move(rueckruf)]() mutable {
            if (frueh_abgebrochen(nr))
                return rueckruf->abschliessen(asio::error::operation_aborted, 0);
            lesen_.push_back({id, nr, std::move(puffer), {}, std::move(rueckruf)});
        });
}

void Betrieb::schreiben(std::int64_t id, std::uint64_t nr, std::vector<asio::const_buffer> puffer,
                        std::unique_ptr<StromAbschluss> rueckruf, bool ganz) {
    auf_strand(
        [this, id, nr, puffer = std::move(puffer), rueckruf = std::move(rueckruf), ganz]() mutable {
            if (frueh_abgebrochen(nr))
                return rueckruf->abschliessen(asio::error::operation_aborted, 0);
            schreiben_.push_back({id, nr, {}, std::move(puffer), std::move(rueckruf), ganz});
        });
}

void Betrieb::abbrechen(std::uint64_t nr) {
    asio::post(strand_, [self = shared_from_this(), nr] {
        auto raus = [nr](auto& liste, auto wert) {
            for (auto it = liste.begin(); it != liste.end(); ++it) {
                if (it->nr != nr) continue;
                it->rueckruf->abschliessen(asio::error::operation_aborted, wert);
                liste.erase(it);
                return true;
            }
            return false;
        };
        if (raus(self->lesen_, std::size_t{0}) || raus(self->schreiben_, std::size_t{0}) ||
            raus(self->stroeme_, std::int64_t{-1})) {
            return;
        }
        if (self->aufbau_ && self->aufbau_nr_ == nr) {
            // A dial or accept given up mid-handshake ends that connection attempt.
            std::exchange(self->aufbau_, nullptr)->abschliessen(asio::error::operation_aborted);
            if (self->m_)
                self->m_->schliessen(0, "", jetzt());
            else
                self->ohne_maschine_ = QuicFehler::geschlossen;
            self->nachlauf();
            return;
        }
        self->fruehe_abbrueche_.push_back(nr);
        if (self->fruehe_abbrueche_.size() > max_fruehe_abbrueche)
            self->fruehe_abbrueche_.pop_front();
    });
}

void Betrieb::freigeben(std::int64_t id, bool senden) {
    auf_strand([this, id, senden] {
        if (!m_) return;
        if (senden)
            m_->aus_freigeben(id);
        else
            m_->ein_freigeben(id);
    });
}

void Betrieb::schliessen(std::uint64_t code, std::string grund) {
    auf_strand([this, code, grund = std::move(grund)] {
        if (m_)
            m_->schliessen(code, grund, jetzt());
        else if (!ohne_maschine_)
            ohne_maschine_ = QuicFehler::geschlossen;
    });
}

}  // namespace tandolin::netz::detail
