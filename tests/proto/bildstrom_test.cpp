// Picture-stream messages: exact bytes, round trips, limits and ends of the stream.
#include "hin_und_zurueck.hpp"
#include "speicherstrom.hpp"

#include <tandolin/proto/bildstrom.hpp>

#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace tandolin {
namespace {

using test::ausfuehren;
using test::Speicherstrom;
using Bytes = std::vector<std::uint8_t>;

// Drives the reader and writer of picture-stream messages through in-memory streams and, at the
// end, a connected socket pair. The helpers turn messages into bytes and bytes into results by
// running each coroutine on the fixture's io_context. Some tests fix the wire bytes by hand;
// others feed written bytes back in pieces of several sizes, or hand-built headers that must be
// refused. A test that reads several messages has to pass the same stream object to each call.
class Bildstrom : public ::testing::Test {
  protected:
    Ergebnis<Bildnachricht> lesen(Speicherstrom& s) {
        return ausfuehren(io, bildnachricht_lesen(s));
    }
    Ergebnis<Bildnachricht> lesen(Bytes daten, std::size_t stueck = 1 << 20) {
        Speicherstrom s(io.get_executor(), std::move(daten), stueck);
        return lesen(s);
    }
    // All messages go into one stream in order, so the result is their bytes joined. EXPECT_TRUE
    // is needed here because ASSERT_TRUE cannot be used in a function that returns a value.
    Bytes schreiben(const std::vector<Bildnachricht>& nachrichten, std::size_t stueck = 1 << 30) {
        Speicherstrom s(io.get_executor(), {}, stueck);
        for (const auto& n : nachrichten)
            EXPECT_TRUE(ausfuehren(io, bildnachricht_schreiben(s, n)));
        return s.geschrieben();
    }
    // Builds a 13-byte tile header: the type, four 16-bit fields holding 1 to 4, then n with its
    // high byte first. No data is added, so the caller decides how many bytes really follow the
    // announced length.
    static Bytes kachel_kopf(std::uint32_t n) {
        return {0x02,
                0,
                1,
                0,
                2,
                0,
                3,
                0,
                4,
                static_cast<std::uint8_t>(n >> 24),
                static_cast<std::uint8_t>(n >> 16),
                static_cast<std::uint8_t>(n >> 8),
                static_cast<std::uint8_t>(n)};
    }

