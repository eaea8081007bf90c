// Requests for help here bind real endpoints, so the directory library runs in this program. It
// closes its sockets on its receive thread while its other threads may still send on them (its
// own shutdown); the race is inside that library, so its reports are suppressed here alone.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libopendht.so\n";
}
