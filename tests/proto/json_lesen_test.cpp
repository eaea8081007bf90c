// Which texts the strict reader accepts, and as what.
#include "steuer_drucken.hpp"

#include <tandolin/proto/argumente.hpp>
#include <tandolin/proto/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tandolin {
namespace {

// Runs tables of JSON texts through the readers for control messages and for command arguments,
// and compares each result with an expected value or with this marker for a refusal. The marker
// converts to an empty optional of whatever type a table expects, so messages, inputs and modes
// share it. Message tables go through one checking helper; argument tables read each text twice,
// once alone and once embedded in an arguments object, and expect the same verdict. The two
// families differ in places, such as numeric tags and repeated keys, so a case cannot simply be
// copied from one table to the other.
constexpr std::nullopt_t unlesbar = std::nullopt;

struct Lesefall {
    // A std::string rather than a char pointer, because some cases contain a NUL byte that would
    // otherwise end the text.
    std::string text;
    std::optional<Steuer> erwartet;  // nullopt: unreadable
};

// A valid text that is refused ends this call at once, leaving the later cases of its table
// unchecked; a wrong value or a wrongly accepted text is recorded and the loop goes on. In either
// case the calling test continues after the call.
void pruefen(const std::vector<Lesefall>& faelle) {
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.text);
        auto gelesen = steuer_aus_json(fall.text);
        if (fall.erwartet) {
            ASSERT_TRUE(gelesen) << gelesen.fehler().kette();
            EXPECT_EQ(*gelesen, *fall.erwartet);
        } else {
            // The streamed part runs only when the expectation fails, that is, when gelesen does
            // hold a message, so the dereference is valid.
            EXPECT_FALSE(gelesen) << "read as " << steuer_zu_json(*gelesen);
        }
    }
}

// Does the inner wrapping explicitly: from Rad to Steuer the compiler would need two user-defined
// conversions in a row, Rad to Eingabe and then on to Steuer, and it does not chain them.
Steuer eingabe(Eingabe e) {
    return EingabeNachricht{std::move(e)};
}

// In object form the members may come in any order and unknown ones are skipped, but a repeated
// tag or field is refused even when both values agree. In array form the values follow the tag in
// field order and their count must match exactly: "willkommen" takes two numbers, so one or three
// are refused.
TEST(SteuerLesen, ObjektformUndArrayform) {
    pruefen({
        {R"({"erlaubt":true,"t":"steuern"})", Steuern{true}},
        {R"({"t":"tschuess","grund":[1,{"art":null}]})", Tschuess{}},
        {R"({"t":"vollbild","modus":"falsch","t2":1})", Vollbild{}},
        {R"(["tschuess"])", Tschuess{}},
        {R"(["vollbild"])", Vollbild{}},
        {R"(["tschuess",0])", unlesbar},
        {R"([])", unlesbar},
        {R"(["willkommen",800,600])", Willkommen{800, 600}},
        {R"(["willkommen",800])", unlesbar},
        {R"(["willkommen",800,600,0])", unlesbar},
        {R"(["hallo",1,"Helfer"])", Hallo{1, "Helfer"}},
        {R"(["abgelehnt","Nein."])", Abgelehnt{"Nein."}},
        {R"(["steuern",false])", Steuern{false}},
        {R"(["modus","klar"])", Modus{Qualitaet::Klar}},
        {R"(["modus",{"klar":null}])", Modus{Qualitaet::Klar}},
        {R"(["Tschuess"])", unlesbar},
        {R"([7])", unlesbar},
        {R"([["tschuess"]])", unlesbar},
        // the tag
        {R"({"t":"steuern","t":"steuern","erlaubt":true})", unlesbar},
        {R"({"t":"Steuern","erlaubt":true})", unlesbar},
        {R"({"erlaubt":true})", unlesbar},
        {R"({"t":null})", unlesbar},
        {R"({"t":5})", unlesbar},
        {R"({"t":["tschuess"]})", unlesbar},
        {R"({"T":"tschuess"})", unlesbar},
        // fields
        {R"({"t":"willkommen","breite":800,"hoehe":600,"breite":800})", unlesbar},
        {R"({"t":"willkommen","breite":800})", unlesbar},
        {R"({"t":"hallo","name":"Helfer","version":1,"Version":2})", Hallo{1, "Helfer"}},
        {R"({"t":"hallo","version":4294967295,"name":"Helfer"})", Hallo{4294967295u, "Helfer"}},
        {R"({"t":"hallo","version":0,"name":""})", Hallo{0, ""}},
        {R"({"t":"abgelehnt","grund":null})", unlesbar},
        {R"({"t":"abgelehnt","grund":1})", unlesbar},
        {R"({"t":"steuern","erlaubt":1})", unlesbar},
        {R"({"t":"steuern","erlaubt":0})", unlesbar},
        {R"({"t":"steuern","erlaubt":null})", unlesbar},
        {R"({"t":"steuern","erlaubt":"true"})", unlesbar},
        // escapes are resolved before names are compared
        {R"({"\u0074":"st\u0065uern","erl\u0061ubt":true})", Steuern{true}},
        {R"({"t":"hallo","version":1,"name":"\ud83d\ude00\u00e4\/"})",
         Hallo{1, "\xF0\x9F\x98\x80\xC3\xA4/"}},
    });
}

