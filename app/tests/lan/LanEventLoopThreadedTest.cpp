// The LAN event loop's end: a task it never ran is let go while the loop can still take the
// unwatch of the socket that task owned (a stopped share's listener queued for release).

#include <gtest/gtest.h>

#include <sys/eventfd.h>

#include <chrono>
#include <memory>

#include "lan/platform/LanEventLoop.h"
#include "unix/UniqueFd.h"

namespace kirvo::test {
namespace {

TEST(LanEventLoopThreaded, ATaskDroppedAtTheEndMayStillUnwatchItsSocket) {
    platform::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(fd.valid());
    bool unwatched = false;
    {
        auto loop = std::make_unique<LanEventLoop>("test");
        ASSERT_TRUE(loop->valid());
        ASSERT_TRUE(loop->watch(fd.get(), {true, false}, [] {}));
        struct Owner {
            LanEventLoop& loop;
            int fd;
            bool& unwatched;
            ~Owner() {
                loop.unwatch(fd);
                unwatched = true;
            }
        };
        std::shared_ptr<Owner> owner(new Owner{*loop, fd.get(), unwatched});
        loop->asyncAt(loop->clock().now() + std::chrono::hours(1), [owner] {});
        owner.reset();
    }
    EXPECT_TRUE(unwatched);
}

} // namespace
} // namespace kirvo::test
