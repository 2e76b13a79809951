/*
 * Runs a task once after a delay by moving it to the heap and giving it to a GLib timeout source
 * on the default main context.
 */
#include "platform/webkit/GlibMainExecutor.h"

#include <glib.h>

#include <algorithm>
#include <limits>

namespace kirvo {

void GlibMainExecutor::after(std::chrono::milliseconds delay, std::function<void()> task) {
    // A negative delay becomes 0 and one beyond guint's range its maximum, so the cast cannot
    // wrap.
    const auto ms = std::clamp<std::int64_t>(delay.count(), 0, std::numeric_limits<guint>::max());
    auto* held = new std::function<void()>(std::move(task));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace kirvo
