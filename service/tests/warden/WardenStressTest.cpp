// The running service under stress: out of descriptors with a connection waiting, and a client that
// reads large replies slowly while the service is asked to stop.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "PacketMaker.h"
#include "WardenHarness.h"

namespace kirvo::test {
namespace {

const std::string cap = "CAP\ttransport,timecode,position,clock-runs";

// The lowest descriptor number the process has free: a limit at that number refuses every new one
// (the limit bounds numbers, not how many are open, and inherited descriptors leave gaps).
int lowestFreeDescriptor(pid_t pid) {
    std::set<int> used;
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) return -1;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') used.insert(std::atoi(e->d_name));
    ::closedir(d);
    int n = 0;
    while (used.count(n) != 0) ++n;
    return n;
}

// User plus system CPU time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

TEST(WardenStressThreaded, OutOfDescriptorsTheAcceptLoopWaitsInsteadOfSpinningAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
    // UBSan's vptr check opens a pipe to probe memory; with no descriptor left it reports an invalid
    // object and stops the service, so the sanitizer, not the service, would be under test here.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    RunningWarden w;
    ASSERT_TRUE(w.ready);
    // No room for one more descriptor: the connection stays pending in the kernel's queue. Nothing is
    // served while the limit is down, so whatever a runtime needs per served connection (ASan opens
    // pipes to probe memory) cannot turn the test into one about dropped connections.
    const int free = lowestFreeDescriptor(w.process.pid());
    ASSERT_GT(free, 2);
    rlimit limit{};
    ASSERT_EQ(::prlimit(w.process.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    rlimit low = limit;
    low.rlim_cur = static_cast<rlim_t>(free);
    ASSERT_EQ(::prlimit(w.process.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    // Two seconds without a reply: a slow machine can only make a reply less likely. A spinning loop
    // burns far more than the bound even when it gets a fifth of a core on a starved machine.
    Client waiting(w.socket, 2000);
    ASSERT_TRUE(waiting.connected()) << "the kernel queues it";
    ASSERT_TRUE(waiting.send("C\n"));

    const long before = cpuTicks(w.process.pid());
    EXPECT_EQ(waiting.line(), std::nullopt) << "served while out of descriptors";
    const long spent = cpuTicks(w.process.pid()) - before;
    EXPECT_LT(spent, ::sysconf(_SC_CLK_TCK) / 10) << "CPU ticks spent in two seconds while accept fails";

    // Descriptors come back: the waiting client is served from the next tick on.
    ASSERT_EQ(::prlimit(w.process.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    waiting.setReceiveTimeout(hangBoundMs);
    EXPECT_EQ(waiting.line(), cap);
    EXPECT_EQ(w.stop(), 0);
}

TEST(WardenStressThreaded, AStopDoesNotWaitForAClientReadingLargeRepliesSlowly) {
    RunningWarden w;
    ASSERT_TRUE(w.ready);
    // A 16-channel stem holding 16,384 frames: each full read is a reply of about 1 MiB.
    std::vector<std::string> labels;
    AnalysisSnapshot s = sineSnapshot(0, 8192);
    s.channels = 16;
    s.labels.clear();
    std::string joined;
    for (int c = 1; c <= 16; ++c) {
        s.labels.push_back("C" + std::to_string(c));
        joined += (c > 1 ? "," : "") + s.labels.back();
    }
    s.availability.assign(16, 1);
    s.samples.assign(16u * 8192u, 0.125f);
    Client publisher(w.socket);
    ASSERT_EQ(publisher.ask("R\tsrc:wide\tS\tWide\troom1\t48000\t" + joined + "\t1"), "OK");
    for (int k = 0; k < 2; ++k) {
        s.sampleStart = 8192 * k;
        s.sampleEnd = s.sampleStart + 8192;
        ASSERT_TRUE(publisher.send(packetUpload(encoded(s))));
        ASSERT_EQ(publisher.line(), "OK");
    }

    Client reader(w.socket);
    std::string reads;
    for (int i = 0; i < 20; ++i) reads += "S\tsrc:wide\t16384\n";
    ASSERT_TRUE(reader.send(reads));
    std::atomic<bool> reading{true};
    std::atomic<long> received{0};
    std::thread slow([&] {
        char buf[8192];
        while (reading.load()) { // 8 KiB every 250 ms: steady, but a megabyte takes half a minute
            const ssize_t n = ::recv(reader.fd(), buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) break;
            if (n > 0) received.fetch_add(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    // The stop comes while the first reply is on its way.
    EXPECT_TRUE(waitUntil([&] { return received.load() > 0; })) << "no reply began";
    const auto t0 = std::chrono::steady_clock::now();
    w.process.signal(SIGTERM);
    const int status = w.process.waitExit();
    const auto took = std::chrono::steady_clock::now() - t0;
    reading.store(false);
    slow.join();
    EXPECT_EQ(status, 0);
    // About half a second when idle; a stop that waited for the rest of the reply would take 25 s.
    EXPECT_LT(took, std::chrono::seconds(10)) << "the stop waited for the slow reader";
}

} // namespace
} // namespace kirvo::test