// Each text is tried in two unsigned 32-bit fields. 4294967296 is 2^32, the first value too large,
// and 18446744073709551616 is 2^64, which would wrap to 0 in a 64-bit integer. 1.0 and 1e0 equal 1
// but are refused for how they are written, and so is -0.
TEST(SteuerLesen, GanzeZahlenNurAusZiffern) {
    const char* falsch[] = {"4294967296",
                            "1.0",
                            "1e0",
                            "-1",
                            "-0",
                            "\"1\"",
                            "null",
                            "1E0",
                            "0.0",
                            "18446744073709551616",
                            "true",
                            "[1]",
                            "99999999999999999999999"};
    std::vector<Lesefall> faelle;
    for (const char* v : falsch) {
        faelle.push_back(
            {std::string(R"({"t":"hallo","name":"H","version":)") + v + "}", unlesbar});
        // Here a comma follows the number, while in the case above the closing brace does, so both
        // ways for a number to end are covered.
        faelle.push_back(
            {std::string(R"({"t":"willkommen","breite":)") + v + R"(,"hoehe":1})", unlesbar});
    }
    // Both ends of the range are valid: 0 and 2^32 - 1.
    faelle.push_back(
        {R"({"t":"willkommen","breite":0,"hoehe":4294967295})", Willkommen{0, 4294967295u}});
    pruefen(faelle);
}

// A mode is either its plain name or an object with that name as its single key and null or an
// empty object as the value. No key, two keys or any other value is refused.
TEST(SteuerLesen, ModusInEinerNachricht) {
    pruefen({
        {R"({"t":"modus","modus":"sparsam"})", Modus{Qualitaet::Sparsam}},
        {R"({"t":"modus","modus":"auto"})", Modus{Qualitaet::Auto}},
        {R"({"t":"modus","modus":{"notfall":null}})", Modus{Qualitaet::Notfall}},
        {R"({"t":"modus","modus":{"klar":{}}})", Modus{Qualitaet::Klar}},
        {R"({"t":"modus","modus":{"klar":{ }}})", Modus{Qualitaet::Klar}},
        {R"({"t":"modus","modus":"Klar"})", unlesbar},
        {R"({"t":"modus","modus":"KLAR"})", unlesbar},
        {R"({"t":"modus","modus":{"Klar":null}})", unlesbar},
        {R"({"t":"modus","modus":{"klar":null,"auto":null}})", unlesbar},
        {R"({"t":"modus","modus":{}})", unlesbar},
        {R"({"t":"modus","modus":{"klar":1}})", unlesbar},
        {R"({"t":"modus","modus":{"klar":[]}})", unlesbar},
        {R"({"t":"modus","modus":{"klar":{"a":null}}})", unlesbar},
        {R"({"t":"modus","modus":{"klar":"klar"}})", unlesbar},
        {R"({"t":"modus","modus":null})", unlesbar},
        {R"({"t":"modus","modus":1})", unlesbar},
        {R"({"t":"modus","modus":true})", unlesbar},
        {R"({"t":"modus","modus":["klar"]})", unlesbar},
        {R"({"t":"modus"})", unlesbar},
    });
}