    asio::io_context io;
};

TEST_F(Bildstrom, GenaueBytes) {
    // 1280 is 0x0500 and 720 is 0x02D0, high byte first; Ende is its type byte alone.
    EXPECT_EQ(schreiben({Beginn{1280, 720}, Ende{}}), (Bytes{0x01, 0x05, 0x00, 0x02, 0xD0, 0x03}));

    Bytes jpeg(700);
    // Multiplying by 7 and keeping the low 8 bits runs through all 256 byte values before
    // repeating, so lost or shifted bytes show.
    for (std::size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<std::uint8_t>(i * 7);
    Bytes erwartet = {0x02, 0x00, 0x40, 0x00, 0x80, 0x00, 0x40, 0x00, 0x40, 0x00, 0x00, 0x02, 0xBC};
    erwartet.insert(erwartet.end(), jpeg.begin(), jpeg.end());
    EXPECT_EQ(schreiben({Kachel{64, 128, 64, 64, jpeg}}), erwartet);
    EXPECT_EQ(schreiben({Kachel{64, 128, 64, 64, jpeg}}, 5), erwartet);  // partial writes

    // A whole frame appended at once is the same bytes as its messages written one by one.
    const std::vector<Bildnachricht> bild = {Beginn{1280, 720}, Kachel{64, 128, 64, 64, jpeg},
                                             Kachel{0, 0, 1, 1, Bytes{}}, Ende{}};
    Bytes angehaengt{0xAA};
    ASSERT_TRUE(bildnachrichten_anhaengen(angehaengt, bild));
    Bytes einzeln{0xAA};
    const Bytes geschrieben = schreiben(bild);
    einzeln.insert(einzeln.end(), geschrieben.begin(), geschrieben.end());
    EXPECT_EQ(angehaengt, einzeln);
}

TEST_F(Bildstrom, HinUndZurueckUndJederAbgeschnitteneAnfangScheitert) {
    const std::vector<Bildnachricht> nachrichten = {
        Beginn{65535, 1},
        Kachel{0xFFFF, 0x8001, 64, 17, Bytes{0xFF, 0xD8, 0x00, 0xFF, 0xD9}},
        Kachel{1, 2, 3, 4, Bytes{}},
        Ende{},
    };
    for (const auto& n : nachrichten) {
        const Bytes bytes = schreiben({n});
        SCOPED_TRACE(bytes.size());
        // With 1, every multi-byte field is split across reads; with 1000, even the longest
        // message here, 18 bytes, fits in one piece.
        for (std::size_t stueck : {1, 1000})
            test::hin_und_zurueck(bytes, n, [&](Bytes b) { return lesen(std::move(b), stueck); });
    }
}

TEST_F(Bildstrom, MehrereNachrichtenInEinemStueckEineJeAufruf) {
    const Bytes bytes =
        schreiben({Beginn{1280, 720}, Kachel{0, 0, 64, 64, Bytes{1, 2, 3}}, Ende{}});
    // At 1 << 20 all 22 bytes are there for the first call, which must still leave the 17 after
    // Beginn for the next ones.
    for (std::size_t stueck : {1, 4, 1 << 20}) {
        Speicherstrom s(io.get_executor(), bytes, stueck);
        auto a = lesen(s);
        auto b = lesen(s);
        auto c = lesen(s);
        auto d = lesen(s);  // the stream ends right after Ende
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ(*a, (Bildnachricht{Beginn{1280, 720}}));
        EXPECT_EQ(*b, (Bildnachricht{Kachel{0, 0, 64, 64, Bytes{1, 2, 3}}}));
        EXPECT_EQ(*c, Bildnachricht{Ende{}});
        ASSERT_FALSE(d);
        EXPECT_EQ(d.fehler().nachricht(), detail::text_strom_ende);
    }
    EXPECT_EQ(schreiben({Beginn{1280, 720}, Ende{}}).size(), 6u);
}

TEST_F(Bildstrom, KachelGroesse) {
    Bytes groesste = kachel_kopf(kachel_max);
    groesste.resize(groesste.size() + kachel_max, 0xAB);
    auto r = lesen(std::move(groesste));
    ASSERT_TRUE(r) << r.fehler().kette();
    const auto& k = std::get<Kachel>(*r);
    EXPECT_EQ(k.jpeg.size(), kachel_max);
    EXPECT_EQ(k.jpeg.back(), 0xAB);
    EXPECT_EQ((Kachel{k.x, k.y, k.b, k.h, {}}), (Kachel{1, 2, 3, 4, {}}));

    // The stream stays open and has data bytes: the reader must neither wait nor read them.
    for (std::uint32_t n : {kachel_max + 1, 0xFFFFFFFFu}) {
        Bytes zu_gross = kachel_kopf(n);
        zu_gross.resize(zu_gross.size() + 100, 0);
        Speicherstrom s(io.get_executor(), zu_gross, 1 << 20, true);
        auto f = lesen(s);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.fehler().nachricht(), "Kachel zu groß");
        // One type byte, 8 bytes of fields and 4 of length: the refusal comes as soon as the
        // length is known.
        EXPECT_EQ(s.gelesen(), 13u);
        EXPECT_FALSE(s.mehr_gewollt());
    }
}

TEST_F(Bildstrom, UnbekannteTypbytes) {
    // 0x00 and 0x04 sit just outside the valid types 1 to 3; the error text gives the type in
    // decimal.
    const struct {
        std::uint8_t typ;
        const char* text;
    } faelle[] = {{0x00, "unbekannte Bildnachricht 0"},
                  {0x04, "unbekannte Bildnachricht 4"},
                  {0x07, "unbekannte Bildnachricht 7"},
                  {0xFF, "unbekannte Bildnachricht 255"}};
    for (const auto& fall : faelle) {
        Speicherstrom s(io.get_executor(), {fall.typ, 0, 0, 0, 0}, 1 << 20, true);
        auto r = lesen(s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.fehler().nachricht(), fall.text);
        EXPECT_EQ(s.gelesen(), 1u);
    }
}

TEST_F(Bildstrom, UeberEinenSocketEinByteJeLesen) {
    using Socket = asio::local::stream_protocol::socket;
    Socket sender{io}, empfaenger{io};
    asio::local::connect_pair(sender, empfaenger);
    test::Tropfstrom<Socket> tropf(empfaenger);
    // Round brackets matter: Bytes(300, 9) is 300 bytes of value 9, while braces would mean a list
    // of two values. 300 is 0x012C, so the length needs more than its lowest byte.
    const std::vector<Bildnachricht> bild = {Beginn{128, 64}, Kachel{0, 0, 64, 64, Bytes(300, 9)},
                                             Kachel{64, 0, 64, 64, Bytes(1, 1)}, Ende{}};
    // Closing the sender is what gives the reader's fifth call its end of stream.
    test::der_reihe_nach(
        io, bild, [&](const Bildnachricht& n) { return bildnachricht_schreiben(sender, n); },
        [&] { sender.close(); }, [&] { return bildnachricht_lesen(tropf); });
}

}  // namespace
}  // namespace tandolin
