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

/// The default context's loop, for a program whose main thread does nothing else.
class GlibMainLoop {
public:
    GlibMainLoop();
    ~GlibMainLoop();
    GlibMainLoop(const GlibMainLoop&) = delete;
    GlibMainLoop& operator=(const GlibMainLoop&) = delete;

    /// Runs until quit() or SIGINT or SIGTERM; true when a signal ended it.
    bool runUntilSignal();
    /// From the loop's own thread.
    void quit();
    /// Runs what is ready now, without waiting (after the loop has ended).
    void drain();

private:
    struct Loop;
    Loop* loop_;
};

/// The user's data folder as GLib names it (XDG_DATA_HOME, else ~/.local/share).
std::string glibUserDataDirectory();

} // namespace kirvo