// The input's own tag and fields lie flat beside "t", in either form, and "art" may even come
// after the fields it governs. In messages the tag may also be an index: 0 is maus, 2 is knopf, 3
// is rad, and 4 is already out of range. The index must be a bare integer, so 1.0 and "2" are
// refused.
TEST(SteuerLesen, EingabeImSteuerstrom) {
    const float inf = std::numeric_limits<float>::infinity();
    // 1e39 is above the largest float, about 3.4e38, and becomes infinity instead of an error;
    // 1e-400 becomes 0. The lowest dy is written as -2147483647 - 1 because 2147483648 does not
    // fit an int literal.
    pruefen({
        {R"(["eingabe","rad",0,1])", eingabe(Rad{0, 1})},
        {R"(["eingabe",3,-1,1])", eingabe(Rad{-1, 1})},
        {R"(["eingabe","maus",0.5])", unlesbar},
        {R"(["eingabe","maus",0.5,0.25,0])", unlesbar},
        {R"(["eingabe"])", unlesbar},
        {R"({"t":"eingabe","knopf":"links","unten":true,"art":"knopf"})",
         eingabe(Knopf{"links", true})},
        {R"({"art":"knopf","knopf":"links","t":"eingabe","unten":true})",
         eingabe(Knopf{"links", true})},
        // the tag "art"
        {R"({"t":"eingabe","art":2,"knopf":"mitte","unten":false})",
         eingabe(Knopf{"mitte", false})},
        {R"({"t":"eingabe","art":0,"x":0.5,"y":0.5})", eingabe(Maus{0.5f, 0.5f})},
        {R"({"t":"eingabe","art":4,"x":0.5,"y":0.5})", unlesbar},
        {R"({"t":"eingabe","art":-1,"x":0.5,"y":0.5})", unlesbar},
        {R"({"t":"eingabe","art":1.0,"taste":"a","unten":true})", unlesbar},
        {R"({"t":"eingabe","art":"2","knopf":"links","unten":true})", unlesbar},
        {R"({"t":"eingabe","art":null,"x":0.5,"y":0.5})", unlesbar},
        {R"({"t":"eingabe","art":"Maus","x":0.5,"y":0.5})", unlesbar},
        {R"({"t":"eingabe","art":"MAUS","x":0.5,"y":0.5})", unlesbar},
        {R"({"t":"eingabe","art":"mau","x":0.5,"y":0.5})", unlesbar},
        {R"({"t":"eingabe","Art":"maus","x":0.5,"y":0.5})", unlesbar},
        {R"({"t":"eingabe","x":0.5,"y":0.5})", unlesbar},
        {R"({"t":"eingabe","art":"maus","art":"maus","x":0.5,"y":0.5})", unlesbar},
        {R"({"t":"eingabe","art":"maus","x":0.5,"x":0.5,"y":0.5})", unlesbar},
        {R"({"t":"eingabe","art":"maus","x":0.5})", unlesbar},
        // unknown members are passed over
        {R"({"t":"eingabe","art":"maus","x":0.5,"y":0.25,"z":{"a":[1]},"taste":"a"})",
         eingabe(Maus{0.5f, 0.25f})},
        // x, y: any number, to the nearest float
        {R"({"t":"eingabe","art":"maus","x":1,"y":0})", eingabe(Maus{1.0f, 0.0f})},
        {R"({"t":"eingabe","art":"maus","x":1e39,"y":-1e39})", eingabe(Maus{inf, -inf})},
        {R"({"t":"eingabe","art":"maus","x":0.1,"y":2.5e13})", eingabe(Maus{0.1f, 2.5e13f})},
        {R"({"t":"eingabe","art":"maus","x":-3,"y":1e-400})", eingabe(Maus{-3.0f, 0.0f})},
        {R"({"t":"eingabe","art":"maus","x":null,"y":0})", unlesbar},
        {R"({"t":"eingabe","art":"maus","x":"0.5","y":0})", unlesbar},
        // dx, dy: integers in the 32-bit range, written as integers
        {R"({"t":"eingabe","art":"rad","dx":2147483647,"dy":-2147483648})",
         eingabe(Rad{2147483647, -2147483647 - 1})},
        {R"({"t":"eingabe","art":"rad","dx":2147483648,"dy":0})", unlesbar},
        {R"({"t":"eingabe","art":"rad","dx":-2147483649,"dy":0})", unlesbar},
        {R"({"t":"eingabe","art":"rad","dx":1.0,"dy":0})", unlesbar},
        {R"({"t":"eingabe","art":"rad","dx":-0,"dy":0})", unlesbar},
        {R"({"t":"eingabe","art":"rad","dx":1e0,"dy":0})", unlesbar},
        // unten, taste
        {R"({"t":"eingabe","art":"taste","taste":"a","unten":1})", unlesbar},
        {R"({"t":"eingabe","art":"taste","taste":"a","unten":"true"})", unlesbar},
        {R"({"t":"eingabe","art":"taste","taste":"a"})", unlesbar},
        {R"({"t":"eingabe","art":"taste","taste":"","unten":true})", eingabe(Taste{"", true})},
        {R"({"t":"eingabe","art":"taste","taste":null,"unten":true})", unlesbar},
    });
    // The sign of a zero survives.
    auto null_neg = steuer_aus_json(R"({"t":"eingabe","art":"maus","x":-0,"y":-0.0})");
    // Checked apart from the table because -0.0f == 0.0f holds, so a comparison of values could
    // not notice a lost sign. Unlike dx and dy, which refuse -0, these fields accept it.
    ASSERT_TRUE(null_neg);
    const auto& maus = std::get<Maus>(std::get<EingabeNachricht>(*null_neg).eingabe);
    EXPECT_TRUE(std::signbit(maus.x));
    EXPECT_TRUE(std::signbit(maus.y));
}

