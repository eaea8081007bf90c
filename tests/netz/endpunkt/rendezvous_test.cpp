// The sealed rendezvous messages and the filters in front of the accept queue.
#include "dht/rendezvous.hpp"
#include "abgeschnitten.hpp"
#include "dht/knoten.hpp"
#include "quic/tls.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace tandolin::netz::detail {
namespace {

struct Schluesselpaar {
    Schluessel geheim{};
    Kennung kennung{};
    Schluesselpaar() {
        randombytes_buf(geheim.data(), geheim.size());
        kennung = *kennung_aus_schluessel(geheim);
    }
};

Angebot beispiel(const Kennung& absender) {
    return Angebot{nonce_ziehen(), jetzt_ms(), absender, "v=0\na=ice-ufrag:x\n"};
}

TEST(Rendezvous, NurDerEmpfaengerOeffnetUndJedeVerkuerzungScheitert) {
    ASSERT_GE(sodium_init(), 0);
    Schluesselpaar gast, helfer, fremd;
    const auto a = beispiel(helfer.kennung);
    const auto wert = versiegeln(a, gast.kennung);
    ASSERT_TRUE(wert);
    const auto offen = Oeffner(gast.geheim).angebot(*wert);
    ASSERT_TRUE(offen);
    EXPECT_EQ(offen->nonce, a.nonce);
    EXPECT_EQ(offen->zeit_ms, a.zeit_ms);
    EXPECT_EQ(offen->absender, helfer.kennung);
    EXPECT_EQ(offen->beschreibung, a.beschreibung);
    EXPECT_FALSE(Oeffner(fremd.geheim).angebot(*wert));
    // An answer is not an offer, even when sealed to the right key.
    EXPECT_FALSE(Oeffner(gast.geheim).angebot(*versiegeln(Antwort{a.nonce, 1, "x"}, gast.kennung)));
    const Oeffner o(gast.geheim);
    test::jeder_abgeschnittene_anfang(
        *wert, [&](std::span<const std::uint8_t> anfang) { EXPECT_FALSE(o.angebot(anfang)); });
    auto kaputt = *wert;
    kaputt[kaputt.size() / 2] ^= 1;
    EXPECT_FALSE(o.angebot(kaputt));
}

TEST(Rendezvous, UebergrosseBeschreibungWirdNichtVersiegelt) {
    Schluesselpaar gast;
    auto a = beispiel(gast.kennung);
    a.beschreibung.assign(max_wert, 'x');
    EXPECT_FALSE(versiegeln(a, gast.kennung));
    // No valid Ed25519 point: nothing to seal to.
    Kennung null{};
    EXPECT_FALSE(versiegeln(beispiel(gast.kennung), null));
}

TEST(Rendezvous, Wiederholschutz) {
    const std::int64_t t = jetzt_ms();
    const std::int64_t fenster = zeitfenster.count();
    const std::int64_t minute = 60'000, jahr = 365LL * 24 * 60 * minute;
    constexpr std::int64_t min = INT64_MIN, max = INT64_MAX;
    struct Fall {
        const char* name;
        std::int64_t zeit, jetzt;
        bool erwartet;
    };
    const Fall faelle[] = {
        {"frisch", t - 5, t, true},
        {"Uhr 15 Minuten nach", t - 15 * minute, t, true},
        {"Uhr 15 Minuten vor", t + 15 * minute, t, true},
        {"gerade noch", t - fenster, t, true},
        {"vor dem Fenster", t - fenster - 1, t, false},
        {"hinter dem Fenster", t + fenster + 1, t, false},
        {"vor einem Jahr", t - jahr, t, false},
        {"in einem Jahr", t + jahr, t, false},
        {"null", 0, t, false},
        {"kleinster Wert", min, t, false},
        {"groesster Wert", max, t, false},
        {"jetzt + 2^63", static_cast<std::int64_t>(static_cast<std::uint64_t>(t) + (1ULL << 63)), t,
         false},
        {"Uhr am unteren Rand", min, min + 1, true},
        {"Uhr am oberen Rand", min, max, false},
        {"beide am oberen Rand", max - 1, max, true},
    };
    for (const auto& f : faelle) {
        Wiederholschutz w;
        EXPECT_EQ(w.annehmen(nonce_ziehen(), f.zeit, f.jetzt), f.erwartet) << f.name;
    }
    // A replay stays refused for as long as its time stamp would let it in, also when the
    // dialler's clock is ahead; after that the window drops it.
    for (const std::int64_t versatz : {std::int64_t{0}, 15 * minute, -15 * minute}) {
        Wiederholschutz w;
        const auto n = nonce_ziehen();
        const std::int64_t zeit = t + versatz;
        EXPECT_TRUE(w.annehmen(n, zeit, t)) << versatz;
        EXPECT_TRUE(w.annehmen(nonce_ziehen(), zeit, t + 1)) << versatz;
        EXPECT_FALSE(w.annehmen(n, zeit, t + 1)) << versatz;
        EXPECT_FALSE(w.annehmen(n, zeit, zeit + fenster)) << versatz;
        EXPECT_FALSE(w.annehmen(n, zeit, zeit + fenster + 1)) << versatz;
    }
}

TEST(Rendezvous, WertFilterVergisstNurDieAeltesten) {
    WertFilter f(3);
    EXPECT_TRUE(f.neu(1));
    EXPECT_FALSE(f.neu(1));
    EXPECT_TRUE(f.neu(2));
    EXPECT_TRUE(f.neu(3));
    EXPECT_TRUE(f.neu(4));  // 1 falls out
    EXPECT_FALSE(f.neu(4));
    EXPECT_TRUE(f.neu(1));
}

TEST(Rendezvous, TreffpunkteTrennenKennungen) {
    Schluesselpaar a, b;
    EXPECT_EQ(treffpunkt(a.kennung), treffpunkt(a.kennung));
    EXPECT_NE(treffpunkt(a.kennung), treffpunkt(b.kennung));
}

// By XOR distance to a meeting point: the listener's node is nearer than any dial's node, a later
// dial's node nearer than an earlier one's, and every one of them nearer than a node of another
// key. A search for the key asks the listener's node first, and the listener's node listens at
// the latest dial's node before the nodes of earlier dials, which have gone by now.
TEST(Rendezvous, KnotenOrdnenSichUmDenTreffpunkt) {
    Schluesselpaar a, b;
    const auto platz = treffpunkt(a.kennung);
    const auto abstand = [&](const DhtSchluessel& id) {
        DhtSchluessel d{};
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = id[i] ^ platz[i];
        return d;  // compared byte by byte, as the directory compares distances
    };
    const std::int64_t jetzt = jetzt_ms();
    const std::pair<std::int64_t, std::int64_t> zeiten[] = {
        {0, 1}, {jetzt - 1, jetzt}, {jetzt, jetzt + 15 * 60'000}, {jetzt, INT64_MAX}};
    for (const auto& [frueher, spaeter] : zeiten) {
        const auto lauschend = abstand(knoten_id(platz, Rolle::lauschen, frueher));
        const auto erst = abstand(knoten_id(platz, Rolle::waehlen, frueher));
        const auto dann = abstand(knoten_id(platz, Rolle::waehlen, spaeter));
        const auto fremd = abstand(knoten_id(treffpunkt(b.kennung), Rolle::waehlen, spaeter));
        EXPECT_LT(lauschend, dann) << spaeter;
        EXPECT_LT(dann, erst) << frueher << " " << spaeter;
        EXPECT_LT(erst, fremd) << frueher;
    }
}

}  // namespace
}  // namespace tandolin::netz::detail
