#include "hex.hpp"

#include <tandolin/code/code.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace tandolin {
namespace {

using test::hex_lesen;
using test::hex_schreiben;

TEST(Code, GezogeneCodesSindSechsZiffernUndGleichverteilt) {
    std::set<char> gesehen[6];
    bool mit_fuehrender_null = false;
    for (int i = 0; i < 2000; ++i) {
        const Code c = code_ziehen();
        ASSERT_EQ(c.size(), 6u) << c;
        ASSERT_TRUE(std::all_of(c.begin(), c.end(), [](char z) { return z >= '0' && z <= '9'; }))
            << c;
        ASSERT_EQ(code_anzeigen(c), c.substr(0, 3) + " " + c.substr(3));
        for (std::size_t p = 0; p < 6; ++p) gesehen[p].insert(c[p]);
        mit_fuehrender_null |= c[0] == '0';
    }
    for (const auto& ziffern : gesehen) EXPECT_EQ(ziffern.size(), 10u);
    EXPECT_TRUE(mit_fuehrender_null);
}

TEST(Code, NurZiffern) {
    struct Fall {
        std::string_view text, erwartet;
    };
    const Fall faelle[] = {
        {"123 456", "123456"},
        {"123-456", "123456"},
        {" 1 2 3 4 5 6 7 ", "1234567"},
        {"", ""},
        {"abcdef", ""},
        {"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", ""},  // full-width digits
        {"\u0661\u0662\u0663 \u0967\u0968", ""},       // Arabic-Indic and Devanagari digits
        {"Code: 12\u00B734 56 \u2713", "123456"},
        // Ill-formed UTF-8 never swallows the digit after it.
        // clang-format off
        {"\xE2" "1" "\xFF" "2" "\xC0\xB3" "3", "123"},  // lone lead, invalid byte, overlong
        {"\xF0\x9F" "4" "\xED\xA0\x80" "5" "\xF4\x90\x80\x80" "6", "456"},  // cut, surrogate, too big
        {"\x80\xBF" "78" "\xE2\x82", "78"},  // stray continuations, cut at the end
        // clang-format on
    };
    for (const auto& f : faelle) EXPECT_EQ(nur_ziffern(f.text), f.erwartet) << f.text;
}

TEST(Code, Anzeigen) {
    struct Fall {
        std::string_view text, erwartet;
    };
    const Fall faelle[] = {
        {"004217", "004 217"},
        {"000000", "000 000"},
        {"004 217", "004 217"},
        {"12-34-56", "123 456"},
        {"12345", "12345"},
        {"1234567", "1234567"},
        {"", ""},
    };
    for (const auto& f : faelle) EXPECT_EQ(code_anzeigen(f.text), f.erwartet) << f.text;
}

TEST(Code, KontextIstFestUndSechzigBytes) {
    const std::u8string_view text = u8"Tandolin 2026-12-21 Verbindungscode → Endpunktschlüssel 1";
    EXPECT_EQ(schluessel_kontext.size(), 60u);
    EXPECT_EQ(schluessel_kontext,
              std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

TEST(Code, SchluesselAbleiten) {
    // Key and identifier are fixed by the protocol: if these change, no earlier build finds this
    // one.
    const auto fest = schluessel_ableiten("004217");
    EXPECT_EQ(hex_schreiben(fest),
              "6812432962780795101893a1b6d175a64c44cce2c691359e6758a3e82ee7852c");
    EXPECT_EQ(hex_schreiben(kennung_berechnen(fest)),
              "d29e1b6fce0649e62e945d91e70af57535257832b873f05a281746cd202f7cf1");

    // The guest's drawn code and the same digits typed by the helper meet at one identifier.
    const Code gast = code_ziehen();
    const std::string getippt = " " + gast.substr(0, 3) + "-" + gast.substr(3) + " ";
    EXPECT_EQ(kennung_berechnen(schluessel_ableiten(nur_ziffern(getippt))),
              kennung_berechnen(schluessel_ableiten(gast)));

    // One digit different anywhere: a different key and identifier.
    const Code basis = "123456";
    const auto kennung = kennung_berechnen(schluessel_ableiten(basis));
    for (std::size_t p = 0; p < 6; ++p) {
        Code anders = basis;
        anders[p] = anders[p] == '9' ? '0' : static_cast<char>(anders[p] + 1);
        EXPECT_NE(schluessel_ableiten(anders), schluessel_ableiten(basis)) << anders;
        EXPECT_NE(kennung_berechnen(schluessel_ableiten(anders)), kennung) << anders;
    }
}

// The identifier is the RFC 8032 public key of the key used as the private seed (test 1).
TEST(Code, KennungNachRfc8032) {
    Endpunktschluessel geheim;
    const auto bytes =
        hex_lesen("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    std::copy(bytes.begin(), bytes.end(), geheim.begin());
    EXPECT_EQ(hex_schreiben(kennung_berechnen(geheim)),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(Code, AufVielenThreadsZugleich) {
    std::vector<std::thread> threads;
    std::vector<Endpunktkennung> ergebnisse(8);
    for (std::size_t i = 0; i < ergebnisse.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 50; ++n) (void)code_ziehen();
            ergebnisse[i] = kennung_berechnen(schluessel_ableiten("987654"));
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& e : ergebnisse) EXPECT_EQ(e, ergebnisse[0]);
}

}  // namespace
}  // namespace tandolin
