#include "lan/share/platform/GlibMainQueue.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <limits>

namespace kirvo {

GlibMainQueue::GlibMainQueue(std::string label, GMainContext* context) : label_(std::move(label)), context_(context) {}

void GlibMainQueue::async(Task task) {
    asyncAt(clock_.now(), std::move(task));
}

void GlibMainQueue::asyncAt(std::chrono::nanoseconds due, Task task) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - clock_.now()).count();
    const auto ms = static_cast<guint>(std::clamp<std::int64_t>(wait, 0, std::numeric_limits<guint>::max()));
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
}

struct GlibMainLoop::Loop {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool signalled = false;
};

GlibMainLoop::GlibMainLoop() : loop_(new Loop) {}

GlibMainLoop::~GlibMainLoop() {
    g_main_loop_unref(loop_->loop);
    delete loop_;
}

bool GlibMainLoop::runUntilSignal() {
    const auto onSignal = [](gpointer data) -> gboolean {
        auto* loop = static_cast<Loop*>(data);
        loop->signalled = true;
        g_main_loop_quit(loop->loop);
        return G_SOURCE_REMOVE;
    };
    const guint interrupt = g_unix_signal_add(SIGINT, onSignal, loop_);
    const guint terminate = g_unix_signal_add(SIGTERM, onSignal, loop_);
    g_main_loop_run(loop_->loop);
    for (const guint id : {interrupt, terminate})
        if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
    return loop_->signalled;
}

void GlibMainLoop::quit() {
    g_main_loop_quit(loop_->loop);
}

void GlibMainLoop::drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

std::string glibUserDataDirectory() {
    return g_get_user_data_dir();
}

} // namespace kirvo
