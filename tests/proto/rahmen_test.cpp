// Control-message framing over memory streams and over a real socket pair.
#include "hin_und_zurueck.hpp"
#include "speicherstrom.hpp"
#include "steuer_drucken.hpp"

#include <tandolin/proto/rahmen.hpp>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tandolin {
namespace {

using test::ausfuehren;
using test::Speicherstrom;
using Bytes = std::vector<std::uint8_t>;

// Checks how messages are framed: four length bytes, highest first, then the JSON text. The two
// rahmen functions build frames by hand, as a yardstick for nachricht_schreiben and as input for
// nachricht_lesen. The fixture Rahmen runs both coroutines to their end over a Speicherstrom in
// memory, which shows how many bytes were taken and whether more were wanted. RahmenSocket swaps
// in a connected socket pair for byte-by-byte transfer, early closing and cancellation.
Bytes rahmen(std::string_view text, std::uint32_t laenge) {
    Bytes b(4 + text.size());
    // The shifts run 24, 16, 8, 0. A length of 65537 (0x00010001) gives the bytes 0, 1, 0, 1.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(laenge >> (24 - 8 * i));
    std::copy(text.begin(), text.end(), b.begin() + 4);
    return b;
}
// Writes the true length; the overload above lets a test announce a different one.
Bytes rahmen(std::string_view text) {
    return rahmen(text, static_cast<std::uint32_t>(text.size()));
}

class Rahmen : public ::testing::Test {
  protected:
    // The stream keeps its read position, so repeated calls read consecutive frames.
    Ergebnis<Steuer> lesen(Speicherstrom& strom) { return ausfuehren(io, nachricht_lesen(strom)); }
    // Starts a fresh stream that ends with eof after the last byte.
    Ergebnis<Steuer> lesen(Bytes daten) {
        Speicherstrom strom(io.get_executor(), std::move(daten));
        return lesen(strom);
    }
    Bytes schreiben(const Steuer& n, std::size_t stueck) {
        Speicherstrom strom(io.get_executor(), {}, stueck);
        auto r = ausfuehren(io, nachricht_schreiben(strom, n));
        // ASSERT_TRUE would not compile here, since it returns without a value.
        EXPECT_TRUE(r);
        return strom.geschrieben();
    }