// A command argument as the command reads it: the value of its key in the arguments object.
Ergebnis<Eingabe> als_argument_e(const std::string& text) {
    // The text is pasted in unquoted, so it must be a complete JSON value: 1 gives
    // {"vorher":[],"e":1,"nachher":{}}. The neighbours make the lookup pass over other keys,
    // before and after.
    return Argumente("eingabe", R"({"vorher":[],"e":)" + text + R"(,"nachher":{}})").eingabe("e");
}

// The next float after 1 is 1 + 2^-23, so the halfway point is 1 + 2^-24, or
// 1.000000059604644775390625. The third text lies barely above it and must round up; a double
// would drop the tail, leave an exact tie and round to the even 1.0f. Near the top the halfway
// point to 2^128 decides between the largest float and infinity. At the bottom it is about
// 7.006e-46, so 7e-46 gives 0 and 8e-46 the smallest float.
TEST(SteuerLesen, FloatsWerdenGenauGerundet) {
    // Halfway cases where rounding through a 64-bit double first would land one float off; in a
    // message and in the command's argument alike.
    const struct {
        const char* text;
        float wert;
    } faelle[] = {
        {"1.00000005960464477539062499", 1.0f},
        {"1.000000059604644775390625", 1.0f},  // exactly halfway: to even
        {"1.000000059604644775390625000001", 1.00000012f},
        {"1.0000000596046447", 1.0f},
        {"3.4028235677973366e38", 3.4028235e38f},
        {"-3.4028235677973366e38", -3.4028235e38f},
        {"3.4028235677973367e38", std::numeric_limits<float>::infinity()},
        {"3.4028236e38", std::numeric_limits<float>::infinity()},
        {"1e-40", 1e-40f},
        {"7e-46", 0.0f},
        {"8e-46", 1e-45f},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.text);
        auto gelesen = steuer_aus_json(std::string(R"(["eingabe","maus",)") + fall.text + ",0]");
        ASSERT_TRUE(gelesen) << gelesen.fehler().kette();
        // Compared exactly, with no tolerance, since the error looked for is a single float step.
        EXPECT_EQ(std::get<Maus>(std::get<EingabeNachricht>(*gelesen).eingabe).x, fall.wert);
        auto argument =
            als_argument_e(std::string(R"({"art":"maus","y":0,"x":)") + fall.text + "}");
        ASSERT_TRUE(argument) << argument.fehler().nachricht();
        EXPECT_EQ(std::get<Maus>(*argument).x, fall.wert);
    }
}

// A message that is correct but for the value of a member nobody reads.
std::string ignoriert(std::string_view wert) {
    return R"({"t":"tschuess","x":)" + std::string(wert) + "}";
}

