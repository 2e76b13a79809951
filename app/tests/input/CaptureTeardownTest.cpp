// The staged teardown against a scripted stream: which calls each stage makes, how a failed
// stage is reported, parked, retried and quarantined, and the exact log lines.

#include "CaptureFixture.h"

#include <cerrno>
#include <functional>

namespace kirvo::test {
namespace {

using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// A core and buffers published through the fixture's gate, as a running capture holds them.
struct Published {
    // The gate binding below takes this stream as a raw pointer, so the gate does not keep it
    // alive; the shared pointers here and in the teardown do.
    std::shared_ptr<FakeCaptureStream> stream = std::make_shared<FakeCaptureStream>();
    std::shared_ptr<CaptureResources> res = CaptureResources::create(2, 256);
    kmc* core = kmc_create(2, "L,R", 48000);
    std::uint64_t token = 0;

    // Opening a fresh gate gives token 1, which is the session number in the expected log lines.
    // The same token lets a test enter the gate as a capture thread would.
    explicit Published(CaptureGate& gate) {
        const kirvo_gate_binding binding{stream.get(), res->list(), res->ptrs(), core, 2, 256};
        token = gate.open(&binding);
    }
};

TEST(CaptureTeardown, SummaryAndStageNames) {
    CaptureTeardown teardown(nullptr, nullptr, nullptr, 0, 0, 3);
    // With no status entries the summary still ends in a space after the attempts field, and the
    // comparison is exact.
    EXPECT_EQ(teardown.summary(), "session=3 stage=stop attempts=0 ");
    teardown.stage = CaptureTeardown::Stage::drain;
    teardown.status = {{"stop", 0}, {"drain", -1}};
    EXPECT_EQ(teardown.summary(), "session=3 stage=drain attempts=0 stop=0 drain=-1");
    Strings names;
    // Casts 0 to 8 to the enum, so this pins the order of the stages as well as their names.
    // Inserting or moving a stage breaks the expected list.
    for (int s = 0; s <= 8; ++s) names.emplace_back(CaptureTeardown::stageName(static_cast<CaptureTeardown::Stage>(s)));
    EXPECT_EQ(names,
              (Strings{"stop", "drain", "uninitialize", "dispose", "aggregate", "tap", "core", "clear", "done"}));
    EXPECT_EQ(logLine("warn", "a \"b\""), R"(KIRVO-LOG {"level":"warn","msg":"a \"b\"","type":"log"})");
}

// One scripted teardown. Nonzero aggregate and tap ids add the two system-output stages after
// dispose; with both at 0 those stages leave no status entry.
struct TeardownCase {
    const char* name;
    std::uint32_t aggID, tapID;
    bool withStream;
    std::function<void(FakeCaptureStream&)> script;
    bool holdGate;       ///< a capture thread stays inside until released
    int releaseAtRetry;  ///< ... and leaves during this retry (0: the first advance)
    Strings logs;        ///< exact, in order
    Strings streamCalls; ///< every call the teardown made on the stream
};

// Each case runs a teardown to completion, parking it if the first attempt fails. A failed stage
// is where the next attempt resumes, so earlier stages are not repeated: when aggregate returns
// -EIO once, the calls are stop, uninitialize, dispose, aggregate, aggregate, tap. Each attempt
// appends to the status list, which is why a summary can show both aggregate=-5 and aggregate=0.
TEST(CaptureTeardown, StagesRetriesAndLogLines) {
    const auto none = [](FakeCaptureStream&) {};
    const TeardownCase cases[] = {
        {"device, all succeed", 0, 0, true, none, false, 0, {}, {"stop", "uninitialize", "dispose"}},
        {"system output, all succeed",
         7,
         9,
         true,
         none,
         false,
         0,
         {},
         {"stop", "uninitialize", "dispose", "aggregate", "tap"}},
        {"no stream", 0, 0, false, none, false, 0, {}, {}},
        {"drain empties at the second retry",
         0,
         0,
         true,
         none,
         true,
         2,
         {"warn capture drain incomplete: session=1 stage=drain attempts=0 stop=0 drain=-1 active=1",
          "warn capture parked: session=1 stage=drain attempts=0 stop=0 drain=-1",
          "warn capture drain incomplete: session=1 stage=drain attempts=1 stop=0 drain=-1 drain=-1 active=1",
          "info capture park resolved: session=1 stage=done attempts=2 stop=0 drain=-1 drain=-1 uninitialize=0 "
          "dispose=0"},
         {"stop", "uninitialize", "dispose"}},
        {"aggregate fails once, dispose not repeated",
         7,
         9,
         true,
         [](FakeCaptureStream& s) { s.aggregateResults = {-EIO}; },
         false,
         0,
         {"warn tap aggregate destroy failed: session=1 stage=aggregate attempts=0 stop=0 uninitialize=0 dispose=0 "
          "aggregate=-5",
          "warn capture parked: session=1 stage=aggregate attempts=0 stop=0 uninitialize=0 dispose=0 aggregate=-5",
          "info capture park resolved: session=1 stage=done attempts=1 stop=0 uninitialize=0 dispose=0 aggregate=-5 "
          "aggregate=0 tap=0"},
         {"stop", "uninitialize", "dispose", "aggregate", "aggregate", "tap"}},
        {"stop fails once",
         0,
         0,
         true,
         [](FakeCaptureStream& s) { s.stopResults = {-EIO}; },
         false,
         0,
         {"warn capture stop failed: session=1 stage=stop attempts=0 stop=-5",
          "warn capture parked: session=1 stage=stop attempts=0 stop=-5",
          "info capture park resolved: session=1 stage=done attempts=1 stop=-5 stop=0 uninitialize=0 dispose=0"},
         {"stop", "stop", "uninitialize", "dispose"}},
    };
    for (const TeardownCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFixture f;
        Published p(f.gate);
        ASSERT_EQ(p.token, 1u);
        // Scripted results are used up first and later calls succeed, so a single -EIO makes a
        // stage fail once and pass on the retry.
        c.script(*p.stream);
        kirvo_gate_binding inside{};
        if (c.holdGate) {
            // The test's own thread stands in for a capture thread: while it is inside, drain
            // reports active=1 and cannot finish.
            ASSERT_TRUE(f.gate.enter(p.token, &inside));
        }

        auto teardown = std::make_shared<CaptureTeardown>(c.withStream ? p.stream : nullptr, p.res, p.core, c.aggID,
                                                          c.tapID, p.token);
        // The weak pointer is taken before the test gives up its own reference. When the teardown
        // was given the stream, it is then the last owner, so expiry at the end proves that it let
        // go.
        const std::weak_ptr<CaptureStream> streamAlive = p.stream;
        p.stream.reset();
        // The first attempt runs directly and counts as attempts=0. Only a failure is parked, and
        // parking schedules the retries on the manual executor.
        if (!f.control.advanceTeardown(*teardown)) {
            f.control.park(teardown);
            for (int retry = 1; f.control.parked() && retry <= 40; ++retry) {
                // The exit comes before the clock moves, so this same retry finds the gate empty.
                // With release at retry 2, the first attempt and retry 1 each log drain=-1, and
                // retry 2 finishes with attempts=2. A successful drain adds no status entry.
                if (c.holdGate && retry == c.releaseAtRetry) f.gate.exit();
                f.executor.advance(25ms);
            }
        }
        EXPECT_EQ(f.logs, c.logs);
        EXPECT_EQ(teardown->stage, CaptureTeardown::Stage::done);
        EXPECT_EQ(f.control.parked(), nullptr);
        // A finished teardown must not leave a retry waiting on the executor.
        EXPECT_EQ(f.executor.pending(), 0u);
        // Everything was released, the buffers after the gate was cleared.
        EXPECT_EQ(teardown->core, nullptr);
        EXPECT_EQ(teardown->res, nullptr);
        EXPECT_EQ(teardown->unit, nullptr);
        EXPECT_EQ(f.gate.epoch(), 0u);
        EXPECT_FALSE(f.gate.isOpen());
        // The test still holds its own reference to the buffers' owner, so it can be asked after
        // the teardown has dropped its pointer.
        EXPECT_TRUE(p.res->released());
        EXPECT_TRUE(streamAlive.expired());
        Strings made;
        // The calls are rebuilt from the status list because the stream has been destroyed by now.
        // Drain is skipped since it waits on the gate, not the stream.
        for (const auto& [name, status] : teardown->status)
            if (name != "drain") made.push_back(name);
        EXPECT_EQ(made, c.streamCalls);
    }
}

TEST(CaptureTeardown, ADrainThatNeverEmptiesIsQuarantinedAfterFortyRetries) {
    CaptureFixture f;
    Published p(f.gate);
    kirvo_gate_binding inside{};
    ASSERT_TRUE(f.gate.enter(p.token, &inside));
    auto teardown = std::make_shared<CaptureTeardown>(p.stream, p.res, p.core, 0, 0, p.token);
    EXPECT_FALSE(f.control.advanceTeardown(*teardown));
    f.control.park(teardown);
    // Retries come every 25 ms, so 975 ms covers 39 of them and the teardown is still parked. The
    // next 25 ms runs the fortieth, which quarantines it.
    f.executor.advance(39 * 25ms);
    EXPECT_EQ(f.control.parked(), teardown);
    EXPECT_FALSE(f.control.nativeDisabled());
    f.executor.advance(25ms);

    EXPECT_EQ(f.control.parked(), nullptr);
    EXPECT_EQ(f.control.quarantined(), teardown);
    EXPECT_TRUE(f.control.nativeDisabled());
    EXPECT_EQ(f.executor.pending(), 0u);
    EXPECT_EQ(teardown->attempts, 40);
    EXPECT_EQ(teardown->status.size(), 42u); // stop, then 41 failed drains
    EXPECT_EQ(f.logs.size(), 43u);           // 41 drain warnings, parked, quarantined
    std::string drains;
    for (int i = 0; i < 41; ++i) drains += " drain=-1";
    EXPECT_EQ(f.logs.back(),
              "error capture quarantined, native input disabled for this session: session=1 stage=drain attempts=40 "
              "stop=0" +
                  drains);
    // Nothing the stuck thread can reach was freed.
    EXPECT_NE(teardown->core, nullptr);
    EXPECT_FALSE(p.res->released());
    // Uninitialize and dispose wait for the drain, so a thread still inside keeps the stream from
    // being taken apart.
    EXPECT_EQ(p.stream->calls, (Strings{"stop"}));

    // Let the thread out and finish by hand, so the test leaks nothing.
    f.gate.exit();
    // Quarantine keeps the teardown at its drain stage, so advancing it by hand resumes there and
    // frees the core and buffers.
    EXPECT_TRUE(f.control.advanceTeardown(*teardown));
}

// The executor outlives the first control and still holds its scheduled retry. Attempts staying at
// 0 shows that the retry did not touch the teardown. Progress lives in the teardown object, so a
// second control over the same gate and lock can finish it.
TEST(CaptureTeardown, ARetryAfterTheControlIsGoneDoesNothing) {
    CaptureGate gate;
    ManualMainExecutor executor;
    std::mutex coreLock;
    Published p(gate);
    kirvo_gate_binding inside{};
    ASSERT_TRUE(gate.enter(p.token, &inside));
    auto teardown = std::make_shared<CaptureTeardown>(p.stream, p.res, p.core, 0, 0, p.token);
    {
        TeardownControl control(gate, executor, coreLock);
        EXPECT_FALSE(control.advanceTeardown(*teardown));
        control.park(teardown);
    }
    executor.advance(25ms);
    EXPECT_EQ(teardown->attempts, 0);
    gate.exit();
    TeardownControl control(gate, executor, coreLock);
    EXPECT_TRUE(control.advanceTeardown(*teardown));
}

} // namespace
} // namespace kirvo::test
