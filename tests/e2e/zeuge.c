// A witness on the guest's X display for the end-to-end tests.
//   zeuge muster X Y W H   paints four coloured quadrants on the root window and maps a small
//                          window at X,Y (W x H); prints "bereit", then one line per button
//                          press ("knopf N X Y", root coordinates) and key press ("taste NAME").
//   zeuge zeiger           prints the pointer's root position "X Y".
//   zeuge klick X Y N      clicks button N at root position X,Y.
//   zeuge menues           prints how many pop-up windows (override-redirect, viewable) are open.
//   zeuge uhr X Y W H      a terminal-like clock at X,Y (W x H): once a second the area scrolls
//                          up by one line and the time is written into the new line, so every
//                          tile of the area changes; prints "bereit".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Quadrant colours (top left, top right, bottom left, bottom right) and the window's colour;
// the tests read the same values from muster.json.
static const unsigned long viertel[4] = {0xd03020, 0x20a040, 0x2060d0, 0xe0c020};
static const unsigned long fensterfarbe = 0xc020c0;

static int zeiger(Display* d) {
    Window wurzel, kind;
    int x, y, wx, wy;
    unsigned int m;
    if (!XQueryPointer(d, DefaultRootWindow(d), &wurzel, &kind, &x, &y, &wx, &wy, &m)) return 1;
    printf("%d %d\n", x, y);
    return 0;
}

static int klick(Display* d, int x, int y, unsigned int knopf) {
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XTestFakeButtonEvent(d, knopf, True, CurrentTime);
    XTestFakeButtonEvent(d, knopf, False, CurrentTime);
    XSync(d, False);
    return 0;
}

static int menues(Display* d) {
    Window wurzel, eltern, *kinder = NULL;
    unsigned int n = 0, offen = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &wurzel, &eltern, &kinder, &n)) return 1;
    for (unsigned int i = 0; i < n; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, kinder[i], &a) && a.override_redirect &&
            a.map_state == IsViewable)
            offen++;
    }
    if (kinder) XFree(kinder);
    printf("%u\n", offen);
    return 0;
}

static void muster_malen(Display* d) {
    int s = DefaultScreen(d);
    Window w = RootWindow(d, s);
    unsigned int b = (unsigned int)DisplayWidth(d, s), h = (unsigned int)DisplayHeight(d, s);
    Pixmap p = XCreatePixmap(d, w, b, h, (unsigned int)DefaultDepth(d, s));
    GC gc = XCreateGC(d, p, 0, NULL);
    for (int i = 0; i < 4; i++) {
        XSetForeground(d, gc, viertel[i]);
        XFillRectangle(d, p, gc, (i % 2) ? (int)(b / 2) : 0, (i / 2) ? (int)(h / 2) : 0, b - b / 2,
                       h - h / 2);
    }
    XSetWindowBackgroundPixmap(d, w, p);
    XClearWindow(d, w);
    XFreeGC(d, gc);
    XFreePixmap(d, p);
}

static void muster(Display* d, int x, int y, unsigned int b, unsigned int h) {
    muster_malen(d);
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = fensterfarbe;
    a.event_mask = ButtonPressMask | KeyPressMask | ExposureMask;
    Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, b, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d, w);
    XSync(d, False);
    printf("bereit\n");
    fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ButtonPress) {
            // Like a desktop's click-to-focus: keys typed after a click reach this window.
            XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
            printf("knopf %u %d %d\n", e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root);
        } else if (e.type == KeyPress) {
            KeySym ks = XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0);
            const char* name = XKeysymToString(ks);
            printf("taste %s\n", name ? name : "?");
        }
        fflush(stdout);
    }
}

static void uhr(Display* d, int x, int y, unsigned int b, unsigned int h) {
    const int zeile = 16;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, b, h, 0, 0, 0x101010);
    XSetWindowAttributes a;
    a.override_redirect = True;
    XChangeWindowAttributes(d, w, CWOverrideRedirect, &a);
    XMapRaised(d, w);
    GC gc = XCreateGC(d, w, 0, NULL);
    XSync(d, False);
    printf("bereit\n");
    fflush(stdout);
    for (unsigned long n = 0;; n++) {
        XCopyArea(d, w, w, gc, 0, zeile, b, h - (unsigned int)zeile, 0, 0);
        XSetForeground(d, gc, 0x101010);
        XFillRectangle(d, w, gc, 0, (int)h - zeile, b, (unsigned int)zeile);
        char text[96];
        time_t jetzt = time(NULL);
        int laenge = snprintf(text, sizeof text, "%lu  %s", n, ctime(&jetzt));
        if (laenge > 0 && text[laenge - 1] == '\n') text[--laenge] = '\0';
        XSetForeground(d, gc, 0x40e040);
        // The line repeated across the width, so every tile of the new line changes too.
        for (int px = 0; px < (int)b; px += 6 * laenge + 12)
            XDrawString(d, w, gc, px, (int)h - 4, text, laenge);
        XRaiseWindow(d, w);  // above the program's window, which may raise itself
        XSync(d, False);
        sleep(1);
    }
}

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (d == NULL) {
        fprintf(stderr, "zeuge: no display\n");
        return 2;
    }
    if (argc == 2 && strcmp(argv[1], "zeiger") == 0) return zeiger(d);
    if (argc == 2 && strcmp(argv[1], "menues") == 0) return menues(d);
    if (argc == 5 && strcmp(argv[1], "klick") == 0) {
        return klick(d, atoi(argv[2]), atoi(argv[3]), (unsigned int)atoi(argv[4]));
    }
    if (argc == 6 && strcmp(argv[1], "muster") == 0) {
        muster(d, atoi(argv[2]), atoi(argv[3]), (unsigned int)atoi(argv[4]),
               (unsigned int)atoi(argv[5]));
    }
    if (argc == 6 && strcmp(argv[1], "uhr") == 0) {
        uhr(d, atoi(argv[2]), atoi(argv[3]), (unsigned int)atoi(argv[4]),
            (unsigned int)atoi(argv[5]));
    }
    fprintf(stderr,
            "usage: zeuge muster X Y W H | zeuge uhr X Y W H | zeuge zeiger | zeuge klick X Y N | "
            "zeuge menues\n");
    return 2;
}
