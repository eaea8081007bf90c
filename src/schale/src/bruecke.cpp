// The page-to-core bridge: the injected script, the page's calls (commands and window
// operations) and the events sent to the page.
#include "kern.hpp"

#include <nlohmann/json.hpp>

namespace tandolin::schale::detail {
namespace {

using nlohmann::json;

// The same name appears in the script's `messageHandlers.schale` and in the signal detail in
// bruecke_einrichten; all three have to change together.
constexpr const char* handler_name = "schale";

// The page-side API. `k` is in the closure only, so page scripts cannot forge calls or events.
constexpr std::string_view skript_vorlage = R"JS((() => {
  'use strict';
  const k = '@SCHLUESSEL@';
  const kanal = window.webkit.messageHandlers.schale;
  const post = kanal.postMessage.bind(kanal);
  const text = JSON.stringify, lesen = JSON.parse;
  const hoerer = new Map();
  const senden = (nachricht) => post(text(nachricht)).then(
    (a) => (a.ok ? a.wert : Promise.reject(a.fehler)),
    (e) => Promise.reject(String(e && e.message !== undefined ? e.message : e)));
  const invoke = (befehl, args) => senden({k, art: 'befehl', name: String(befehl),
    args: text(args === undefined || args === null ? {} : args)});
  const listen = (ereignis, handler) => {
    const name = String(ereignis);
    if (!hoerer.has(name)) hoerer.set(name, new Set());
    hoerer.get(name).add(handler);
    return () => { hoerer.get(name).delete(handler); };
  };
  const fenster = Object.freeze({
    immerOben: (an) => senden({k, art: 'fenster', op: 'immerOben', wert: an}),
    vollbild: (an) => senden({k, art: 'fenster', op: 'vollbild', wert: an}),
    groesse: (breite, hoehe) => senden({k, art: 'fenster', op: 'groesse', breite, hoehe}),
  });
  Object.defineProperty(window, 'schale', {value: Object.freeze({invoke, listen, fenster}),
    enumerable: true});
  Object.defineProperty(window, '__schale', {value: (schluessel, name, nutzlast) => {
    if (schluessel !== k) return false;
    const menge = hoerer.get(name);
    if (!menge) return true;
    const ereignis = Object.freeze({event: name, payload: lesen(nutzlast)});
    for (const f of [...menge]) {
      try { f(ereignis); } catch (e) { setTimeout(() => { throw e; }); }
    }
    return true;
  }});
})();
)JS";

