#include "unix/RandomSource.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace kirvo::platform {
namespace {
std::uint32_t draw32() {
    std::uint32_t v = 0;
    auto* p = reinterpret_cast<unsigned char*>(&v);
    std::size_t got = 0;
    while (got < sizeof v) {
        const ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel randomness at all: fall back to the clock rather than refuse to start; the seeds
            // only need to differ between runs.
            return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                              std::chrono::system_clock::now().time_since_epoch().count());
        }
    }
    return v;
}
} // namespace

std::uint64_t helperSessionSeed() {
    const std::uint64_t high = draw32();
    const std::uint64_t low = draw32() & 0x7fffffffu;
    return ((high << 31) | low) & 0x7fffffffffffffffull;
}

std::int32_t random31() {
    return static_cast<std::int32_t>(draw32() & 0x7fffffffu);
}

} // namespace kirvo::platform
