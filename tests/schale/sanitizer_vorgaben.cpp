// The toolkit, the web view and the libraries below them are not built with the sanitizers.
// Under ThreadSanitizer their own threads (the JavaScript heap, GLib's workers, fontconfig) show
// as races inside those libraries, and under LeakSanitizer they keep process-wide caches until
// exit. Reports whose frames lie in our code are not suppressed.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libwebkit2gtk-4.1.so.0\n"
           "called_from_lib:libjavascriptcoregtk-4.1.so.0\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libfontconfig.so.1\n"
           "race:libwebkit2gtk-4.1.so.0\n"
           "race:libjavascriptcoregtk-4.1.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libfontconfig.so.1\n"
           "race:libgtk-3.so.0\n"
           "race:libgdk-3.so.0\n";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n"
           "leak:libdbus-1.so.3\n"
           "leak:libjavascriptcoregtk-4.1.so.0\n"
           "leak:libwebkit2gtk-4.1.so.0\n"
           "leak:libglib-2.0.so.0\n"
           "leak:libgobject-2.0.so.0\n"
           "leak:libgtk-3.so.0\n"
           "leak:libgdk-3.so.0\n";
}
