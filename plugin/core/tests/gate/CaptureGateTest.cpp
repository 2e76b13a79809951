/*
 * Drives a CaptureGate from a single thread through open, enter, exit, close, drain and clear,
 * checking what each stage allows and refuses. The fixture supplies a fresh gate and a complete
 * binding, and two helpers bring the gate to the states that several tests need. A session is
 * named by the nonzero token that open returns, while 0 means refusal. Clearing puts the epoch
 * back to 0 but does not restart the numbering. Waiting is tested without real delays by handing
 * drainWith a callable that records each sleep or lets a thread leave.
 */
#include "gate/CaptureGate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using kirvo::CaptureGate;

// Stand-ins for the capture's stream, buffers and core: the gate only copies their addresses.
struct Resources {
    int unit = 0;
    float samples[8] = {};
    // Splits the eight samples into two channels of four, which matches the 2 channels and 4
    // frames in binding(). The pointers refer to this very object, so a copy of Resources would
    // still point at the original's samples.
    float* list[2] = {samples, samples + 4};
    const float* ptrs[2] = {};
    int core = 0;

    kirvo_gate_binding binding() { return {&unit, list, ptrs, reinterpret_cast<kmc*>(&core), 2, 4}; }
};

// Compares raw bytes, so pointers must be identical and not merely point at equal data.
bool sameBinding(const kirvo_gate_binding& a, const kirvo_gate_binding& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The 0xAB pattern differs from both a zeroed record and a real binding, so a test can tell "not
// written" from "written with zeros".
kirvo_gate_binding filled() {
    kirvo_gate_binding b;
    std::memset(&b, 0xAB, sizeof b);
    return b;
}

// Closes, drains and clears a gate nobody is inside.
void retire(CaptureGate& gate) {
    // drain does not close the gate, so close has to come first. With nobody inside, one poll
    // without sleeping is enough. A failed ASSERT here returns from this helper only, and the
    // calling test goes on.
    gate.close();
    ASSERT_TRUE(gate.drain(1, 0));
    ASSERT_TRUE(gate.clear());
}

// A fresh gate and a complete binding for it.
class CaptureGateTest : public ::testing::Test {
protected:
    // Opens the gate, lets one thread in and closes it again: the closed, draining state.
    std::uint64_t closeWithOneInside() {
        // Needs a gate that has been cleared. The entry is deliberately left without its exit, so
        // the caller must call gate.exit() before drain or clear can succeed.
        const std::uint64_t token = gate.open(&b);
        kirvo_gate_binding seen{};
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(gate.enter(token, &seen));
        gate.close();
        return token;
    }

    // Must stay declared before b: members are initialised in declaration order, and b takes its
    // addresses from r.
    Resources r;
    const kirvo_gate_binding b = r.binding();
    CaptureGate gate;
};

TEST_F(CaptureGateTest, AFreshGateIsClosedEmptyAndClears) {
    EXPECT_FALSE(gate.isOpen());
    EXPECT_EQ(gate.active(), 0);
    EXPECT_EQ(gate.epoch(), 0u);
    kirvo_gate_binding out = filled();
    EXPECT_TRUE(gate.peek(&out));
    EXPECT_TRUE(sameBinding(out, kirvo_gate_binding{}));
    // Clearing a gate that holds nothing counts as success, so an owner may clear without knowing
    // whether a session existed.
    EXPECT_TRUE(gate.clear());
    EXPECT_FALSE(gate.peek(nullptr));
}

TEST_F(CaptureGateTest, OpenRefusesIncompleteRecordsAndLeavesTheGateClosed) {
    struct Case {
        const char* what;
        void (*spoil)(kirvo_gate_binding&);
    };
    const Case cases[] = {
        {"null unit", [](kirvo_gate_binding& b) { b.unit = nullptr; }},
        {"null list", [](kirvo_gate_binding& b) { b.list = nullptr; }},
        {"null ptrs", [](kirvo_gate_binding& b) { b.ptrs = nullptr; }},
        {"null core", [](kirvo_gate_binding& b) { b.core = nullptr; }},
        {"no channels", [](kirvo_gate_binding& b) { b.channels = 0; }},
        {"negative channels", [](kirvo_gate_binding& b) { b.channels = -2; }},
        {"no frames", [](kirvo_gate_binding& b) { b.maxFrames = 0; }},
        {"negative frames", [](kirvo_gate_binding& b) { b.maxFrames = -4096; }},
    };
    EXPECT_EQ(gate.open(nullptr), 0u);
    for (const Case& c : cases) {
        // Each case damages one field of an otherwise complete copy, so a refusal can only come
        // from that field.
        kirvo_gate_binding spoilt = b;
        c.spoil(spoilt);
        EXPECT_EQ(gate.open(&spoilt), 0u) << c.what;
        EXPECT_FALSE(gate.isOpen()) << c.what;
        EXPECT_EQ(gate.epoch(), 0u) << c.what;
    }
    // Refusals hand out no token.
    EXPECT_EQ(gate.open(&b), 1u);
}

TEST_F(CaptureGateTest, OpenPublishesTheBindingAndEnterHandsOutACopy) {
    const std::uint64_t token = gate.open(&b);
    ASSERT_EQ(token, 1u);
    EXPECT_TRUE(gate.isOpen());
    EXPECT_EQ(gate.epoch(), token);

    kirvo_gate_binding seen = filled();
    ASSERT_TRUE(gate.enter(token, &seen));
    EXPECT_TRUE(sameBinding(seen, b));
    EXPECT_EQ(gate.active(), 1);
    kirvo_gate_binding peeked = filled();
    EXPECT_FALSE(gate.peek(&peeked)) << "peek needs a closed, idle gate";
    gate.exit();
    EXPECT_EQ(gate.active(), 0);

    // Closing keeps the binding. Once nobody is inside, peek can still read it until clear wipes
    // it.
    gate.close();
    EXPECT_TRUE(gate.peek(&peeked));
    EXPECT_TRUE(sameBinding(peeked, b));
}

TEST_F(CaptureGateTest, EnterRefusalsLeaveTheCountAndTheOutputUntouched) {
    // Two sessions are run so that a real but outdated token exists: first is 1, second is 2, and
    // the token never handed out is 3.
    const std::uint64_t first = gate.open(&b);
    retire(gate);
    const std::uint64_t second = gate.open(&b);
    ASSERT_EQ(second, first + 1);

    struct Case {
        const char* what;
        std::uint64_t token;
        bool withOutput;
    };
    const Case cases[] = {
        {"token 0", 0, true},
        {"previous session's token", first, true},
        {"a token never handed out", second + 1, true},
        {"no output record", second, false},
    };
    for (const Case& c : cases) {
        kirvo_gate_binding out = filled();
        EXPECT_FALSE(gate.enter(c.token, c.withOutput ? &out : nullptr)) << c.what;
        EXPECT_EQ(gate.active(), 0) << c.what;
        // A refused enter must not write even part of the record, so the pattern has to survive in
        // full.
        EXPECT_TRUE(sameBinding(out, filled())) << c.what;
    }

    gate.close();
    kirvo_gate_binding out = filled();
    EXPECT_FALSE(gate.enter(second, &out)) << "closed gate";
    EXPECT_EQ(gate.active(), 0);
    // The first check already succeeds, which shows that the refused entry left no count behind.
    EXPECT_TRUE(gate.drain(1, 0));
}

TEST_F(CaptureGateTest, OpenIsRefusedUntilTheLastBindingIsCleared) {
    ASSERT_EQ(gate.open(&b), 1u);
    EXPECT_EQ(gate.open(&b), 0u) << "already open";
    gate.close();
    ASSERT_TRUE(gate.drain(1, 0));
    EXPECT_EQ(gate.open(&b), 0u) << "closed and drained, but still bound";
    EXPECT_EQ(gate.epoch(), 1u);
    ASSERT_TRUE(gate.clear());
    // The two refused opens used up no token, so this one gets 2 and not 4.
    EXPECT_EQ(gate.open(&b), 2u);
}

TEST_F(CaptureGateTest, CloseWhileInsideHoldsDrainAndClearUntilTheThreadExits) {
    const std::uint64_t token = closeWithOneInside();
    EXPECT_FALSE(gate.isOpen());
    EXPECT_EQ(gate.active(), 1);

    EXPECT_FALSE(gate.drain(3, 0));
    EXPECT_FALSE(gate.clear());
    EXPECT_EQ(gate.open(&b), 0u);
    kirvo_gate_binding out = filled();
    EXPECT_FALSE(gate.peek(&out));
    // The epoch keeps naming the closed session until clear succeeds, even though no new entry is
    // possible.
    EXPECT_EQ(gate.epoch(), token);

    gate.exit();
    EXPECT_TRUE(gate.drain(3, 0));
    EXPECT_TRUE(gate.clear());
    EXPECT_EQ(gate.epoch(), 0u);
    EXPECT_TRUE(gate.peek(&out));
    EXPECT_TRUE(sameBinding(out, kirvo_gate_binding{}));
}

TEST_F(CaptureGateTest, DrainChecksAtMostPollsPlusOneTimesAndSleepsBetweenChecks) {
    struct Case {
        int polls;
        int micros;
        int sleeps; // a thread stays inside throughout
    };
    // Poll counts below 1 act as 1, so -3 and 0 both give one sleep. With 2 polls the sequence is
    // check, sleep, check, sleep, check. A pause of 0 or less skips the sleeps but the result is
    // still false.
    const Case cases[] = {{-3, 500, 1}, {0, 500, 1}, {1, 500, 1}, {2, 500, 2}, {40, 500, 40}, {5, 0, 0}, {5, -1, 0}};
    for (const Case& c : cases) {
        closeWithOneInside();
        std::vector<int> slept;
        EXPECT_FALSE(gate.drainWith(c.polls, c.micros, [&](int us) { slept.push_back(us); })) << c.polls;
        EXPECT_EQ(static_cast<int>(slept.size()), c.sleeps) << c.polls << " polls, " << c.micros << " us";
        for (int us : slept) EXPECT_EQ(us, c.micros);
        // The thread has to leave before clear, and clear has to succeed before the next case can
        // open the gate again.
        gate.exit();
        ASSERT_TRUE(gate.clear());
    }
}

TEST_F(CaptureGateTest, DrainSucceedsOnceTheLastThreadLeavesWhileItWaits) {
    const std::uint64_t token = gate.open(&b);
    kirvo_gate_binding seen{};
    // Entries are only counted and exit takes no token, so one thread entering twice can stand for
    // two threads.
    ASSERT_TRUE(gate.enter(token, &seen));
    ASSERT_TRUE(gate.enter(token, &seen));
    gate.close();
    int sleeps = 0;
    // One thread leaves during each sleep: the third check finds the gate idle.
    EXPECT_TRUE(gate.drainWith(40, 500, [&](int) {
        ++sleeps;
        gate.exit();
    }));
    EXPECT_EQ(sleeps, 2);
    // With a single pass the final check still sees a thread that left during the one sleep.
    ASSERT_TRUE(gate.clear());
    closeWithOneInside();
    EXPECT_TRUE(gate.drainWith(0, 500, [&](int) { gate.exit(); }));
}

TEST_F(CaptureGateTest, DrainDoesNotClose) {
    gate.open(&b);
    EXPECT_TRUE(gate.drain(1, 0));
    EXPECT_TRUE(gate.isOpen());
    // A second close is harmless: the gate stays closed and the count stays at 0.
    gate.close();
    gate.close();
    EXPECT_FALSE(gate.isOpen());
    EXPECT_EQ(gate.active(), 0);
}

TEST_F(CaptureGateTest, TokensRiseByOneAcrossClearsAndRunOutAtTheLargestToken) {
    for (std::uint64_t expected = 1; expected <= 3; ++expected) {
        EXPECT_EQ(gate.open(&b), expected);
        retire(gate);
    }

    // Moves the counter to just below its end, since 2^48 - 1 = 281474976710655 opens could not be
    // run one by one.
    gate.setNextTokenForTesting(CaptureGate::kMaxToken - 1);
    EXPECT_EQ(gate.open(&b), CaptureGate::kMaxToken - 1);
    retire(gate);
    EXPECT_EQ(gate.open(&b), CaptureGate::kMaxToken);
    EXPECT_EQ(CaptureGate::kMaxToken, 281'474'976'710'655ull);
    retire(gate);
    // After the largest token the numbering does not wrap round to 1, which would make old tokens
    // valid again. The gate was cleared before, so only the exhausted counter can cause the
    // refusal.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(gate.open(&b), 0u) << "exhausted for good";
        EXPECT_FALSE(gate.isOpen());
        EXPECT_EQ(gate.epoch(), 0u);
    }
}

} // namespace
