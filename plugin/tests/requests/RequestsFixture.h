#pragma once

#include "WaitUntil.h"

#include <gtest/gtest.h>
#include "logic/processor/MeterProcessorState.h"
#include "logic/replies/ProgrammeFields.h"
#include "logic/requests/ProgrammeRequests.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kirvo::plugin::test {

inline const std::vector<std::string> kStereo{"L", "R"};

/// A processor with a small programme profile, the programme's steady clock in the test's hand,
/// and one editor's request channel recording what it sends.
struct RequestsFixture {
    explicit RequestsFixture(std::span<const ProgrammeReadHandler> reads = programmeReadHandlers()) {
        auto p = processor.lockProgramme();
        p->setSteadyClock([this] { return nowNs; });
        p->setOwnerConfigurer([](owner::Config& c) {
            c.profile = owner::Config::Standard;
            c.capacity = CapacityOptions{6000, 4096, 256, 256, 64u << 20};
        });
        p.lock.unlock();
        open(reads);
    }

    void open(std::span<const ProgrammeReadHandler> reads = programmeReadHandlers()) {
        ProgrammeRequests::Options options;
        options.send = [this](const JsonValue& reply) { replies.push_back(reply); };
        options.visible = [this] { return visible; };
        options.readKinds = reads;
        requests = std::make_unique<ProgrammeRequests>(processor, std::move(options));
    }

    /// Feeds `seconds` of a stereo tone in 100 ms blocks, the host playing along.
    void play(double seconds) {
        const int block = 4800;
        std::vector<std::vector<float>> data(2, std::vector<float>(block));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i) data[c][i] = 0.25f * static_cast<float>(std::sin(0.05 * i + c));
        const float* pointers[2] = {data[0].data(), data[1].data()};
        for (long b = 0; b < std::lround(seconds * 10.0); ++b) {
            HostPosition h;
            h.position = h.playing = h.hasSample = true;
            h.sample = playedSamples;
            processor.process(pointers, 2, block, h);
            playedSamples += block;
        }
    }

    bool start() { return processor.prepare(48000.0, kStereo); }

    ProgrammeArchiveIdentity identity() { return processor.programmeIdentity(); }

    /// The identity as request members.
    JsonValue::Object pins(const ProgrammeArchiveIdentity& id) {
        return {{"sourceId", id.sourceId},
                {"archiveEpoch", programmeWireDecimal(id.archiveEpoch)},
                {"liveGeneration", programmeWireDecimal(id.liveGeneration)}};
    }

    /// Sends a request with a fresh id; the replies it got at once.
    std::size_t ask(std::string_view kind, JsonValue::Object members = {}) {
        members.insert(members.begin(), {"requestId", std::to_string(++lastRequestId)});
        members.insert(members.begin(), {"kind", kind});
        const std::size_t before = replies.size();
        requests->handleProgrammeRequest(JsonValue(std::move(members)));
        return replies.size() - before;
    }

    void tick() {
        requests->tickPending();
        requests->serviceLiveSummary(processor.programmeIdentity());
    }

    /// Ticks until a reply arrives (the worker runs on its own thread).
    bool tickUntilReply() {
        const std::size_t before = replies.size();
        return kirvo::test::waitUntil([&] {
            tick();
            return replies.size() > before;
        });
    }

    const JsonValue& last() const { return replies.back(); }
    std::string word(const JsonValue& reply, std::string_view key = "status") const {
        const std::string* text = reply.findString(key);
        return text ? *text : std::string("<none>");
    }
    std::string lastStatus() const { return replies.empty() ? "<no reply>" : word(last()); }

    /// Waits until the worker has answered everything submitted so far: a marker read behind them
    /// comes back, which buffers every earlier answer at the processor.
    void drainWorker() {
        owner::Command marker;
        marker.type = owner::kCommandIngesterState;
        marker.requestId = ++markerId;
        ASSERT_EQ(processor.lockProgramme()->programmeSubmit(marker), owner::kSubmitQueued);
        owner::OwnedResult out;
        ASSERT_TRUE(kirvo::test::waitUntil(
            [&] { return processor.lockProgramme()->programmePollForLocked_(marker.requestId, out); }));
    }

    /// Waits until the worker has taken in `hops` hops of the running programme.
    bool ingested(std::uint64_t hops) {
        return kirvo::test::waitUntil([&] {
            owner::Command read;
            read.type = owner::kCommandIngesterState;
            read.requestId = ++markerId;
            if (processor.lockProgramme()->programmeSubmit(read) != owner::kSubmitQueued) return false;
            owner::OwnedResult out;
            if (!kirvo::test::waitUntil(
                    [&] { return processor.lockProgramme()->programmePollForLocked_(read.requestId, out); }))
                return false;
            return out.state.hops.retained >= hops;
        });
    }

    MeterProcessorState processor{"plugin:requests"};
    std::int64_t nowNs = 1'000'000'000;
    std::int64_t playedSamples = 0;
    bool visible = true;
    std::vector<JsonValue> replies;
    std::unique_ptr<ProgrammeRequests> requests;
    std::uint64_t lastRequestId = 0;
    std::uint64_t markerId = 0x1000;
};

} // namespace kirvo::plugin::test
