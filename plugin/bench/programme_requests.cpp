// The editor's programme channel: one tick that completes a pending live summary, a clear-heal, a
// live snapshot of ten minutes of programme and a read through the read slot; one that completes a
// 256-second timeline page; and an "index" request over 64 archived segments. The whole call is timed, which bounds the
// time the processor mutex is held inside it; the counters p99_us and max_us are over the run.

#include <benchmark/benchmark.h>

#include "logic/processor/MeterProcessorState.h"
#include "logic/replies/CurrentReads.h"
#include "logic/replies/ProgrammeFields.h"
#include "logic/requests/ProgrammeRequests.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kirvo;
using namespace kirvo::plugin;

const std::vector<std::string> kStereo{"L", "R"};

// An ingester-state read through the read slot, answered by the worker.
constexpr ProgrammeReadHandler kStateRead{
    "state-read", kReadTimelinePage,
    [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue&) {
        // The lock is held until the handler returns, so the slot is filled and its command
        // submitted as one step.
        auto p = processor.lockProgramme();
        ProgrammeTimelineReadSlot& slot = p->readSlot();
        slot.active = true;
        slot.ownerTicket = ticket;
        // The same id goes into the slot and into the command below; it is what ties the worker's
        // result to this slot.
        slot.commandId = p->nextReadCommandId();
        slot.requestId = textField(requestField(request, "requestId"));
        if (const ProgrammeLiveSnapshot* held = p->heldLiveSnapshot()) slot.prefixKey = held->key;
        slot.submittedAtNs = p->nowNs();
        owner::Command command;
        command.requestId = slot.commandId;
        p->programmeSubmit(command);
        // No reply is written here. The slot keeps the request id, and one of the two builders
        // below puts it into the later answer.
        return false;
    },
    [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
        return JsonValue(JsonValue::Object{{"requestId", slot.requestId}, {"revision", result.revision}});
    },
    [](const ProgrammeTimelineReadSlot& slot, std::string_view status) {
        return JsonValue(JsonValue::Object{{"requestId", slot.requestId}, {"status", status}});
    }};
// The default table of a Channel; the timeline page benchmark passes the programme's own handlers
// instead.
constexpr ProgrammeReadHandler kReads[] = {kStateRead};

// A processor and its request channel driven from one thread: the benchmark feeds the audio, asks
// as the editor would and runs the ticks, while replies gather in sent as text. The send callback
// holds this, so a Channel must stay where it was built. The processor is declared before
// requests, which refers to it, and so outlives it.
struct Channel {
    explicit Channel(std::span<const ProgrammeReadHandler> reads = kReads) {
        // Set in the constructor, so the configurer is in place before a benchmark can call
        // prepare.
        processor.lockProgramme()->setOwnerConfigurer([](owner::Config& c) {
            c.profile = owner::Config::Standard;
            c.capacity = CapacityOptions{36000, 4096, 256, 256, 64u << 20};
        });
        ProgrammeRequests::Options options;
        // Each reply is turned into text as it is sent, so a timed call that completes a request
        // also pays for writing its JSON.
        options.send = [this](const JsonValue& reply) { sent.push_back(reply.toJson()); };
        options.readKinds = reads;
        requests.emplace(processor, std::move(options));
    }

    // Plays whole blocks of 100 ms, 4,800 frames at 48 kHz or 4,410 at 44.1 kHz; 600 seconds are
    // 6,000 blocks. One sine block is computed once and serves both channels and every call.
    void play(double rate, double seconds) {
        const int block = static_cast<int>(rate / 10.0);
        std::vector<float> data(static_cast<std::size_t>(block));
        for (int i = 0; i < block; ++i) data[i] = 0.25f * static_cast<float>(std::sin(0.05 * i));
        const float* pointers[2] = {data.data(), data.data()};
        for (long b = 0; b < std::lround(seconds * 10.0); ++b) {
            HostPosition h;
            h.position = h.playing = h.hasSample = true;
            // The play position runs on across calls, and also across a prepare, so the host's
            // sample count never jumps back.
            h.sample = played;
            processor.process(pointers, 2, block, h);
            played += block;
        }
    }

