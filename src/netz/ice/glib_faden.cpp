#include "ice/glib_faden.hpp"

#include <memory>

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
    auto* auftrag = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        kontext_, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        auftrag, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace tandolin::netz::detail
