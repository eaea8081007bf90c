#include "xvfb.hpp"

#include <tandolin/schale/schale.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

// Last: Xlib's macros (None, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

std::span<const tandolin::schale::Asset> schale_probe_assets();

namespace tandolin::schale {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> datei(const std::string& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

TEST(Assets, EmbeddedBytesComeBackUnchanged) {
    auto assets = schale_probe_assets();
    ASSERT_EQ(assets.size(), 4u);
    for (const char* name : {"index.html", "probe.js", "probe.css", "still.html"}) {
        const Asset* a = asset_finden(assets, std::string("/") + name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(asset_entpacken(*a), datei(std::string(SCHALE_PROBE) + "/" + name)) << name;
    }
    EXPECT_EQ(asset_finden(assets, "/fehlt.html"), nullptr);
    EXPECT_EQ(asset_finden(assets, "index.html"), nullptr);  // keys start with a slash
}

TEST(Assets, CorruptEntryGivesNothing) {
    const std::uint8_t kaputt[] = {1, 2, 3, 4};
    EXPECT_TRUE(asset_entpacken(Asset{"/x", kaputt, 10}).empty());
}

TEST(Assets, ContentTypeByEnding) {
    const std::pair<const char*, const char*> faelle[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/app.css", "text/css; charset=utf-8"},
        {"/schrift/jost-latin-600-normal.woff2", "font/woff2"},
        {"/schrift/OFL-jost.txt", "text/plain; charset=utf-8"},
        {"/ohne", "application/octet-stream"},
    };
    for (auto [schluessel, typ] : faelle) EXPECT_EQ(inhaltstyp(schluessel), typ) << schluessel;
}

TEST(Antwort, AnswersOnceOnly) {
    std::vector<std::pair<bool, std::string>> erhalten;
    Antwort a([&](bool ok, std::string text) { erhalten.emplace_back(ok, std::move(text)); });
    Antwort kopie = a;
    kopie.erfolg("1");
    a.fehler("zu spaet");
    a.erfolg("2");
    ASSERT_EQ(erhalten.size(), 1u);
    EXPECT_EQ(erhalten[0], std::make_pair(true, std::string("1")));
    EXPECT_EQ(nicht_gefunden("Echo"), "Command Echo not found");
}

Konfiguration probe_konfiguration() {
    Konfiguration k;
    k.name = "Probe";
    k.version = "1.2.3";
    k.kennung = "org.example.schale-probe";
    k.fenster.label = "probe";
    k.fenster.titel = "Probe";
    k.fenster.breite = 640;
    k.fenster.hoehe = 480;
    k.inhaltsrichtlinie = "default-src 'self'; script-src 'self'; style-src 'self'";
    k.assets = schale_probe_assets();
    return k;
}

TEST(Bauen, RefusesWhenAskedTo) {
    setenv("SCHALE_BAU_VERWEIGERN", "1", 1);
    Builder b;
    auto a = b.bauen(probe_konfiguration());
    unsetenv("SCHALE_BAU_VERWEIGERN");
    ASSERT_FALSE(a.ok());
    EXPECT_NE(a.fehler().nachricht().find("refused"), std::string::npos);
}

TEST(Bauen, FailsWithoutDisplay) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Builder b;
    auto a = b.bauen(probe_konfiguration());
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.fehler().nachricht(), "cannot open the display");
}

// One X server for every test that builds a window: the toolkit keeps its first display for the
// life of the process.
void anzeige_einrichten() {
    static test::Xvfb x;
    setenv("DISPLAY", x.anzeige().c_str(), 1);
}

// The page drives the shell (probe.js) and reports its findings; this side answers its calls.
struct Probe {
    std::optional<Anwendung> anwendung;
    std::vector<std::thread> faeden;
    json befunde;
    bool inline_lief = false, verboten_lief = false;
    std::size_t vorher = 0, nachher = 0;  // heap in use around the large events

    static std::size_t belegt() {
        const auto m = mallinfo2();
        return m.uordblks + m.hblkhd;
    }
    std::vector<std::string> bereit, ereignisse;

