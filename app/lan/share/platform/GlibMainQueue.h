#pragma once

// A serial queue on a GLib main context (the application's main loop): each task is a timeout
// source attached to the context, so tasks run on the thread iterating it, in due order and, at
// equal times, in the order given.

#include <string>

#include "input/exec/SerialQueue.h"

// GLib's own declaration, so that users need not see GLib's headers.
typedef struct _GMainContext GMainContext;

namespace kirvo {

class GlibMainQueue final : public SerialQueue {
public:
    /// `context` null: the default context.
    explicit GlibMainQueue(std::string label, GMainContext* context = nullptr);

    void async(Task task) override;
    void asyncAt(std::chrono::nanoseconds due, Task task) override;
    /// Never from the thread iterating the context: that would wait for itself.
    void sync(const Task& task) override { syncThroughAsync(task); }
    Clock& clock() override { return clock_; }
    const std::string& label() const override { return label_; }

private:
    const std::string label_;
    GMainContext* context_;
    SteadyClock clock_;
};

} // namespace kirvo
