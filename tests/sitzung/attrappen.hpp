#pragma once
// Doubles for the four session interfaces.

#include "laufwerk.hpp"

#include <tandolin/sitzung/oberflaechen.hpp>
#include <tandolin/sitzung/sitzung.hpp>

#include <asio/experimental/as_tuple.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandolin::test {

using namespace std::chrono_literals;

// Waits for a condition on recorded state, bounded so that a fault fails instead of hanging.
class Protokoll {
  public:
    template <class Pred>
    bool warte(Pred pred, std::chrono::milliseconds grenze = 20s) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, grenze, pred);
    }

    // Reads recorded state under the lock.
    template <class F>
    auto lesen(F f) const {
        std::lock_guard l(m_);
        return f();
    }

  protected:
    template <class F>
    void aendern(F f) {
        {
            std::lock_guard l(m_);
            f();
        }
        cv_.notify_all();
    }
    mutable std::mutex m_;
    std::condition_variable cv_;
};

// What the guest's user does with the admission question.
enum class Antwort { ja, nein, nie, verwerfen };

class GastUI : public GastOberflaeche, public Protokoll {
  public:
    void gast_melden(GastEreignis e) override {
        aendern([&] { ereignisse.push_back(std::move(e)); });
    }
    void gast_fragen(std::string name, Antwortsender sender) override {
        aendern([&] {
            fragen.push_back(name);
            Antwort a = antworten.empty() ? standard : antworten.front();
            if (!antworten.empty()) antworten.erase(antworten.begin());
            if (a == Antwort::ja) sender.senden(true);
            if (a == Antwort::nein) sender.senden(false);
            if (a == Antwort::nie) gehalten.push_back(std::move(sender));
        });
    }
    std::vector<std::string> beendet() const {
        std::lock_guard l(m_);
        std::vector<std::string> r;
        for (auto& e : ereignisse)
            if (auto* b = std::get_if<gast::Beendet>(&e)) r.push_back(b->grund);
        return r;
    }
    bool warte_auf_ende() {
        return warte([&] {
            for (auto& e : ereignisse)
                if (std::holds_alternative<gast::Beendet>(e)) return true;
            return false;
        });
    }

    Antwort standard = Antwort::ja;
    std::vector<Antwort> antworten;  // taken one per question, then the standard
    std::vector<GastEreignis> ereignisse;
    std::vector<std::string> fragen;
    std::vector<Antwortsender> gehalten;
};

class HelferUI : public HelferOberflaeche, public Protokoll {
  public:
    void helfer_melden(HelferEreignis e) override {
        aendern([&] { ereignisse.push_back(std::move(e)); });
    }
    void bild_melden(Bildnachricht n) override {
        aendern([&] {
            if (std::holds_alternative<Beginn>(n)) bilder.emplace_back();
            if (!bilder.empty()) bilder.back().push_back(std::move(n));
        });
    }
    // Frames that are complete (ended).
    std::size_t ganze_bilder() const {
        std::size_t n = 0;
        for (auto& b : bilder)
            if (!b.empty() && std::holds_alternative<Ende>(b.back())) ++n;
        return n;
    }
    std::vector<HelferEreignis> ereignisse;
    std::vector<std::vector<Bildnachricht>> bilder;  // one entry per frame, from its Beginn
};

// The frame sender's time. It stands still except where a frame's script moves it: during the
// capture of frame nr (the sender's frames count from 1; the session's own first capture is 0)
// and between the start and the end of the frame's writing. The sender's sleeps pass at once.
class Testuhr : public Taktgeber, public Protokoll {
  public:
    using Skript = std::function<std::chrono::milliseconds(std::size_t nr)>;

