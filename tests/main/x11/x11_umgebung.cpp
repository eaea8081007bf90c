/*
 * Starts a private Xvfb process and gives tests a focused full-screen window to read input from.
 * The server object comes first: its constructor blocks until the server reports its display
 * number, then exports DISPLAY, which the window's own connection picks up. The waiting functions
 * share one pattern: fix a deadline, drain what is already there, then poll the descriptor for the
 * time left. The key-counting functions query the server directly through a connection the caller
 * supplies.
 */
#include "x11_umgebung.hpp"

#include <tandolin/main/plattform.hpp>

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tandolin::test {

namespace {

// Before any display connection of the test program, the tests' own included.
const bool vorbereitet = [] {
    // Runs as a static initialiser; the bool exists only to give the call a place there.
    plattform_vorbereiten();
    return true;
}();

// Reads one line from fd, waiting at most `frist`.
std::string zeile_lesen(int fd, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    std::string zeile;
    while (true) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            ende - std::chrono::steady_clock::now());
        // Stopping at zero also keeps a negative timeout from poll, which would wait forever. A
        // partial line is dropped, so timeout and end of file both give an empty string.
        if (rest.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(rest.count())) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) return {};
        if (c == '\n') return zeile;
        zeile += c;
    }
}

}  // namespace

Xvfb::Xvfb(std::uint32_t breite, std::uint32_t hoehe) {
    int rohr[2];
    // Close-on-exec keeps both ends out of exec'd programs; the child lifts it for the write end
    // alone, which Xvfb needs.
    if (pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string fd = std::to_string(rohr[1]);
    const std::string bildschirm = std::to_string(breite) + "x" + std::to_string(hoehe) + "x24";
    pid_ = fork();
    if (pid_ == 0) {
        // Ends the server even if the test process dies without running the destructor.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        fcntl(rohr[1], F_SETFD, 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // -displayfd: the server picks a free display and writes its number once it accepts
        // connections.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", bildschirm.c_str(),
               "-noreset", "-nolisten", "tcp", static_cast<char*>(nullptr));
        // Reached only if exec fails. _exit skips the exit handlers copied from the parent, and
        // the closing pipe wakes the parent's read.
        _exit(127);
    }
    // The parent's copy must go first: while it is open, a server that dies early would cause no
    // end of file, only the full 30 s wait.
    close(rohr[1]);
    const std::string nummer = zeile_lesen(rohr[0], std::chrono::seconds(30));
    close(rohr[0]);
    if (pid_ < 0 || nummer.empty()) {
        // A throwing constructor runs no destructor, so the child is ended and reaped here; after
        // a failed fork this does nothing.
        beenden();
        throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + nummer;
    setenv("DISPLAY", name_.c_str(), 1);
}

Xvfb::~Xvfb() {
    beenden();
}

void Xvfb::beenden() {
    // Makes a second call harmless, and keeps -1 from kill, where it would address every process
    // it may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

int Xvfb::befehl(const std::string& befehl) const {
    const std::string ganz = "DISPLAY=" + name_ + " " + befehl + " >/dev/null 2>&1";
    const int status = std::system(ganz.c_str());
    // -1 covers a shell ended by a signal and a failed system() call; a command the shell cannot
    // find gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<XEvent> ereignis_abwarten(Display* dpy, int typ, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (true) {
        // Events Xlib has already read no longer show on the socket, so the queue is emptied
        // before polling. Events of other types are discarded on the way.
        while (XPending(dpy) > 0) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == typ) return e;
        }
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            ende - std::chrono::steady_clock::now());
        if (rest.count() <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(rest.count()));
    }
}

// The number of key codes with a symbol for which the predicate holds.
template <class P>
int tasten_zaehlen(Display* dpy, P passt) {
    int erster = 0, letzter = 0, je = 0;
    XDisplayKeycodes(dpy, &erster, &letzter);
    KeySym* k = XGetKeyboardMapping(dpy, static_cast<KeyCode>(erster), letzter - erster + 1, &je);
    int anzahl = 0;
    for (int i = 0; i < letzter - erster + 1; ++i) {
        // Each key code owns a row of `je` symbols: with je = 7, i = 2 covers entries 14 to 20. A
        // key counts once however many of its symbols match.
        anzahl += std::any_of(k + i * je, k + (i + 1) * je, passt) ? 1 : 0;
    }
    XFree(k);
    return anzahl;
}

int belegt_mit(Display* dpy, KeySym symbol) {
    return tasten_zaehlen(dpy, [&](KeySym s) { return s == symbol; });
}

int belegte_tasten(Display* dpy) {
    return tasten_zaehlen(dpy, [](KeySym s) { return s != NoSymbol; });
}

Testfenster::Testfenster(long maske) {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) throw std::runtime_error("no display");
    const int nr = DefaultScreen(dpy_);
    XSetWindowAttributes a{};
    // Keeps a window manager from redirecting the mapping or placing the window.
    a.override_redirect = True;
    a.background_pixmap = None;
    // Without StructureNotifyMask the MapNotify awaited below would not arrive.
    a.event_mask = maske | StructureNotifyMask;
    fenster_ = XCreateWindow(dpy_, RootWindow(dpy_, nr), 0, 0, DisplayWidth(dpy_, nr),
                             DisplayHeight(dpy_, nr), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &a);
    XMapRaised(dpy_, fenster_);
    // Focusing a window that is not yet viewable is a BadMatch error, so the mapping must be
    // confirmed first.
    if (!ereignis_abwarten(dpy_, MapNotify)) throw std::runtime_error("window not mapped");
    XSetInputFocus(dpy_, fenster_, RevertToParent, CurrentTime);
    // Returns once the server has handled the focus request, so input sent afterwards finds it in
    // place; False keeps queued events.
    XSync(dpy_, False);
}

Testfenster::~Testfenster() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

std::optional<XEvent> Testfenster::naechstes(std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (true) {
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            switch (e.type) {
                case MappingNotify:
                    // Tests can change the key mapping; without this Xlib would keep translating
                    // key codes with its cached table.
                    XRefreshKeyboardMapping(&e.xmapping);
                    break;
                case KeyPress:
                case KeyRelease:
                case ButtonPress:
                case ButtonRelease:
                    return e;
                default:
                    break;
            }
        }
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            ende - std::chrono::steady_clock::now());
        if (rest.count() <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(rest.count()));
    }
}

}  // namespace tandolin::test