    bool verteilen(Anfrage a) {
        if (a.name == "echo") {
            a.antwort.erfolg(a.argumente);
        } else if (a.name == "nichts") {
            a.antwort.erfolg("null");
        } else if (a.name == "fehler") {
            a.antwort.fehler("kaputt \"x\"");
        } else if (a.name == "spaet") {
            faeden.emplace_back([antwort = a.antwort] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                antwort.erfolg("\"sp\xC3\xA4t\"");
            });
        } else if (a.name == "takte") {
            int n = json::parse(a.argumente).at("n");
            faeden.emplace_back([this, n, antwort = a.antwort] {
                for (int i = 0; i < n; ++i) {
                    EXPECT_TRUE(anwendung->senden("takt", json{{"i", i}}.dump()).ok());
                }
                antwort.erfolg("null");
            });
        } else if (a.name == "gross") {
            // Events far larger than anything the shell may keep: 200 of 512 KiB.
            vorher = belegt();
            faeden.emplace_back([this, antwort = a.antwort] {
                const std::string nutzlast = json{{"d", std::string(512 * 1024, 'x')}}.dump();
                for (int i = 0; i < 200; ++i)
                    EXPECT_TRUE(anwendung->senden("gross", nutzlast).ok());
                antwort.erfolg("null");
            });
        } else if (a.name == "gross_fertig") {
            nachher = belegt();
            a.antwort.erfolg("null");
        } else if (a.name == "inline") {
            inline_lief = true;
            a.antwort.erfolg("null");
        } else if (a.name == "verboten") {
            verboten_lief = true;
            a.antwort.erfolg("null");
        } else if (a.name == "fertig") {
            befunde = json::parse(json::parse(a.argumente).at("befunde").get<std::string>());
            a.antwort.erfolg("null");
            Fenster f = anwendung->fenster("probe");
            if (f.art == Fenster::Art::gtk) gtk_widget_destroy(GTK_WIDGET(f.nativ));
        } else {
            return false;
        }
        return true;
    }
};

TEST(Fenster, PageDrivesTheBridge) {
    anzeige_einrichten();
    Probe probe;
    Builder b;
    b.zustand(std::make_shared<int>(7));
    b.befehle([&](Anfrage a) { return probe.verteilen(std::move(a)); });
    b.plugin(Plugin{"probe",
                    [&](const Fenster& f) {
                        probe.bereit.push_back(f.label);
                        EXPECT_EQ(f.art, Fenster::Art::gtk);
                        EXPECT_TRUE(GTK_IS_WINDOW(f.nativ));
                    },
                    [&](const Anwendung& a, const Ereignis& e) {
                        probe.ereignisse.push_back(e.fenster);
                        EXPECT_EQ(a.fenster(e.fenster).art, Fenster::Art::gtk);
                    }});
    // Without automation no inspector port may open: WebKit must never see these.
    setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:1", 1);
    setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:1", 1);
    auto gebaut = b.bauen(probe_konfiguration());
    ASSERT_TRUE(gebaut.ok()) << gebaut.fehler().nachricht();
    EXPECT_EQ(getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
    EXPECT_EQ(getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
    probe.anwendung = *gebaut;
    EXPECT_EQ(probe.bereit, std::vector<std::string>{"probe"});
    ASSERT_NE(gebaut->zustand<int>(), nullptr);
    EXPECT_EQ(*gebaut->zustand<int>(), 7);
    EXPECT_EQ(gebaut->zustand<double>(), nullptr);
    EXPECT_EQ(gebaut->fenster("main").art, Fenster::Art::keine);
    EXPECT_FALSE(gebaut->senden("bad name", "{}").ok());

    // The scale-factor notification reaches the window-event hook with the label.
    Fenster f = gebaut->fenster("probe");
    g_object_notify(G_OBJECT(f.nativ), "scale-factor");
    EXPECT_EQ(probe.ereignisse, std::vector<std::string>{"probe"});

    // A watchdog, so a broken page fails the test instead of hanging it.
    g_timeout_add_seconds(
        60,
        +[](gpointer) -> gboolean {
            ADD_FAILURE() << "the page did not finish";
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gebaut->ausfuehren();
    for (auto& t : probe.faeden) t.join();

    const json& r = probe.befunde;
    ASSERT_FALSE(r.contains("absturz")) << r.dump();
    EXPECT_EQ(r["eingefroren"], true);
    EXPECT_EQ(r["echo"], json::parse(R"({"a":1,"b":[true,null],"c":"ä\"\\"})"));
    EXPECT_EQ(r["ohneArgs"], json::object());
    EXPECT_EQ(r["spaet"], "sp\xC3\xA4t");
    EXPECT_EQ(r["unbekannt"], json::parse(R"(["fehler","Command Echo not found"])"));
    EXPECT_EQ(r["fehler"], json::parse(R"(["fehler","kaputt \"x\""])"));
    EXPECT_EQ(r["null"], nullptr);
    EXPECT_EQ(r["immerOben"], json::parse(R"(["erfolg",null])"));
    EXPECT_EQ(r["immerObenFalsch"][0], "fehler");
    EXPECT_EQ(r["groesse"], json::parse(R"(["erfolg",null])"));
    EXPECT_EQ(r["evalLief"], false);
    EXPECT_EQ(r["inlineLief"], false);
    EXPECT_FALSE(probe.inline_lief);
    EXPECT_FALSE(probe.verboten_lief);
    EXPECT_EQ(r["farbe"], "rgb(1, 2, 3)");
    EXPECT_EQ(r["takteGeordnet"], true);
    EXPECT_EQ(r["ersterTakt"], json::parse(R"({"event":"takt","payload":{"i":0}})"));
    EXPECT_EQ(r["gefaelscht"], false);
    // Delivered events are released: 100 MiB went through, next to nothing stays.
    EXPECT_EQ(r["grossAngekommen"], true);
    EXPECT_LT(probe.nachher, probe.vorher + (20u << 20)) << probe.vorher << " → " << probe.nachher;
}

// A page without script of its own in a real window, with real pointer input from a second
// connection to its X server.
class Stillseite : public testing::Test {
  protected:
    void SetUp() override {
        anzeige_einrichten();
        Konfiguration k = probe_konfiguration();
        k.fenster.seite = "still.html";
        auto gebaut = Builder().bauen(k);
        ASSERT_TRUE(gebaut.ok()) << gebaut.fehler().nachricht();
        anwendung_.emplace(std::move(*gebaut));  // the window's handlers use it until TearDown
        fenster_ = static_cast<GtkWidget*>(anwendung_->fenster("probe").nativ);
        ansicht_ = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(fenster_)));
        wache_ = g_timeout_add_seconds(
            60,
            +[](gpointer) -> gboolean {
                ADD_FAILURE() << "what the test waits for never came";
                gtk_main_quit();
                return G_SOURCE_CONTINUE;
            },
            nullptr);
        const gulong geladen = g_signal_connect(
            ansicht_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                if (e == WEBKIT_LOAD_FINISHED) gtk_main_quit();
            }),
            nullptr);
        gtk_main();
        g_signal_handler_disconnect(ansicht_, geladen);
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(ansicht_)), &links_, &oben_);
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
    }

    void TearDown() override {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
        if (wache_ != 0) g_source_remove(wache_);
        if (fenster_ == nullptr) return;
        // Closing the window ends the loop it runs in.
        g_idle_add(
            +[](gpointer f) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(f));
                return G_SOURCE_REMOVE;
            },
            fenster_);
        gtk_main();
    }

    // A click of the right button at a point of the view (the page's default margin is 8 px).
    void rechtsklick(int x, int y) {
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), links_ + x, oben_ + y, CurrentTime);
        XTestFakeButtonEvent(dpy_, 3, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, 3, False, CurrentTime);
        XSync(dpy_, False);
    }

    // Runs a function body in the page and the main loop until its promise settles.
    void im_seitenlauf(const char* rumpf) {
        webkit_web_view_call_async_javascript_function(
            ansicht_, rumpf, -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject*, GAsyncResult*, gpointer) { gtk_main_quit(); }, nullptr);
        gtk_main();
    }
    // Runs the main loop until the page's expression is true; a turn of its timers at a time.
    void warten_bis(const std::string& ausdruck) {
        const std::string rumpf = "return new Promise((fertig) => { const pruefen = () => (" +
                                  ausdruck +
                                  ") ? fertig() : setTimeout(pruefen, 10); pruefen(); });";
        im_seitenlauf(rumpf.c_str());
    }

    std::optional<Anwendung> anwendung_;
    GtkWidget* fenster_ = nullptr;
    WebKitWebView* ansicht_ = nullptr;
    int links_ = 0, oben_ = 0;
    Display* dpy_ = nullptr;
    guint wache_ = 0;
};

