// Under ThreadSanitizer: after a connection breaks, libX11 releases the display lock once
// more than it took it, on the way out of the call that noticed the break (the extension libraries
// do the same through libX11's lock macros). The tests that take the server away see it; nothing
// of ours is involved.
extern "C" const char* __tsan_default_suppressions() {
    return "mutex:libX11.so.6\n"
           "mutex:libXrandr.so.2\n"
           "mutex:libXext.so.6\n"
           "mutex:libXtst.so.6\n";
}

// Under LeakSanitizer: when a connection breaks in the middle of a RandR request, libXrandr keeps
// a small block of that request (seen in the tests that take the server away).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libXrandr.so.2\n";
}
