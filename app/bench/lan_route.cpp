// One native PCM pull of a joined LAN room on 127.0.0.1: takeNativePCM() of 800, 4,096 and
// 16,384 frames of a master (2 channels) and a stem (16 channels) fed by kirvo-room-feed through a
// local room-warden and shared by "kirvo-lan host": the scoped request over TLS, the host's own
// room pull, the reply's checks and the decode. Reports p50 and p99 of one take and the decoded
// MB/s back to back.
//
// Needs the build tree's room-warden, kirvo-room-feed (../service/) and kirvo-lan (lan/tools/)
// beside this program. Everything lives in a private directory, key store included.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lan/platform/LanEventLoop.h"
#include "lan/receiver/RerovevLanReceiver.h"
#include "lan/receiver/platform/TlsSessionPeers.h"
#include "TakeLatency.h"
#include "room/RoomClient.h"
#include "room/platform/ServiceSpawner.h"
#include "unix/PrivateFiles.h"

extern char** environ;

namespace {

using Client = kirvo::RerovevRoomClient;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The receiver's main thread: runs each task once it falls due.
class ThreadMain final : public kirvo::MainExecutor {
public:
    ThreadMain() : thread_([this] { run(); }) {}
    ~ThreadMain() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        {
            const std::lock_guard lock(mutex_);
            tasks_.emplace(Clock::now() + delay, std::move(task));
        }
        changed_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (tasks_.empty()) {
                changed_.wait(lock);
                continue;
            }
            const auto due = tasks_.begin()->first;
            if (due > Clock::now()) {
                changed_.wait_until(lock, due);
                continue;
            }
            auto task = std::move(tasks_.begin()->second);
            tasks_.erase(tasks_.begin());
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<Clock::time_point, std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

/// "kirvo-lan host" on 127.0.0.1 with its status lines on a pipe.
struct Host {
    pid_t pid = -1;
    FILE* out = nullptr;

    Host(const fs::path& tool, const std::string& dir) {
        int pipe[2];
        if (::pipe(pipe) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe[0]);
        const std::string program = tool.string();
        std::vector<std::string> args{program, "host", "--address",      "127.0.0.1",
                                      "--dir", dir,    "--no-advertise", "--show-key"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        out = ::fdopen(pipe[0], "r");
    }
    ~Host() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out) std::fclose(out);
    }
    /// The first status after "starting": "sharing" with port and key, or why not.
    std::optional<kirvo::JsonValue> status() {
        char line[4096];
        while (out && std::fgets(line, sizeof line, out)) {
            auto value = kirvo::JsonValue::parse(line);
            const auto* state = value ? value->findString("state") : nullptr;
            if (state && *state != "starting") return value;
        }
        return std::nullopt;
    }
};

/// A room-warden, one feed per channel count, their share and a receiver streaming from it.
struct Room {
    std::string dir;
    kirvo::platform::UniqueFd lease;
    kirvo::room::platform::PosixServiceSpawner spawner;
    std::vector<std::shared_ptr<kirvo::room::platform::ChildProcess>> children;
    std::unique_ptr<Host> host;
    ThreadMain main;
    std::optional<kirvo::LanEventLoop> peers;
    std::shared_ptr<kirvo::RerovevLanReceiver> receiver;
    std::string error;

    Room() {
        std::string pattern = (fs::temp_directory_path() / "kirvo-lan-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        // The share's pairing key stays in the private directory, not the user's key store.
        ::setenv("XDG_DATA_HOME", (fs::path(dir) / "data").c_str(), 1);
        lease = kirvo::platform::openPrivateLock(dir + "/authority.lease", ::getuid());
        ::flock(lease.get(), LOCK_SH | LOCK_NB);
        const auto build = fs::read_symlink("/proc/self/exe").parent_path();
        const auto tools = build.parent_path() / "service";
        children.push_back(spawner.spawn({(tools / "room-warden").string(), dir, "--managed"}));
        while (!Client::sharedAuthorityAvailable(dir)) std::this_thread::sleep_for(10ms);
        for (const int channels : {2, 16}) {
            children.push_back(
                spawner.spawn({(tools / "kirvo-room-feed").string(), dir, "--id", "ch" + std::to_string(channels),
                               "--role", channels == 2 ? "M" : "S", "--room", "local", "--channels",
                               std::to_string(channels), "--seconds", "600"}));
        }
        // The share refuses a room whose master has not registered yet.
        std::optional<kirvo::JsonValue> status;
        for (int tries = 0; tries < 100; ++tries) {
            host = std::make_unique<Host>(build / "lan" / "tools" / "kirvo-lan", dir);
            status = host->status();
            const auto* word = status ? status->findString("state") : nullptr;
            if (word && *word == "sharing") break;
            host.reset();
            std::this_thread::sleep_for(100ms);
        }
        if (!host) {
            error = "no share of the room";
            return;
        }
        peers.emplace("kirvo.meter.rerovev.lan.receiver");
        receiver = kirvo::RerovevLanReceiver::make(
            {kirvo::RerovevLanIdentityStore((fs::path(dir) / "receiver-keys").string(), "bench"), nullptr, nullptr,
             &main, kirvo::lan::platform::tlsSessionPeers(*peers, nullptr)});
        const auto* port = status->find("port");
        const auto* key = status->findString("key");
        receiver->rerovev("127.0.0.1", static_cast<std::int64_t>(port ? port->number().value_or(0) : 0),
                          key ? *key : "", std::nullopt, true, [](const kirvo::JsonValue&) {});
    }
    ~Room() {
        if (receiver) receiver->stop();
        if (peers) peers->sync([] {});
        receiver.reset();
        host.reset();
        lease.reset(); // the managed service stops once nobody shares the lease
        fs::remove_all(dir);
    }

    /// The LAN uid of the route with `channels` channels once the room streams, from the same
    /// list the application shell shows among its devices.
    std::optional<std::string> uid(std::size_t channels) {
        for (int tries = 0; tries < 500 && receiver; ++tries) {
            for (const auto& row : receiver->nativeSources()) {
                const auto* count = row.find("channels");
                const auto* uid = row.findString("uid");
                if (count && uid && count->number() == static_cast<double>(channels)) return *uid;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
};

Room& room() {
    static Room shared;
    return shared;
}

void lanTake(benchmark::State& state) {
    const std::int64_t frames = state.range(0);
    const int channels = static_cast<int>(state.range(1));
    auto& r = room();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const auto uid = r.uid(static_cast<std::size_t>(channels));
    if (!uid) {
        state.SkipWithError("the room does not stream the route");
        return;
    }
    std::optional<Client::Source> source;
    std::optional<Client::PCM> window;
    // The host's relay must hold a whole window before the first timed take.
    for (int tries = 0; tries < 500 && (!source || !window || window->frames != frames); ++tries) {
        source = r.receiver->source(*uid);
        if (source) window = r.receiver->takeNativePCM(*source, frames, std::nullopt, 0);
        std::this_thread::sleep_for(20ms);
    }
    if (!source || !window) {
        state.SkipWithError("no window from the room");
        return;
    }
    kirvo::bench::timeTakes(state, frames * channels * 4,
                            [&] { return r.receiver->takeNativePCM(*source, frames, std::nullopt, 0); });
}

BENCHMARK(lanTake)->ArgsProduct({{800, 4096, 16384}, {2, 16}})->ArgNames({"frames", "channels"})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
