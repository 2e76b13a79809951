#pragma once

#include "input/MainExecutor.h"

namespace kirvo {

/// Delayed tasks on the GLib main loop of the main thread.
class GlibMainExecutor final : public MainExecutor {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> task) override;
};

} // namespace kirvo
