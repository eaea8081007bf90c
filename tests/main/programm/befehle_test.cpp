/*
 * Calls the dispatcher through Bruecke and checks the text of the answers, what stays behind in
 * Zustand and which events reach the page. rufen blocks the test thread until the answer is there,
 * so the lines after it may read the state at once. The admission question comes from the other
 * side: gast_fragen puts a sender into the state, and the command antworten finds it there. The
 * slot type behind this is also tested by itself.
 */
#include "bruecke.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <mutex>

namespace tandolin {
namespace {

// Names match exactly: another case, a trailing blank, a mere prefix or a lost underscore makes
// the name foreign. befehl_verteilen then returns false, and rufen gives back a default Ausgang
// instead of waiting for an answer.
TEST(Verteilen, UnknownNamesAreLeftToTheShell) {
    Bruecke b;
    for (const char* name : {"Vorgaben", "VORGABEN", "vorgaben ", "hilfe", "", "gastbeenden"}) {
        EXPECT_FALSE(b.rufen(name).genommen) << name;
    }
}

// With nobody connected these commands still succeed, so the page may send them late or twice
// without handling an error.
TEST(Verteilen, EveryCommandWithoutStateAnswersNull) {
    Bruecke b;
    const std::pair<const char*, const char*> faelle[] = {
        {"antworten", R"({"ja":true})"},
        {"steuern", R"({"erlaubt":false})"},
        {"gast_beenden", "{}"},
        {"gast_beenden", "{}"},  // twice: still nothing to end
        {"helfer_beenden", "{}"},
        {"modus", R"({"modus":"sparsam"})"},
        {"eingabe", R"({"e":{"art":"maus","x":0.5,"y":0.25}})"},
    };
    for (auto [name, args] : faelle) {
        auto aus = b.rufen(name, args);
        EXPECT_TRUE(aus.genommen && aus.ok) << name << ": " << aus.text;
        EXPECT_EQ(aus.text, "null") << name;
    }
    EXPECT_FALSE(b.umgebung->zustand->hilferuf.kopieren());
    EXPECT_FALSE(b.umgebung->zustand->helfer_sitzung.kopieren());
}

TEST(Verteilen, ArgumentErrors) {
    Bruecke b;
    // An input event nested far beyond the reader's limit (this once overflowed the stack).
    const std::string tief =
        R"({"e":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // An entry ending in a colon and a blank gives the fixed start of the answer, any other the
    // whole of it. A wrong value is quoted by type: a string in double quotes, an integer in
    // backticks.
    const std::tuple<const char*, std::string, const char*> faelle[] = {
        {"antworten", R"({"ja":"ja"})",
         "invalid args `ja` for command `antworten`: invalid type: string \"ja\", expected a "
         "boolean"},
        {"antworten", "{}",
         "invalid args `ja` for command `antworten`: command antworten missing required key ja"},
        {"steuern", R"({"erlaubt":1})",
         "invalid args `erlaubt` for command `steuern`: invalid type: integer `1`, expected a "
         "boolean"},
        {"helfen", R"({"eingabe":"123 456"})",
         "invalid args `name` for command `helfen`: command helfen missing required key name"},
        {"helfen", R"({"name":"Ana","eingabe":123456})",
         "invalid args `eingabe` for command `helfen`: invalid type: integer `123456`, expected "
         "a string"},
        {"eingabe", R"({"e":null})", "invalid args `e` for command `eingabe`: "},
        {"eingabe", R"({"e":{"x":1,"y":1}})", "invalid args `e` for command `eingabe`: "},
        {"eingabe", tief,
         "invalid args `e` for command `eingabe`: mehr als 127 Ebenen verschachtelt"},
        {"modus", R"({"modus":"schnell"})", "invalid args `modus` for command `modus`: "},
        {"modus", R"({"mode":"auto"})",
         "invalid args `modus` for command `modus`: command modus missing required key modus"},
    };
    for (auto [name, args, text] : faelle) {
        auto aus = b.rufen(name, args);
        // Bad arguments do not make the name unknown: the command is taken and answers with an
        // error.
        ASSERT_TRUE(aus.genommen) << name;
        EXPECT_FALSE(aus.ok) << name << " " << args.substr(0, 80);
        // The decoders' own reasons are free in wording; everything before them is fixed.
        if (std::string_view(text).ends_with(": ")) {
            EXPECT_TRUE(aus.text.starts_with(text)) << aus.text;
            EXPECT_GT(aus.text.size(), std::string_view(text).size()) << aus.text;
        } else {
            EXPECT_EQ(aus.text, text);
        }
    }
}

// Five digits, seven digits, letters and non-ASCII text all count as no code. The answer is the
// bare word CODE, neither JSON nor a sentence, and it comes although this test configures no
// network.
TEST(Verteilen, HelfenWithoutSixDigitsAnswersCode) {
    Bruecke b;
    for (const char* eingabe : {"12345", "1234567", "abc", "\xEF\xBC\x91\xEF\xBC\x92"}) {
        auto aus = b.rufen("helfen", R"({"eingabe":")" + std::string(eingabe) + R"(","name":"A"})");
        EXPECT_FALSE(aus.ok) << eingabe;
        EXPECT_EQ(aus.text, "CODE") << eingabe;
    }
    EXPECT_FALSE(b.umgebung->zustand->helfer_sitzung.kopieren());
}

// hilfe_holen where the endpoint cannot be bound: the error, no "wartet", nothing stored; where
// it cannot come online: the code once the online wait is over, after "wartet".
TEST(HilfeHolen, OhneNetz) {
    using namespace std::chrono_literals;
    struct Fall {
        netz::Einstellungen netz;
        bool ok;
    };
    netz::Einstellungen ohne_verzeichnis;
    netz::Einstellungen unerreichbar;
    unerreichbar.dht_knoten = {"127.0.0.1:9"};  // nobody answers there
    unerreichbar.loopback = true;
    for (const Fall& fall : {Fall{ohne_verzeichnis, false}, Fall{unerreichbar, true}}) {
        Bruecke b;
        b.umgebung->zeiten.online = 300ms;
        b.umgebung->netz = [n = fall.netz] { return n; };
        const auto start = std::chrono::steady_clock::now();
        auto aus = b.rufen("hilfe_holen");
        EXPECT_EQ(aus.ok, fall.ok) << aus.text;
        const auto ereignisse = b.aufzeichnung->lesen([&] { return b.aufzeichnung->ereignisse; });
        if (fall.ok) {
            // A lower bound alone: the clock started before the call, so an answer sooner than 300
            // ms means the wait was skipped, while a slow machine cannot fail the test.
            EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
            EXPECT_EQ(aus.text.size(), 9u) << aus.text;  // "123 456" as JSON
            EXPECT_EQ(ereignisse, (decltype(ereignisse){{"gast", R"({"art":"wartet"})"}}));
            EXPECT_FALSE(b.umgebung->zustand->hilferuf.leer());
        } else {
            EXPECT_EQ(aus.text,
                      "Kein Netz zum Verbinden eingestellt. Läuft das lokale Testnetz "
                      "(scripts/netz-lokal start)?");
            EXPECT_TRUE(ereignisse.empty());
            EXPECT_TRUE(b.umgebung->zustand->hilferuf.leer());
        }
        // In the second case a request is still stored and is ended before b goes away; in the
        // first there is nothing to end.
        b.rufen("gast_beenden");
    }
}

// Flags are matched with their case, values without it, and the value comes back in lower case.
// The first occurrence decides: blue is unknown and gives null, whatever follows. In --theme
// --lang de the theme's value is the word --lang, so theme is null, yet --lang still counts as a
// flag and yields de.
TEST(Vorgaben, ReadFromTheCommandLine) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> faelle = {
        {{}, R"({"theme":null,"lang":null})"},
        {{"--theme", "DARK"}, R"({"theme":"dark","lang":null})"},
        {{"--lang", "EN"}, R"({"theme":null,"lang":"en"})"},
        {{"--lang", "de-DE"}, R"({"theme":null,"lang":null})"},
        {{"--Theme", "dark"}, R"({"theme":null,"lang":null})"},
        {{"--theme=dark"}, R"({"theme":null,"lang":null})"},
        {{"--theme"}, R"({"theme":null,"lang":null})"},
        {{"--theme", "blue", "--theme", "dark"}, R"({"theme":null,"lang":null})"},
        {{"--theme", "--lang", "de"}, R"({"theme":null,"lang":"de"})"},
        {{"--lang", "en", "--theme", "Light"}, R"({"theme":"light","lang":"en"})"},
        {{"--theme", "d\xFF"}, R"({"theme":null,"lang":null})"},  // not UTF-8: no match
    };
    Bruecke b;
    for (const auto& [args, erwartet] : faelle) {
        b.argumente = {"/pfad/tandolin"};
        b.argumente.insert(b.argumente.end(), args.begin(), args.end());
        auto aus = b.rufen("vorgaben");
        EXPECT_TRUE(aus.ok);
        EXPECT_EQ(aus.text, erwartet) << testing::PrintToString(args);
    }
}

TEST(Vorgaben, OwnArgumentList) {
    auto liste = prozess_argumente();
    ASSERT_FALSE(liste.empty());
    EXPECT_NE(liste[0].find("befehle_test"), std::string::npos);
}

// Waits on the receiving end of an admission question.
std::future<std::optional<bool>> warten(asio::io_context& io, EinmalKanal<bool>::Empfaenger e) {
    // co_spawn keeps the closure alive while the coroutine runs, so e may live in the capture;
    // mutable lets the coroutine change it. use_future lets the test thread block on a result the
    // runtime's thread delivers.
    return asio::co_spawn(
        io,
        [e = std::move(e)]() mutable -> asio::awaitable<std::optional<bool>> {
            co_return co_await e.empfangen();
        },
        asio::use_future);
}

TEST(Antworten, NewerQuestionDropsTheOlderSender) {
    Bruecke b;
    // Each call makes a new Oberflaeche, but all of them share one Zustand, which is how antworten
    // finds the sender stored through this one.
    auto ober = b.umgebung->oberflaeche();
    auto [s1, e1] = EinmalKanal<bool>::erzeugen(b.laufzeit.io.get_executor());
    auto [s2, e2] = EinmalKanal<bool>::erzeugen(b.laufzeit.io.get_executor());
    auto erste = warten(b.laufzeit.io, std::move(e1));
    auto zweite = warten(b.laufzeit.io, std::move(e2));
    ober->gast_fragen("Ana", std::move(s1));
    // Storing s2 pushes s1 out of the slot, and its destruction ends the wait on e1 without a
    // value.
    ober->gast_fragen("Bo \"B\"", std::move(s2));
    EXPECT_EQ(erste.get(), std::nullopt);                         // read as a refusal
    // A malformed answer must not use up the sender: dropped here, it would make zweite yield
    // nullopt instead of true.
    EXPECT_EQ(b.rufen("antworten", R"({"ja":"ja"})").ok, false);  // still pending afterwards
    EXPECT_EQ(b.rufen("antworten", R"({"ja":true})").text, "null");
    EXPECT_EQ(zweite.get(), std::optional<bool>(true));
    EXPECT_TRUE(b.umgebung->zustand->antwort.leer());
    EXPECT_EQ(b.rufen("antworten", R"({"ja":false})").text, "null");  // nothing pending

    // Answering sends the page nothing, so the two questions are all it hears.
    const decltype(b.aufzeichnung->ereignisse) erwartet = {
        {"gast", R"({"art":"anfrage","helfer":"Ana"})"},
        {"gast", R"({"art":"anfrage","helfer":"Bo \"B\""})"},
    };
    EXPECT_EQ(b.aufzeichnung->lesen([&] { return b.aufzeichnung->ereignisse; }), erwartet);
}

TEST(Zustand, TakeCopyStore) {
    Slot<std::shared_ptr<int>> slot;
    EXPECT_FALSE(slot.nehmen());
    slot.ablegen(std::make_shared<int>(1));
    auto kopie = slot.kopieren();
    ASSERT_TRUE(kopie);
    EXPECT_EQ(kopie.use_count(), 2);  // a further reference, the slot keeps its own
    auto alt = kopie;
    // Counting for the first int: slot, kopie and alt make three; ablegen drops the slot's share
    // and reset that of kopie, which leaves one. A slot clinging to the old content would show
    // two.
    slot.ablegen(std::make_shared<int>(2));  // the old content is released
    kopie.reset();
    EXPECT_EQ(alt.use_count(), 1);
    int gesehen = 0;
    slot.nehmen_und([&](std::shared_ptr<int>& g) { gesehen = *g; });
    EXPECT_EQ(gesehen, 2);
    EXPECT_FALSE(slot.kopieren());
}

}  // namespace
}  // namespace tandolin
