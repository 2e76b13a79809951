#pragma once

// A NativeInput metering Zadudiv sources from a scripted room: a manual "kirvo.rerovev.receiver"
// queue whose clock the test moves without running the pull timer (tests call pullRerovev
// directly), a meter table that logs every reset, mark, running flag and block before handing
// it to the real core, and hooks that log what the shell would see.
//
// Windows carry a ramp: sample k of channel c at position s is (s + 1) / 65536 + c, exact in
// float, so a logged block shows the position of its first frame ("process N@s").

#include "gate/CaptureGate.h"
#include "input/NativeInput.h"
#include "input/exec/SerialQueue.h"
#include "input/platform/FakeAudioSystem.h"
#include "room/testing/FakeRoomClient.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kirvo::test {

using Room = RerovevRoomClient;

inline const std::string kMasterUID = "kirvo:connect:shared|m|main";
inline const std::string kStemUID = "kirvo:connect:shared|s|drums";
inline const std::string kLanGroupUID = "kirvo:connect:lan|g|band";

inline Room::Source sharedSource(const std::string& uid, std::vector<std::string> labels = {"L", "R"}) {
    Room::Source s;
    s.uid = uid;
    s.id = uid.substr(uid.rfind('|') + 1);
    s.shared = true;
    s.isGroup = uid.find("|g|") != std::string::npos;
    s.name = "Room · " + s.id;
    s.labels = std::move(labels);
    s.rate = 48000;
    s.roomId = "local";
    return s;
}

inline Room::Source lanGroup() {
    Room::Source s = sharedSource(kLanGroupUID);
    s.shared = false;
    s.lan = true;
    s.isGroup = true;
    return s;
}

/// A stereo ramp window [start, start + frames).
inline Room::PCM window(std::uint32_t generation, std::uint32_t epoch, std::int64_t start, std::int64_t frames,
                        std::vector<std::string> labels = {"L", "R"}) {
    Room::PCM pcm;
    pcm.generation = generation;
    pcm.epoch = epoch;
    pcm.sampleStart = start;
    pcm.sampleEnd = start + frames;
    pcm.frames = frames;
    pcm.rate = 48000;
    for (std::size_t c = 0; c < labels.size(); ++c)
        for (std::int64_t k = 0; k < frames; ++k)
            pcm.planar.push_back(static_cast<float>(start + k + 1) / 65536.0f + static_cast<float>(c));
    pcm.labels = std::move(labels);
    return pcm;
}

struct RerovevFixture {
    FakeAudioSystem system;
    CaptureGate gate;
    ManualMainExecutor main;
    ManualSerialQueue synthetic{"kirvo.synthetic"};
    ManualSerialQueue receiver{"kirvo.rerovev.receiver"};
    ManualSerialQueue timeline{"kirvo.rerovev.timeline"};
    NativeInput::ProcessState process;
    FakeRoomClient room;
    std::vector<std::string> meter; ///< "reset", "mark", "running 0|1", "process N@s"
    std::vector<std::string> hooks; ///< "status W", "format N", "transport", "sync M", "reset"
    std::vector<RerovevTransport> transports;
    /// "rms none|V", "programme none|S [distribution] [radar]" and "page F-L".
    std::vector<std::string> polls;
    /// The hooks the fixture set; tests add to them and call applyHooks().
    RerovevHooks base;
    std::shared_ptr<NativeInput> input;

    RerovevFixture() {
        MeterCalls calls;
        calls.reset = [this](kmc* core) {
            meter.push_back("reset");
            kmc_reset(core);
        };
        calls.markDiscontinuity = [this](kmc* core) {
            meter.push_back("mark");
            kmc_mark_discontinuity(core);
        };
        calls.setRunning = [this](kmc* core, int running) {
            meter.push_back("running " + std::to_string(running));
            kmc_set_running(core, running);
        };
        calls.process = [this](kmc* core, const float* const* channels, int count, int frames) {
            const auto first = std::lround(channels[0][0] * 65536.0f) - 1;
            meter.push_back("process " + std::to_string(frames) + "@" + std::to_string(first));
            kmc_process(core, channels, count, frames);
        };
        input = NativeInput::create({system, gate, main, synthetic, process, {}, &room, &receiver, calls, &timeline});
        RerovevHooks& h = base;
        h.onRerovevStatus = [this](const std::string&, std::uint64_t, const std::string& w) {
            hooks.push_back("status " + w);
        };
        h.onRerovevFormatChange = [this](const std::string&, std::uint64_t, std::int64_t n) {
            hooks.push_back("format " + std::to_string(n));
        };
        h.onRerovevTransport = [this](const std::string&, std::uint64_t, const RerovevTransport& t) {
            hooks.push_back("transport");
            transports.push_back(t);
        };
        h.onRerovevTransportSync = [this](const std::string&, std::uint64_t, const std::string& m) {
            hooks.push_back("sync " + m);
        };
        h.onRerovevReset = [this](const std::string&, std::uint64_t) { hooks.push_back("reset"); };
        h.onRerovevPlainRms = [this](const std::string&, std::uint64_t, const std::optional<Room::PlainRms>& rms) {
            polls.push_back("rms " + (rms ? rms->value : std::string("none")));
        };
        h.onRerovevProgramme = [this](const std::string&, std::uint64_t, const auto& programme,
                                      const auto& distribution, const auto& radar) {
            std::string line = "programme " + (programme ? std::to_string(programme->sessionSerial) : "none");
            if (distribution) line += " distribution";
            if (radar) line += " radar";
            polls.push_back(line);
        };
        h.onRerovevTimelinePage = [this](const std::string&, std::uint64_t, const auto& page) {
            polls.push_back("page " + std::to_string(page->rows.front().index) + "-" +
                            std::to_string(page->rows.back().index));
        };
        applyHooks();
    }
    void applyHooks() { input->setRerovevHooks(base); }
    ~RerovevFixture() { input->stop(); }

    /// Moves the receiver's clock without running the pull timer.
    void advance(std::chrono::nanoseconds by) { static_cast<ManualClock&>(receiver.clock()).advance(by); }

    /// Starts `source` (added to the room) and forgets what the start logged.
    void startShared(const Room::Source& source, std::int64_t stemDelay = 0) {
        room.sources[source.uid] = source;
        const auto error = input->start(source.uid, 0, {}, stemDelay);
        if (error) throw std::runtime_error(error->code + ": " + error->message);
        meter.clear();
    }

    /// Pulls once after `by`.
    void pull(std::chrono::nanoseconds by = std::chrono::milliseconds(17)) {
        advance(by);
        input->pullRerovev();
    }
};

} // namespace kirvo::test
