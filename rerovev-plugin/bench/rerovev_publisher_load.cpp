// 16 stereo 48 kHz Zadudiv publishers of one process into one room-warden, with an audio thread
// pushing 10 ms blocks to every capture in real time. Prints the CPU time of each publisher thread
// as a share of one core (target: below 1 %) and the upload lag: how far the room's newest frame of
// a source trails the newest frame pushed, sampled every 50 ms (p50, p99, max in ms).
//
// Run: kirvo_bench_rerovev_publisher_load [seconds (10)]
// room-warden is $KIRVO_ROOM_WARDEN_PATH, else the one of the bench's build tree.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "room/RerovevAuthorityPublisher.h"
#include "room/RerovevAuthoritySocket.h"
#include "unix/UnixSocket.h"
#include "wire/AnalysisWire.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kPublishers = 16;
// 480 frames at 48 kHz last 10 ms, the step the audio thread sleeps; change them together or the
// feed no longer runs in real time.
constexpr int kBlockFrames = 480;
constexpr double kRateHz = 48000.0;
// Keeps connecting and the first uploads out of the measured window.
constexpr auto kWarmUp = std::chrono::seconds(2);

// A non-empty environment variable wins. Otherwise the path is taken relative to the folder of the
// running executable, so the working directory doesn't matter.
std::string wardenPath() {
    if (const char* named = std::getenv("KIRVO_ROOM_WARDEN_PATH"); named != nullptr && *named != '\0') return named;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / KIRVO_ROOM_WARDEN_FROM_BENCH).lexically_normal().string();
}

// Returns the child's pid once it answers on its socket, or -1 with no child left behind. The
// caller must end and reap a returned pid.
pid_t startWarden(const std::string& warden, const std::string& dir) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::execl(warden.c_str(), warden.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to 200 tries with 50 ms pauses, so at least 10 s before giving up. A "CAP" reply to "C"
    // counts as ready, since a connection alone doesn't show that requests are served.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const kirvo::platform::UniqueFd fd = kirvo::rerovevSocket::rerovevAuthority(dir, 1000);
        std::string reply;
        if (fd.valid() && kirvo::rerovevSocket::exchange(fd.get(), "C", reply) && reply.starts_with("CAP")) return pid;
        // The child has already exited, for instance with 127 after a failed exec. This call
        // reaped it, so there is nothing left to kill.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// User and system CPU seconds of every thread named like the publishers.
struct CpuSeconds {
    double user = 0.0;
    double system = 0.0;
};

// Reads the kernel's per-thread accounting and keeps the threads that carry the publishers' name,
// so the audio thread and the main thread don't count.
std::vector<CpuSeconds> publisherCpuSeconds() {
    std::vector<CpuSeconds> out;
    // The kernel counts in clock ticks: at 100 ticks per second, 250 ticks are 2.5 s.
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps at most 15 characters of a thread name, so a longer kThreadName would match
        // nothing here.
        if (name != kirvo::RerovevAuthorityPublisher::kThreadName) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The thread name stands in parentheses and may itself hold spaces or parentheses. Cutting
        // after the last one leaves text that starts at field 3, which is why the count below
        // starts at 3; user time is field 14 and system time field 15.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) {
                stime = std::stod(field);
                break;
            }
        }
        out.push_back({utime / tick, stime / tick});
    }
    return out;
}

// The newest frame the room holds of `id`, or -1.
std::int64_t roomEnd(int fd, const std::string& id) {
    std::string line;
    if (!kirvo::rerovevSocket::exchange(fd, "S\t" + id + "\t1", line) || !line.starts_with("DATA\t")) return -1;
    // The reply is a line "DATA", a tab and a byte count, followed by that many raw bytes; the
    // count starts at offset 5.
    std::string packet(std::stoul(line.substr(5)), '\0');
    for (std::size_t at = 0; at < packet.size();) {
        // One receive may return only part of the packet, so the loop goes on until the announced
        // size is there.
        const ssize_t n = ::recv(fd, packet.data() + at, packet.size() - at, 0);
        if (n <= 0) return -1;
        at += static_cast<std::size_t>(n);
    }
    kirvo::AnalysisWire::Header header;
    if (!kirvo::AnalysisWire::readHeader(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(), header))
        return -1;
    return header.sampleEnd;
}

// The broker is given pointers to capture and active, so each instance is held on the heap, where
// its address stays the same while the vector grows.
struct Instance {
    std::string id;
    kirvo::AnalysisCapture capture;
    std::atomic<bool> active{true};
};

// Sorts its own copy and gives -1 for no samples. With 200 samples, p 0.99 picks index 198, and p
// 1.0 would give 200, which is clamped to 199, the maximum.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}
} // namespace

