// The window icon on a real X server, and the real program: its window, its icon and a failed
// start.
#include "xvfb.hpp"

#include <tandolin/main/fenster_symbol.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <regex>

// From gdk/gdkx.h, whose X11 macros collide with GoogleTest's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* fenster);

namespace tandolin {
namespace {

struct Lauf {
    int status = -1;
    std::string ausgabe;
};

// Runs a shell command and collects its standard output (and, with 2>&1, its errors).
Lauf ausfuehren(const std::string& befehl) {
    Lauf lauf;
    FILE* rohr = popen(befehl.c_str(), "r");
    if (rohr == nullptr) return lauf;
    std::array<char, 4096> puffer;
    // Reads until the pipe ends; after that pclose waits for the command. Closing earlier could
    // break off one that is still writing.
    while (std::size_t n = std::fread(puffer.data(), 1, puffer.size(), rohr)) {
        lauf.ausgabe.append(puffer.data(), n);
    }
    int s = pclose(rohr);
    // A shell ended by a signal has no exit code and is reported as -1.
    lauf.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return lauf;
}

// The icon sizes in a window's _NET_WM_ICON, in order.
std::vector<std::string> symbole_von(const std::string& anzeige, unsigned long fenster) {
    // Asks through a client of its own, so it sees what the server holds and not what GTK
    // believes. A missing window or property gives an empty list, which fenster_suchen reads as
    // not ready yet.
    auto lauf = ausfuehren("xprop -display " + anzeige + " -id " + std::to_string(fenster) +
                           " _NET_WM_ICON");
    std::vector<std::string> groessen;
    std::regex muster(R"(Icon \((\d+) x (\d+)\))");
    for (std::sregex_iterator it(lauf.ausgabe.begin(), lauf.ausgabe.end(), muster), ende;
         it != ende; ++it) {
        groessen.push_back((*it)[1].str() + "x" + (*it)[2].str());
    }
    return groessen;
}

unsigned long xid(GtkWidget* fenster) {
    // A GtkWidget has its GdkWindow once it is realized, so the window must have been shown first.
    return gdk_x11_window_get_xid(gtk_widget_get_window(fenster));
}

void zeichnen_lassen() {
    // The sync waits until the server has handled the requests sent so far, then the events that
    // have arrived are worked off. Without it xprop could ask before the icon is there.
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration();
}

TEST(FensterSymbol, SetsTheTwoSizesOfTheScaleAndKeepsOnlyThose) {
    test::Xvfb x;
    setenv("DISPLAY", x.anzeige().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(fenster);
    zeichnen_lassen();

    fenster_symbol_setzen(nullptr);  // no window: nothing happens
    EXPECT_TRUE(aktuelle_symbol_groessen().empty());
    // Repeated calls must replace the icons: were they added up, the lists below would hold six
    // entries.
    for (int i = 0; i < 3; ++i) fenster_symbol_setzen(fenster);
    zeichnen_lassen();
    EXPECT_EQ(aktuelle_symbol_groessen(), (std::vector<int>{32, 16}));
    EXPECT_EQ(symbole_von(x.anzeige(), xid(fenster)), (std::vector<std::string>{"32x32", "16x16"}));

    // The plugin's window-event hook acts on a scale-factor change only.
    schale::Plugin p = fenster_symbol_plugin();
    EXPECT_EQ(p.name, "fenster-symbol");
    EXPECT_EQ(p.name.size(), 14u);
    gtk_widget_destroy(fenster);
}

TEST(FensterSymbol, DoubleScaleGivesDoubleSizes) {
    test::Xvfb x;
    setenv("DISPLAY", x.anzeige().c_str(), 1);
    // GDK reads the scale while opening the display, so it is set before gtk_init_check. The later
    // check of the scale factor keeps the sizes from being judged at scale 1, where 32 and 16
    // would be right.
    setenv("GDK_SCALE", "2", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(fenster);
    zeichnen_lassen();
    ASSERT_EQ(gtk_widget_get_scale_factor(fenster), 2);
    fenster_symbol_setzen(fenster);
    zeichnen_lassen();
    EXPECT_EQ(aktuelle_symbol_groessen(), (std::vector<int>{64, 32}));
    EXPECT_EQ(symbole_von(x.anzeige(), xid(fenster)), (std::vector<std::string>{"64x64", "32x32"}));
    gtk_widget_destroy(fenster);
}

TEST(Programm, FailedBuildEndsWith101AndTheMessage) {
    test::Xvfb x;
    const std::string programm = TANDOLIN_PROGRAMM;
    // Errors are joined to the output and compared whole, so a stray warning fails the test as
    // well as a wrong message.
    auto verweigert =
        ausfuehren("DISPLAY=" + x.anzeige() + " SCHALE_BAU_VERWEIGERN=1 " + programm + " 2>&1");
    EXPECT_EQ(verweigert.status, 101);
    EXPECT_EQ(verweigert.ausgabe,
              "Tandolin startet nicht: building the application was refused "
              "(SCHALE_BAU_VERWEIGERN)\n");
    // Both variables are removed for this run, so the X server of x, still running, is not found.
    auto ohne_anzeige = ausfuehren("env -u DISPLAY -u WAYLAND_DISPLAY " + programm + " 2>&1");
    EXPECT_EQ(ohne_anzeige.status, 101);
    EXPECT_EQ(ohne_anzeige.ausgabe, "Tandolin startet nicht: cannot open the display\n");
}

// The program's top-level window as xwininfo sees it, once it is mapped with its icon.
struct Fensterbild {
    unsigned long id = 0;
    std::string info;
};

Fensterbild fenster_suchen(const std::string& anzeige) {
    // Up to 400 rounds with 50 ms of sleep each, at least 20 s in all before giving up with id 0,
    // which the callers check.
    for (int versuch = 0; versuch < 400; ++versuch) {
        auto baum = ausfuehren("xwininfo -display " + anzeige + " -root -children 2>/dev/null");
        std::smatch m;
        std::regex muster(R"((0x[0-9a-f]+) \"Tandolin\")");
        if (std::regex_search(baum.ausgabe, m, muster)) {
            unsigned long id = std::stoul(m[1].str(), nullptr, 16);
            auto info =
                ausfuehren("xwininfo -display " + anzeige + " -id " + m[1].str() + " 2>/dev/null");
            // A window can be listed before it is mapped or has its icon, so both are waited for;
            // returning earlier would let the callers' checks run on a half-built window.
            if (info.ausgabe.find("IsViewable") != std::string::npos &&
                !symbole_von(anzeige, id).empty()) {
                return {id, info.ausgabe};
            }
        }
        g_usleep(50'000);  // polling a separate process; no result depends on the interval
    }
    return {};
}

// A loopback port that was free a moment ago, or whether something listens on one.
int freier_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    // The port is still 0 from a{}, so the kernel picks a free one, and getsockname reads it back
    // into a. Closing the socket frees it for the program.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

bool lauscht(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    // On loopback a port without a listener refuses at once, so a failed connect is read as nobody
    // listening.
    bool verbunden = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return verbunden;
}

pid_t programm_starten(const std::string& anzeige, std::vector<std::string> args,
                       const std::vector<std::pair<std::string, std::string>>& umgebung) {
    const std::string programm = TANDOLIN_PROGRAMM;
    pid_t pid = fork();
    if (pid == 0) {
        // Set after fork, so the variables reach the program but not the test's own environment.
        setenv("DISPLAY", anzeige.c_str(), 1);
        for (const auto& [k, v] : umgebung) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(programm.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        // execv needs the closing null and strings that live until the call; args is taken by
        // value because argv wants writable characters.
        argv.push_back(nullptr);
        execv(programm.c_str(), argv.data());
        // Reached only if execv fails. _exit leaves without running the parent's exit handlers or
        // the remaining tests in the child.
        _exit(127);
    }
    return pid;
}

// pid must be positive: kill with -1 would signal every process it may reach, which is why callers
// assert the pid after programm_starten. waitpid has no time limit and also clears the ended child
// away.
void beenden(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// WebKit opens an inspector port whenever WEBKIT_INSPECTOR_SERVER is set; only automation may
// keep it. The program without the switch starts first, so by the time the automation instance
// listens it has had longer to do the same.
TEST(Programm, NoInspectorPortOutsideAutomation) {
    test::Xvfb x;
    const int ohne = freier_port(), ohne_http = freier_port(), mit = freier_port();
    pid_t normal = programm_starten(
        x.anzeige(), {},
        {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(ohne)},
         {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(ohne_http)}});
    ASSERT_GT(normal, 0);
    ASSERT_NE(fenster_suchen(x.anzeige()).id, 0u);
    pid_t automatisiert =
        programm_starten(x.anzeige(), {"--automation"},
                         {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(mit)}});
    ASSERT_GT(automatisiert, 0);
    bool offen = false;
    for (int i = 0; i < 400 && !offen; ++i) {
        offen = lauscht(mit);
        if (!offen) g_usleep(50'000);
    }
    // EXPECT and not ASSERT, so both programs are still ended when this fails.
    EXPECT_TRUE(offen) << "the automation instance opened no inspector port";
    EXPECT_FALSE(lauscht(ohne));
    EXPECT_FALSE(lauscht(ohne_http));
    beenden(automatisiert);
    beenden(normal);
}

TEST(Programm, WindowSizeMinimumCentreAndIcon) {
    test::Xvfb x;
    pid_t pid = programm_starten(x.anzeige(), {}, {});
    ASSERT_GT(pid, 0);

    Fensterbild f = fenster_suchen(x.anzeige());
    ASSERT_NE(f.id, 0u) << "no mapped window with an icon";
    EXPECT_NE(f.info.find("Width: 980"), std::string::npos) << f.info;
    EXPECT_NE(f.info.find("Height: 680"), std::string::npos) << f.info;
    // Centred on the 1920 x 1080 screen.
    EXPECT_NE(f.info.find("Absolute upper-left X:  470"), std::string::npos) << f.info;
    // The centring in numbers: (1920 - 980) / 2 = 470 across and (1080 - 680) / 2 = 200 down.
    EXPECT_NE(f.info.find("Absolute upper-left Y:  200"), std::string::npos) << f.info;
    auto hinweise = ausfuehren("xprop -display " + x.anzeige() + " -id " + std::to_string(f.id) +
                               " WM_NORMAL_HINTS");
    EXPECT_NE(hinweise.ausgabe.find("minimum size: 520 by 420"), std::string::npos)
        << hinweise.ausgabe;
    EXPECT_EQ(symbole_von(x.anzeige(), f.id), (std::vector<std::string>{"32x32", "16x16"}));
    beenden(pid);
}

}  // namespace
}  // namespace tandolin
