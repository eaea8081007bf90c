#pragma once
// One Xlib connection of ours. X errors on it are collected instead of ending the process, and a
// broken connection is noted so that the owner can open a new one.

#include <tandolin/fehler.hpp>
#include <tandolin/main/bildschirm.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <optional>
#include <string>

namespace tandolin::x11 {

class Anzeige {
  public:
    // Opens the display named by DISPLAY.
    static Ergebnis<std::unique_ptr<Anzeige>> oeffnen();
    ~Anzeige();
    Anzeige(const Anzeige&) = delete;
    Anzeige& operator=(const Anzeige&) = delete;

    Display* dpy() const { return dpy_; }
    Window wurzel() const { return DefaultRootWindow(dpy_); }
    int bildschirmnummer() const { return DefaultScreen(dpy_); }

    // Waits until the server has handled every request so far and drops the events we never
    // read. Gives the description of the first X error since the last call, if any.
    std::optional<std::string> abgleichen();
    // The same without the round trip, after requests that wait for their reply anyway.
    std::optional<std::string> fehler_abholen();
    // The connection broke; every further request is in vain.
    bool verloren() const;

  private:
    explicit Anzeige(Display* dpy) : dpy_(dpy) {}
    friend struct Fehlerfang;

    Display* dpy_;
    // Written by the error handlers under the registry's lock.
    std::optional<XErrorEvent> fehler_;
    bool verloren_ = false;
};

// The primary monitor: of the monitors RandR reports (version 1.5 on) the one marked primary,
// else the first; where it reports none, the output marked primary, else the first connected
// output with an active CRTC.
Ergebnis<Bildschirm> hauptbildschirm_finden(Anzeige& anzeige);
Ergebnis<Bildschirmrechteck> bildschirm_rechteck(Anzeige& anzeige, Bildschirm bildschirm);
Ergebnis<Bildschirmrechteck> hauptbildschirm_rechteck(Anzeige& anzeige);

}  // namespace tandolin::x11
