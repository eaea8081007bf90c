#pragma once
// A plain Win32 window for the tests: painted in two colours (upper and lower half), it records
// the input messages it receives. Input reaches it through the system's input queue; a marker key
// sent after the input under test shows when everything before it has been delivered.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

struct Nachricht {
    UINT art = 0;
    WPARAM w = 0;
    LPARAM l = 0;
    LPARAM zusatz = 0;  // GetMessageExtraInfo while the message was handled
};

class Testfenster {
  public:
    Testfenster(RECT lage, COLORREF oben, COLORREF unten);
    ~Testfenster();
    Testfenster(const Testfenster&) = delete;
    Testfenster& operator=(const Testfenster&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Brings the window to the front and gives it the keyboard focus.
    bool nach_vorne();
    // Sends the marker key and handles messages until it has arrived (false after 10 s without
    // it); returns the messages received before it and forgets them.
    bool bis_zur_marke(std::vector<Nachricht>& empfangen);

  private:
    static LRESULT CALLBACK verarbeiten(HWND, UINT, WPARAM, LPARAM);
    HWND hwnd_ = nullptr;
    COLORREF oben_;
    COLORREF unten_;
    std::vector<Nachricht> nachrichten_;
    bool marke_ = false;
};

// Handles the messages of this thread until `fertig` says so or `millisekunden` have passed.
template <class F>
bool nachrichten_bis(F fertig, DWORD millisekunden = 10000) {
    const ULONGLONG ende = GetTickCount64() + millisekunden;
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (fertig()) return true;
        const ULONGLONG jetzt = GetTickCount64();
        if (jetzt >= ende) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE,
                                  static_cast<DWORD>(std::min<ULONGLONG>(ende - jetzt, 50)),
                                  QS_ALLINPUT);
    }
}