// Real right-clicks on the page: a plain area gets no menu at all (it had Back, Forward, Stop and
// Reload), a text field only the editing items.
TEST_F(Stillseite, MenusHoldNoWayOffThePage) {
    // Menus the shell lets through, item by item; none is shown, so no grab is left behind.
    std::vector<std::vector<WebKitContextMenuAction>> menues;
    g_signal_connect(ansicht_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menue, GdkEvent*,
                                    WebKitHitTestResult*, gpointer daten) -> gboolean {
                         auto& alle = *static_cast<decltype(menues)*>(daten);
                         alle.emplace_back();
                         for (GList* e = webkit_context_menu_get_items(menue); e; e = e->next) {
                             alle.back().push_back(webkit_context_menu_item_get_stock_action(
                                 WEBKIT_CONTEXT_MENU_ITEM(e->data)));
                         }
                         gtk_main_quit();
                         return TRUE;
                     }),
                     &menues);
    // The page counts a right-click a turn after its event, when the shell has been asked for
    // the menu.
    im_seitenlauf(
        "window.rechts = 0; document.addEventListener('contextmenu', () => "
        "setTimeout(() => window.rechts++, 0));");
    // The field, then the text below it and the field again.
    rechtsklick(20, 16);
    gtk_main();  // until a menu comes
    rechtsklick(300, 300);
    warten_bis("window.rechts === 2");
    rechtsklick(20, 16);
    gtk_main();

    const std::vector<WebKitContextMenuAction> bearbeiten{
        WEBKIT_CONTEXT_MENU_ACTION_CUT,       WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,     WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};
    ASSERT_EQ(menues.size(), 2u);
    EXPECT_EQ(menues[0], bearbeiten);
    EXPECT_EQ(menues[1], bearbeiten);
}

}  // namespace
}  // namespace tandolin::schale
