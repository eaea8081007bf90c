// One side of a path-matrix session, run inside a network namespace by the path matrix and its
// benchmark.
//   netz_pfad_seite gast EINSTELLUNGEN BILD
//     prints "code=NNNNNN" once it can be reached, at the end "eingaben=N ende=GRUND".
//   netz_pfad_seite helfer EINSTELLUNGEN CODE SEKUNDEN BILD
//     watches for SEKUNDEN, types, ends the session and prints its figures as "name=value"
//     pairs on one line, then "ende=GRUND" on a line of its own.
//   netz_pfad_seite gast-quic EINSTELLUNGEN BYTES / helfer-quic EINSTELLUNGEN CODE BYTES
//     BYTES from the guest to the helper on one QUIC stream, the helper prints "bytes_s=R".
//   netz_pfad_seite gast-tcp ADRESSE BYTES / helfer-tcp BYTES
//     the same over TCP with BBR, the helper listening on port 5001: the anchor.
// BILD "voll": a 1920x1080 screen that changes everywhere in every capture; "tippen": a still
// screen where every key press from the helper changes one tile (the typed character).
#include "attrappen.hpp"
#include "einstellungen.hpp"
#include "jpeg_lesen.hpp"

#include <tandolin/code/code.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tandolin;
using namespace tandolin::test;
using Uhr = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::uint32_t breite = 1920, hoehe = 1080;
// The time stamp on the moving screen: the monotonic clock's milliseconds (mod 2^24) as 24
// black or white squares of 40 pixels along the top edge, readable at every level's scale.
constexpr std::uint32_t stempel_bits = 24, stempel_feld = 40;

// The low 24 bits wrap after 2^24 ms, about 4.7 hours, so values may only be compared through a
// difference masked the same way. Guest and helper are separate processes, and their readings can
// be set against each other only because both use the steady clock of one machine.
std::uint32_t uhr_ms() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now().time_since_epoch())
            .count() &
        0xffffff);
}