// Only space, tab, CR and LF count as whitespace: a form feed, a no-break space or a byte order
// mark is refused, and so is anything else after the message, even a NUL.
TEST(SteuerLesen, StrengesJson) {
    // Skipped values are still checked in full: 1e400 overflows a double and is refused, even
    // inside an array, while 1e308 fits. Among the UTF-8 cases, C0 80 is an overlong form, ED A0
    // 80 a surrogate and F4 90 80 80 lies above U+10FFFF. F4 8F BF BF is U+10FFFF itself and
    // passes, as does the raw 7F after it.
    pruefen({
        {" \t\r\n{ \"t\" :\n\"vollbild\" } \r\n\t", Vollbild{}},
        {"", unlesbar},
        {" \t\r\n", unlesbar},
        {"null", unlesbar},
        {"\"tschuess\"", unlesbar},
        {"1", unlesbar},
        {"true", unlesbar},
        {R"({"t":"tschuess"}x)", unlesbar},
        {R"({"t":"tschuess"}{"t":"tschuess"})", unlesbar},
        {R"({"t":"tschuess"})" + std::string(1, '\0'), unlesbar},
        {R"({"t":"tschuess"})" + std::string("\f"), unlesbar},
        {R"({"t":"tschuess"} )" + std::string("\xC2\xA0"), unlesbar},
        {"\xEF\xBB\xBF{\"t\":\"tschuess\"}", unlesbar},
        {R"({"t":"tschuess",})", unlesbar},
        {R"(["tschuess",])", unlesbar},
        {R"({"t":"tschuess"/*x*/})", unlesbar},
        {R"({'t':'tschuess'})", unlesbar},
        {R"({"t":"tschuess")", unlesbar},
        {"{\"t\":\"tschuess\",\"\xFF\":1}", unlesbar},
        // numbers
        {ignoriert("NaN"), unlesbar},
        {ignoriert("Infinity"), unlesbar},
        {ignoriert("+1"), unlesbar},
        {ignoriert("01"), unlesbar},
        {ignoriert("1."), unlesbar},
        {ignoriert(".5"), unlesbar},
        {ignoriert("1e400"), unlesbar},
        {ignoriert("[-1e400]"), unlesbar},
        {ignoriert("1e308"), Tschuess{}},
        // strings: valid UTF-8, no raw control characters, escapes of correct pairs only
        {ignoriert("\"a\x01\""), unlesbar},
        {ignoriert("\"a\n\""), unlesbar},
        {ignoriert("\"a" + std::string(1, '\0') + "b\""), unlesbar},
        {ignoriert("\"\xFF\""), unlesbar},
        {ignoriert("\"\xC3\""), unlesbar},
        {ignoriert("\"\xC0\x80\""), unlesbar},
        {ignoriert("\"\xED\xA0\x80\""), unlesbar},
        {ignoriert("\"\xF4\x90\x80\x80\""), unlesbar},
        {ignoriert("\"\xF4\x8F\xBF\xBF\x7F\""), Tschuess{}},
        {ignoriert(R"("\ud800")"), unlesbar},
        {ignoriert(R"("\ude00\ud83d")"), unlesbar},
        {ignoriert(R"("\x41")"), unlesbar},
        {ignoriert(R"("\ud83d\ude00")"), Tschuess{}},
    });
}

// verschachtelt(3) gives {"t":"tschuess","x":[[]]}. tiefe must be at least 2: at 1 the member x
// would have no value, and below that the count turns into a huge unsigned number.
std::string verschachtelt(int tiefe) {
    // The message object is level 1; the ignored member adds tiefe - 1 arrays.
    return R"({"t":"tschuess","x":)" + std::string(static_cast<std::size_t>(tiefe - 1), '[') +
           std::string(static_cast<std::size_t>(tiefe - 1), ']') + "}";
}

TEST(SteuerLesen, HoechstensHundertsiebenundzwanzigEbenen) {
    pruefen({
        {verschachtelt(127), Tschuess{}},
        {verschachtelt(128), unlesbar},
        {verschachtelt(5000), unlesbar},
    });
    // The same limit with objects: the message plus 126 nested ones make 127 levels, and the
    // number inside adds none.
    std::string objekte = R"({"t":"tschuess","x":)";
    for (int i = 0; i < 126; ++i) objekte += R"({"a":)";
    objekte += "1" + std::string(126, '}') + "}";
    pruefen({{objekte, Tschuess{}}});
}

