#pragma once

// A global queue for work that may block (room I/O): tasks run on some other thread, in no
// promised order.

#include <functional>

namespace kirvo {

class WorkQueue {
public:
    virtual ~WorkQueue() = default;
    virtual void post(std::function<void()> task) = 0;
};

} // namespace kirvo