    // Called by the screen as capture nr begins.
    void aufnahme_beginnt(std::size_t nr) {
        aendern([&] {
            if (nr == 0) return;
            bildstarts.push_back(jetzt_);
            jetzt_ += aufnahme(nr);
            nr_ = nr;
            phase_ = Phase::aufgenommen;
        });
    }
    std::chrono::steady_clock::time_point jetzt() override {
        std::lock_guard l(m_);
        if (phase_ == Phase::aufgenommen) {
            phase_ = Phase::schreibt;  // the reading before the writing
        } else if (phase_ == Phase::schreibt) {
            jetzt_ += schreiben(nr_);  // the reading after it
            phase_ = Phase::ruhe;
        }
        return jetzt_;
    }
    asio::awaitable<void> schlafen(asio::steady_timer& wecker,
                                   std::chrono::steady_clock::duration dauer) override {
        aendern([&] { jetzt_ += dauer; });
        wecker.expires_after(std::chrono::milliseconds(1));  // the rest of the runtime gets a turn
        (void)co_await wecker.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    Skript aufnahme = [](std::size_t) { return std::chrono::milliseconds(0); };
    Skript schreiben = [](std::size_t) { return std::chrono::milliseconds(0); };
    std::vector<std::chrono::steady_clock::time_point> bildstarts;  // one per sender's capture

  private:
    enum class Phase { ruhe, aufgenommen, schreibt };
    std::chrono::steady_clock::time_point jetzt_{};
    std::size_t nr_ = 0;
    Phase phase_ = Phase::ruhe;
};

// Paints a picture like a desktop's: gradients with text-like stripes, moved by `versatz`
// pixels.
inline void schreibtisch_malen(Bild& bild, unsigned versatz) {
    for (std::uint32_t y = 0; y < bild.hoehe; ++y)
        for (std::uint32_t x = 0; x < bild.breite; ++x) {
            std::uint8_t* p = &bild.pixel[(std::size_t{y} * bild.breite + x) * 4];
            const unsigned u = x + versatz;
            const bool schrift = (y % 18 < 11) && ((u * 7 + y * 3) % 13 < 5) && (u % 300 < 240);
            p[0] = schrift ? 20 : static_cast<std::uint8_t>(u / 8);
            p[1] = schrift ? 20 : static_cast<std::uint8_t>(y / 5);
            p[2] = schrift ? 30 : static_cast<std::uint8_t>((u + y) / 12);
            p[3] = 255;
        }
}

// A scripted screen: the test changes the picture or makes captures fail.
struct Bildschirm : Protokoll {
    explicit Bildschirm(std::uint32_t b, std::uint32_t h)
        : bild{b, h, std::vector<std::uint8_t>(b * h * 4, 90)} {}
    void pixel_setzen(std::uint32_t x, std::uint32_t y, std::uint8_t wert) {
        aendern([&] { bild.pixel[(y * bild.breite + x) * 4] = wert; });
    }
    void fehler_ab_setzen(std::size_t nr) {
        aendern([&] { fehler_ab = nr; });
    }
    void verzoegerung_setzen(std::chrono::milliseconds d) {
        aendern([&] { verzoegerung = d; });
    }
    Ergebnis<void> aufnehmen(Leinwand& ziel) {
        if (uhr) uhr->aufnahme_beginnt(lesen([&] { return aufnahmen; }));
        std::unique_lock l(m_);
        zeitpunkte.push_back(std::chrono::steady_clock::now());
        cv_.notify_all();
        if (verzoegerung.count() > 0) {  // a slow screen: the capture itself takes this long
            const auto d = verzoegerung;
            l.unlock();
            std::this_thread::sleep_for(d);
            l.lock();
        }
        const std::size_t nr = aufnahmen++;
        if (fehler_ab && nr >= *fehler_ab) return Fehler("Get RGBA data failed");
        ziel.uebernehmen(bild);
        return {};
    }
    Bild bild;
    std::optional<std::size_t> fehler_ab;  // captures from this number on fail
    std::size_t aufnahmen = 0;
    std::chrono::milliseconds verzoegerung{0};
    std::vector<std::chrono::steady_clock::time_point> zeitpunkte;  // when each capture began
    std::shared_ptr<Testuhr> uhr;                                   // told of every capture, if set
};

class Bildquelle_ : public Bildquelle {
  public:
    explicit Bildquelle_(std::shared_ptr<Bildschirm> s) : s_(std::move(s)) {}
    Ergebnis<void> bildschirm_aufnehmen(Aufnahme& ziel) override { return s_->aufnehmen(ziel); }

  private:
    std::shared_ptr<Bildschirm> s_;
};

struct Eingaben : Protokoll {
    struct Eintrag {
        Eingabe eingabe;
        std::uint32_t breite, hoehe;
    };
    void hinzu(Eintrag e) {
        if (verzoegerung.count() > 0) std::this_thread::sleep_for(verzoegerung);  // a slow device
        aendern([&] { liste.push_back(std::move(e)); });
    }
    std::vector<Eintrag> liste;
    std::chrono::milliseconds verzoegerung{0};  // set before the session starts
};

class Geraet_ : public Eingabegeraet {
  public:
    explicit Geraet_(std::shared_ptr<Eingaben> p) : p_(std::move(p)) {}
    Ergebnis<void> eingabe_ausfuehren(const Eingabe& e, std::uint32_t b, std::uint32_t h) override {
        p_->hinzu({e, b, h});
        return {};
    }

  private:
    std::shared_ptr<Eingaben> p_;
};

// The reception of a request has ended once it has let go of its reference (bounded, so that a
// fault fails instead of hanging). Its page hears of the end only if the guest did not end it.
inline bool empfang_vorbei(const std::shared_ptr<Hilferuf>& ruf) {
    for (int i = 0; i < 2000 && ruf.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
    return ruf.use_count() == 1;
}

// The session's runtime on the test runtime: tasks on its threads, blocking work on its pool.
inline Laufzeit laufzeit_von(Laufwerk& lauf) {
    return {lauf.io.get_executor(), lauf.pool.get_executor()};
}

}  // namespace tandolin::test
