#include "WaitUntil.h"
#include "gate/CaptureGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using kirvo::CaptureGate;
using kirvo::test::waitUntil;

// What the owner hands to capture threads. `poisoned` and `channels` are plain fields on
// purpose: the owner writes them after a successful drain, and the thread sanitizer reports
// any capture thread that could still read them.
struct Capture {
    int unit = 0;
    float samples[4] = {};
    float* list[1] = {samples};
    const float* ptrs[1] = {};
    bool poisoned = false;
    int channels = 0;
};

TEST(CaptureGateThreaded, NoThreadEverReadsABindingTheOwnerHasPoisoned) {
    constexpr int kThreads = 4;
    constexpr int kCycles = 1500;
    CaptureGate gate;
    Capture captures[2];
    std::atomic<std::uint64_t> published{0}; // the token capture threads were last told about
    std::atomic<bool> stop{false};
    std::atomic<long> entries{0};
    std::atomic<long> poisonedReads{0};
    std::atomic<long> mismatchedReads{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                // Every fourth try uses the previous session's token, as a stale callback would.
                std::uint64_t token = published.load(std::memory_order_relaxed);
                if (((n++ + t) & 3) == 0 && token > 1) --token;
                // Callbacks come periodically; a thread that never paused would keep the state word
                // busy and starve the owner's checks for an idle gate.
                std::this_thread::sleep_for(std::chrono::microseconds(5 * (t + 1)));
                kirvo_gate_binding b{};
                if (!gate.enter(token, &b)) continue;
                const auto* capture = reinterpret_cast<const Capture*>(b.core);
                if (capture->poisoned) poisonedReads.fetch_add(1);
                if (capture->channels != b.channels || b.unit != &capture->unit) mismatchedReads.fetch_add(1);
                entries.fetch_add(1);
                gate.exit();
            }
        });
    }

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        Capture& c = captures[cycle & 1];
        c.poisoned = false;
        c.channels = 1 + (cycle % 3);
        const kirvo_gate_binding b{&c.unit, c.list, c.ptrs, reinterpret_cast<kmc*>(&c), c.channels, 4};
        // A late thread backing out of the closed gate holds the state word for a moment; open
        // and clear are refused then and the owner tries again, as the teardown does.
        std::uint64_t token = 0;
        waitUntil([&] { return (token = gate.open(&b)) != 0; });
        EXPECT_EQ(token, static_cast<std::uint64_t>(cycle + 1));
        if (token == 0) break;
        published.store(token, std::memory_order_relaxed);
        // Let at least one thread in before closing, so every cycle races a real entry.
        const long before = entries.load();
        if (!waitUntil([&] { return entries.load() != before; })) {
            ADD_FAILURE() << "no thread entered in cycle " << cycle;
            break;
        }

        gate.close();
        if (!waitUntil([&] { return gate.drain(40, 50); })) {
            ADD_FAILURE() << "the gate never drained in cycle " << cycle;
            break;
        }
        c.poisoned = true;
        c.channels = -1;
        if (!waitUntil([&] { return gate.clear(); })) break;
    }
    stop.store(true);
    for (auto& th : threads) th.join();

    EXPECT_EQ(gate.epoch(), 0u) << "clear kept being refused";

    EXPECT_EQ(poisonedReads.load(), 0);
    EXPECT_EQ(mismatchedReads.load(), 0);
    EXPECT_GE(entries.load(), kCycles / 2);
    EXPECT_EQ(gate.active(), 0);
}

} // namespace
