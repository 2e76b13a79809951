/*
 * Draws one 32-bit word per character from the kernel and keeps its low four bits.
 */
#include "unix/RandomHex.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace kirvo::platform {

std::string randomHexToken(std::size_t length) {
    std::vector<std::uint32_t> draws(length);
    auto* bytes = reinterpret_cast<unsigned char*>(draws.data());
    const std::size_t total = draws.size() * sizeof(std::uint32_t);
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
    // where it stopped.
    while (got < total) {
        const ssize_t n = ::getrandom(bytes + got, total - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return {};
        }
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(length);
    // For example, 0x1234abcd & 0xf is 13, which gives 'd'.
    for (const std::uint32_t draw : draws) token.push_back(digits[draw & 0xfu]);
    return token;
}

} // namespace kirvo::platform
