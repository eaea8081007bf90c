#pragma once
// A real X server for the tests, and a window on it that records what arrives.

#include <X11/Xlib.h>

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tandolin::test {

// An Xvfb of its own on a display number it picks itself; DISPLAY points to it while it runs.
class Xvfb {
  public:
    Xvfb(std::uint32_t breite, std::uint32_t hoehe);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool laeuft() const { return pid_ > 0; }
    const std::string& name() const { return name_; }
    // Runs a shell command against this display; its exit status.
    int befehl(const std::string& befehl) const;
    void beenden();

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Waits for the next event of the given type on the connection, at most `frist`.
std::optional<XEvent> ereignis_abwarten(Display* dpy, int typ,
                                        std::chrono::milliseconds frist = std::chrono::seconds(10));

// How many key codes the server maps to the symbol at this moment.
int belegt_mit(Display* dpy, KeySym symbol);
// How many key codes have any symbol at this moment.
int belegte_tasten(Display* dpy);

// A window covering the whole screen on a connection of its own, mapped and focused.
class Testfenster {
  public:
    explicit Testfenster(long maske);
    ~Testfenster();
    Testfenster(const Testfenster&) = delete;
    Testfenster& operator=(const Testfenster&) = delete;

    Display* dpy() const { return dpy_; }
    Window fenster() const { return fenster_; }
    // The next key or button event, keeping the keyboard mapping current on the way.
    std::optional<XEvent> naechstes(std::chrono::milliseconds frist = std::chrono::seconds(10));

  private:
    Display* dpy_ = nullptr;
    Window fenster_ = 0;
};

}  // namespace tandolin::test