// The command arguments, read alone and within the arguments object alike.
struct Befehlsfall {
    std::string text;
    std::optional<Eingabe> erwartet;
};

// The command accepts the same array and object forms as a message, but "art" only by name: index
// 2, valid in a message, is refused here.
TEST(EingabeBefehl, ArgumentE) {
    const std::vector<Befehlsfall> faelle = {
        {R"(["maus",0.5,0.25])", Maus{0.5f, 0.25f}},
        {R"(["maus",0.5])", unlesbar},
        {R"(["maus",0.5,0.25,0])", unlesbar},
        {R"([])", unlesbar},
        {R"(null)", unlesbar},
        {R"("maus")", unlesbar},
        {R"(1)", unlesbar},
        {R"(true)", unlesbar},
        {R"({"art":"knopf","knopf":"links","unten":true})", Knopf{"links", true}},
        {R"({"knopf":"rechts","unten":false,"art":"knopf"})", Knopf{"rechts", false}},
        {R"({"art":"rad","dx":-1,"dy":1,"x":{}})", Rad{-1, 1}},
        {R"({"art":"taste","taste":"Enter","unten":true})", Taste{"Enter", true}},
        {R"({"art":2,"knopf":"links","unten":true})", unlesbar},
        {R"([2,"links",true])", unlesbar},
        {R"({"art":"Maus","x":0,"y":0})", unlesbar},
        {R"({"x":0,"y":0})", unlesbar},
        {R"({"art":"maus","x":null,"y":0})", unlesbar},
        {R"({"art":"maus","x":1e39,"y":0})", Maus{std::numeric_limits<float>::infinity(), 0}},
        {R"({"art":"rad","dx":-0,"dy":0})", unlesbar},
        {R"({"art":"rad","dx":1.0,"dy":0})", unlesbar},
        {R"({"art":"rad","dx":2147483648,"dy":0})", unlesbar},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.text);
        auto aus_text = eingabe_aus_json_text(fall.text);
        auto als_argument = als_argument_e(fall.text);
        EXPECT_EQ(aus_text.ok(), fall.erwartet.has_value());
        EXPECT_EQ(als_argument.ok(), fall.erwartet.has_value());
        // The checks above do not end the test, so both results must be tested again before they
        // are dereferenced.
        if (fall.erwartet && aus_text && als_argument) {
            EXPECT_EQ(*aus_text, *fall.erwartet);
            EXPECT_EQ(*als_argument, *fall.erwartet);
        }
    }
    // Text that is no JSON at all.
    EXPECT_FALSE(eingabe_aus_json_text(R"({"art":"maus","x":0,"y":0)"));
}