    // One context serves many runs in a test because ausfuehren restarts it first. As a base
    // member it also outlives the sockets of RahmenSocket.
    asio::io_context io;
};

TEST_F(Rahmen, HinUndZurueckUndJederAbgeschnitteneAnfangScheitert) {
    const std::vector<Steuer> nachrichten = {Hallo{1, "Helfer"}, Tschuess{},
                                             EingabeNachricht{Maus{0.25f, 0.75f}}};
    for (const auto& n : nachrichten) {
        const std::string text = steuer_zu_json(n);
        SCOPED_TRACE(text);
        // Partial writes of 3 bytes each give the same bytes as one write.
        const Bytes bytes = schreiben(n, 3);
        EXPECT_EQ(bytes, rahmen(text));
        // The limit of 1 MiB is far above the frame size, so no write is cut short.
        EXPECT_EQ(schreiben(n, 1 << 20), bytes);

        test::hin_und_zurueck(bytes, n, [&](Bytes b) { return lesen(std::move(b)); });
    }
}

TEST_F(Rahmen, StueckweiseAnkommendeBytesUndZweiRahmenHintereinander) {
    Bytes daten = rahmen(R"({"t":"steuern","erlaubt":true})");
    // The array form, with the values in field order and no keys, is read as the same message as
    // an object.
    const Bytes zweiter = rahmen(R"(["willkommen",800,600])");
    daten.insert(daten.end(), zweiter.begin(), zweiter.end());
    // The stream gets its own copy of the bytes, so each pass starts with both frames. They total
    // 34 + 26 = 60 bytes; at 1000 a read could run into the second frame, so the reader must ask
    // only for its own.
    for (std::size_t stueck : {1, 2, 3, 5, 1000}) {
        SCOPED_TRACE(stueck);
        Speicherstrom strom(io.get_executor(), daten, stueck);
        auto a = lesen(strom);
        auto b = lesen(strom);
        auto c = lesen(strom);
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        EXPECT_EQ(*a, Steuer{Steuern{true}});
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(*b, (Steuer{Willkommen{800, 600}}));
        ASSERT_FALSE(c);
        // An end exactly between two frames is reported as an error too, with the stream-end text.
        EXPECT_EQ(c.fehler().nachricht(), detail::text_strom_ende);
    }
}

TEST_F(Rahmen, GroessteLaengeWirdGelesenEinByteMehrNicht) {
    std::string voll = R"({"t":"tschuess"})";
    // The 16 characters of the message are followed by 65520 of whitespace, which the reader has
    // to accept up to the limit.
    voll.resize(65536, ' ');
    voll[100] = '\t';
    voll[200] = '\n';
    voll[300] = '\r';
    auto gelesen = lesen(rahmen(voll));
    ASSERT_TRUE(gelesen) << gelesen.fehler().kette();
    EXPECT_EQ(*gelesen, Steuer{Tschuess{}});

    // The stream stays open and has body bytes: the reader must neither wait nor read them.
    Bytes zu_lang = rahmen(voll + " ", 65537);
    Speicherstrom strom(io.get_executor(), zu_lang, 1 << 20, true);
    auto r = lesen(strom);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.fehler().nachricht(), "Nachricht zu groß");
    EXPECT_EQ(r.fehler().ursache(), nullptr);
    // Only the length was taken, although the stream would have handed out the body at once.
    EXPECT_EQ(strom.gelesen(), 4u);
    EXPECT_FALSE(strom.mehr_gewollt());

    // A bare length of 4294967295, delivered in four reads. Asking for even one body byte would
    // set mehr_gewollt.
    Speicherstrom nur_kopf(io.get_executor(), rahmen("", 0xFFFFFFFF), 1, true);
    auto riesig = lesen(nur_kopf);
    ASSERT_FALSE(riesig);
    EXPECT_EQ(riesig.fehler().nachricht(), "Nachricht zu groß");
    EXPECT_FALSE(nur_kopf.mehr_gewollt());
}

TEST_F(Rahmen, UnlesbarerInhalt) {
    const std::string gut = R"({"t":"vollbild"})";
    // Whitespace may follow the message, but a second message, a letter or a zero byte may not. In
    // the last case C3 opens a two-byte UTF-8 character and 28 cannot continue it.
    const struct {
        std::string text;
        bool lesbar;
    } faelle[] = {
        {"", false},
        {gut + " \t\n\r ", true},
        {gut + gut, false},
        {gut + "x", false},
        {gut + std::string(1, '\0'), false},
        {R"({"t":"vollbild")", false},
        {R"({"t":"weg"})", false},
        {R"({"t":"hallo","version":1,"name":")"
         "\xC3\x28"
         R"("})",
         false},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.text);
        auto r = lesen(rahmen(fall.text));
        // Must stop on a mismatch, because the lines below ask for an error that a successful
        // result does not have.
        ASSERT_EQ(r.ok(), fall.lesbar);
        if (!fall.lesbar) {
            EXPECT_EQ(r.fehler().nachricht(), "Nachricht unlesbar");
            EXPECT_NE(r.fehler().ursache(), nullptr);  // the reader's own description
        }
    }
}

TEST_F(Rahmen, LangeNachrichtWirdGeschriebenUndDrubenAbgewiesen) {
    const Steuer lang = Abgelehnt{std::string(70000, 'x')};
    const Bytes bytes = schreiben(lang, 1 << 20);
    // The writer applies no limit: 28 characters around 70000 make 70028, plus 4 length bytes. The
    // reader is the side that refuses.
    ASSERT_EQ(bytes.size(), 4 + steuer_zu_json(lang).size());
    auto r = lesen(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.fehler().nachricht(), "Nachricht zu groß");
}