// Holds a pending reply; released on the main thread whichever thread drops it last.
struct Rueckweg {
    // The reply is only lent for the duration of the signal, while a command may answer much
    // later, so a reference is taken.
    explicit Rueckweg(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    Rueckweg(const Rueckweg&) = delete;
    Rueckweg& operator=(const Rueckweg&) = delete;
    WebKitScriptMessageReply* reply;
    ~Rueckweg() {
        // Captures the pointer and not `this`, because this object may be gone by the time the
        // main thread runs the function.
        im_hauptthread([r = reply] { webkit_script_message_reply_unref(r); });
    }
};

// Answers are built in a context of our own: the one of the page's message does not outlive
// the signal.
JSCContext* antwortkontext() {
    // Created at the first answer and kept for the life of the program.
    static JSCContext* kontext = jsc_context_new();
    return kontext;
}

// Quotes and escapes plain text as a JSON string. Invalid UTF-8 is replaced, where the default
// error handler would throw.
std::string als_json_text(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Wraps the answer for the page, whose `senden` resolves with `wert` or rejects with `fehler`. A
// success text is inserted as it is and must already be JSON: "null" gives
// {"ok":true,"wert":null}. An error is plain text and gets quoted first.
void zurueckgeben(const std::shared_ptr<Rueckweg>& weg, bool ok, const std::string& text) {
    std::string huelle = ok ? R"({"ok":true,"wert":)" + text + "}"
                            : R"({"ok":false,"fehler":)" + als_json_text(text) + "}";
    JSCValue* wert = jsc_value_new_from_json(antwortkontext(), huelle.c_str());
    if (wert == nullptr) {
        webkit_script_message_reply_return_error_message(weg->reply, "unreadable answer");
        return;
    }
    webkit_script_message_reply_return_value(weg->reply, wert);
    g_object_unref(wert);
}

// The answer may come from any thread, but WebKit is to be called on the main one, so the sink
// only passes the text on. The shared pointer is needed because std::function copies its target
// and a Rueckweg cannot be copied.
Antwort antwort_fuer(WebKitScriptMessageReply* reply) {
    auto weg = std::make_shared<Rueckweg>(reply);
    return Antwort([weg](bool ok, std::string text) {
        im_hauptthread([weg, ok, text = std::move(text)] { zurueckgeben(weg, ok, text); });
    });
}

// Carries out a window operation from the page. Once the window is gone, a valid request still
// succeeds with "null" and changes nothing.
void fenster_bedienen(Kern& kern, const json& auftrag, const Antwort& antwort) {
    const std::string op = auftrag.value("op", "");
    GtkWindow* fenster = kern.fenster != nullptr ? GTK_WINDOW(kern.fenster) : nullptr;
    // A missing member becomes JSON null, which fails the type tests below and so ends in the
    // error at the bottom.
    const json wert = auftrag.value("wert", json());
    if ((op == "immerOben" || op == "vollbild") && wert.is_boolean()) {
        if (fenster != nullptr && op == "immerOben")
            gtk_window_set_keep_above(fenster, wert.get<bool>());
        if (fenster != nullptr && op == "vollbild") {
            wert.get<bool>() ? gtk_window_fullscreen(fenster) : gtk_window_unfullscreen(fenster);
        }
        antwort.erfolg("null");
        return;
    }
    if (op == "groesse") {
        const json b = auftrag.value("breite", json()), h = auftrag.value("hoehe", json());
        // Both sizes must be whole numbers from 1 to 32767, which also keeps the conversion to int
        // in range. 800 passes; 0, -5, 800.5 and 32768 are refused.
        if (b.is_number_unsigned() && h.is_number_unsigned() && b.get<std::uint64_t>() > 0 &&
            h.get<std::uint64_t>() > 0 && b.get<std::uint64_t>() < 1u << 15 &&
            h.get<std::uint64_t>() < 1u << 15) {
            if (fenster != nullptr) gtk_window_resize(fenster, b.get<int>(), h.get<int>());
            antwort.erfolg("null");
            return;
        }
    }
    antwort.fehler("invalid args for window operation `" + op + "`");
}

// Entry point for every message from the page. The checks run from cheap to specific, and nothing
// is carried out until the key has matched. TRUE tells WebKit that the message was handled.
gboolean nachricht_erhalten(WebKitUserContentManager*, JSCValue* nachricht,
                            WebKitScriptMessageReply* reply, gpointer daten) {
    auto kern = static_cast<Kern*>(daten)->selbst.lock();
    if (!kern || !jsc_value_is_string(nachricht)) return TRUE;
    char* roh = jsc_value_to_string(nachricht);
    // With exceptions turned off, bad JSON yields a discarded value, which the object test below
    // turns away.
    json auftrag = json::parse(roh, nullptr, false);
    g_free(roh);
    if (!auftrag.is_object()) return TRUE;
    // Read as a JSON value and not as a string, so that a key of another type fails the comparison
    // without throwing.
    const json schluessel = auftrag.value("k", json());
    if (!schluessel.is_string() || schluessel.get<std::string>() != kern->schluessel) return TRUE;

    Antwort antwort = antwort_fuer(reply);
    const std::string art = auftrag.value("art", "");
    if (art == "fenster") {
        fenster_bedienen(*kern, auftrag, antwort);
    } else if (art == "befehl") {
        std::string name = auftrag.value("name", "");
        bool genommen = false;
        if (kern->handler) {
            // `args` is JSON text inside the JSON message, since the page serialises it
            // separately: {a: 1} arrives as the string {"a":1}. The handler gets a copy of
            // `antwort` that shares its state, so it can answer after this function has returned.
            genommen = kern->handler(Anfrage{name, auftrag.value("args", "{}"), antwort});
        }
        if (!genommen) antwort.fehler(nicht_gefunden(name));
    }
    return TRUE;
}

}  // namespace

std::string bruecken_skript(const std::string& schluessel) {
    std::string skript(skript_vorlage);
    constexpr std::string_view platzhalter = "@SCHLUESSEL@";
    // The template must contain the placeholder; otherwise find returns npos and replace throws.
    skript.replace(skript.find(platzhalter), platzhalter.size(), schluessel);
    return skript;
}

// Expects the key to be drawn already and leaves `inhalte` ready for the views.
void bruecke_einrichten(const std::shared_ptr<Kern>& kern) {
    kern->inhalte = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(kern->inhalte,
                                                                           handler_name, nullptr);
    g_signal_connect(kern->inhalte, "script-message-with-reply-received::schale",
                     G_CALLBACK(nachricht_erhalten), kern.get());
    const std::string skript = bruecken_skript(kern->schluessel);
    WebKitUserScript* us =
        webkit_user_script_new(skript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(kern->inhalte, us);
    webkit_user_script_unref(us);
}

// Sends all waiting events to the page in the order they were queued. Runs on the main thread,
// planned by Anwendung::senden.
void ereignisse_zustellen(Kern& kern) {
    std::deque<std::pair<std::string, std::string>> faellig;
    {
        std::lock_guard lock(kern.sperre);
        // Taking the queue and clearing the flag under one lock means no event is stranded: one
        // sent before this point is in `faellig`, and one sent after it finds the flag false and
        // plans a new delivery. The lock is not held while WebKit is called.
        faellig.swap(kern.ereignisse);
        kern.zustellung_geplant = false;
    }
    // Events that fall due while there is no view are dropped, not kept for a later one.
    if (kern.ansicht == nullptr) return;
    for (auto& [name, nutzlast] : faellig) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        // The values travel as arguments named k, n and p, not as part of the script text, so a
        // payload needs no escaping. `__schale` compares the key and parses the payload.
        g_variant_builder_add(&b, "{sv}", "k", g_variant_new_string(kern.schluessel.c_str()));
        g_variant_builder_add(&b, "{sv}", "n", g_variant_new_string(name.c_str()));
        g_variant_builder_add(&b, "{sv}", "p", g_variant_new_string(nutzlast.c_str()));
        // The web view neither sinks nor releases a floating argument, so the call would keep
        // every payload for good: we hold the reference and drop it once the call has it.
        GVariant* argumente = g_variant_ref_sink(g_variant_builder_end(&b));
        webkit_web_view_call_async_javascript_function(kern.ansicht, "return __schale(k, n, p);",
                                                       -1, argumente, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
        g_variant_unref(argumente);
    }
}

}  // namespace tandolin::schale::detail

namespace tandolin::schale {

Ergebnis<void> Anwendung::senden(std::string_view ereignis, std::string json_nutzlast) const {
    if (ereignis.empty()) return Fehler("event name is empty");
    for (char c : ereignis) {
        bool erlaubt = g_ascii_isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':';
        if (!erlaubt) return Fehler("event name has characters that are not allowed");
    }
    // The payload later becomes a GVariant string, which must be valid UTF-8. Given a length, this
    // check also refuses zero bytes, which would cut the text short there. Whether the text is
    // JSON is not checked.
    if (!g_utf8_validate(json_nutzlast.data(), json_nutzlast.size(), nullptr)) {
        return Fehler("event payload is not UTF-8");
    }
    bool planen = false;
    {
        std::lock_guard lock(kern_->sperre);
        kern_->ereignisse.emplace_back(std::string(ereignis), std::move(json_nutzlast));
        // True only for the caller that changes the flag from false to true. If three events are
        // sent before the main thread gets to run, the first plans the delivery and the other two
        // go along with it.
        planen = !std::exchange(kern_->zustellung_geplant, true);
    }
    if (planen) {
        // Planned after the lock is released, because the delivery takes the same lock. The
        // captured copy keeps the Kern alive until it has run.
        detail::im_hauptthread([k = kern_] { detail::ereignisse_zustellen(*k); });
    }
    return {};
}

}  // namespace tandolin::schale