TEST(EingabeBefehl, ArgumentSoTiefWieEineNachricht) {
    // The argument itself may nest 127 levels, as a message may; deeper is an argument error,
    // however deep (this once overflowed the stack).
    const auto tief = [](std::size_t ebenen) {
        return R"({"art":"rad","dx":1,"dy":2,"z":)" + std::string(ebenen - 1, '[') +
               std::string(ebenen - 1, ']') + "}";
    };
    // Inside the arguments object this text sits one level deeper, 128 in all, and is still
    // accepted: the limit counts from the argument itself.
    EXPECT_EQ(*als_argument_e(tief(127)), (Eingabe{Rad{1, 2}}));
    for (std::size_t ebenen : {128u, 100'000u}) {
        auto e = als_argument_e(tief(ebenen));
        ASSERT_FALSE(e);
        EXPECT_EQ(e.fehler().nachricht(),
                  "invalid args `e` for command `eingabe`: mehr als 127 Ebenen verschachtelt");
    }
}

// Here a repeated key is no error and the last value wins, unlike in messages. A wrong type is
// reported with what was found, and arguments that are an array, not an object, count as lacking
// the key.
TEST(Befehlsargumente, SchluesselUndFehlertexte) {
    const Argumente a("helfen", R"({"name":"A","name":"Ana","ja":true,"n":-1.5,"x":[1]})");
    EXPECT_EQ(*a.text("name"), "Ana");  // the last of a repeated key
    EXPECT_EQ(*a.wahrheitswert("ja"), true);
    const std::pair<Ergebnis<std::string>, const char*> faelle[] = {
        {a.text("eingabe"),
         "invalid args `eingabe` for command `helfen`: command helfen missing required key "
         "eingabe"},
        {a.text("ja"),
         "invalid args `ja` for command `helfen`: invalid type: boolean `true`, expected a "
         "string"},
        {a.text("n"),
         "invalid args `n` for command `helfen`: invalid type: floating point `-1.5`, expected a "
         "string"},
        {a.text("x"),
         "invalid args `x` for command `helfen`: invalid type: sequence, expected a string"},
        {Argumente("helfen", "[]").text("name"),
         "invalid args `name` for command `helfen`: command helfen missing required key name"},
    };
    for (const auto& [ergebnis, text] : faelle) {
        ASSERT_FALSE(ergebnis);
        EXPECT_EQ(ergebnis.fehler().nachricht(), text);
    }
    // Text that is no JSON is an argument error too, with the reader's reason.
    auto kaputt = Argumente("antworten", R"({"ja":true)").wahrheitswert("ja");
    // The constructor reports nothing; the error appears when a value is asked for. "ja" is
    // complete before the text breaks off, yet its value is not handed out.
    ASSERT_FALSE(kaputt);
    EXPECT_TRUE(
        kaputt.fehler().nachricht().starts_with("invalid args `ja` for command `antworten`: "));
}

// Narrower than in a message: {"klar":null} is accepted, but {"klar":{}} is refused here.
TEST(ModusBefehl, ArgumentModus) {
    const struct {
        std::string text;
        std::optional<Qualitaet> erwartet;
    } faelle[] = {
        {R"("klar")", Qualitaet::Klar},
        {R"("auto")", Qualitaet::Auto},
        {R"("sparsam")", Qualitaet::Sparsam},
        {R"("notfall")", Qualitaet::Notfall},
        {R"({"klar":null})", Qualitaet::Klar},
        {R"({"klar":{}})", unlesbar},
        {R"({"klar":1})", unlesbar},
        {R"({"klar":null,"auto":null})", unlesbar},
        {R"({})", unlesbar},
        {R"("Klar")", unlesbar},
        {R"({"Klar":null})", unlesbar},
        {R"("")", unlesbar},
        {R"(0)", unlesbar},
        {R"(false)", unlesbar},
        {R"(null)", unlesbar},
        {R"(["klar"])", unlesbar},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.text);
        auto aus_text = modus_aus_json_text(fall.text);
        auto als_argument = Argumente("modus", R"({"modus":)" + fall.text + "}").modus("modus");
        ASSERT_EQ(aus_text.ok(), fall.erwartet.has_value());
        ASSERT_EQ(als_argument.ok(), fall.erwartet.has_value());
        // Testing erwartet is enough, because the assertions above leave the test unless both
        // results agree with it.
        if (fall.erwartet) {
            EXPECT_EQ(*aus_text, *fall.erwartet);
            EXPECT_EQ(*als_argument, *fall.erwartet);
        }
    }
}

TEST(Varianten, NamenGenauUndMitGrossKleinschreibung) {
    EXPECT_EQ(*steuer_variante_erkennen("eingabe"), SteuerArt::Eingabe);
    EXPECT_EQ(*steuer_variante_erkennen("tschuess"), SteuerArt::Tschuess);
    EXPECT_FALSE(steuer_variante_erkennen("Hallo"));
    EXPECT_FALSE(steuer_variante_erkennen("hallo "));
    EXPECT_EQ(*eingabe_variante_erkennen("rad"), EingabeArt::Rad);
    EXPECT_FALSE(eingabe_variante_erkennen("ra"));
    EXPECT_EQ(*modus_erkennen("notfall"), Qualitaet::Notfall);
    EXPECT_FALSE(modus_erkennen("NOTFALL"));
    // Checks that each mode's name leads back to the same mode. The list is written by hand, so a
    // new mode is covered only once it is added here.
    for (auto q : {Qualitaet::Auto, Qualitaet::Klar, Qualitaet::Sparsam, Qualitaet::Notfall}) {
        EXPECT_EQ(*modus_erkennen(modus_name(q)), q);
    }
}

}  // namespace
}  // namespace tandolin