double ms_zwischen(Uhr::time_point a, Uhr::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The guest's screen, shared by its capture and its input device.
class Schirm {
  public:
    // The picture is painted once here because a still screen is never repainted: there, this
    // desktop plus the typed tiles is all a capture can show.
    explicit Schirm(bool voll) : voll_(voll) {
        bild_.breite = breite;
        bild_.hoehe = hoehe;
        bild_.pixel.resize(std::size_t{breite} * hoehe * 4);
        schreibtisch_malen(bild_, 0);
    }
    // Capture and typing work on the same pixels and counters, so both hold m_ throughout. On the
    // moving screen the stamp goes on after the repaint, which could otherwise cover it, and it is
    // taken just before the copy so that it dates this capture.
    void aufnehmen(Leinwand& ziel) {
        std::lock_guard l(m_);
        if (voll_) {
            // The argument runs 3, 6, 9 and so on, so each capture paints with a different value
            // from the one before.
            schreibtisch_malen(bild_, ++n_ * 3);
            stempeln(uhr_ms());
        }
        ziel.uebernehmen(bild_);
    }
    // A typed character: one tile's worth of ink at the next cursor place.
    void tippen() {
        std::lock_guard l(m_);
        // Places fill 28 columns and 14 rows, starting one tile from the left and two from the
        // top. Key 0 lands at (64, 128), key 28 at (64, 192), and key 391 at (1792, 960), whose
        // tile ends at (1856, 1024), still inside the screen. Key 392 starts again at the first
        // place.
        const std::uint32_t x0 = 64 * (1 + tasten_ % 28), y0 = 64 * (2 + tasten_ / 28 % 14);
        ++tasten_;
        // The ink is 32 by 48 pixels with a margin of 16 and 8 inside the 64-pixel square, so a
        // key leaves the neighbouring squares as they were.
        for (std::uint32_t y = y0 + 8; y < y0 + 56; ++y)
            for (std::uint32_t x = x0 + 16; x < x0 + 48; ++x) {
                std::uint8_t* p = &bild_.pixel[(std::size_t{y} * breite + x) * 4];
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>((x ^ y) & 1 ? 10 : 240);
            }
    }

  private:
    // The caller holds m_. Bit i fills the columns from 40*i to 40*i+39, lowest bit on the left,
    // so the value 5 gives white, black, white and then black up to column 959.
    // Zuschauer::stempel_lesen relies on this order and on these sizes.
    void stempeln(std::uint32_t wert) {
        for (std::uint32_t y = 0; y < stempel_feld; ++y)
            for (std::uint32_t x = 0; x < stempel_bits * stempel_feld; ++x) {
                std::uint8_t* p = &bild_.pixel[(std::size_t{y} * breite + x) * 4];
                p[0] = p[1] = p[2] = (wert >> (x / stempel_feld)) & 1 ? 255 : 0;
            }
    }
    std::mutex m_;
    bool voll_;
    Bild bild_;
    unsigned n_ = 0, tasten_ = 0;
};

// The screen is held by shared_ptr because this object is handed over by unique_ptr, while the
// input device draws on the same screen.
class Quelle : public Bildquelle {
  public:
    explicit Quelle(std::shared_ptr<Schirm> s) : s_(std::move(s)) {}
    Ergebnis<void> bildschirm_aufnehmen(Aufnahme& ziel) override {
        s_->aufnehmen(ziel);
        return {};
    }

  private:
    std::shared_ptr<Schirm> s_;
};

class Tastatur : public Eingabegeraet {
  public:
    Tastatur(std::shared_ptr<Schirm> s, std::shared_ptr<std::atomic<int>> n)
        : s_(std::move(s)), n_(std::move(n)) {}
    // Every event counts, but only a key going down draws. One press and release therefore gives
    // eingaben=2 and a single new tile. The counter is atomic because it is shared with
    // gast_seite, which reads it at the end.
    Ergebnis<void> eingabe_ausfuehren(const Eingabe& e, std::uint32_t, std::uint32_t) override {
        ++*n_;
        if (auto* t = std::get_if<Taste>(&e); t != nullptr && t->unten) s_->tippen();
        return {};
    }

  private:
    std::shared_ptr<Schirm> s_;
    std::shared_ptr<std::atomic<int>> n_;
};

netz::Einstellungen einstellungen_lesen(const char* datei) {
    std::ifstream f(datei);
    std::stringstream s;
    s << f.rdbuf();
    auto e = netz::detail::lokal_lesen(s.str());
    // Settings that don't parse end the process here, so the role functions can take a valid
    // object for granted. Code 3 is used by no role.
    if (!e) std::exit(3);
    return *e;
}

// The session runs in a fixed order: build the endpoint, wait to be online, start the guest, print
// the code, allow control once a helper is in, then wait for the end. Codes 10, 11 and 12 tell
// which of these steps failed.
int gast_seite(const netz::Einstellungen& einstellungen, bool voll) {
    const std::string code = code_ziehen();
    Laufwerk lauf;
    auto ui = std::make_shared<GastUI>();
    auto schirm = std::make_shared<Schirm>(voll);
    auto eingaben = std::make_shared<std::atomic<int>>(0);
    auto e = lauf.ausfuehren(endpunkt_bauen(schluessel_ableiten(code), einstellungen));
    if (!e) {
        std::fprintf(stderr, "gast: %s\n", e.fehler().kette().c_str());
        return 10;
    }
    lauf.ausfuehren(online_abwarten(*e, std::chrono::seconds(15)));
    // gast_starten is called from within a coroutine so that it runs on the loop of lauf. The
    // captures by reference hold because ausfuehren returns only with the coroutine's result.
    auto starten = [&]() -> asio::awaitable<std::shared_ptr<Hilferuf>> {
        co_return gast_starten(*e, ui, std::make_unique<Quelle>(schirm),
                               std::make_unique<Tastatur>(schirm, eingaben), laufzeit_von(lauf));
    };
    auto ruf = lauf.ausfuehren(starten());
    std::printf("code=%s\n", code.c_str());
    // Stdout into a pipe is buffered in blocks. Without the flush the code would stay in this
    // process while it waits for a helper that needs that very code.
    std::fflush(stdout);
    // Remote control is allowed as soon as a helper is admitted.
    auto erreicht = [&](auto art) {
        // The argument serves only for its type. The whole list of events is searched each time,
        // so an event that came before the wait began counts as well.
        return ui->warte(
            [&] {
                for (auto& ereignis : ui->ereignisse)
                    if (std::holds_alternative<decltype(art)>(ereignis)) return true;
                return false;
            },
            std::chrono::minutes(5));
    };
    if (!erreicht(gast::Verbunden{})) return 11;
    // The helper sends its first key only after it has been told of this permission; without it
    // the session would end with eingaben=0.
    lauf.ausfuehren(steuern_setzen(ruf, true));
    if (!erreicht(gast::Beendet{})) return 12;
    std::printf("eingaben=%d ende=%s\n", eingaben->load(), ui->beendet().front().c_str());
    gast_schliessen(ruf);
    return 0;
}

// What the helper sees, counted as the frames arrive (nothing is kept).
class Zuschauer : public HelferOberflaeche, public Protokoll {
  public:
    explicit Zuschauer(bool stempel) : stempel_(stempel) {}
    // Fields change only inside aendern, and helfer_seite looks at them only through warte and
    // lesen. A new figure has to keep to this, since frames go on arriving while the main thread
    // waits or prints.
    void helfer_melden(HelferEreignis e) override {
        aendern([&] {
            if (auto* s = std::get_if<helfer::Steuern>(&e)) steuern = s->erlaubt;
            if (auto* b = std::get_if<helfer::Beendet>(&e)) ende.push_back(b->grund);
        });
    }
    // A frame is a Beginn, its tiles, and one closing message, which is what the last branch takes
    // anything else to be. Per-frame state is reset at the Beginn, so a frame that never closes
    // adds its bytes but counts neither as a whole frame nor as lag.
    void bild_melden(Bildnachricht n) override {
        aendern([&] {
            const auto t = Uhr::now();
            if (auto* b = std::get_if<Beginn>(&n)) {
                kacheln_im_bild = 0;
                bits = gelesen = 0;
                stempel_ms.reset();
                if (b->b != stufenbreite) {
                    // The step from 0 to the first width is no change of level: the widths 1920,
                    // 1280, 1280, 960 give two changes.
                    if (stufenbreite != 0) ++stufenwechsel;
                    stufenbreite = b->b;
                }
            } else if (auto* k = std::get_if<Kachel>(&n)) {
                ++kacheln_im_bild;
                bytes += 13 + k->jpeg.size();
                // The stamp is read in the middle of its squares, 20 pixels down at full scale and
                // fewer at the smaller ones, so only tiles starting at the top edge are looked at.
                if (stempel_ && k->y == 0) stempel_lesen(*k);
            } else {
                if (stempel_ms) {
                    // The lag runs up to the close of the frame, not to the arrival of the stamp's
                    // tiles. The mask carries it over a wrap: stamp 0xfffff0 read at 0x000010
                    // gives 0x20, which is 32 ms.
                    const std::uint32_t ms = (uhr_ms() - *stempel_ms) & 0xffffff;
                    rueckstand.push_back({t, ms});
                    stempel_ms.reset();
                }
                if (ganze_bilder++ == 0) erstes = t;
                letztes = t;
                // A frame without tiles is still a whole frame but shows nothing new. The typing
                // measurement waits on this time, so an empty frame must not move it.
                if (kacheln_im_bild > 0) letzte_aenderung = t;
            }
        });
    }

    bool steuern = false;
    std::vector<std::string> ende;
    std::size_t ganze_bilder = 0, kacheln_im_bild = 0, bytes = 0;
    std::uint16_t stufenbreite = 0;  // 1920 Klar, 1280 Sparsam, 960 Notfall
    int stufenwechsel = 0;
    Uhr::time_point erstes{}, letztes{}, letzte_aenderung{};
    // How far the helper's picture is behind the guest's screen, per frame that showed the
    // whole time stamp.
    std::vector<std::pair<Uhr::time_point, std::uint32_t>> rueckstand;

  private:
    // Reads the bits of the time stamp that lie in this tile (a tile of the top row).
    void stempel_lesen(const Kachel& k) {
        // The bits are looked up in the scaled picture. At width 1280 the scale is 2/3, so the row
        // is 13, bit 0 lies at x = 13 and bit 23 at x = 626. Taking the middle of each square
        // keeps clear of edges blurred by scaling and JPEG.
        const double massstab = stufenbreite / double(breite);
        const auto y = static_cast<std::uint32_t>(stempel_feld / 2 * massstab);
        std::optional<Bild> bild;
        for (std::uint32_t i = 0; i < stempel_bits; ++i) {
            const auto x =
                static_cast<std::uint32_t>((i * stempel_feld + stempel_feld / 2) * massstab);
            // The tile's range is half open, so a bit on the border between two tiles is read from
            // just one of them and gelesen counts it once.
            if (x < k.x || x >= k.x + k.b) continue;
            // Decoding waits until a bit is known to lie in the tile and happens once per tile;
            // tiles to the right of the stamp cost nothing.
            if (!bild) bild = dekodieren(k.jpeg);
            // Bits of a tile that can't be decoded stay unread. The count then falls short of 24
            // and this frame yields no lag instead of a wrong one.
            if (!bild) return;
            // JPEG doesn't keep pure black and white, hence the threshold at half brightness. One
            // channel is enough because the stamp sets the three colour channels alike.
            if (bild->pixel[(std::size_t{y} * bild->breite + (x - k.x)) * 4] > 127) bits |= 1u << i;
            if (++gelesen == stempel_bits) stempel_ms = bits;
        }
    }
    bool stempel_;
    std::uint32_t bits = 0, gelesen = 0;
    std::optional<std::uint32_t> stempel_ms;
};

const char* stufenname(std::uint16_t b) {
    // Width 0, when no frame has begun, falls through to "-", which the path test takes as a
    // failure.
    return b == 1920 ? "Klar" : b == 1280 ? "Sparsam" : b == 960 ? "Notfall" : "-";
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 10, 20, 30, 40 gives 30. An empty list gives -1, which no measured time can be.
double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int helfer_seite(const netz::Einstellungen& einstellungen, const std::string& code,
                 std::chrono::seconds dauer, bool voll) {
    Laufwerk lauf;
    auto ui = std::make_shared<Zuschauer>(voll);  // only the moving screen carries a time stamp
    const auto start = Uhr::now();
    auto s = lauf.ausfuehren(helfer_verbinden(code, "Pfad", ui, {}, einstellungen));
    if (!s) {
        std::fprintf(stderr, "helfer: %s\n", s.fehler().kette().c_str());
        return 20;
    }
    const auto verbunden = Uhr::now();
    // The watching time counts from the finished connection, so a slow handshake shows in
    // verbinden_ms and doesn't shorten the measurement.
    const auto schluss = verbunden + dauer;
    // Keys: one press and release as soon as control is allowed, then, on the still screen,
    // one press at a time, each waiting for its tile to show.
    std::vector<double> tippzeiten;
    // If control isn't allowed before the time is up, no key is sent and the figures are still
    // printed, with tippen=0.
    if (ui->warte([&] { return ui->steuern; },
                  std::chrono::duration_cast<std::chrono::milliseconds>(schluss - Uhr::now()))) {
        // On the moving screen the body runs once, since a tile caused by a key can't be told from
        // the others there. On the still screen it repeats until the time is up.
        do {
            // Taken before the press is sent, so a typing time covers the whole round: key to the
            // guest, capture, and the frame back to the helper.
            const auto t = Uhr::now();
            auto senden = [&](bool unten) {
                return lauf.ausfuehren(helfer_senden(**s, EingabeNachricht{Taste{"a", unten}}));
            };
            if (!senden(true) || !senden(false)) break;
            if (!voll) {
                const bool gesehen = ui->warte(
                    [&] { return ui->letzte_aenderung > t; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(schluss - Uhr::now()));
                // A press whose tile didn't show before the end is left out; recording it would
                // enter the rest of the session as a typing time.
                if (gesehen)
                    tippzeiten.push_back(
                        ms_zwischen(t, ui->lesen([&] { return ui->letzte_aenderung; })));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        } while (!voll && Uhr::now() < schluss);
    }
    // Waits out the full time even when typing stopped early after a failed send, so the rates
    // cover the requested length.
    std::this_thread::sleep_until(schluss);
    // All figures are worked out in one lesen call, so they belong to the same moment although
    // frames may still be coming in.
    ui->lesen([&] {
        const auto jetzt = Uhr::now();
        const double sekunden = std::chrono::duration<double>(jetzt - verbunden).count();
        // Frames per second from the first whole frame on; the lag once 10 s have passed since.
        const double ab_erstem = std::chrono::duration<double>(jetzt - ui->erstes).count();
        // Stays -1 when no stamped frame closed later than 10 s after the first one, as in a
        // session shorter than that.
        double rueckstand_max = -1;
        for (auto [t, ms] : ui->rueckstand)
            if (t >= ui->erstes + std::chrono::seconds(10))
                rueckstand_max = std::max(rueckstand_max, double(ms));
        std::vector<double> rueckstaende;
        for (auto [t, ms] : ui->rueckstand) rueckstaende.push_back(ms);
        // The first frame starts the clock and is not counted in the rate: 21 frames in 10 s give
        // 2.00, a single frame 0.00. The times are -1 where nothing was measured. Readers look the
        // values up by name, so the names are part of the interface.
        std::printf(
            "bilder=%zu bilder_s=%.2f stufe=%s stufenwechsel=%d bytes_s=%.0f verbinden_ms=%.0f "
            "erstes_ms=%.0f rueckstand_median_ms=%.0f rueckstand_max_ab_10s_ms=%.0f tippen=%zu "
            "tippen_median_ms=%.0f tippen_max_ms=%.0f\n",
            ui->ganze_bilder, ui->ganze_bilder ? (ui->ganze_bilder - 1) / ab_erstem : 0.0,
            stufenname(ui->stufenbreite), ui->stufenwechsel, ui->bytes / sekunden,
            ms_zwischen(start, verbunden), ui->ganze_bilder ? ms_zwischen(start, ui->erstes) : -1.0,
            median(rueckstaende), rueckstand_max, tippzeiten.size(), median(tippzeiten),
            tippzeiten.empty() ? -1.0 : *std::max_element(tippzeiten.begin(), tippzeiten.end()));
        return 0;
    });
    // The session is closed only after the figures are out, which keeps the closing out of them.
    // The reason then arrives as an event, and code 21 means it did not come within 30 s.
    lauf.ausfuehren(helfer_trennen(*s));
    if (!ui->warte([&] { return !ui->ende.empty(); }, std::chrono::seconds(30))) return 21;
    std::printf("ende=%s\n", ui->ende.front().c_str());
    return 0;
}

// The guest side of a bulk transfer: reachable under a code, it sends `menge` bytes on one
// stream and waits for the helper's word that all arrived.
int gast_quic(const netz::Einstellungen& einstellungen, std::uint64_t menge) {
    const std::string code = code_ziehen();
    Laufwerk lauf;
    auto e = lauf.ausfuehren(endpunkt_bauen(schluessel_ableiten(code), einstellungen));
    if (!e) return 10;
    lauf.ausfuehren(online_abwarten(*e, std::chrono::seconds(15)));
    std::printf("code=%s\n", code.c_str());
    std::fflush(stdout);
    auto senden = [&]() -> asio::awaitable<int> {
        auto v = co_await e->annehmen();
        if (!v) co_return 11;
        auto c = co_await v->aufbauen();
        if (!c) co_return 12;
        // Each direction has its own one-way stream: the guest opens this one for the data, the
        // helper later opens another for its single byte of confirmation.
        auto s = co_await c->uni_oeffnen();
        if (!s) co_return 13;
        std::vector<std::uint8_t> block(64 * 1024, 0x5a);
        // The last block is cut to what is left: 100000 bytes go out as 65536 and 34464.
        for (std::uint64_t n = 0; n < menge; n += block.size())
            co_await asio::async_write(
                *s, asio::buffer(block, std::min<std::uint64_t>(block.size(), menge - n)),
                asio::use_awaitable);
        if (!(co_await s->beenden()).ok()) co_return 14;
        // Closing a QUIC connection drops whatever is still under way, so the guest waits for the
        // helper's byte before it closes.
        auto u = co_await c->uni_annehmen();
        if (!u) co_return 15;
        char b;
        co_await asio::async_read(*u, asio::buffer(&b, 1), asio::use_awaitable);
        c->schliessen(0, "ende");
        co_return 0;
    };
    return lauf.ausfuehren(senden(), std::chrono::seconds(600));
}

int helfer_quic(const netz::Einstellungen& einstellungen, const std::string& code,
                std::uint64_t menge) {
    Laufwerk lauf;
    auto e = lauf.ausfuehren(endpunkt_bauen(std::nullopt, einstellungen));
    if (!e) return 20;
    auto empfangen = [&]() -> asio::awaitable<int> {
        // The code is all the helper needs: it derives the same key from it as the guest did and
        // computes from that key the identity to dial.
        auto c = co_await e->verbinden(kennung_berechnen(schluessel_ableiten(code)), alpn_name);
        if (!c) co_return 21;
        auto s = co_await c->uni_annehmen();
        if (!s) co_return 22;
        std::vector<std::uint8_t> block(64 * 1024);
        std::uint64_t summe = 0;
        Uhr::time_point erstes{};
        for (;;) {
            // as_tuple delivers the end of the stream as a value instead of an exception. The
            // bytes are added before the error is looked at, so data handed over together with an
            // error is not lost.
            auto [ec, n] = co_await s->async_read_some(
                asio::buffer(block), asio::experimental::as_tuple(asio::use_awaitable));
            if (summe == 0 && n > 0) erstes = Uhr::now();
            summe += n;
            if (ec) break;
        }
        // The loop ends on a clean end and on a failure alike; only the sum tells a complete
        // transfer from a broken one.
        if (summe != menge) co_return 23;
        // Measured from the first bytes received, so connecting is left out: 10000000 bytes in
        // 2000 ms print as 5000000.
        std::printf("bytes_s=%.0f\n", summe / (ms_zwischen(erstes, Uhr::now()) / 1000));
        auto u = co_await c->uni_oeffnen();
        if (!u) co_return 24;
        const char fertig = 'f';
        co_await asio::async_write(*u, asio::buffer(&fertig, 1), asio::use_awaitable);
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(2));
        // Leaving at once would release the connection, perhaps before the byte has reached the
        // guest. The accept expects no stream: it ends when the guest closes, and the timer limits
        // the wait to 2 s.
        co_await (c->uni_annehmen() || t.async_wait(asio::use_awaitable));
        co_return 0;
    };
    return lauf.ausfuehren(empfangen(), std::chrono::seconds(600));
}

int tcp_socket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // An array rather than a pointer, so that sizeof gives 4 and the length passed on is the 3
    // letters without the closing zero.
    const char bbr[] = "bbr";
    ::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, bbr, sizeof bbr - 1);
    return fd;
}

int gast_tcp(const char* adresse, std::uint64_t menge) {
    const int fd = tcp_socket();
    sockaddr_in ziel{};
    ziel.sin_family = AF_INET;
    ziel.sin_port = htons(5001);
    ::inet_pton(AF_INET, adresse, &ziel.sin_addr);
    bool verbunden = false;
    // The helper may not be listening yet, so a refused connection is tried again. The pauses add
    // up to 10 s before the guest gives up with code 30.
    for (int i = 0; i < 200 && !verbunden; ++i) {
        verbunden = ::connect(fd, reinterpret_cast<sockaddr*>(&ziel), sizeof ziel) == 0;
        if (!verbunden) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!verbunden) return 30;
    std::vector<std::uint8_t> block(64 * 1024, 0x5a);
    for (std::uint64_t n = 0; n < menge;) {
        // A write may take less than it was offered, so n advances by what was really taken. The
        // block holds the same byte throughout, so the next write can start at its beginning
        // again.
        const auto r = ::write(fd, block.data(), std::min<std::uint64_t>(block.size(), menge - n));
        if (r <= 0) return 31;
        n += static_cast<std::uint64_t>(r);
    }
    ::shutdown(fd, SHUT_WR);
    // The shutdown above ends the helper's read loop but leaves this direction open for reading.
    // Waiting here keeps the guest running until the helper has finished.
    char b;
    (void)::read(fd, &b, 1);  // the receiver's close: everything arrived
    ::close(fd);
    return 0;
}

int helfer_tcp(std::uint64_t menge) {
    const int fd = tcp_socket();
    // Lets a new run bind port 5001 while connections of an earlier one are still in TIME_WAIT.
    const int ja = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    // The zeroed address means any local address, so the helper needn't be told its own.
    sockaddr_in hier{};
    hier.sin_family = AF_INET;
    hier.sin_port = htons(5001);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&hier), sizeof hier) != 0 || ::listen(fd, 1) != 0)
        return 40;
    // Printed only once listen has succeeded: from here on the guest's connect can get through.
    // The flush is needed for the same reason as with the guest's code.
    std::printf("bereit=1\n");
    std::fflush(stdout);
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return 41;
    std::vector<std::uint8_t> block(64 * 1024);
    std::uint64_t summe = 0;
    Uhr::time_point erstes{};
    for (;;) {
        const auto r = ::read(c, block.data(), block.size());
        if (r <= 0) break;
        if (summe == 0) erstes = Uhr::now();
        summe += static_cast<std::uint64_t>(r);
    }
    if (summe != menge) return 42;
    // The rate is taken before the sockets close, since that close is what releases the waiting
    // guest.
    std::printf("bytes_s=%.0f\n", summe / (ms_zwischen(erstes, Uhr::now()) / 1000));
    ::close(c);
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string rolle = argc > 1 ? argv[1] : "";
    if (rolle == "gast" && argc == 4) {
        // Any other word than "voll" selects the still screen.
        return gast_seite(einstellungen_lesen(argv[2]), std::string(argv[3]) == "voll");
    }
    if (rolle == "helfer" && argc == 6) {
        return helfer_seite(einstellungen_lesen(argv[2]), argv[3],
                            std::chrono::seconds(std::atoi(argv[4])),
                            std::string(argv[5]) == "voll");
    }
    // Called only after argc has been checked for the role, so the index is valid. Text without a
    // leading number gives 0.
    const auto menge = [&](int i) { return std::strtoull(argv[i], nullptr, 10); };
    if (rolle == "gast-quic" && argc == 4) return gast_quic(einstellungen_lesen(argv[2]), menge(3));
    if (rolle == "helfer-quic" && argc == 5)
        return helfer_quic(einstellungen_lesen(argv[2]), argv[3], menge(4));
    if (rolle == "gast-tcp" && argc == 4) return gast_tcp(argv[2], menge(3));
    if (rolle == "helfer-tcp" && argc == 3) return helfer_tcp(menge(2));
    std::fprintf(
        stderr,
        "usage: netz_pfad_seite gast|helfer|gast-quic|helfer-quic|gast-tcp|helfer-tcp ...\n");
    return 2;
}
