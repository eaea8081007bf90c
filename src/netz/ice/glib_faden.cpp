#include "ice/glib_faden.hpp"

namespace tandolin::netz::detail {

GlibFaden& GlibFaden::instanz() {
    static GlibFaden faden;
    return faden;
}

GlibFaden::GlibFaden()
    : kontext_(g_main_context_new()), schleife_(g_main_loop_new(kontext_, FALSE)) {
    faden_ = std::thread([this] {
        g_main_context_push_thread_default(kontext_);
        g_main_loop_run(schleife_);
        g_main_context_pop_thread_default(kontext_);
    });
}

GlibFaden::~GlibFaden() {
    ausfuehren([this] { g_main_loop_quit(schleife_); });
    faden_.join();
    g_main_loop_unref(schleife_);
    g_main_context_unref(kontext_);
}

void GlibFaden::ausfuehren(std::function<void()> f) {
    if (std::this_thread::get_id() == faden_.get_id()) {
        f();
        return;
    }
    {
        std::lock_guard sperre(mutex_);
        auftraege_.push_back(std::move(f));
    }
    g_main_context_invoke(kontext_, &GlibFaden::eins_ausfuehren, this);
}

gboolean GlibFaden::eins_ausfuehren(gpointer selbst) {
    auto* g = static_cast<GlibFaden*>(selbst);
    std::function<void()> f;
    {
        std::lock_guard sperre(g->mutex_);
        if (g->auftraege_.empty()) return G_SOURCE_REMOVE;
        f = std::move(g->auftraege_.front());
        g->auftraege_.pop_front();
    }
    f();
    return G_SOURCE_REMOVE;
}

}  // namespace tandolin::netz::detail
