#include "input/platform/CaptureThread.h"

#include "input/CaptureBlock.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace kirvo {

namespace {
// How long one wait for audio may take: bounds how late the thread sees a stop request.
constexpr int kWaitMillis = 10;
} // namespace

CaptureThread::~CaptureThread() {
    if (thread_.joinable()) thread_.detach();
}

int CaptureThread::start(CaptureGate& gate, std::uint64_t token, int maxFrames, BlockSource& source, Wait wait) {
    if (thread_.joinable()) return -EBUSY;
    stop_.store(false);
    ended_.store(false);
    frames_.store(0);
    failure_.store(0);
    try {
        thread_ = std::thread([this, &gate, token, maxFrames, &source, wait = std::move(wait)] {
            run(gate, token, maxFrames, source, wait);
        });
    } catch (const std::system_error&) {
        return -EAGAIN;
    }
    return 0;
}

void CaptureThread::run(CaptureGate& gate, std::uint64_t token, int maxFrames, BlockSource& source, const Wait& wait) {
    // Real-time priority where the process may take it; plain scheduling otherwise.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    // An error is a failure only when nobody asked the reads to stop: a stopped stream may
    // answer its last wait or read with one.
    const auto fail = [this](int error) {
        if (!stop_.load()) failure_.store(error);
    };
    while (!stop_.load()) {
        if (const int waited = wait(kWaitMillis); waited < 0) {
            fail(waited);
            break;
        }
        if (stop_.load()) break;
        const CaptureBlockResult block = captureBlock(gate, token, maxFrames, source);
        if (block.status < 0) {
            fail(block.status);
            break;
        }
        if (block.frames > 0) frames_.fetch_add(static_cast<std::uint64_t>(block.frames));
        // Shut out (closing or closed): the owner is stopping, so do not spin on waiting audio.
        if (!block.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ended_.store(true);
}

int CaptureThread::join(int polls, int micros) {
    if (!thread_.joinable()) return 0;
    const int passes = polls < 2 ? 1 : polls;
    for (int pass = 0; pass < passes && !ended_.load(); ++pass)
        if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
    if (!ended_.load()) return -EBUSY;
    thread_.join();
    return 0;
}

} // namespace kirvo
