/*
 * Runs each task once from a GLib timeout source that owns it; an immediate task is simply one due
 * now.
 */
#include "lan/share/platform/GlibMainQueue.h"

#include <glib.h>

#include <algorithm>
#include <limits>

namespace kirvo {

GlibMainQueue::GlibMainQueue(std::string label, GMainContext* context) : label_(std::move(label)), context_(context) {}

void GlibMainQueue::async(Task task) {
    asyncAt(clock_.now(), std::move(task));
}

void GlibMainQueue::asyncAt(std::chrono::nanoseconds due, Task task) {
    // Rounded up so that rounding cannot make a task early: 1.2 ms becomes 2, and a past due time
    // becomes 0.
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
    // The context keeps its own reference until the source is removed.
    g_source_unref(source);
}

} // namespace kirvo
