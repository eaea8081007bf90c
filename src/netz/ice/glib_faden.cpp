/*
 * Other threads hand work to one GLib main loop by queueing a job under a mutex and then writing
 * to an eventfd. The loop's source on that descriptor empties the counter and runs the queue in
 * order. The destructor stops the loop through the same queue.
 */
#include "ice/glib_faden.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace tandolin::netz::detail {

GlibFaden& GlibFaden::instanz() {
    static GlibFaden faden;
    return faden;
}

namespace {
// Drained before the jobs run, so a job queued later makes the descriptor readable again. Three
// writes of 1 read back as 3, then the non-blocking read fails and ends the loop.
gboolean geweckt(gint fd, GIOCondition, gpointer selbst) {
    std::uint64_t n;
    while (::read(fd, &n, sizeof n) > 0) {
    }
    static_cast<GlibFaden*>(selbst)->abarbeiten();
    return G_SOURCE_CONTINUE;
}
}  // namespace

GlibFaden::GlibFaden()
    : kontext_(g_main_context_new()),
      schleife_(g_main_loop_new(kontext_, FALSE)),
      wecker_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // Jobs are announced through an eventfd, which TSan sees as a hand-over; GLib's own
    // cross-thread invocation uses locks it cannot see.
    GSource* quelle = g_unix_fd_source_new(wecker_, G_IO_IN);
    g_source_set_callback(quelle, G_SOURCE_FUNC(&geweckt), this, nullptr);
    g_source_attach(quelle, kontext_);
    g_source_unref(quelle);
    faden_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "glib");  // for profiles and the session benchmark
        g_main_context_push_thread_default(kontext_);
        g_main_loop_run(schleife_);
        g_main_context_pop_thread_default(kontext_);
    });
}

GlibFaden::~GlibFaden() {
    // Waits at most 300 × 10 ms, three seconds.
    for (int i = 0; i < 300 && offene_agenten > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ausfuehren([this] { g_main_loop_quit(schleife_); });
    faden_.join();
    g_main_loop_unref(schleife_);
    g_main_context_unref(kontext_);
    ::close(wecker_);
}

void GlibFaden::ausfuehren(std::function<void()> f) {
    // An inline job overtakes those still queued.
    if (std::this_thread::get_id() == faden_.get_id()) {
        f();
        return;
    }
    {
        std::lock_guard sperre(mutex_);
        auftraege_.push_back(std::move(f));
    }
    const std::uint64_t eins = 1;
    [[maybe_unused]] auto n = ::write(wecker_, &eins, sizeof eins);
}

void GlibFaden::abarbeiten() {
    for (;;) {
        std::function<void()> f;
        {
            // Held only to take one job, so other threads can queue more while it runs.
            std::lock_guard sperre(mutex_);
            if (auftraege_.empty()) return;
            f = std::move(auftraege_.front());
            auftraege_.pop_front();
        }
        f();
    }
}

}  // namespace tandolin::netz::detail
