// One PCM pull of the room client from a local room-warden: take() of 4,096 and 16,384 frames of
// a master fed at 2 and 16 channels by kirvo-room-feed (real time, 48 kHz), the exchange, the
// payload read and the decode. Reports p50 and p99 of one take and the decoded MB/s.
//
// Needs the build tree's room-warden and kirvo-room-feed (../service/ beside this program); the
// service lives while this program holds its lease.

#include <benchmark/benchmark.h>

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TakeLatency.h"
#include "room/RoomClient.h"
#include "room/platform/ServiceSpawner.h"
#include "unix/PrivateFiles.h"

namespace {

using Client = kirvo::RerovevRoomClient;
namespace fs = std::filesystem;

/// A room-warden and one feed per channel count, for the whole run.
struct Room {
    std::string dir;
    kirvo::platform::UniqueFd lease;
    kirvo::room::platform::PosixServiceSpawner spawner;
    std::vector<std::shared_ptr<kirvo::room::platform::ChildProcess>> children;

    Room() {
        std::string pattern = (fs::temp_directory_path() / "kirvo-room-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        lease = kirvo::platform::openPrivateLock(dir + "/authority.lease", ::getuid());
        ::flock(lease.get(), LOCK_SH | LOCK_NB);
        const auto tools = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "service";
        children.push_back(spawner.spawn({(tools / "room-warden").string(), dir, "--managed"}));
        while (!Client::sharedAuthorityAvailable(dir)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const int channels : {2, 16}) {
            children.push_back(spawner.spawn({(tools / "kirvo-room-feed").string(), dir, "--id",
                                              "ch" + std::to_string(channels), "--role", channels == 2 ? "M" : "S",
                                              "--channels", std::to_string(channels), "--seconds", "600"}));
        }
    }
    ~Room() {
        lease.reset(); // the managed service stops once nobody shares the lease
        fs::remove_all(dir);
    }
};

Room& room() {
    static Room shared;
    return shared;
}

void roomTake(benchmark::State& state) {
    const std::int64_t frames = state.range(0);
    const int channels = static_cast<int>(state.range(1));
    auto& r = room();
    kirvo::RoomClient client(r.dir);
    const std::string uid =
        std::string("kirvo:connect:shared|") + (channels == 2 ? "m" : "s") + "|ch" + std::to_string(channels);
    std::optional<Client::Source> source;
    std::optional<Client::PCM> window;
    // The relay must hold a whole window before the first timed take.
    for (int tries = 0; tries < 500 && (!source || !window || window->frames != frames); ++tries) {
        source = client.source(uid, r.dir);
        if (source) window = client.take(*source, frames, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!source || !window) {
        state.SkipWithError("no window from the room");
        return;
    }
    kirvo::bench::timeTakes(state, frames * channels * 4, [&] { return client.take(*source, frames, 0); });
}

BENCHMARK(roomTake)->ArgsProduct({{4096, 16384}, {2, 16}})->ArgNames({"frames", "channels"})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
