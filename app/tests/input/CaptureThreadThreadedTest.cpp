// The capture thread against the real gate and core: it meters while the gate is open, leaves
// when told, and a thread stuck in a read makes the join answer -EBUSY instead of blocking
// the caller, until it comes out.

#include "gate/CaptureGate.h"
#include "input/CaptureResources.h"
#include "input/platform/CaptureThread.h"
#include "kmc/kmc.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace kirvo {
namespace {

using namespace std::chrono_literals;

// Delivers blocks of 0.5; while `hang` is set a read waits inside the gate until cleared.
class Source final : public BlockSource {
public:
    std::atomic<int> reads{0};
    std::atomic<bool> hang{false};
    std::atomic<bool> hanging{false};

    int read(float* const* buffers, int channels, int frames, bool& gap) noexcept override {
        gap = false;
        while (hang.load()) {
            hanging.store(true);
            std::this_thread::sleep_for(1ms);
        }
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i) buffers[c][i] = 0.5f;
        reads.fetch_add(1);
        return frames;
    }
};

struct Running {
    CaptureGate gate;
    std::shared_ptr<CaptureResources> res = CaptureResources::create(2, 256);
    kmc* core = kmc_create(2, "L,R", 48000);
    Source source;
    CaptureThread thread;
    std::uint64_t token = 0;

    Running() {
        const kirvo_gate_binding binding{&source, res->list(), res->ptrs(), core, 2, 256};
        token = gate.open(&binding);
        const auto paced = [](int) {
            std::this_thread::sleep_for(1ms);
            return 0;
        };
        EXPECT_EQ(thread.start(gate, token, 256, source, paced), 0);
    }
    void waitForReads(int count) {
        ASSERT_TRUE(test::waitUntil([&] { return source.reads.load() >= count; }));
    }
    // The owner's order: close, stop, drain, join, destroy, clear, free.
    void finish() {
        gate.close();
        thread.requestStop();
        while (!gate.drain(40, 500)) {}
        while (thread.join(40, 500) != 0) {}
        kmc_destroy(core);
        EXPECT_TRUE(gate.clear());
        res->release();
    }
};

TEST(CaptureThreadThreaded, MetersUntilStoppedAndJoinsWithinTheBudget) {
    Running r;
    r.waitForReads(5);
    r.gate.close();
    r.thread.requestStop();
    EXPECT_TRUE(r.gate.drain(40, 500));
    EXPECT_EQ(r.thread.join(40, 500), 0);
    EXPECT_FALSE(r.thread.running());
    std::string json(1 << 16, '\0');
    EXPECT_GT(kmc_take_snapshot(r.core, json.data(), static_cast<int>(json.size())), 0);
    kmc_destroy(r.core);
    EXPECT_TRUE(r.gate.clear());
    r.res->release();
}

TEST(CaptureThreadThreaded, AThreadStuckInAReadIsNotWaitedFor) {
    Running r;
    r.waitForReads(1);
    r.source.hang.store(true);
    ASSERT_TRUE(test::waitUntil([&] { return r.source.hanging.load(); }));
    r.gate.close();
    r.thread.requestStop();
    EXPECT_FALSE(r.gate.drain(1, 0));
    EXPECT_EQ(r.thread.join(1, 0), -EBUSY);
    EXPECT_TRUE(r.thread.running());
    r.source.hang.store(false);
    r.finish();
}

} // namespace
} // namespace kirvo