    // Until the worker answered a read queued behind everything asked so far.
    void drain() {
        owner::Command marker;
        // Each drain takes a fresh id, so the poll cannot be satisfied by the answer to an earlier
        // marker.
        marker.requestId = ++markerId;
        processor.lockProgramme()->programmeSubmit(marker);
        owner::OwnedResult out;
        // The lock is a temporary of the loop condition and is released before the sleep; holding
        // it while waiting could keep the worker from finishing.
        while (!processor.lockProgramme()->programmePollForLocked_(marker.requestId, out))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    void ask(std::string kind, JsonValue::Object members) {
        // Both inserts go to the front, so the finished object reads kind, requestId, then the
        // caller's members.
        members.insert(members.begin(), {"requestId", std::to_string(++requestId)});
        members.insert(members.begin(), {"kind", std::move(kind)});
        requests->handleProgrammeRequest(JsonValue(std::move(members)));
    }

    // Reads the identity afresh on each call, so a request names the programme that is live now. A
    // mutation also pins the exact selection revision and a floor of 1, while a read sends "0" for
    // both.
    JsonValue::Object pins(bool mutation) {
        const ProgrammeArchiveIdentity id = processor.programmeIdentity();
        JsonValue::Object r{{"sourceId", id.sourceId},
                            {"archiveEpoch", programmeWireDecimal(id.archiveEpoch)},
                            {"liveGeneration", programmeWireDecimal(id.liveGeneration)}};
        r.push_back({"ingesterFloor", mutation ? "1" : "0"});
        r.push_back({"selectionExact", mutation ? programmeWireDecimal(selection) : "0"});
        return r;
    }

    MeterProcessorState processor{"plugin:bench"};
    std::optional<ProgrammeRequests> requests;
    std::vector<std::string> sent;
    std::int64_t played = 0;
    std::uint64_t requestId = 0;
    std::uint64_t markerId = 0x1000;
    // Updated from each clear-heal reply, because the next mutation must pin the revision that
    // clear produced.
    std::uint64_t selection = 1;
};

// Sorts the samples in place and takes the one at size * 99 / 100: with 200 samples that is index
// 198, the second largest. The index stays below the size for any non-empty run, and an empty run
// returns before back() is reached.
void report(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::ranges::sort(us);
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
}

void BM_TickCompletingEveryPendingRequest(benchmark::State& state) {
    Channel c;
    c.processor.prepare(48000.0, kStereo);
    c.play(48000.0, 600.0);
    std::vector<double> us;
    for (auto _ : state) {
        state.PauseTiming();
        c.sent.clear();
        // Four requests of different kinds are left pending, so one tick has to finish them all;
        // asking and waiting for the worker stay outside the timed part.
        c.ask("session-summary-live", c.pins(false));
        c.ask("clear-heal-live", c.pins(true));
        c.ask("live-snapshot", c.pins(false));
        c.ask("state-read", {});
        c.drain();
        c.drain(); // a capture asked during a worker pass is taken at the start of the next
        state.ResumeTiming();
        // The benchmark's own clock starts after ResumeTiming, so the percentile counters leave
        // out the cost of pausing and resuming.
        const auto t0 = std::chrono::steady_clock::now();
        c.requests->tickPending();
        // The live summary has its own service call, so both calls together make up the tick being
        // measured.
        c.requests->serviceLiveSummary(c.processor.programmeIdentity());
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        state.PauseTiming();
        // One reply is due for each of the four requests; any other number ends the run, since the
        // timing would then describe a different amount of work.
        const bool complete = c.sent.size() == 4;
        // The next clear pins the selection this one left.
        for (const auto& text : c.sent) {
            const auto reply = JsonValue::parse(text);
            const std::string* kind = reply ? reply->findString("kind") : nullptr;
            if (kind && *kind == "clear-heal-live") unsignedField(*reply->find("selectionRevision"), c.selection);
        }
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError("a pending request was not completed in one tick");
            break;
        }
    }
    report(state, us);
}
BENCHMARK(BM_TickCompletingEveryPendingRequest)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_TickCompletingATimelinePageOf256Seconds(benchmark::State& state) {
    Channel c(programmeReadHandlers());
    c.processor.prepare(48000.0, kStereo);
    c.play(48000.0, 300.0);
    c.drain();
    c.ask("live-snapshot", c.pins(false));
    while (c.requests->pendingLiveSnapshot()) c.requests->tickPending();
    const auto snapshot = JsonValue::parse(c.sent.back());
    JsonValue::Object page;
    // Copies the snapshot's values into the page request under the names used there. The selection
    // revision is sent twice, as prefixSelectionRevision and as selectionPin.
    for (const auto& [from, to] : {std::pair{"sourceId", "sourceId"},
                                   {"archiveEpoch", "archiveEpoch"},
                                   {"liveGeneration", "liveGeneration"},
                                   {"snapshotId", "snapshotId"},
                                   {"revision", "prefixRevision"},
                                   {"selectionRevision", "prefixSelectionRevision"},
                                   {"selectionRevision", "selectionPin"}})
        page.push_back({to, *snapshot->find(from)});
    page.push_back({"offsetSeconds", "0"});
    // The 300 seconds played cover the whole 256-second page, so it is not cut short at the end of
    // the programme.
    page.push_back({"limitSeconds", "256"});
    std::vector<double> us;
    for (auto _ : state) {
        state.PauseTiming();
        c.sent.clear();
        // The page object is copied for each request, and no audio is played between iterations,
        // so every page pins the same snapshot.
        c.ask("timeline-page", page);
        c.drain();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        c.requests->tickPending();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        // A refusal is a reply too, so the status is checked as well as the count; the first 300
        // characters of a failed reply become the error text.
        if (c.sent.size() != 1 || c.sent[0].find("\"status\":\"ok\"") == std::string::npos) {
            state.SkipWithError(c.sent.empty() ? "no reply" : c.sent[0].substr(0, 300).c_str());
            break;
        }
    }
    report(state, us);
}
BENCHMARK(BM_TickCompletingATimelinePageOf256Seconds)->Iterations(200)->Unit(benchmark::kMicrosecond);

