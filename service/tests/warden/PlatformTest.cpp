// The service's platform layer where it meets the operating system's limits: descriptors past
// 1,023, sends to a peer that reads slowly while a stop comes, and private directories named
// through a symbolic link with a trailing slash.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "WardenHarness.h"
#include "unix/PrivateFiles.h"
#include "warden/platform/StopSignal.h"
#include "warden/platform/ServiceSend.h"

namespace kirvo::test {
namespace {

TEST(Platform, AListenerOnADescriptorPast1023IsStillWatched) {
    constexpr int high = 1500;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur <= high) {
        if (limit.rlim_max <= high) GTEST_SKIP() << "descriptors are limited to " << limit.rlim_max;
        rlimit raised = limit;
        raised.rlim_cur = high + 1;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    TempDir dir;
    platform::UniqueFd listener;
    ASSERT_EQ(platform::listenUnix(dir.file("authority.sock"), ::getuid(), listener), platform::ListenStatus::Ok);
    platform::UniqueFd moved(::fcntl(listener.get(), F_DUPFD_CLOEXEC, high));
    ASSERT_GE(moved.get(), high);
    EXPECT_FALSE(platform::waitReadable(moved.get(), 0));
    platform::UniqueFd client = platform::connectUnix(dir.file("authority.sock"));
    ASSERT_TRUE(client.valid());
    EXPECT_TRUE(platform::waitReadable(moved.get(), 2000));
    EXPECT_TRUE(platform::acceptConnection(moved.get()).valid());
    moved.reset();
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(PlatformThreaded, ASendToASlowReaderEndsSoonAfterAStopRequest) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    platform::UniqueFd sender(sv[0]), reader(sv[1]);
    platform::setTimeouts(sender.get(), 500, 2000);
    std::atomic<bool> reading{true};
    std::atomic<long> received{0};
    std::thread slow([&] {
        char buf[4096];
        while (reading.load()) { // 4 KiB every 20 ms: steady, never stalled; 4 MiB take 20 s
            const ssize_t n = ::recv(reader.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) received.fetch_add(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::string reply(4 << 20, 'x');
    // The stop comes while the reader is taking the reply, far from its end.
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
        waitUntil([&] { return received.load() >= (64 << 10); });
        stopped = std::chrono::steady_clock::now();
        platform::requestStop();
    });
    const bool sent = platform::sendAll(sender.get(), reply);
    const auto returned = std::chrono::steady_clock::now();
    stopper.join();
    platform::clearStopRequest();
    reading.store(false);
    slow.join();
    EXPECT_FALSE(sent);
    // The stop is seen within a 50 ms slice; a send that ignored it would run on for seconds.
    EXPECT_LT(returned - stopped, std::chrono::seconds(5));
}

TEST(Platform, APrivateDirectoryIsNeverReachedThroughALink) {
    TempDir base;
    const std::string good = base.file("good");
    ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(good.c_str(), base.file("link").c_str()), 0);
    const struct {
        std::string path;
        bool ok;
    } cases[] = {
        {good, true},
        {good + "/", true},
        {good + "//", true},
        {base.file("link"), false},
        {base.file("link") + "/", false},
        {base.file("link") + "//", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::privateDirectoryOk(c.path, ::getuid()), c.ok) << c.path;
}

} // namespace
} // namespace kirvo::test
