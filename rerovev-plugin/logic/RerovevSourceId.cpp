#include "logic/RerovevSourceId.h"

#include "unix/RandomHex.h"

namespace kirvo::rerovev {

std::string newSourceId() {
    std::string hex = platform::randomHexToken(32);
    if (hex.size() != 32) return {};
    // Version 4 in the 13th digit, the variant's top bits 10 in the 17th.
    hex[12] = '4';
    const char digit = hex[16];
    const int value = digit <= '9' ? digit - '0' : digit - 'a' + 10;
    hex[16] = "89ab"[value & 3];
    return "rerovev:" + hex;
}

} // namespace kirvo::rerovev
