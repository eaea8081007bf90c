// The one page stays for the life of its view: the page is the whole interface, and leaving or
// reloading it would lose what it shows (a running session among it) while the core goes on.
#include "kern.hpp"

#include <string_view>

namespace tandolin::schale::detail {
namespace {

constexpr const char* geladen_schluessel = "schale-seite-geladen";
// Kept on the view itself: a view can outlive the core that made it (a menu is still asked for).
constexpr const char* automation_schluessel = "schale-automation";

std::string_view ohne_fragment(std::string_view adresse) {
    return adresse.substr(0, adresse.find('#'));
}

// Before the page is there, a load of one of its own assets; after, only moves to a fragment of
// the same document. Everything else (a reload, another address, a dropped file, a new window)
// is refused.
bool erlaubt(WebKitWebView* ansicht, WebKitNavigationAction* aktion) {
    const char* ziel = webkit_uri_request_get_uri(webkit_navigation_action_get_request(aktion));
    if (ziel == nullptr) return false;
    const std::string_view neu(ziel);
    if (g_object_get_data(G_OBJECT(ansicht), geladen_schluessel) == nullptr) {
        return neu.starts_with(ursprung);
    }
    const char* jetzt = webkit_web_view_get_uri(ansicht);
    return jetzt != nullptr && neu.find('#') != std::string_view::npos &&
           ohne_fragment(neu) == ohne_fragment(jetzt) &&
           webkit_navigation_action_get_navigation_type(aktion) != WEBKIT_NAVIGATION_TYPE_RELOAD;
}

gboolean entscheiden(WebKitWebView* ansicht, WebKitPolicyDecision* entscheidung,
                     WebKitPolicyDecisionType art, gpointer) {
    if (art == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(entscheidung);
    WebKitNavigationAction* aktion =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    if (art == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && erlaubt(ansicht, aktion)) {
        webkit_policy_decision_use(entscheidung);
    } else {
        webkit_policy_decision_ignore(entscheidung);
    }
    return TRUE;
}

void geladen(WebKitWebView* ansicht, WebKitLoadEvent ereignis, gpointer) {
    if (ereignis == WEBKIT_LOAD_COMMITTED) {
        g_object_set_data(G_OBJECT(ansicht), geladen_schluessel, GINT_TO_POINTER(1));
    }
}

// Only the editing items stay (so a code can still be pasted), and the inspector with
// automation; a menu left empty is not shown.
gboolean menue_zeigen(WebKitWebView* ansicht, WebKitContextMenu* menue, GdkEvent*,
                      WebKitHitTestResult*, gpointer) {
    const bool automation = g_object_get_data(G_OBJECT(ansicht), automation_schluessel) != nullptr;
    const auto bleibt = [&](WebKitContextMenuItem* eintrag) {
        if (webkit_context_menu_item_is_separator(eintrag)) return true;  // tidied below
        switch (webkit_context_menu_item_get_stock_action(eintrag)) {
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                return true;
            case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
                return automation;
            default:
                return false;
        }
    };
    bool vorne = true;  // no separator at the start or after another one
    for (guint i = 0; i < webkit_context_menu_get_n_items(menue);) {
        WebKitContextMenuItem* eintrag = webkit_context_menu_get_item_at_position(menue, i);
        const bool trenner = webkit_context_menu_item_is_separator(eintrag);
        if (!bleibt(eintrag) || (trenner && vorne)) {
            webkit_context_menu_remove(menue, eintrag);
            continue;
        }
        vorne = trenner;
        ++i;
    }
    const guint n = webkit_context_menu_get_n_items(menue);
    if (n > 0) {
        WebKitContextMenuItem* letzter = webkit_context_menu_get_item_at_position(menue, n - 1);
        if (webkit_context_menu_item_is_separator(letzter)) {
            webkit_context_menu_remove(menue, letzter);
        }
    }
    return webkit_context_menu_get_n_items(menue) == 0;
}

}  // namespace

void seite_halten(Kern& kern, WebKitWebView* ansicht) {
    g_signal_connect(ansicht, "decide-policy", G_CALLBACK(entscheiden), nullptr);
    g_signal_connect(ansicht, "load-changed", G_CALLBACK(geladen), nullptr);
    if (kern.konfiguration.automation) {
        g_object_set_data(G_OBJECT(ansicht), automation_schluessel, GINT_TO_POINTER(1));
    }
    g_signal_connect(ansicht, "context-menu", G_CALLBACK(menue_zeigen), nullptr);
}

}  // namespace tandolin::schale::detail
