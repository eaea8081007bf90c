/*
 * Creates the two-coloured test window and records the input it receives. Messages are dispatched
 * by nachrichten_bis() on the thread that owns the window and end up in verarbeiten(), which finds
 * its object through the window's user data. bis_zur_marke() sends a marker key behind the input
 * under test and hands over the record once that key has come through.
 */
#include "testfenster.hpp"

namespace {

constexpr WORD marke = VK_F24;  // no key the page can name
constexpr wchar_t fensterklasse[] = L"TandolinTestfenster";

bool eingabe(UINT art) {
    switch (art) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            return true;
        default:
            return false;
    }
}

void klasse_anmelden() {
    static bool angemeldet = false;
    if (angemeldet) return;
    WNDCLASSW k{};
    k.lpfnWndProc = DefWindowProcW;  // replaced per window below
    k.hInstance = GetModuleHandleW(nullptr);
    k.lpszClassName = fensterklasse;
    k.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    RegisterClassW(&k);
    angemeldet = true;
}

}  // namespace

// The order matters: the object pointer is stored before verarbeiten is installed, and the window
// is shown last, so that its first painting already goes through verarbeiten.
Testfenster::Testfenster(RECT lage, COLORREF oben, COLORREF unten) : oben_(oben), unten_(unten) {
    klasse_anmelden();
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, fensterklasse, L"Tandolin-Test", WS_POPUP, lage.left,
                            lage.top, lage.right - lage.left, lage.bottom - lage.top, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Testfenster::verarbeiten));
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
}

Testfenster::~Testfenster() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    // With a time limit of 0 this handles the messages still waiting, once, and returns.
    nachrichten_bis([] { return false; }, 0);
}

bool Testfenster::nach_vorne() {
    SetForegroundWindow(hwnd_);
    SetActiveWindow(hwnd_);
    SetFocus(hwnd_);
    return nachrichten_bis(
        [this] { return GetForegroundWindow() == hwnd_ && GetFocus() == hwnd_; });
}

bool Testfenster::bis_zur_marke(std::vector<Nachricht>& empfangen) {
    INPUT e[2]{};
    // Both events carry the marker key; the second is turned into its release below.
    for (INPUT& i : e) {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = marke;
    }
    e[1].ki.dwFlags = KEYEVENTF_KEYUP;
    marke_ = false;
    if (SendInput(2, e, sizeof(INPUT)) != 2) return false;
    const bool da = nachrichten_bis([this] { return marke_; });
    empfangen = std::move(nachrichten_);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly.
    nachrichten_.clear();
    return da;
}

LRESULT CALLBACK Testfenster::verarbeiten(HWND hwnd, UINT art, WPARAM w, LPARAM l) {
    auto* f = reinterpret_cast<Testfenster*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (f != nullptr && eingabe(art)) {
        // The marker is never recorded. Only its release sets the flag, so both of its messages
        // are through before the wait ends.
        if ((art == WM_KEYDOWN || art == WM_KEYUP) && w == marke) {
            if (art == WM_KEYUP) f->marke_ = true;
        } else {
            f->nachrichten_.push_back({art, w, l, GetMessageExtraInfo()});
        }
        // Input stops here and does not reach DefWindowProcW, so system keys trigger none of their
        // default actions.
        return 0;
    }
    if (f != nullptr && art == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        RECT o = r;
        // A height of 60 gives rows 0 to 29 and 30 to 59; with an odd height the lower half gets
        // the extra row.
        o.bottom = r.bottom / 2;
        RECT u = r;
        u.top = o.bottom;
        HBRUSH bo = CreateSolidBrush(f->oben_);
        HBRUSH bu = CreateSolidBrush(f->unten_);
        FillRect(dc, &o, bo);
        FillRect(dc, &u, bu);
        DeleteObject(bo);
        DeleteObject(bu);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, art, w, l);
}
