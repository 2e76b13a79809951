/*
 * Fills 16 bytes from the kernel's random source, marks them as a version 4 UUID and writes them
 * as hex text.
 */
#include "shell/RandomUuid.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace kirvo {

std::optional<std::string> randomUuid() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what it already has.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    // The upper four bits become 4 (the version) and the top two bits of byte 8 become 10 (the
    // variant): 0xFF turns into 0x4F here and 0xBF there.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

} // namespace kirvo
