#pragma once
// Internal: the one GLib main-context thread of the process on which every ICE agent runs.
// libnice emits signals on it (and sometimes synchronously inside its own calls), so agents are
// only touched from this thread, except for sending, which libnice serialises itself.

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tandolin::netz::detail {

class GlibFaden {
  public:
    static GlibFaden& instanz();  // started on first use, stopped at process exit
    GlibFaden(const GlibFaden&) = delete;
    GlibFaden& operator=(const GlibFaden&) = delete;
    ~GlibFaden();

    GMainContext* kontext() const { return kontext_; }
    // Runs `f` on the thread (inline when called there).
    void ausfuehren(std::function<void()> f);
    void abarbeiten();  // runs the queued jobs (on the thread)
    // Agents that have not finished closing; the process waits a little for them at exit so
    // that their TURN allocations are released.
    std::atomic<int> offene_agenten{0};

  private:
    GlibFaden();
    // The jobs pass through a queue of our own: GLib's locks are invisible to TSan.
    std::mutex mutex_;
    std::deque<std::function<void()>> auftraege_;
    GMainContext* kontext_;
    GMainLoop* schleife_;
    int wecker_;
    std::thread faden_;
};

}  // namespace tandolin::netz::detail