TEST_F(Rahmen, FehlerDesStromsMitSeinemText) {
    // Two of the four length bytes arrive, then the stream fails with would_block; that error's
    // own text must come through.
    Speicherstrom offen(io.get_executor(), {0, 0}, 1 << 20, true);
    auto r = lesen(offen);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.fehler().nachricht(), asio::error_code(asio::error::would_block).message());

    // Accepts zero bytes per write without reporting an error. The writer has to give up, or it
    // would retry forever and the test would hang.
    Speicherstrom nimmt_nichts(io.get_executor(), {}, 0);
    auto w = ausfuehren(io, nachricht_schreiben(nimmt_nichts, Tschuess{}));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.fehler().nachricht(), detail::text_schreiben_null);
}

// A real socket pair whose ends pass on one byte per read and per write.
class RahmenSocket : public Rahmen {
  protected:
    using Socket = asio::local::stream_protocol::socket;
    // The sockets are created unopened as members and connected here, before each test body.
    void SetUp() override { asio::local::connect_pair(sender, empfaenger); }

    Socket sender{io};
    Socket empfaenger{io};
    // Holds a reference to the socket, so closing sender also ends this stream.
    test::Tropfstrom<Socket> tropf_sender{sender};
    test::Tropfstrom<Socket> tropf_empfaenger{empfaenger};
};

TEST_F(RahmenSocket, EinByteJeLesenUndSchreiben) {
    const std::vector<Steuer> nachrichten = {Hallo{1, "Helfer"}, Modus{Qualitaet::Sparsam},
                                             Vollbild{}, EingabeNachricht{Rad{0, 1}}};
    test::der_reihe_nach(
        io, nachrichten, [&](const Steuer& n) { return nachricht_schreiben(tropf_sender, n); },
        [&] { sender.close(); },  // the end of the stream follows the last frame
        [&] { return nachricht_lesen(tropf_empfaenger); });
}

TEST_F(RahmenSocket, EndeNachDreiLaengenbytesOderMittenImInhalt) {
    const Bytes ganz = rahmen(R"({"t":"tschuess"})");
    // The frame has 20 bytes: 3 stops inside the length, 10 stops after six characters of the
    // text.
    for (std::size_t bis : {std::size_t{3}, std::size_t{10}}) {
        Socket s{io}, e{io};
        asio::local::connect_pair(s, e);
        // Nobody is reading yet; the few bytes wait in the socket's buffer and still arrive after
        // the close, ahead of the end.
        asio::write(s, asio::buffer(ganz.data(), bis));
        s.close();
        test::Tropfstrom<Socket> tropf(e);
        auto r = ausfuehren(io, nachricht_lesen(tropf));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.fehler().nachricht(), detail::text_strom_ende);
    }
}

// A caller that abandons a read (a time-out around it, say) gets it back as an error.
TEST_F(RahmenSocket, AbgebrochenesLesenKehrtMitFehlerZurueck) {
    // Declared before the coroutine starts, since the signal owns the slot that the read is bound
    // to.
    asio::cancellation_signal abbruch;
    std::optional<Ergebnis<Steuer>> ergebnis;
    bool ausnahme = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { ergebnis.emplace(co_await nachricht_lesen(empfaenger)); },
        asio::bind_cancellation_slot(abbruch.slot(),
                                     [&](std::exception_ptr e) { ausnahme = e != nullptr; }));
    // Runs after the coroutine has started its read, which waits: nothing was sent.
    asio::post(io, [&] { abbruch.emit(asio::cancellation_type::terminal); });
    // Returns only once the coroutine has finished, so a read that ignored the cancellation would
    // hang here.
    io.run();
    // Cancellation must come back as a failed Ergebnis, not as an exception leaving the coroutine.
    EXPECT_FALSE(ausnahme);
    ASSERT_TRUE(ergebnis.has_value());
    EXPECT_FALSE(*ergebnis);
}

}  // namespace
}  // namespace tandolin
