// One Zadudiv pull of a 16-channel shared source: a 4,096-frame window that continues the last
// one (all 4,096 frames new), and a 16,384-frame window after a catch-up widened the pull (all
// 16,384 frames new). The scripted room hands out a copy of a prepared window, as the room
// client hands out a decoded one; the copy is part of the figure. The pull period is 16.7 ms.

#include "gate/CaptureGate.h"
#include "input/NativeInput.h"
#include "input/exec/SerialQueue.h"
#include "input/platform/FakeAudioSystem.h"
#include "room/testing/FakeRoomClient.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace {

using Room = kirvo::RerovevRoomClient;
constexpr int kChannels = 16;
const std::string kUID = "kirvo:connect:shared|m|main";

void rerovevPull(benchmark::State& state) {
    const std::int64_t frames = state.range(0);
    kirvo::FakeAudioSystem system;
    kirvo::CaptureGate gate;
    kirvo::ManualMainExecutor main;
    kirvo::ManualSerialQueue synthetic{"kirvo.synthetic"};
    kirvo::ManualSerialQueue receiver{"kirvo.rerovev.receiver"};
    kirvo::NativeInput::ProcessState process;
    kirvo::test::FakeRoomClient room;

    Room::Source source;
    source.uid = kUID;
    source.name = "Main";
    source.shared = true;
    source.rate = 48000;
    for (int c = 0; c < kChannels; ++c) source.labels.push_back("Ch" + std::to_string(c + 1));
    room.sources[kUID] = source;

    Room::PCM window;
    window.generation = 1;
    window.epoch = 1;
    window.labels = source.labels;
    window.rate = source.rate;
    window.planar.resize(static_cast<std::size_t>(kChannels * frames));
    for (std::size_t i = 0; i < window.planar.size(); ++i)
        window.planar[i] = 0.25f * static_cast<float>(std::sin(0.0131 * static_cast<double>(i)));
    std::int64_t end = 0;
    room.onTake = [&](const Room::Source&, std::int64_t asked, std::int64_t) -> std::optional<Room::PCM> {
        if (asked != frames) return std::nullopt;
        Room::PCM pcm = window;
        pcm.frames = frames;
        pcm.sampleStart = end;
        pcm.sampleEnd = end + frames;
        return pcm;
    };

    auto input = kirvo::NativeInput::create({system, gate, main, synthetic, process, {}, &room, &receiver});
    if (input->start(kUID, 0, {})) {
        state.SkipWithError("start failed");
        return;
    }
    if (frames > 4096) {
        // A gap the wide window covers: the pull widens to 16,384 frames for good.
        room.onTake = [&, first = true](const Room::Source&, std::int64_t asked,
                                        std::int64_t) mutable -> std::optional<Room::PCM> {
            Room::PCM pcm = window;
            pcm.frames = asked;
            pcm.planar.resize(static_cast<std::size_t>(kChannels * asked));
            pcm.sampleEnd = first ? 4096 : 8192 + 4096;
            pcm.sampleStart = pcm.sampleEnd - asked;
            first = false;
            return pcm;
        };
        input->pullRerovev();
        input->pullRerovev();
        end = 8192 + 4096;
        room.onTake = [&](const Room::Source&, std::int64_t asked, std::int64_t) -> std::optional<Room::PCM> {
            Room::PCM pcm = window;
            pcm.frames = asked;
            pcm.sampleStart = end;
            pcm.sampleEnd = end + asked;
            return pcm;
        };
    }
    for (auto _ : state) {
        input->pullRerovev();
        end += frames;
        room.takes.clear();
    }
    if (input->rerovevState().windowFrames != (frames > 4096 ? 16384 : 4096)) state.SkipWithError("window size");
    input->stop();
    state.SetItemsProcessed(state.iterations() * frames);
}

} // namespace

BENCHMARK(rerovevPull)->Arg(4096)->Arg(16384)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