// Publishing a current-clock answer of 600 filled cells and writing it as text.
void BM_PublishAndWriteAClockReply(benchmark::State& state) {
    // The slot and the result are made by hand with matching selection revision and clock epoch,
    // both 1, so neither a processor nor a worker takes part.
    ProgrammeTimelineReadSlot slot;
    slot.kind = kReadCurrentClock;
    slot.requestId = "12";
    slot.prefixKey = {1, "plugin:bench", 1, 1, 100, 1};
    slot.selectionPin = 1;
    slot.clockEpoch = 1;
    owner::OwnedResult r;
    r.type = owner::kCommandEditedRadar;
    r.kind = owner::kKindEditedRadar;
    r.selectionRevision = 1;
    r.clockEpochKnown = 1;
    r.radarStatus = 0;
    r.radar = std::make_unique<owner::ClockRadarResult>();
    r.radar->newestAttested = true;
    // Each cell is 1/600 lower than the one before, so the numbers differ: cell 0 holds -23.0 and
    // cell 300 holds -23.5.
    for (std::size_t c = 0; c < r.radar->radar.cells.size(); ++c)
        r.radar->radar.cells[c] = {-23.0 - static_cast<double>(c) / 600.0, 1, 1};
    std::vector<double> us;
    std::string text;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        text = programmeCurrentClockPublishLocked_(slot, r).toJson();
        benchmark::DoNotOptimize(text.data());
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, us);
}
BENCHMARK(BM_PublishAndWriteAClockReply)->Unit(benchmark::kMicrosecond);

void BM_IndexOf64Segments(benchmark::State& state) {
    Channel c;
    for (int g = 0; g < 65; ++g) {
        // The rate alternates so that each prepare changes the layout, since one at the same
        // layout would resume the programme instead of archiving it. Of the 65 programmes, 64 end
        // in the archive and the last stays live.
        const double rate = g % 2 == 0 ? 48000.0 : 44100.0;
        c.processor.prepare(rate, kStereo); // stops the previous programme into the archive
        c.play(rate, 2.0);
    }
    std::vector<double> us;
    for (auto _ : state) {
        c.sent.clear();
        const auto t0 = std::chrono::steady_clock::now();
        // The index is answered inside the request call, so the reply is checked straight after it
        // without a tick or a drain.
        c.ask("index", {{"limit", 64}});
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (c.sent.size() != 1 || c.sent[0].find("\"total\":64") == std::string::npos)
            state.SkipWithError("the index did not list 64 segments");
    }
    report(state, us);
}
BENCHMARK(BM_IndexOf64Segments)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