// Exits with 64 for a bad duration, 2 when the setup fails, 1 when a publisher reaches 1 % of a
// core or a read fails, and 0 otherwise. The upload lag is only printed.
int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (seconds <= 0.0) {
        std::fputs("usage: kirvo_bench_rerovev_publisher_load [seconds]\n", stderr);
        return 64;
    }
    char pattern[] = "/tmp/kirvo-publisher-load-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 2;
    const std::string dir = pattern;
    // Forked before the bench starts its own threads, so the child can't inherit a lock that one
    // of them holds.
    const pid_t warden = startWarden(wardenPath(), dir);
    if (warden < 0) {
        std::fprintf(stderr, "room-warden did not start: %s\n", wardenPath().c_str());
        std::filesystem::remove_all(dir);
        return 2;
    }

    auto broker = std::make_unique<kirvo::RerovevBroker>();
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < kPublishers; ++i) {
        auto in = std::make_unique<Instance>();
        in->id = "rerovev:load-" + std::to_string(i);
        in->capture.feed.configure({"L", "R"}, kRateHz);
        // Set after the feed is configured and before the broker learns of the capture.
        in->capture.ready = true;
        broker->attach(in->id, &in->capture, &in->active);
        // One master and 15 stems, whose names repeat in fours: instance 5 is "Stem 2".
        broker->updateIdentity(in->id, i == 0 ? kirvo::RerovevBroker::Role::Master : kirvo::RerovevBroker::Role::Stem,
                               "Stem " + std::to_string(i % 4 + 1), kirvo::RerovevBroker::Format{kRateHz, {"L", "R"}});
        instances.push_back(std::move(in));
    }
    std::atomic<std::int64_t> pushed{0};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> samples(kBlockFrames, 0.25f);
        const float* channels[2] = {samples.data(), samples.data()};
        auto next = Clock::now();
        for (std::int64_t at = 0; !stop.load(); at += kBlockFrames) {
            for (auto& in : instances)
                in->capture.feed.push(channels, 2, kBlockFrames, at, kirvo::kTransportPlaying, std::nullopt,
                                      std::nullopt);
            // Stored after all captures have the block, so the value is never ahead of what a
            // publisher could have read.
            pushed = at + kBlockFrames;
            next += std::chrono::milliseconds(10);
            // Sleeping until an absolute time keeps the pace at 10 ms a block, however long the
            // pushes take.
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<std::unique_ptr<kirvo::RerovevAuthorityPublisher>> publishers;
    for (auto& in : instances)
        publishers.push_back(std::make_unique<kirvo::RerovevAuthorityPublisher>(in->id, dir, *broker));

    std::this_thread::sleep_for(kWarmUp);
    const std::vector<CpuSeconds> before = publisherCpuSeconds();
    const auto from = Clock::now();
    const auto until = from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<double> lagMs;
    int failedReads = 0;
    {
        const kirvo::platform::UniqueFd reader = kirvo::rerovevSocket::rerovevAuthority(dir, 1000);
        for (int n = 0; Clock::now() < until; ++n) {
            // Read before the room is asked, so the time of the exchange doesn't count as lag. The
            // room may move past this value meanwhile, hence the clamp to 0 below. With newest
            // 96,000 and end 93,600, the lag is 2,400 frames or 50 ms.
            const std::int64_t newest = pushed.load();
            // Takes the sources in turn, so each one is sampled about every 800 ms.
            const std::int64_t end = roomEnd(reader.get(), instances[static_cast<std::size_t>(n % kPublishers)]->id);
            if (end < 0)
                ++failedReads;
            else
                lagMs.push_back(static_cast<double>(std::max<std::int64_t>(0, newest - end)) * 1000.0 / kRateHz);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Measured rather than taken from the argument, because the last round can run past the end.
    const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
    const std::vector<CpuSeconds> after = publisherCpuSeconds();

    double worst = 0.0, total = 0.0, system = 0.0;
    // Pairs the snapshots by position, which needs the same threads in the same order in both; the
    // publishers therefore live through the whole window.
    for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
        // CPU time as a share of the elapsed time: 0.05 s over 10 s is 0.5 %.
        const double user = (after[i].user - before[i].user) / elapsed * 100.0;
        const double kernel = (after[i].system - before[i].system) / elapsed * 100.0;
        worst = std::max(worst, user + kernel);
        total += user + kernel;
        system += kernel;
    }
    const double threads = static_cast<double>(std::max<std::size_t>(1, after.size()));
    std::printf("publishers %zu, %.1f s measured\n", after.size(), elapsed);
    std::printf(
        "cpu per publisher thread: mean %.3f %% (%.3f %% in the kernel), max %.3f %% of a core (target < 1 %%)\n",
        total / threads, system / threads, worst);
    std::printf("upload lag: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu samples, %d failed reads)\n",
                percentile(lagMs, 0.5), percentile(lagMs, 0.99), percentile(lagMs, 1.0), lagMs.size(), failedReads);

    // The publishers go first, while the broker and captures they work with still exist. The audio
    // thread is joined next, because it pushes into the instances.
    publishers.clear();
    stop = true;
    audio.join();
    for (auto& in : instances) {
        in->active = false;
        broker->detach(in->id);
    }
    ::kill(warden, SIGTERM);
    ::waitpid(warden, nullptr, 0);
    // Removed after the child has been reaped, so it no longer uses the directory.
    std::filesystem::remove_all(dir);
    return worst < 1.0 && failedReads == 0 ? 0 : 1;
}
